#include "raw/format_checks.h"

#include <array>
#include <cctype>
#include <cstring>
#include <string>

#include "core/bytes.h"

namespace lazarine::raw {

namespace {

constexpr CheckResult kReject{CheckVerdict::Reject, 0};
constexpr CheckResult kNeedMore{CheckVerdict::NeedMore, 0};

CheckResult sized(uint64_t size) { return {CheckVerdict::Size, size}; }
// What to answer when the bytes run out: more may come, unless none can.
CheckResult ranOut(bool complete) { return complete ? kReject : kNeedMore; }

std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

uint32_t crc32(const uint8_t* p, size_t n) {
    static const std::array<uint32_t, 256> table = makeCrcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Segments up to the first scan, then the entropy-coded data, in which a marker is an FF
// followed by neither a stuffed 00 nor a restart marker; up to the end of image (FF D9).
CheckResult checkJpeg(std::span<const uint8_t> b, bool complete) {
    const size_t n = b.size();
    if (n < 4) return ranOut(complete);
    if (b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return kReject;
    size_t at = 2;
    bool inScan = false;
    while (true) {
        if (inScan) {
            const void* hit = std::memchr(b.data() + at, 0xFF, n - at);
            if (!hit) return ranOut(complete);
            at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b.data());
            if (at + 1 >= n) return ranOut(complete);
            uint8_t next = b[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                at += next == 0xFF ? 1 : 2;
                continue;
            }
            inScan = false;
        }
        if (at + 2 > n) return ranOut(complete);
        if (b[at] != 0xFF) return kReject;
        uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0xD9) return sized(at + 2);
        if (marker == 0x00 || marker == 0xD8) return kReject;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (at + 4 > n) return ranOut(complete);
        uint16_t length = be16(b.data() + at + 2);
        if (length < 2) return kReject;
        at += 2 + length;
        if (at > n) return ranOut(complete);
        if (marker == 0xDA) inScan = true;
    }
}

// Chunks (length, type, data, CRC) up to IEND, each CRC checked.
CheckResult checkPng(std::span<const uint8_t> b, bool complete) {
    static const uint8_t kMagic[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 8) return ranOut(complete);
    if (std::memcmp(b.data(), kMagic, 8) != 0) return kReject;
    size_t at = 8;
    while (true) {
        if (b.size() - at < 12) return ranOut(complete);
        uint32_t length = be32(b.data() + at);
        if (length > 0x7FFFFFFF) return kReject;
        const uint8_t* type = b.data() + at + 4;
        for (int i = 0; i < 4; ++i) {
            if (!isLetter(type[i])) return kReject;
        }
        if (b.size() - at - 12 < length) return ranOut(complete);
        uint32_t stored = be32(b.data() + at + 8 + length);
        if (crc32(type, size_t{length} + 4) != stored) return kReject;
        at += size_t{length} + 12;
        if (std::memcmp(type, "IEND", 4) == 0) return sized(at);
    }
}

// Header, screen descriptor and colour table, then image and extension blocks, each
// followed by its data sub-blocks, up to the trailer (3B).
CheckResult checkGif(std::span<const uint8_t> b, bool complete) {
    const size_t n = b.size();
    if (n < 13) return ranOut(complete);
    if (std::memcmp(b.data(), "GIF87a", 6) != 0 && std::memcmp(b.data(), "GIF89a", 6) != 0) {
        return kReject;
    }
    size_t at = 13;
    if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
    auto skipSubBlocks = [&](size_t& pos) -> bool {
        while (pos < n) {
            uint8_t len = b[pos];
            pos += 1 + len;
            if (len == 0) return true;
        }
        return false;
    };
    while (true) {
        if (at >= n) return ranOut(complete);
        uint8_t kind = b[at];
        if (kind == 0x3B) return sized(at + 1);
        if (kind == 0x21) {
            at += 2;  // introducer and label
            if (!skipSubBlocks(at)) return ranOut(complete);
        } else if (kind == 0x2C) {
            if (n - at < 11) return ranOut(complete);
            uint8_t flags = b[at + 9];
            at += 10;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            at += 1;  // LZW minimum code size
            if (!skipSubBlocks(at)) return ranOut(complete);
        } else {
            return kReject;
        }
    }
}

// The end-of-central-directory record whose central directory ends just before it, plus
// its comment. A record that does not describe this archive (one inside a stored member)
// is passed over.
CheckResult checkZip(std::span<const uint8_t> b, bool complete) {
    const size_t n = b.size();
    if (n < 4) return ranOut(complete);
    if (std::memcmp(b.data(), "PK\x03\x04", 4) != 0) return kReject;
    size_t at = 4;
    while (true) {
        const void* hit = n - at >= 4 ? memmem(b.data() + at, n - at, "PK\x05\x06", 4) : nullptr;
        if (!hit) return ranOut(complete);
        size_t e = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b.data());
        if (n - e < 22) return ranOut(complete);
        uint32_t cdSize = le32(b.data() + e + 12);
        uint32_t cdOffset = le32(b.data() + e + 16);
        uint16_t comment = le16(b.data() + e + 20);
        bool zip64 = cdOffset == 0xFFFFFFFF || cdSize == 0xFFFFFFFF;
        if (zip64 || uint64_t{cdOffset} + cdSize == e) {
            if (n - e - 22 < comment) return ranOut(complete);
            return sized(e + 22 + comment);
        }
        at = e + 1;
    }
}

namespace {

// Whether `b` from `at` begins an indirect object header, "12 0 obj", as an incremental
// update does; false also when the bytes run out before it could be told.
bool objectHeaderAt(std::span<const uint8_t> b, size_t at) {
    auto digits = [&](size_t& pos) {
        size_t from = pos;
        while (pos < b.size() && pos - from < 10 && std::isdigit(b[pos])) ++pos;
        return pos > from;
    };
    auto spaces = [&](size_t& pos) {
        size_t from = pos;
        while (pos < b.size() && (b[pos] == ' ' || b[pos] == '\r' || b[pos] == '\n')) ++pos;
        return pos > from;
    };
    size_t pos = at;
    if (!digits(pos) || !spaces(pos) || !digits(pos) || !spaces(pos)) return false;
    return b.size() - pos >= 3 && std::memcmp(b.data() + pos, "obj", 3) == 0;
}

}  // namespace

// Up to the %%EOF (and its line end) after which no incremental update follows: an
// update starts with an object header ("12 0 obj") or a cross-reference section ("xref").
CheckResult checkPdf(std::span<const uint8_t> b, bool complete) {
    const size_t n = b.size();
    if (n < 5) return ranOut(complete);
    if (std::memcmp(b.data(), "%PDF-", 5) != 0) return kReject;
    size_t at = 5;
    while (true) {
        const void* hit = n - at >= 5 ? memmem(b.data() + at, n - at, "%%EOF", 5) : nullptr;
        if (!hit) return ranOut(complete);
        size_t end = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b.data()) + 5;
        if (end < n && b[end] == '\r') ++end;
        if (end < n && b[end] == '\n') ++end;
        size_t look = end;
        while (look < n && (b[look] == '\r' || b[look] == '\n' || b[look] == ' ' || b[look] == '\t')) ++look;
        // An update's first line must be seen whole before the file is ended here.
        if (n - look < 24 && !complete) return kNeedMore;
        bool update = objectHeaderAt(b, look) || (n - look >= 4 && std::memcmp(b.data() + look, "xref", 4) == 0);
        if (!update) return sized(end);
        at = end;
    }
}

