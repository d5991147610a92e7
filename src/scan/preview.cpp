/*
 * The scan page's preview gets a file's first bytes by having the parser save the entry into a
 * memory sink that keeps up to a cap and then refuses. readPreview tells a file that ran past the
 * cap apart from a read that failed. The other functions work on those bytes alone: a UTF-8 text
 * test, a hex dump with its column positions, parsing a typed offset or byte pattern, and finding
 * the pattern.
 */
#include "scan/preview.h"

#include <algorithm>

#include "core/display_format.h"

namespace lazarine {

// kept never exceeds room, so bytes_ never grows past cap_. Null data means a skip, which is held
// as zeros. With cap 10 and 6 bytes held, writing 4 keeps all 4, but the size then equals the cap,
// so the sink refuses and marks itself cut.
bool CappedMemorySink::take(size_t count, const uint8_t* data) {
    const size_t room = cap_ - bytes_.size();
    const size_t kept = std::min(count, room);
    if (data != nullptr)
        bytes_.insert(bytes_.end(), data, data + kept);
    else
        bytes_.resize(bytes_.size() + kept, 0);
    if (kept < count || bytes_.size() == cap_) {
        // Refusing makes the parser stop; the file may have ended exactly at the cap,
        // which is then reported as cut, harmlessly.
        cut_ = true;
        return false;
    }
    return true;
}

bool CappedMemorySink::write(std::span<const uint8_t> bytes) {
    return take(bytes.size(), bytes.data());
}

bool CappedMemorySink::skip(uint64_t count) {
    // Clamping to cap_ + 1 before the cast means a 64-bit count cannot wrap to a small size_t. The
    // clamped count is still more than the room left, so a large skip always cuts.
    return take(static_cast<size_t>(std::min<uint64_t>(count, cap_ + 1)), nullptr);
}

PreviewData readPreview(FileSystemParser& parser, EntryId id, size_t cap) {
    PreviewData out;
    if (!parser.isValid(id) || parser.isFolder(id) || cap == 0)
        return out;
    CappedMemorySink sink(cap);
    const bool ok = parser.SaveEntry(id, sink);
    // A file that ends exactly at the cap is not reported as cut, because its stated size is no
    // larger than what was kept.
    out.cut = sink.cut() && parser.sizeBytes(id) > sink.bytes().size();
    // Once the sink refused, a false from SaveEntry is expected, so readFailed is set only when
    // the parser failed on its own.
    out.readFailed = !ok && !sink.cut();
    out.bytes = sink.bytes();
    return out;
}

bool looksLikeText(std::span<const uint8_t> bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t c = bytes[i];
        if (c < 0x80) {
            if (c == 0 || c == 0x7F)
                return false;
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f')
                return false;
            ++i;
            continue;
        }
        size_t length = 0;
        if ((c & 0xE0) == 0xC0 && c >= 0xC2)
            length = 2;
        else if ((c & 0xF0) == 0xE0)
            length = 3;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
            length = 4;
        else
            return false;
        // A sequence cut off by the end of the data counts as text, and nothing after it is
        // checked.
        for (size_t k = 1; k < length; ++k) {
            // A character cut by the end of what was read.
            if (i + k >= bytes.size())
                return true;
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

std::string hexDump(std::span<const uint8_t> bytes, size_t maxBytes, size_t from) {
    // The start is rounded down to its line, so from 37 starts at 32, and maxBytes is counted from
    // there.
    from -= from % 16;
    if (from >= bytes.size())
        return {};
    const size_t end = from + std::min(bytes.size() - from, maxBytes);
    std::string out;
    out.reserve((end - from) / 16 * kHexDumpLineLength + kHexDumpLineLength);
    for (size_t line = from; line < end; line += 16) {
        out += printfText("%08zx  ", line);
        std::string chars;
        for (size_t k = 0; k < 16; ++k) {
            if (line + k < end) {
                const uint8_t c = bytes[line + k];
                out += printfText("%02x ", static_cast<unsigned>(c));
                chars += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
            } else {
                // A short last line is padded with spaces, so its "|" column lines up with full
                // lines.
                out += "   ";
            }
            if (k == 7)
                out += ' ';
        }
        out += " |" + chars + "|\n";
    }
    return out;
}

size_t hexDumpColumn(size_t column) {
    // The 10 columns are the eight offset digits and two spaces; each byte then takes three
    // columns, and one more space comes after byte 7. Column 8 starts at 10 + 24 + 1 = 35.
    return 10 + 3 * column + (column > 7 ? 1 : 0);
}

std::optional<uint64_t> parseOffset(std::string_view text) {
    // Only spaces are trimmed. A bare "0x" is not taken as a prefix, so its 'x' is rejected as a
    // digit.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // The check runs before the multiply, so a value that would pass UINT64_MAX gives nothing
        // rather than wrapping.
        if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return value;
}

std::optional<std::vector<uint8_t>> parseBytePattern(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // Empty quotes ("\"\"") are too short for this form and then fail as hex on the quote mark.
    if (text.size() >= 3 && text.front() == '"' && text.back() == '"')
        return std::vector<uint8_t>(text.begin() + 1, text.end() - 1);
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        // Spaces may come only between pairs; "4 d" fails, because the space arrives while half a
        // byte is pending.
        if (c == ' ' && high < 0)
            continue;
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0 || out.empty())
        return std::nullopt;
    return out;
}

std::optional<size_t> findBytes(std::span<const uint8_t> bytes, std::span<const uint8_t> pattern,
                                size_t from) {
    if (pattern.empty() || from >= bytes.size())
        return std::nullopt;
    auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                             pattern.begin(), pattern.end());
    if (found == bytes.end())
        return std::nullopt;
    // The position is counted from the start of bytes, not from from.
    return static_cast<size_t>(found - bytes.begin());
}

}  // namespace lazarine
