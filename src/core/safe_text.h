#pragma once
// Names read from a disk are untrusted bytes: a file named "\x1b]0;x\x07" would set the
// terminal's title if printed raw, "\x1b[2J" would clear the screen, and a carriage return
// would hide the start of its line. Everything printed or logged from a disk passes through
// terminalText() (listings) or appendJsonString() (JSON). Header-only so the tests can
// check both on their own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lazarine {

// Length of the well-formed UTF-8 sequence starting at `text[at]` (1 to 4), or 0 when the
// bytes there are not one (a stray continuation byte, an overlong form, a surrogate, a
// code point above U+10FFFF, or a sequence cut short).
inline size_t utf8SequenceLength(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    uint8_t low = 0x80;  // allowed range of the second byte
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

// True for the two-byte encodings of the C1 controls U+0080..U+009F (0x9B is CSI).
inline bool isC1Control(std::string_view text, size_t at, size_t length) {
    return length == 2 && static_cast<uint8_t>(text[at]) == 0xC2 &&
           static_cast<uint8_t>(text[at + 1]) <= 0x9F;
}

inline void appendHexByte(std::string& out, uint8_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[value >> 4];
    out += kDigits[value & 0x0F];
}

// Appends the character at `at` (its first byte is 0x80 or above) and returns the offset
// after it: a C1 control as \u00HH, other UTF-8 as it is, and a byte that starts no valid
// sequence as \xHH, or as U+FFFD where the output must stay valid UTF-8 (JSON).
inline size_t appendNonAscii(std::string& out, std::string_view text, size_t at,
                             bool jsonReplacement) {
    const size_t length = utf8SequenceLength(text, at);
    if (length == 0) {
        if (jsonReplacement) {
            out += "\xEF\xBF\xBD";
        } else {
            out += "\\x";
            appendHexByte(out, static_cast<uint8_t>(text[at]));
        }
        return at + 1;
    }
    if (isC1Control(text, at, length)) {
        out += "\\u00";
        appendHexByte(out, static_cast<uint8_t>(text[at + 1]));
    } else {
        out.append(text, at, length);
    }
    return at + length;
}

// `text` made safe for a terminal: printable UTF-8 is kept, tab, newline and carriage
// return become \t, \n and \r, other C0 controls and DEL become \xHH, C1 controls \u00HH,
// and bytes that are not UTF-8 \xHH. With `keepNewlines`, '\n' stays a line break (for
// the job's own multi-line messages).
inline std::string terminalText(std::string_view text, bool keepNewlines = false) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const uint8_t c = static_cast<uint8_t>(text[at]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        if (c < 0x80) {
            if (c == '\n' && keepNewlines)
                out += '\n';
            else if (c == '\n')
                out += "\\n";
            else if (c == '\t')
                out += "\\t";
            else if (c == '\r')
                out += "\\r";
            else {
                out += "\\x";
                appendHexByte(out, c);
            }
            ++at;
            continue;
        }
        at = appendNonAscii(out, text, at, /*jsonReplacement=*/false);
    }
    return out;
}

// Appends `text` as a quoted JSON string. Controls (C0, DEL and C1) are escaped, so the
// text stays safe to print as well as valid JSON; bytes that are not UTF-8 become U+FFFD.
inline void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (size_t at = 0; at < text.size();) {
        const uint8_t c = static_cast<uint8_t>(text[at]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    out += "\\u00";
                    appendHexByte(out, c);
            }
            ++at;
            continue;
        }
        at = appendNonAscii(out, text, at, /*jsonReplacement=*/true);
    }
    out += '"';
}

}  // namespace lazarine
