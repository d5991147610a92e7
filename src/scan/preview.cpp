#include "scan/preview.h"

#include <algorithm>

#include "core/display_format.h"

namespace lazarine {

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
    return take(static_cast<size_t>(std::min<uint64_t>(count, cap_ + 1)), nullptr);
}

PreviewData readPreview(FileSystemParser& parser, EntryId id, size_t cap) {
    PreviewData out;
    if (!parser.isValid(id) || parser.isFolder(id) || cap == 0)
        return out;
    CappedMemorySink sink(cap);
    const bool ok = parser.SaveEntry(id, sink);
    out.cut = sink.cut() && parser.sizeBytes(id) > sink.bytes().size();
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

std::string hexDump(std::span<const uint8_t> bytes, size_t maxBytes) {
    const size_t shown = std::min(bytes.size(), maxBytes);
    std::string out;
    out.reserve(shown / 16 * 78 + 78);
    for (size_t line = 0; line < shown; line += 16) {
        out += printfText("%08zx  ", line);
        std::string chars;
        for (size_t k = 0; k < 16; ++k) {
            if (line + k < shown) {
                const uint8_t c = bytes[line + k];
                out += printfText("%02x ", static_cast<unsigned>(c));
                chars += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
            } else {
                out += "   ";
            }
            if (k == 7)
                out += ' ';
        }
        out += " |" + chars + "|\n";
    }
    return out;
}

}  // namespace lazarine
