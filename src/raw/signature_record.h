#pragma once
// One record of a signature file: 171 bytes, packed, little-endian. A signature file is a
// plain sequence of records. Each record describes one file type by the bytes that start
// it, optionally the bytes that end it, optionally a size field in its header, sizing and
// skipping hints and the category its finds are listed under.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lazarine::raw {

inline constexpr size_t kSignatureRecordSize = 171;
inline constexpr size_t kMaxPatternLength = 10;
inline constexpr size_t kMaxExtensionUnits = 4;
inline constexpr size_t kMaxCategoryUnits = 50;
// A pattern byte of this value matches any data byte.
inline constexpr uint8_t kWildcard = 0x2A;

// Field layout of the record.
//   0  10  extension            UTF-16LE, at most 4 units, bytes 8-9 always 0
//  10   1  extensionLength      characters typed (not capped at 4)
//  11  10  startSignature       first startSignatureLength bytes count
//  21  10  endSignature         first endSignatureLength bytes count
//  31   1  startSignatureLength 1..10
//  32   1  endSignatureLength   0..10, 0 = no end signature
//  33   1  recordIndex          position in its file modulo 256 (0xFF until set)
//  34   4  sizeFieldOffset      s32, from the first start byte; -1 = none
//  38   4  sizeFieldLength      s32, 0 = none
//  42   4  headerSize           s32
//  46   1  sizeIncludesHeader   0 or 1
//  47   4  reserved             0
//  51   8  approxFileSize       s64, 0 = not given
//  59   8  skipSize             s64, 0 = not given
//  67 100  category             UTF-16LE, at most 50 units, zero-filled
// 167   4  reserved             0
struct SignatureRecord {
    std::u16string extension;  // at most 4 units
    uint8_t extensionLength = 0;
    std::array<uint8_t, kMaxPatternLength> startSignature{};
    std::array<uint8_t, kMaxPatternLength> endSignature{};
    uint8_t startSignatureLength = 0;
    uint8_t endSignatureLength = 0;
    uint8_t recordIndex = 0xFF;
    int32_t sizeFieldOffset = -1;
    int32_t sizeFieldLength = 0;
    int32_t headerSize = 0;
    uint8_t sizeIncludesHeader = 0;
    uint32_t reserved47 = 0;
    int64_t approxFileSize = 0;
    int64_t skipSize = 0;
    std::u16string category;  // at most 50 units
    uint32_t reserved167 = 0;

    std::span<const uint8_t> startPattern() const {
        return {startSignature.data(), std::min<size_t>(startSignatureLength, kMaxPatternLength)};
    }
    std::span<const uint8_t> endPattern() const {
        return {endSignature.data(), std::min<size_t>(endSignatureLength, kMaxPatternLength)};
    }
};

// The 171 bytes of `record`. Text beyond the field widths is cut.
std::array<uint8_t, kSignatureRecordSize> encodeSignatureRecord(const SignatureRecord& record);
// The record stored in `bytes` (at least 171 bytes), or nullopt when there are fewer.
std::optional<SignatureRecord> decodeSignatureRecord(std::span<const uint8_t> bytes);

// The extension and category as UTF-8.
std::string extensionText(const SignatureRecord& record);
std::string categoryText(const SignatureRecord& record);

// A byte list as the signature editor reads it: split at commas, empty pieces skipped,
// each piece read as base-16 the way strtol does (white space, sign and 0x prefix
// accepted; reading stops at the first non-digit; no digits reads as 0), low 8 bits kept.
std::vector<uint8_t> parseByteList(const std::string& text);
// A number box: the leading decimal digits as a signed 32-bit value (empty reads as 0).
int32_t parseNumberBox(const std::string& text);

// What the signature editor's boxes hold.
struct EditorFields {
    std::string extension;
    std::string startSignature;
    std::string endSignature;
    std::string sizeFieldOffset;
    std::string sizeFieldLength;
    bool sizeIncludesHeader = false;
    std::string headerSize;
    std::string skipSize;
    std::string approxFileSize;
    std::string category;
};

inline constexpr const char* kExtensionEmptyText = "extention length is zero..";
inline constexpr const char* kSignatureEmptyText = "signature length is zero..";
inline constexpr const char* kSignatureTooLongText =
    "a signature holds at most 10 bytes; shorten the byte list";
inline constexpr const char* kSignatureOnlyZerosText =
    "Start signature: zeros alone match every empty sector; give a byte that is not zero";
inline constexpr const char* kRecordSavedText = "everything initialized well.....";

// The record the editor's Save appends to a file of `fileLength` bytes, or nullopt with
// `error` set to the message to show (nothing is written then).
std::optional<SignatureRecord> recordFromEditor(const EditorFields& fields, uint64_t fileLength,
                                                std::string& error);

}  // namespace lazarine::raw
