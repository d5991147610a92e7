#pragma once
// The record a recovery leaves in its output folder, as JSON lines in
// "lazarine-recovery.jsonl": one line per file saved (where it went, where it came from,
// its size, its SHA-256 as written, the times restored, whether it was deleted or damaged)
// and, when the save ends, one summary line with the counts, the failures and the source.
// A later recovery into the same folder appends its own lines.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/parser.h"
#include "platform/output_folder.h"

namespace lazarine {

struct SaveTotals;
class FileReadSeek;

inline constexpr const char* kRecoveryLogName = "lazarine-recovery.jsonl";

// The source of a recovery as the log names it: the device or image path, the size of
// the medium, and for image formats the format and the hashes it recorded at acquisition.
struct RecoverySource {
    std::string path;
    uint64_t sizeBytes = 0;
    std::string format;
    std::vector<std::pair<std::string, std::string>> hashes;
};

// The source as `reader` opened it.
RecoverySource describeSource(const FileReadSeek& reader);

class RecoveryLog {
public:
    // Opens the log of `folder` for appending. Without it the save goes on unlogged;
    // error() says why.
    bool open(platform::OutputFolder& folder);
    bool isOpen() const { return file_.has_value(); }
    const std::string& error() const { return error_; }

    // One file written: `output` is its path inside the output folder.
    void fileSaved(const FileSystemParser& parser, EntryId id, const std::filesystem::path& output,
                   const std::string& sha256, uint64_t unreadableBytes);
    // The summary line; `source` may be null when the caller does not know it.
    void finish(const SaveTotals& totals, const RecoverySource* source);

private:
    void writeLine(std::string line);

    std::optional<platform::OutputFile> file_;
    std::string error_;
};

}  // namespace lazarine