// The file size stated at offset 2, checked against the rest of the headers.
CheckResult checkBmp(std::span<const uint8_t> b, bool complete) {
    if (b.size() < 18) return ranOut(complete);
    if (b[0] != 'B' || b[1] != 'M') return kReject;
    uint32_t size = le32(b.data() + 2);
    uint32_t dataOffset = le32(b.data() + 10);
    uint32_t dib = le32(b.data() + 14);
    bool knownDib = dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
    if (le32(b.data() + 6) != 0 || !knownDib || dataOffset < 14 + dib || dataOffset > size) {
        return kReject;
    }
    return sized(size);
}

// RIFF (WAV, AVI, WebP): the chunk size at offset 4 plus its 8-byte header.
CheckResult checkRiff(std::span<const uint8_t> b, bool complete) {
    if (b.size() < 12) return ranOut(complete);
    if (std::memcmp(b.data(), "RIFF", 4) != 0) return kReject;
    for (int i = 8; i < 12; ++i) {
        if (b[i] < 0x20 || b[i] > 0x7E) return kReject;  // the form type is four characters
    }
    uint64_t size = uint64_t{le32(b.data() + 4)} + 8;
    if (size < 12) return kReject;
    return sized(size);
}

FormatCheck formatCheckFor(std::string_view extension) {
    std::string e;
    for (char c : extension) e.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (e == "jpg" || e == "jpeg") return checkJpeg;
    if (e == "png") return checkPng;
    if (e == "gif") return checkGif;
    if (e == "zip" || e == "docx" || e == "xlsx" || e == "pptx" || e == "odt" || e == "ods" ||
        e == "odp" || e == "jar" || e == "apk" || e == "epub") {
        return checkZip;
    }
    if (e == "pdf") return checkPdf;
    if (e == "bmp") return checkBmp;
    if (e == "wav" || e == "avi" || e == "webp" || e == "riff") return checkRiff;
    return nullptr;
}

}  // namespace lazarine::raw
