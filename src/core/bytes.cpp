/*
 * Converts text to UTF-8. appendUtf8 encodes one code point, and utf16leToUtf8 walks little-endian
 * UTF-16 units, joins surrogate pairs and hands every resulting code point to appendUtf8.
 */
#include "core/bytes.h"

namespace lazarine {

void appendUtf8(std::string& out, uint32_t cp) {
    // Values above U+10FFFF and surrogate code points have no UTF-8 form, so they are written as
    // U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // Two bytes carry 11 bits: U+00E9 gives 0xC3 then 0xA9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf16leToUtf8(std::span<const uint8_t> bytes, size_t maxUnits) {
    std::string out;
    // An odd trailing byte is ignored.
    size_t units = std::min(maxUnits, bytes.size() / 2);
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = le16(bytes.data() + 2 * i);
        if (u == 0)
            break;
        // A high surrogate pairs only with a following unit in the low range: D83D then DE00 give
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint32_t low = le16(bytes.data() + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, u);  // a lone surrogate maps to U+FFFD inside appendUtf8
    }
    return out;
}

}  // namespace lazarine
