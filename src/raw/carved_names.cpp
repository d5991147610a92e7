/*
 * Derives a readable name for a carved file from the metadata at its start. metadataName picks a
 * reader by the lower-cased extension, and each reader returns an empty string when it finds
 * nothing usable. TIFF directories give a date and model, ID3 tags an artist and title, and PDF,
 * office packages, HTML pages and mail headers a title or subject. Latin-1, UTF-16 and
 * encoded-word text is turned into UTF-8, and most results pass through tidy. Every walk stops at
 * the end of the bytes given, and most also stop after a fixed number of segments, frames, entries
 * or members.
 */
#include "raw/carved_names.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

#include "core/bytes.h"
#include "raw/tiff_bytes.h"

namespace lazarine::raw {

namespace {

// UTF-16 text (surrogate pairs joined) as UTF-8.
std::string fromUtf16(std::span<const uint8_t> b, bool big) {
    std::string out;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        // Each 16-bit unit is read in the byte order asked for; a zero unit ends the text as a
        // terminator.
        uint32_t u = big ? uint32_t(b[i] << 8 | b[i + 1]) : uint32_t(b[i + 1] << 8 | b[i]);
        if (u == 0)
            break;
        // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and i skips the second unit. A lone surrogate goes to
        // appendUtf8 unchanged.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
            const uint32_t low =
                big ? uint32_t(b[i + 2] << 8 | b[i + 3]) : uint32_t(b[i + 3] << 8 | b[i + 2]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        appendUtf8(out, u);
    }
    return out;
}

std::string fromLatin1(std::span<const uint8_t> b) {
    std::string out;
    // Each Latin-1 byte is its own code point, so no table is needed; a zero byte ends the text.
    for (uint8_t c : b) {
        if (c == 0)
            break;
        appendUtf8(out, c);
    }
    return out;
}

// Trims spaces and control characters at both ends, and folds inner runs of them to one
// space.
std::string tidy(std::string_view text) {
    std::string out;
    bool space = false;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Control characters count as spaces. A pending space is written only before the next
        // visible character, and only once something is already in the output, so leading and
        // trailing runs vanish: "  a \n b " becomes "a b".
        if (c < 0x20 || c == ' ') {
            space = !out.empty();
            continue;
        }
        if (space)
            out.push_back(' ');
        space = false;
        out.push_back(ch);
    }
    // At most 120 bytes are kept, counted in bytes rather than characters.
    return out.size() > 120 ? out.substr(0, 120) : out;
}

// --- Exif -----------------------------------------------------------------------------

using Tiff = TiffBytes;

// The ASCII value of `tag` in the directory at `ifd`, and the offset of `pointerTag`'s
// directory when asked for.
std::string tiffText(const Tiff& t, uint32_t ifd, uint16_t tag) {
    if (!t.has(ifd, 2))
        return {};
    // The directory starts with a 2-byte entry count, capped at 512 so that a damaged count cannot
    // drive a long loop; 12-byte entries follow it.
    const uint32_t count = std::min<uint32_t>(t.u16(ifd), 512);
    for (uint32_t e = 0; e < count; ++e) {
        const uint64_t entry = ifd + 2 + uint64_t{e} * 12;
        if (!t.has(entry, 12))
            return {};
        // Only an entry with the tag asked for and type 2, ASCII, is read.
        if (t.u16(entry) != tag || t.u16(entry + 2) != 2)
            continue;
        const uint32_t n = t.u32(entry + 4);
        // Text of up to 4 bytes sits in the entry's value field itself; longer text lives at the
        // offset that field holds.
        const uint64_t at = n <= 4 ? entry + 8 : t.u32(entry + 8);
        if (n == 0 || !t.has(at, n))
            return {};
        // The text ends at its first zero byte or after its count, whichever comes first.
        return std::string(reinterpret_cast<const char*>(t.b.data() + at),
                           strnlen(reinterpret_cast<const char*>(t.b.data() + at), n));
    }
    return {};
}

uint32_t tiffPointer(const Tiff& t, uint32_t ifd, uint16_t tag) {
    if (!t.has(ifd, 2))
        return 0;
    const uint32_t count = std::min<uint32_t>(t.u16(ifd), 512);
    for (uint32_t e = 0; e < count; ++e) {
        const uint64_t entry = ifd + 2 + uint64_t{e} * 12;
        if (!t.has(entry, 12))
            return 0;
        // The value field of the first entry with `tag` is returned whatever its type; 0 stands
        // for no such entry, and exifName treats it as no pointer.
        if (t.u16(entry) == tag)
            return t.u32(entry + 8);
    }
    return 0;
}

// "2021-07-14 10.22.31 Canon EOS 80D" from a TIFF structure (Exif's or a raw file's).
std::string exifName(std::span<const uint8_t> tiff) {
    if (tiff.size() < 8)
        return {};
    // "II" marks little-endian and "MM" big-endian byte order; anything else is no TIFF structure.
    const bool big = tiff[0] == 'M';
    if (!(tiff[0] == 'I' && tiff[1] == 'I') && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return {};
    const Tiff t{tiff, big};
    // The offset of the first directory sits at byte 4.
    const uint32_t ifd0 = t.u32(4);
    std::string date;
    // The date comes first from the sub-directory that a pointer tag in the first directory leads
    // to, and falls back to a date tag in the first directory itself. The model likewise falls
    // back to a second tag when the first is empty.
    if (const uint32_t exif = tiffPointer(t, ifd0, 34665))
        date = tiffText(t, exif, 36867);
    if (date.empty())
        date = tiffText(t, ifd0, 306);
    std::string model = tidy(tiffText(t, ifd0, 272));
    if (model.empty())
        model = tidy(tiffText(t, ifd0, 271));
    // "YYYY:MM:DD HH:MM:SS": a file name takes no colons.
    std::string when;
    // Only the separators at 4, 7 and 13 are checked; the other fields are taken by position, so
    // "2021:07:14 10:22:31" becomes "2021-07-14 10.22.31". A year of "0000" gives no name.
    if (date.size() >= 19 && date[4] == ':' && date[7] == ':' && date[13] == ':' &&
        date.substr(0, 4) != "0000") {
        when = date.substr(0, 4) + "-" + date.substr(5, 2) + "-" + date.substr(8, 2) + " " +
               date.substr(11, 2) + "." + date.substr(14, 2) + "." + date.substr(17, 2);
    }
    if (when.empty())
        return {};
    // Without a usable date there is no name, even when a model is known.
    return model.empty() ? when : when + " " + model;
}

std::string jpegName(std::span<const uint8_t> b) {
    // The walk starts after the file's first two bytes and reads one length-prefixed segment after
    // another, up to 64.
    size_t at = 2;
    for (int segment = 0; segment < 64 && b.size() - at >= 4; ++segment) {
        if (b[at] != 0xFF)
            return {};
        const uint8_t marker = b[at + 1];
        // Either of these markers stops the search without a name.
        if (marker == 0xDA || marker == 0xD9)
            return {};
        const size_t length = be16(b.data() + at + 2);
        // The length counts its own 2 bytes but not the marker, so the next segment begins 2 +
        // length bytes further on.
        if (length < 2 || b.size() - at - 2 < length)
            return {};
        // The TIFF structure follows the 6-byte Exif prefix, so it starts 10 bytes into the
        // segment and is length - 8 bytes long: a segment of length 100 gives 92 bytes.
        if (marker == 0xE1 && length >= 8 && std::memcmp(b.data() + at + 4, "Exif\0\0", 6) == 0)
            return exifName(b.subspan(at + 10, length - 8));
        at += 2 + length;
    }
    return {};
}

// --- ID3 ------------------------------------------------------------------------------

std::string id3Text(std::span<const uint8_t> v) {
    if (v.empty())
        return {};
    // The first byte picks the encoding: 0 is Latin-1, 1 is UTF-16 with an optional byte-order
    // mark (little-endian without one), 2 is UTF-16 big-endian, and 3 is UTF-8 up to its first
    // zero; any other value gives nothing.
    const uint8_t encoding = v[0];
    std::span<const uint8_t> s = v.subspan(1);
    switch (encoding) {
        case 0:
            return fromLatin1(s);
        case 1:
            // FE FF marks big-endian order and FF FE little-endian; the mark itself is dropped.
            if (s.size() >= 2 && ((s[0] == 0xFF && s[1] == 0xFE) || (s[0] == 0xFE && s[1] == 0xFF)))
                return fromUtf16(s.subspan(2), s[0] == 0xFE);
            return fromUtf16(s, false);
        case 2:
            return fromUtf16(s, true);
        case 3:
            return std::string(reinterpret_cast<const char*>(s.data()),
                               strnlen(reinterpret_cast<const char*>(s.data()), s.size()));
        default:
            return {};
    }
}

std::string mp3Name(std::span<const uint8_t> b) {
    if (b.size() < 10 || std::memcmp(b.data(), "ID3", 3) != 0)
        return {};
    const uint8_t major = b[3];
    if (major < 2 || major > 4)
        return {};
    // The tag size is synchsafe, four bytes of 7 bits each: 00 00 02 01 gives 2 << 7 | 1 = 257
    // bytes after the 10-byte header.
    uint32_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = size << 7 | (b[i] & 0x7F);
    // Frames are read only up to the tag's end or the end of the bytes given, whichever is less.
    const size_t end = std::min<size_t>(b.size(), 10 + size_t{size});
    // Version 2 frames have a 6-byte header with a 3-byte id and a 3-byte length; versions 3 and 4
    // have a 10-byte header with a 4-byte id.
    const size_t header = major == 2 ? 6 : 10;
    std::string artist, title;
    size_t at = 10;
    for (int frame = 0; frame < 256 && end - at >= header; ++frame) {
        const uint8_t* f = b.data() + at;
        if (f[0] == 0)
            break;  // padding
        std::string_view id(reinterpret_cast<const char*>(f), major == 2 ? 3 : 4);
        uint32_t length = 0;
        // Version 4 frame lengths are synchsafe like the tag size; version 3 lengths are plain
        // 32-bit big-endian.
        if (major == 2)
            length = uint32_t{f[3]} << 16 | uint32_t{f[4]} << 8 | f[5];
        else if (major == 4)
            length = uint32_t(f[4] & 0x7F) << 21 | uint32_t(f[5] & 0x7F) << 14 |
                     uint32_t(f[6] & 0x7F) << 7 | (f[7] & 0x7F);
        else
            length = be32(f + 4);
        // A frame that runs past the tag ends the walk, and the names found so far are kept.
        if (length > end - at - header)
            break;
        const std::span<const uint8_t> value(f + header, length);
        if (id == "TPE1" || id == "TP1")
            artist = tidy(id3Text(value));
        if (id == "TIT2" || id == "TT2")
            title = tidy(id3Text(value));
        at += header + length;
    }
    // An artist alone gives no name; with both, the result reads "artist - title".
    if (title.empty())
        return {};
    return artist.empty() ? title : artist + " - " + title;
}

// --- PDF ------------------------------------------------------------------------------

std::string pdfName(std::span<const uint8_t> b) {
    const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
    // Only the first "/Title" in the bytes is used, wherever it stands, and a literal or hex
    // string must follow it after optional blanks.
    const size_t key = text.find("/Title");
    if (key == std::string_view::npos)
        return {};
    size_t at = key + 6;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    if (at >= text.size())
        return {};
    std::vector<uint8_t> raw;
    if (text[at] == '(') {
        // A literal string: nested parentheses balance, a backslash escapes.
        int depth = 1;
        // At most 1024 bytes are collected from either form of string.
        for (size_t i = at + 1; i < text.size() && raw.size() < 1024; ++i) {
            char c = text[i];
            // After a backslash, n, r and t give control characters, one to three octal digits
            // give that byte ("\101" gives 65), and any other character stands for itself, so an
            // escaped parenthesis leaves the depth unchanged.
            if (c == '\\' && i + 1 < text.size()) {
                const char e = text[++i];
                if (e == 'n')
                    c = '\n';
                else if (e == 'r')
                    c = '\r';
                else if (e == 't')
                    c = '\t';
                else if (e >= '0' && e <= '7') {
                    int value = e - '0';
                    for (int k = 0;
                         k < 2 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7';
                         ++k)
                        value = value * 8 + (text[++i] - '0');
                    c = static_cast<char>(value);
                } else
                    c = e;
                raw.push_back(static_cast<uint8_t>(c));
                continue;
            }
            // Unescaped parentheses nest; the one that brings the depth back to zero closes the
            // string and is not kept.
            if (c == '(')
                ++depth;
            if (c == ')' && --depth == 0)
                break;
            raw.push_back(static_cast<uint8_t>(c));
        }
    } else if (text[at] == '<') {
        // A hex string is read two digits at a time up to '>'; the first pair with a non-hex
        // character ends it.
        for (size_t i = at + 1; i + 1 < text.size() && text[i] != '>' && raw.size() < 1024;
             i += 2) {
            const int hi = std::isxdigit(static_cast<unsigned char>(text[i]))
                               ? std::stoi(std::string(1, text[i]), nullptr, 16)
                               : -1;
            const int lo = std::isxdigit(static_cast<unsigned char>(text[i + 1]))
                               ? std::stoi(std::string(1, text[i + 1]), nullptr, 16)
                               : -1;
            if (hi < 0 || lo < 0)
                break;
            raw.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
    } else {
        return {};
    }
    // A leading FE FF marks UTF-16 big-endian text; anything else is taken as Latin-1.
    if (raw.size() >= 2 && raw[0] == 0xFE && raw[1] == 0xFF)
        return tidy(fromUtf16(std::span<const uint8_t>(raw).subspan(2), true));
    return tidy(fromLatin1(raw));
}

// --- Office documents (ZIP) -------------------------------------------------------------

// The member `name` of the ZIP in `b`, decompressed, found by its local header.
std::optional<std::string> zipMember(std::span<const uint8_t> b, std::string_view name) {
    size_t at = 0;
    // Members are found by walking the local headers from the first byte, each followed by its
    // name, extra field and packed data; at most 512 are passed.
    for (int member = 0; member < 512 && b.size() - at >= 30; ++member) {
        const uint8_t* h = b.data() + at;
        if (std::memcmp(h, "PK\x03\x04", 4) != 0)
            return std::nullopt;
        const uint16_t flags = le16(h + 6);
        const uint16_t method = le16(h + 8);
        const uint32_t packed = le32(h + 18);
        const uint32_t unpacked = le32(h + 22);
        const size_t nameLength = le16(h + 26);
        const size_t extra = le16(h + 28);
        const size_t data = at + 30 + nameLength + extra;
        // The step to the next header relies on this header's packed size, so a set bit 8 in the
        // flags, or data running past the bytes given, ends the search.
        if ((flags & 8) != 0 || data > b.size() || packed > b.size() - data)
            return std::nullopt;
        const std::string_view memberName(reinterpret_cast<const char*>(h + 30), nameLength);
        if (memberName == name) {
            if (method == 0)
                return std::string(reinterpret_cast<const char*>(b.data() + data), packed);
            // Only stored and deflated members are read, and a deflated one only up to 1 MiB
            // unpacked.
            if (method != 8 || unpacked > (1u << 20))
                return std::nullopt;
            // The buffer has exactly the declared size, and inflate must reach the stream's end
            // within it, so a wrong declared size or damaged data gives nothing. Window bits of
            // -15 tell zlib the data is raw deflate without a header.
            std::string out(unpacked, '\0');
            z_stream z{};
            if (inflateInit2(&z, -15) != Z_OK)
                return std::nullopt;
            z.next_in = const_cast<Bytef*>(b.data() + data);
            z.avail_in = packed;
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = unpacked;
            const int status = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            if (status != Z_STREAM_END)
                return std::nullopt;
            return out;
        }
        at = data + packed;
    }
    return std::nullopt;
}

std::string xmlEntities(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        // Only these five named entities are decoded; any other '&', a numeric reference for
        // example, is copied unchanged along with what follows it.
        static const std::pair<std::string_view, char> kNamed[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool done = false;
        for (const auto& [entity, c] : kNamed) {
            if (text.substr(i, entity.size()) == entity) {
                out.push_back(c);
                i += entity.size() - 1;
                done = true;
                break;
            }
        }
        if (!done)
            out.push_back('&');
    }
    return out;
}

std::string officeName(std::span<const uint8_t> b) {
    // The first member that is present and holds both tags gives the title.
    for (std::string_view member : {"docProps/core.xml", "meta.xml"}) {
        std::optional<std::string> xml = zipMember(b, member);
        if (!xml)
            continue;
        const size_t open = xml->find("<dc:title>");
        const size_t close = xml->find("</dc:title>");
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        // Offset 10 skips the opening tag "<dc:title>" itself.
        return tidy(xmlEntities(std::string_view(*xml).substr(open + 10, close - open - 10)));
    }
    return {};
}

// --- HTML and e-mail ----------------------------------------------------------------------

// Lower case of ASCII letters only, so that offsets stay those of the original bytes.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The text of the page's <title> element, its entities decoded.
std::string htmlName(std::span<const uint8_t> head) {
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    const std::string lower = asciiLower(text);
    // Searching the lower-cased copy also finds "<TITLE>", and its offsets then cut the original
    // text; the element may carry attributes before its '>'.
    const size_t open = lower.find("<title");
    if (open == std::string::npos)
        return {};
    const size_t start = lower.find('>', open);
    if (start == std::string::npos)
        return {};
    const size_t close = lower.find("</title", start);
    if (close == std::string::npos)
        return {};
    return tidy(xmlEntities(text.substr(start + 1, close - start - 1)));
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // The '=' padding and any character outside the alphabet give -1, and the decoder skips them.
    return -1;
}

// Latin-1 bytes as UTF-8.
std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Each byte of 0x80 and above becomes two UTF-8 bytes: 0xE9 gives 0xC3 0xA9.
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A header value with its encoded words ("=?UTF-8?B?...?=", "=?ISO-8859-1?Q?...?=")
// decoded; words of other character sets stay as they are written.
std::string decodedHeader(std::string_view value) {
    std::string out;
    size_t at = 0;
    bool afterWord = false;
    while (at < value.size()) {
        const size_t word = value.find("=?", at);
        const std::string_view plain =
            value.substr(at, word == std::string_view::npos ? std::string_view::npos : word - at);
        // White space between two encoded words is not part of the text.
        const bool blank = plain.find_first_not_of(" \t") == std::string_view::npos;
        // Plain text before each encoded word is copied; a blank-only run between two encoded
        // words is dropped.
        if (!(afterWord && blank && word != std::string_view::npos))
            out.append(plain);
        if (word == std::string_view::npos)
            break;
        const size_t q1 = value.find('?', word + 2);
        const size_t q2 = q1 == std::string_view::npos ? q1 : value.find('?', q1 + 1);
        const size_t end = q2 == std::string_view::npos ? q2 : value.find("?=", q2 + 1);
        // An encoded word has the form =?charset?X?data?=, where q1 and q2 are the question marks
        // around the one-letter encoding, so q2 must be q1 + 2. Without that shape, "=?" is copied
        // as text and the search goes on after it.
        if (end == std::string_view::npos || q2 != q1 + 2) {
            out.append(value.substr(word, 2));
            at = word + 2;
            afterWord = false;
            continue;
        }
        const std::string charset = asciiLower(value.substr(word + 2, q1 - word - 2));
        const char encoding =
            static_cast<char>(std::toupper(static_cast<unsigned char>(value[q1 + 1])));
        const std::string_view data = value.substr(q2 + 1, end - q2 - 1);
        std::string bytes;
        // Each base64 character adds 6 bits, and a byte is emitted whenever 8 bits are held; bits
        // that fall off the top of the 32-bit holder are no longer needed. "SGk=" yields 72 and
        // then 105, "Hi", and the '=' is skipped.
        if (encoding == 'B') {
            uint32_t bits = 0;
            int count = 0;
            for (char c : data) {
                const int v = base64Value(c);
                if (v < 0)
                    continue;
                bits = (bits << 6) | static_cast<uint32_t>(v);
                count += 6;
                if (count >= 8) {
                    count -= 8;
                    bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
                }
            }
        } else if (encoding == 'Q') {
            // In Q encoding '_' is a space and =XX is a hex byte; an '=' without two hex digits
            // after it stays as it is.
            for (size_t i = 0; i < data.size(); ++i) {
                if (data[i] == '_') {
                    bytes.push_back(' ');
                } else if (data[i] == '=' && i + 2 < data.size() &&
                           std::isxdigit(static_cast<unsigned char>(data[i + 1])) &&
                           std::isxdigit(static_cast<unsigned char>(data[i + 2]))) {
                    bytes.push_back(static_cast<char>(
                        std::stoi(std::string(data.substr(i + 1, 2)), nullptr, 16)));
                    i += 2;
                } else {
                    bytes.push_back(data[i]);
                }
            }
        }
        // UTF-8 and ASCII bytes are used as decoded and Latin-1 bytes are converted; with any
        // other character set the whole encoded word is kept as written. An encoding letter other
        // than B or Q yields no bytes.
        if (charset == "utf-8" || charset == "us-ascii") {
            out += bytes;
        } else if (charset == "iso-8859-1" || charset == "latin1") {
            out += latin1ToUtf8(bytes);
        } else {
            out.append(value.substr(word, end + 2 - word));
        }
        at = end + 2;
        afterWord = true;
    }
    return out;
}

// The Subject: of a message (the first one of a mailbox), folded lines joined and encoded
// words decoded. Only the header is searched: it ends at the first empty line.
std::string mailName(std::span<const uint8_t> head) {
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    size_t at = 0;
    // A mailbox begins with its "From " separator line.
    if (text.starts_with("From "))
        at = text.find('\n') == std::string_view::npos ? text.size() : text.find('\n') + 1;
    // Lines end at '\n' with an optional '\r'. An empty line ends the header, so a Subject: below
    // it is never read.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            return {};  // the end of the header
        at = end + 1;
        // The field name is matched without regard to case, and the first Subject: line is the one
        // used.
        if (line.size() < 8 || asciiLower(line.substr(0, 8)) != "subject:")
            continue;
        std::string value(line.substr(8));
        // Folded: the lines that follow and begin with white space continue it.
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
            end = text.find('\n', at);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view more = text.substr(at, end - at);
            if (!more.empty() && more.back() == '\r')
                more.remove_suffix(1);
            // Continuation lines keep their leading white space, which tidy later folds to a
            // single space.
            value += more;
            at = end + 1;
        }
        return tidy(decodedHeader(value));
    }
    return {};
}

}  // namespace

std::string metadataName(std::span<const uint8_t> head, std::string_view extension) {
    // The extension is compared in lower case, so "JPG" and "jpg" choose the same reader; an
    // unknown extension gives an empty name.
    std::string e;
    for (char c : extension)
        e.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (e == "jpg" || e == "jpeg")
        return jpegName(head);
    if (e == "tif" || e == "tiff" || e == "nef" || e == "arw" || e == "dng" || e == "cr2" ||
        e == "orf" || e == "pef" || e == "srw" || e == "rw2")
        return exifName(head);
    if (e == "mp3")
        return mp3Name(head);
    if (e == "pdf")
        return pdfName(head);
    if (e == "docx" || e == "xlsx" || e == "pptx" || e == "odt" || e == "ods" || e == "odp" ||
        e == "epub")
        return officeName(head);
    if (e == "html" || e == "htm")
        return htmlName(head);
    if (e == "eml" || e == "mbox")
        return mailName(head);
    return {};
}

}  // namespace lazarine::raw
