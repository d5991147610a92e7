#pragma once
// Reading signature files. Two kinds are read before a scan: the default set that ships
// beside the executables ("FileSetting.txt") and a file the user names. The record count
// is taken from the last record's index, as the editor numbers records when it appends
// them.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "raw/signature_record.h"

namespace lazarine::raw {

inline constexpr const char* kDefaultSignatureFileName = "FileSetting.txt";
inline constexpr const char* kCannotOpenText = "can not open file";
inline constexpr const char* kNotValidText = "not a valid file..";
inline constexpr const char* kHeaderTooLongText =
    "not a valid file..: a signature reads its size field beyond the first 512 bytes of "
    "the file (header size, size field offset and length together)";
inline constexpr const char* kStartOnlyZerosText =
    "not a valid file..: a signature's start bytes are all zeros (or none), which match every "
    "empty sector";
inline constexpr const char* kSizeFieldWithoutOffsetText =
    "not a valid file..: a signature gives the length of a size field but not its offset";
// The last record may start no further than this into a file.
inline constexpr uint64_t kLastRecordLimit = 0x100000;

enum class SignatureFileKind {
    User,     // refused with a message when it cannot be read or is not valid
    Default,  // skipped silently when missing or too short
};

struct SignatureLoad {
    std::vector<SignatureRecord> records;
    bool refused = false;  // the file must not be used; `message` says why
    std::string message;   // empty when nothing is to be shown
};

// The records of a signature file whose bytes are `file`.
SignatureLoad loadSignatures(std::span<const uint8_t> file, SignatureFileKind kind);
// The same, reading the file at `path`.
SignatureLoad loadSignatureFile(const std::filesystem::path& path, SignatureFileKind kind);

// Why a record cannot be used by a scan, or an empty text when it can: a size field that
// lies before the file's first byte or beyond the one 512-byte sector read for the header.
std::string recordProblem(const SignatureRecord& record);

// "FileSetting.txt" in the folder of the running executable, else in the installed data
// folder when only that one has it.
std::filesystem::path defaultSignatureFilePath();

}  // namespace lazarine::raw
