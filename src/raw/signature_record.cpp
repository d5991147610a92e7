/*
 * Converts signature records between their fixed-size byte layout and the text fields an editor
 * shows. encodeSignatureRecord and decodeSignatureRecord map each field to a fixed offset, with
 * little-endian numbers and UTF-16LE text. recordFromEditor first checks the byte lists and number
 * boxes for form, then parses them with parseByteList and parseNumberBox, and numbers the record
 * from the length of the file it will be appended to. extensionText and categoryText turn the
 * stored UTF-16 back into UTF-8.
 */
#include "raw/signature_record.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

#include "core/bytes.h"

namespace lazarine::raw {

namespace {

// Low byte first: byte i takes bits 8i to 8i+7, so 0x12345678 is stored as 78 56 34 12.
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes at most `maxUnits` units of `text`; the rest of the field stays zero.
void putUtf16(uint8_t* p, const std::u16string& text, size_t maxUnits) {
    // Each unit is written low byte first, with no terminator added; shorter text ends in zeros
    // only because the buffer starts zeroed, as encodeSignatureRecord's b{} does.
    size_t n = std::min(text.size(), maxUnits);
    for (size_t i = 0; i < n; ++i) {
        p[2 * i] = static_cast<uint8_t>(text[i]);
        p[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

// Reads up to the first zero unit or maxUnits units, so a field filled to its limit needs no
// terminator.
std::u16string getUtf16(const uint8_t* p, size_t maxUnits) {
    std::u16string text;
    for (size_t i = 0; i < maxUnits; ++i) {
        char16_t unit = static_cast<char16_t>(le16(p + 2 * i));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

// Packs the units back into UTF-16LE bytes, low byte first, for utf16leToUtf8, which is also given
// the unit count.
std::string toUtf8(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return utf16leToUtf8(bytes, text.size());
}

// UTF-8 to UTF-16; bytes that do not form a character become U+FFFD.
std::u16string toUtf16(const std::string& text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 || (c & 0xF0) == 0xE0 || (c & 0xF8) == 0xF0) {
            // The lead byte gives the length: 110xxxxx two bytes, 1110xxxx three, 11110xxx four.
            len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
            if (i + len <= text.size()) {
                // 0x7F >> len keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for
                // three, 0x07 for four.
                cp = c & (0x7F >> len);
                for (size_t k = 1; k < len; ++k) {
                    auto cc = static_cast<unsigned char>(text[i + k]);
                    if ((cc & 0xC0) != 0x80) {
                        cp = 0xFFFD;
                        // Only the bytes before the one that is not a continuation are consumed,
                        // so decoding resumes at that byte and it is not lost.
                        len = k;
                        break;
                    }
                    cp = (cp << 6) | (cc & 0x3F);
                }
            } else {
                // A sequence cut off by the end of the text replaces only its lead byte; the bytes
                // after it are read again one at a time.
                len = 1;
            }
        }
        // A code point above U+FFFF becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            // A value above 0x10FFFF, such as one from lead byte 0xF7 (7 << 18 = 0x1C0000),
            // becomes U+FFFD.
            out.push_back(static_cast<char16_t>(cp > 0xFFFF ? 0xFFFD : cp));
        }
        i += len;
    }
    return out;
}

}  // namespace

std::array<uint8_t, kSignatureRecordSize> encodeSignatureRecord(const SignatureRecord& r) {
    // b{} zero-fills the record, so pattern bytes past their length and text past its last unit
    // are written as zeros; decodeSignatureRecord reads the same offsets.
    std::array<uint8_t, kSignatureRecordSize> b{};
    putUtf16(b.data() + 0, r.extension, kMaxExtensionUnits);  // bytes 8-9 stay 0
    b[10] = r.extensionLength;
    std::copy(r.startSignature.begin(), r.startSignature.end(), b.begin() + 11);
    std::copy(r.endSignature.begin(), r.endSignature.end(), b.begin() + 21);
    b[31] = r.startSignatureLength;
    b[32] = r.endSignatureLength;
    b[33] = r.recordIndex;
    // Negative values keep their two's-complement bits: an offset of -1 is stored as FF FF FF FF
    // and read back as -1 through decode's int32_t cast.
    putLe32(b.data() + 34, static_cast<uint32_t>(r.sizeFieldOffset));
    putLe32(b.data() + 38, static_cast<uint32_t>(r.sizeFieldLength));
    putLe32(b.data() + 42, static_cast<uint32_t>(r.headerSize));
    b[46] = r.sizeIncludesHeader;
    putLe32(b.data() + 47, r.reserved47);
    putLe64(b.data() + 51, static_cast<uint64_t>(r.approxFileSize));
    putLe64(b.data() + 59, static_cast<uint64_t>(r.skipSize));
    putUtf16(b.data() + 67, r.category, kMaxCategoryUnits);
    putLe32(b.data() + 167, r.reserved167);
    return b;
}

std::optional<SignatureRecord> decodeSignatureRecord(std::span<const uint8_t> bytes) {
    // A longer span is accepted and only its first kSignatureRecordSize bytes are read, so
    // loadSignatures can pass a subspan running to the end of the file.
    if (bytes.size() < kSignatureRecordSize)
        return std::nullopt;
    const uint8_t* b = bytes.data();
    SignatureRecord r;
    r.extension = getUtf16(b + 0, kMaxExtensionUnits);
    r.extensionLength = b[10];
    std::copy(b + 11, b + 21, r.startSignature.begin());
    std::copy(b + 21, b + 31, r.endSignature.begin());
    r.startSignatureLength = b[31];
    r.endSignatureLength = b[32];
    r.recordIndex = b[33];
    r.sizeFieldOffset = static_cast<int32_t>(le32(b + 34));
    r.sizeFieldLength = static_cast<int32_t>(le32(b + 38));
    r.headerSize = static_cast<int32_t>(le32(b + 42));
    r.sizeIncludesHeader = b[46];
    r.reserved47 = le32(b + 47);
    r.approxFileSize = static_cast<int64_t>(le64(b + 51));
    r.skipSize = static_cast<int64_t>(le64(b + 59));
    // A 50-unit category has no terminator inside its field; the reserved zeros end it.
    r.category = getUtf16(b + 67, kMaxCategoryUnits);
    r.reserved167 = le32(b + 167);
    return r;
}

std::string extensionText(const SignatureRecord& record) {
    return toUtf8(record.extension);
}
std::string categoryText(const SignatureRecord& record) {
    return toUtf8(record.category);
}

std::vector<uint8_t> parseByteList(const std::string& text) {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    // Running while at <= size reads the piece after the last comma; at = size + 1 ends the loop.
    // Empty pieces, from ",," or a trailing comma, are skipped, so "ff,,0x4A," gives ff 4a.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        std::string piece = text.substr(at, comma - at);
        at = comma + 1;
        if (piece.empty())
            continue;
        // strtoul, unlike a hand-written loop, wraps the way the editor's conversion does
        // for long digit runs; only the low byte is kept either way.
        unsigned long long value = std::strtoull(piece.c_str(), nullptr, 16);
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// Reads the leading decimal digits and stops at the first other character: "512kb" gives 512 and
// "" gives 0. Totals above INT32_MAX are clamped to INT32_MAX.
int32_t parseNumberBox(const std::string& text) {
    int64_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int32_t>::max())
            return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

namespace {

// Only spaces and tabs are trimmed.
std::string trimmedText(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Whether every piece of a byte list is one byte in hex ("ff", "0x4A"), so that what the
// loader reads is what the user typed; `error` names the field and the piece otherwise.
bool checkByteList(const std::string& text, const char* field, std::string& error) {
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos)
            comma = text.size();
        std::string piece = trimmedText(text.substr(at, comma - at));
        at = comma + 1;
        if (piece.empty())
            continue;
        std::string digits = piece;
        // The prefix is dropped only when something follows it, so "0x" alone is checked as the
        // digits "0x" and refused.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            digits = digits.substr(2);
        // One or two hex digits: "ff" and "0x4A" pass, "100" and "g1" do not.
        const bool hex = !digits.empty() && digits.size() <= 2 &&
                         std::all_of(digits.begin(), digits.end(),
                                     [](unsigned char c) { return std::isxdigit(c) != 0; });
        if (!hex) {
            error = std::string(field) + ": \"" + piece +
                    "\" is not one byte in hexadecimal (00 to ff); separate the bytes with commas";
            return false;
        }
    }
    return true;
}

// Whether a number box holds only decimal digits (or nothing).
bool checkNumberBox(const std::string& text, const char* field, std::string& error) {
    std::string value = trimmedText(text);
    // An empty or blank box passes and later parses as 0.
    if (std::all_of(value.begin(), value.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; }))
        return true;
    error = std::string(field) + ": \"" + value + "\" is not a whole number of bytes";
    return false;
}

}  // namespace

std::optional<SignatureRecord> recordFromEditor(const EditorFields& fields, uint64_t fileLength,
                                                std::string& error) {
    // Every form check runs before anything is parsed, and the first field that fails, in this
    // order, is the one named in `error`.
    if (!checkByteList(fields.startSignature, "Start signature", error) ||
        !checkByteList(fields.endSignature, "End signature", error) ||
        !checkNumberBox(fields.sizeFieldOffset, "Size field offset", error) ||
        !checkNumberBox(fields.sizeFieldLength, "Size field length", error) ||
        !checkNumberBox(fields.headerSize, "Header size", error) ||
        !checkNumberBox(fields.skipSize, "Skip size", error) ||
        !checkNumberBox(fields.approxFileSize, "Approximate file size", error)) {
        return std::nullopt;
    }
    std::u16string extension = toUtf16(fields.extension);
    if (extension.empty()) {
        error = kExtensionEmptyText;
        return std::nullopt;
    }
    SignatureRecord r;  // recordIndex 0xFF, sizeFieldOffset -1
    r.extension = extension.substr(0, kMaxExtensionUnits);
    // extensionLength holds the full unit count, capped at 255, even when the stored text is cut
    // to kMaxExtensionUnits.
    r.extensionLength = static_cast<uint8_t>(std::min<size_t>(extension.size(), 255));
    std::vector<uint8_t> start = parseByteList(fields.startSignature);
    if (start.empty()) {
        error = kSignatureEmptyText;
        return std::nullopt;
    }
    // A start of zeros alone matches every empty sector of a disk.
    if (std::all_of(start.begin(), start.end(), [](uint8_t b) { return b == 0; })) {
        error = kSignatureOnlyZerosText;
        return std::nullopt;
    }
    std::vector<uint8_t> end = parseByteList(fields.endSignature);
    // A record has room for 10 bytes; cutting a longer list would search for something
    // else than the user typed.
    if (start.size() > kMaxPatternLength || end.size() > kMaxPatternLength) {
        error = kSignatureTooLongText;
        return std::nullopt;
    }
    std::copy(start.begin(), start.end(), r.startSignature.begin());
    r.startSignatureLength = static_cast<uint8_t>(start.size());
    std::copy(end.begin(), end.end(), r.endSignature.begin());
    r.endSignatureLength = static_cast<uint8_t>(end.size());
    // The index is the number of records written before this one: a file of two records gives
    // index 2. The cast keeps only the low 8 bits, so the caller must limit the count, as
    // make_signature_file does with kMaxSignatures.
    r.recordIndex = static_cast<uint8_t>(fileLength / kSignatureRecordSize);
    int32_t offset = parseNumberBox(fields.sizeFieldOffset);
    // An offset of 0 is stored as -1, which recordProblem then refuses when a size field length is
    // given.
    r.sizeFieldOffset = offset != 0 ? offset : -1;
    r.skipSize = parseNumberBox(fields.skipSize);
    r.sizeFieldLength = parseNumberBox(fields.sizeFieldLength);
    r.sizeIncludesHeader = fields.sizeIncludesHeader ? 1 : 0;
    r.headerSize = parseNumberBox(fields.headerSize);
    r.approxFileSize = parseNumberBox(fields.approxFileSize);
    // The category is cut to kMaxCategoryUnits units and may be left empty.
    r.category = toUtf16(fields.category).substr(0, kMaxCategoryUnits);
    return r;
}

}  // namespace lazarine::raw
