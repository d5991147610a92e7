#include "raw/format_checks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "raw/tiff_bytes.h"

namespace lazarine::raw {

namespace {

constexpr CheckResult kReject{CheckVerdict::Reject, 0};
constexpr CheckResult kNeedMore{CheckVerdict::NeedMore, 0};

CheckResult sized(uint64_t size) {
    return {CheckVerdict::Size, size};
}
// What to answer when the bytes run out: more may come, unless none can.
CheckResult ranOut(bool complete) {
    return complete ? kReject : kNeedMore;
}

std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

uint32_t crc32(const uint8_t* p, size_t n) {
    static const std::array<uint32_t, 256> table = makeCrcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool isLetter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// Segments up to the first scan, then the entropy-coded data, in which a marker is an FF
// followed by neither a stuffed 00 nor a restart marker; up to the end of image (FF D9).
CheckResult checkJpeg(std::span<const uint8_t> b, bool complete) {
    const size_t n = b.size();
    if (n < 4)
        return ranOut(complete);
    if (b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF)
        return kReject;
    size_t at = 2;
    bool inScan = false;
    while (true) {
        if (inScan) {
            const void* hit = std::memchr(b.data() + at, 0xFF, n - at);
            if (!hit)
                return ranOut(complete);
            at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b.data());
            if (at + 1 >= n)
                return ranOut(complete);
            uint8_t next = b[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                at += next == 0xFF ? 1 : 2;
                continue;
            }
            inScan = false;
        }
        if (at + 2 > n)
            return ranOut(complete);
        if (b[at] != 0xFF)
            return kReject;
        uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0xD9)
            return sized(at + 2);
        if (marker == 0x00 || marker == 0xD8)
            return kReject;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (at + 4 > n)
            return ranOut(complete);
        uint16_t length = be16(b.data() + at + 2);
        if (length < 2)
            return kReject;
        at += 2 + length;
        if (at > n)
            return ranOut(complete);
        if (marker == 0xDA)
            inScan = true;
    }
}

// Chunks (length, type, data, CRC) up to IEND, each CRC checked.
CheckResult checkPng(std::span<const uint8_t> b, bool complete) {
    static const uint8_t kMagic[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 8)
        return ranOut(complete);
    if (std::memcmp(b.data(), kMagic, 8) != 0)
        return kReject;
    size_t at = 8;
    while (true) {
        if (b.size() - at < 12)
            return ranOut(complete);
        uint32_t length = be32(b.data() + at);
        if (length > 0x7FFFFFFF)
            return kReject;
        const uint8_t* type = b.data() + at + 4;
        for (int i = 0; i < 4; ++i) {
            if (!isLetter(type[i]))
                return kReject;
        }
        if (b.size() - at - 12 < length)
            return ranOut(complete);
        uint32_t stored = be32(b.data() + at + 8 + length);
        if (crc32(type, size_t{length} + 4) != stored)
            return kReject;
        at += size_t{length} + 12;
        if (std::memcmp(type, "IEND", 4) == 0)
            return sized(at);
    }
}

// Header, screen descriptor and colour table, then image and extension blocks, each
// followed by its data sub-blocks, up to the trailer (3B).
CheckResult checkGif(std::span<const uint8_t> b, bool complete) {
    const size_t n = b.size();
    if (n < 13)
        return ranOut(complete);
    if (std::memcmp(b.data(), "GIF87a", 6) != 0 && std::memcmp(b.data(), "GIF89a", 6) != 0) {
        return kReject;
    }
    size_t at = 13;
    if (b[10] & 0x80)
        at += 3u << ((b[10] & 7) + 1);
    auto skipSubBlocks = [&](size_t& pos) -> bool {
        while (pos < n) {
            uint8_t len = b[pos];
            pos += 1 + len;
            if (len == 0)
                return true;
        }
        return false;
    };
    while (true) {
        if (at >= n)
            return ranOut(complete);
        uint8_t kind = b[at];
        if (kind == 0x3B)
            return sized(at + 1);
        if (kind == 0x21) {
            at += 2;  // introducer and label
            if (!skipSubBlocks(at))
                return ranOut(complete);
        } else if (kind == 0x2C) {
            if (n - at < 11)
                return ranOut(complete);
            uint8_t flags = b[at + 9];
            at += 10;
            if (flags & 0x80)
                at += 3u << ((flags & 7) + 1);
            at += 1;  // LZW minimum code size
            if (!skipSubBlocks(at))
                return ranOut(complete);
        } else {
            return kReject;
        }
    }
}

// The end-of-central-directory record whose central directory ends just before it, plus
// its comment. A record that does not describe this archive (one inside a stored member)
// is passed over.
namespace {

bool contains(std::span<const uint8_t> b, size_t end, std::string_view text) {
    return end >= text.size() && memmem(b.data(), end, text.data(), text.size()) != nullptr;
}

// The document type a ZIP of `end` bytes holds: an OpenDocument file stores its media
// type uncompressed as its first member, "mimetype"; an Office Open XML file lists its
// parts in "[Content_Types].xml" and keeps its main part under word/, xl/ or ppt/.
const char* zipDocumentExtension(std::span<const uint8_t> b, size_t end) {
    if (end >= 30) {
        const size_t nameLength = le16(b.data() + 26);
        const size_t extraLength = le16(b.data() + 28);
        const size_t data = 30 + nameLength + extraLength;
        if (nameLength == 8 && std::memcmp(b.data() + 30, "mimetype", 8) == 0 && data < end) {
            std::string_view type(reinterpret_cast<const char*>(b.data() + data),
                                  std::min<size_t>(end - data, 64));
            static const std::pair<std::string_view, const char*> kTypes[] = {
                {"application/vnd.oasis.opendocument.text", "odt"},
                {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
                {"application/vnd.oasis.opendocument.presentation", "odp"},
                {"application/epub+zip", "epub"}};
            for (const auto& [prefix, extension] : kTypes) {
                if (type.substr(0, prefix.size()) == prefix)
                    return extension;
            }
        }
    }
    if (!contains(b, end, "[Content_Types].xml"))
        return nullptr;
    if (contains(b, end, "word/document.xml"))
        return "docx";
    if (contains(b, end, "xl/workbook.xml"))
        return "xlsx";
    if (contains(b, end, "ppt/presentation.xml"))
        return "pptx";
    return nullptr;
}

}  // namespace

CheckResult checkZip(std::span<const uint8_t> b, bool complete) {
    const size_t n = b.size();
    if (n < 4)
        return ranOut(complete);
    if (std::memcmp(b.data(), "PK\x03\x04", 4) != 0)
        return kReject;
    size_t at = 4;
    while (true) {
        const void* hit = n - at >= 4 ? memmem(b.data() + at, n - at, "PK\x05\x06", 4) : nullptr;
        if (!hit)
            return ranOut(complete);
        size_t e = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b.data());
        if (n - e < 22)
            return ranOut(complete);
        uint32_t cdSize = le32(b.data() + e + 12);
        uint32_t cdOffset = le32(b.data() + e + 16);
        uint16_t comment = le16(b.data() + e + 20);
        bool zip64 = cdOffset == 0xFFFFFFFF || cdSize == 0xFFFFFFFF;
        if (zip64 || uint64_t{cdOffset} + cdSize == e) {
            if (n - e - 22 < comment)
                return ranOut(complete);
            CheckResult found = sized(e + 22 + comment);
            found.extension = zipDocumentExtension(b, e + 22 + comment);
            return found;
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
        while (pos < b.size() && pos - from < 10 && std::isdigit(b[pos]))
            ++pos;
        return pos > from;
    };
    auto spaces = [&](size_t& pos) {
        size_t from = pos;
        while (pos < b.size() && (b[pos] == ' ' || b[pos] == '\r' || b[pos] == '\n'))
            ++pos;
        return pos > from;
    };
    size_t pos = at;
    if (!digits(pos) || !spaces(pos) || !digits(pos) || !spaces(pos))
        return false;
    return b.size() - pos >= 3 && std::memcmp(b.data() + pos, "obj", 3) == 0;
}

}  // namespace

std::optional<size_t> pdfEndAt(std::span<const uint8_t> tail, bool complete) {
    const size_t n = tail.size();
    size_t end = 5;
    if (end < n && tail[end] == '\r')
        ++end;
    if (end < n && tail[end] == '\n')
        ++end;
    size_t look = end;
    while (look < n &&
           (tail[look] == '\r' || tail[look] == '\n' || tail[look] == ' ' || tail[look] == '\t'))
        ++look;
    // An update's first line must be seen whole before the file is ended here.
    if (n - look < 24 && !complete)
        return std::nullopt;
    const bool update = objectHeaderAt(tail, look) ||
                        (n - look >= 4 && std::memcmp(tail.data() + look, "xref", 4) == 0);
    return update ? 0 : end;
}

// Up to the %%EOF (and its line end) after which no incremental update follows: an
// update starts with an object header ("12 0 obj") or a cross-reference section ("xref").
CheckResult checkPdf(std::span<const uint8_t> b, bool complete) {
    const size_t n = b.size();
    if (n < 5)
        return ranOut(complete);
    if (std::memcmp(b.data(), "%PDF-", 5) != 0)
        return kReject;
    size_t at = 5;
    while (true) {
        const void* hit = n - at >= 5 ? memmem(b.data() + at, n - at, "%%EOF", 5) : nullptr;
        if (!hit)
            return ranOut(complete);
        const size_t eof = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b.data());
        const std::optional<size_t> end = pdfEndAt(b.subspan(eof), complete);
        if (!end)
            return kNeedMore;
        if (*end > 0)
            return sized(eof + *end);
        at = eof + 5;
    }
}

std::optional<uint64_t> zipEndRecordDistance(std::span<const uint8_t> b, uint64_t at) {
    if (at > b.size() || b.size() - at < 22 || std::memcmp(b.data() + at, "PK\x05\x06", 4) != 0)
        return std::nullopt;
    const uint32_t cdSize = le32(b.data() + at + 12);
    const uint32_t cdOffset = le32(b.data() + at + 16);
    if (cdOffset != 0xFFFFFFFF && cdSize != 0xFFFFFFFF)
        return uint64_t{cdOffset} + cdSize;
    // ZIP64: the locator right before names the offset of the ZIP64 end record, which
    // (without extensible data) lies 56 bytes before the locator.
    if (at < 76 || std::memcmp(b.data() + at - 20, "PK\x06\x07", 4) != 0 ||
        std::memcmp(b.data() + at - 76, "PK\x06\x06", 4) != 0)
        return std::nullopt;
    const uint64_t recordOffset = le64(b.data() + at - 20 + 8);
    if (recordOffset > UINT64_MAX - 76)
        return std::nullopt;
    return recordOffset + 76;
}

// The size the headers describe: the pixel data's offset plus its rows (or, compressed,
// the image size field), and an ICC profile stored after the pixels. The size field at
// offset 2 must agree with that structure; a field that does not (0xFFFFFFFF, or one
// claiming megabytes for a small picture) is not believed, so that one damaged header
// cannot make a find run over the files behind it.
CheckResult checkBmp(std::span<const uint8_t> b, bool complete) {
    if (b.size() < 30)
        return ranOut(complete);
    if (b[0] != 'B' || b[1] != 'M')
        return kReject;
    const uint32_t sizeField = le32(b.data() + 2);
    const uint32_t dataOffset = le32(b.data() + 10);
    const uint32_t dib = le32(b.data() + 14);
    const bool knownDib =
        dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124;
    if (le32(b.data() + 6) != 0 || !knownDib || dataOffset < 14 + dib)
        return kReject;
    if (b.size() < 14 + size_t{dib})
        return ranOut(complete);
    uint64_t width = 0, height = 0;
    uint32_t planes = 0, depth = 0, compression = 0, imageSize = 0;
    if (dib == 12) {
        width = le16(b.data() + 18);
        height = le16(b.data() + 20);
        planes = le16(b.data() + 22);
        depth = le16(b.data() + 24);
    } else {
        const int32_t w = static_cast<int32_t>(le32(b.data() + 18));
        const int32_t h = static_cast<int32_t>(le32(b.data() + 22));
        if (w <= 0 || h == 0 || h == INT32_MIN)
            return kReject;
        width = static_cast<uint64_t>(w);
        height = static_cast<uint64_t>(h < 0 ? -static_cast<int64_t>(h) : h);  // top-down rows
        planes = le16(b.data() + 26);
        depth = le16(b.data() + 28);
        compression = le32(b.data() + 30);
        imageSize = le32(b.data() + 34);
    }
    const bool knownDepth =
        depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    if (planes != 1 || !knownDepth || width == 0 || height == 0 || width > 1'000'000 ||
        height > 1'000'000)
        return kReject;
    uint64_t pixels = 0;
    switch (compression) {
        case 0:
        case 3:
        case 6:  // rows of pixels (with bit masks for 3 and 6)
            pixels = (width * depth + 31) / 32 * 4 * height;
            break;
        case 1:
        case 2:
        case 4:
        case 5:  // RLE, JPEG or PNG data of the stated size
            if (imageSize == 0)
                return kReject;
            pixels = imageSize;
            break;
        default:
            return kReject;
    }
    uint64_t end = uint64_t{dataOffset} + pixels;
    // A version 5 header may place an ICC profile after the pixels ("MBED").
    if (dib == 124 && std::memcmp(b.data() + 14 + 56, "DEBM", 4) == 0) {
        const uint64_t profileEnd =
            14 + uint64_t{le32(b.data() + 14 + 112)} + le32(b.data() + 14 + 116);
        end = std::max(end, profileEnd);
    }
    // Writers pad the file to a multiple of four, or a little more; a field within that of
    // the structure is the file's own size.
    constexpr uint64_t kSlack = 1024;
    if (sizeField >= end && sizeField - end <= kSlack)
        end = sizeField;
    return sized(end);
}

namespace {

// The RIFF chunks from `at`, each a four-character name, a size and its data padded to an
// even length, up to `end`: where they stop being chunks, or `end`.
struct ChunkWalk {
    uint64_t reached;  // the end of the last whole chunk
    bool ranOut;       // the bytes ended inside the chunks
};

ChunkWalk walkChunks(std::span<const uint8_t> b, uint64_t at, uint64_t end) {
    uint64_t guard = 0;
    while (at < end && ++guard < (uint64_t{1} << 24)) {
        if (at + 8 > b.size())
            return {at, true};
        for (size_t i = 0; i < 4; ++i) {
            if (b[at + i] < 0x20 || b[at + i] > 0x7E)
                return {at, false};
        }
        const uint64_t size = le32(b.data() + at + 4);
        const uint64_t next = at + 8 + size + (size & 1);
        // The last chunk may leave out its pad byte.
        if (next > end && at + 8 + size != end)
            return {at, false};
        if (std::min(next, end) > b.size())
            return {at, true};
        at = std::min(next, end);
    }
    return {at, false};
}

}  // namespace

// RIFF (WAV, AVI, WebP): the chunk size at offset 4 plus its 8-byte header, when the chunks
// inside reach it; else the chunks themselves say where the file ends (a size of
// 0xFFFFFFFF, left by a recorder that never finished, must not swallow what follows). An
// AVI larger than 1 GB goes on in "RIFF....AVIX" chunks right after the first.
CheckResult checkRiff(std::span<const uint8_t> b, bool complete) {
    if (b.size() < 12)
        return ranOut(complete);
    if (std::memcmp(b.data(), "RIFF", 4) != 0)
        return kReject;
    for (int i = 8; i < 12; ++i) {
        if (b[i] < 0x20 || b[i] > 0x7E)
            return kReject;  // the form type is four characters
    }
    const uint64_t declared = uint64_t{le32(b.data() + 4)} + 8;
    if (declared < 12)
        return kReject;
    const ChunkWalk walk = walkChunks(b, 12, declared);
    if (walk.ranOut && !complete)
        return kNeedMore;
    if (walk.reached <= 12)
        return kReject;  // not one chunk inside
    uint64_t end = walk.reached;
    if (end != declared)
        return sized(end);
    const bool avi = std::memcmp(b.data() + 8, "AVI ", 4) == 0;
    for (uint32_t extra = 0; avi && extra < 4096; ++extra) {
        if (b.size() < end + 12) {
            if (!complete)
                return kNeedMore;
            break;
        }
        if (std::memcmp(b.data() + end, "RIFF", 4) != 0 ||
            std::memcmp(b.data() + end + 8, "AVIX", 4) != 0)
            break;
        const uint64_t next = end + 8 + le32(b.data() + end + 4);
        const ChunkWalk more = walkChunks(b, end + 12, next);
        if (more.ranOut && !complete)
            return kNeedMore;
        if (more.reached != next)
            break;
        end = next;
    }
    return sized(end);
}

namespace {

// One MPEG audio frame header: what must stay the same from frame to frame, and the
// frame's length in bytes; length 0 when the four bytes are not a frame header.
struct MpegFrame {
    uint32_t kind = 0;  // version, layer, protection and sample rate bits
    uint32_t length = 0;
};

MpegFrame mpegFrameAt(const uint8_t* h) {
    static const uint16_t kBitrates[5][16] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // V1 L1
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // V1 L2
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // V1 L3
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // V2 L1
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // V2 L2, L3
    };
    static const uint32_t kRates[3][3] = {
        {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return {};
    const uint8_t versionBits = (h[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const uint8_t layerBits = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const uint8_t bitrateIndex = h[2] >> 4;
    const uint8_t rateIndex = (h[2] >> 2) & 3;
    // Free-format bitrates carry no length; a reserved emphasis marks no real header.
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
        rateIndex == 3 || (h[3] & 3) == 2) {
        return {};
    }
    const bool v1 = versionBits == 3;
    const int layer = 4 - layerBits;  // 1, 2 or 3
    const int table = v1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const uint32_t bitrate = uint32_t{kBitrates[table][bitrateIndex]} * 1000;
    const uint32_t rate = kRates[v1 ? 0 : versionBits == 2 ? 1 : 2][rateIndex];
    const uint32_t padding = (h[2] >> 1) & 1;
    uint32_t length = 0;
    if (layer == 1) {
        length = (12 * bitrate / rate + padding) * 4;
    } else if (layer == 3 && !v1) {
        length = 72 * bitrate / rate + padding;
    } else {
        length = 144 * bitrate / rate + padding;
    }
    return {uint32_t{h[1]} << 8 | (h[2] & 0x0C), length};
}

}  // namespace

std::optional<uint64_t> id3TagLength(std::span<const uint8_t> b) {
    if (b.size() < 10 || std::memcmp(b.data(), "ID3", 3) != 0)
        return std::nullopt;
    const uint8_t major = b[3];
    if (major < 2 || major > 4 || b[4] == 0xFF)
        return std::nullopt;
    uint32_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (b[i] & 0x80)
            return std::nullopt;
        size = size << 7 | b[i];
    }
    return 10 + uint64_t{size} + ((major == 4 && (b[5] & 0x10)) ? 10 : 0);
}

CheckResult checkMpegFrames(std::span<const uint8_t> b, bool complete, bool tagged) {
    constexpr uint32_t kMinFramesTagged = 2;
    constexpr uint32_t kMinFramesBare = 8;
    const size_t n = b.size();
    size_t at = 0;
    uint32_t frames = 0;
    uint32_t kind = 0;
    while (true) {
        if (n - std::min(at, n) < 4) {
            if (!complete)
                return kNeedMore;
            break;  // the range ends inside the chain: keep the whole frames
        }
        MpegFrame f = mpegFrameAt(b.data() + at);
        if (f.length < 4 || (frames > 0 && f.kind != kind))
            break;
        if (n - at < f.length) {
            if (!complete)
                return kNeedMore;
            break;
        }
        kind = f.kind;
        at += f.length;
        ++frames;
    }
    if (frames < (tagged ? kMinFramesTagged : kMinFramesBare))
        return kReject;
    if (n - at >= 3 && std::memcmp(b.data() + at, "TAG", 3) == 0) {
        if (n - at >= 128)
            return sized(at + 128);
        if (!complete)
            return kNeedMore;
    }
    return sized(at);
}

// An optional ID3v2 tag, then the chain of MPEG audio frames and an optional trailer.
CheckResult checkMp3(std::span<const uint8_t> b, bool complete) {
    const size_t n = b.size();
    if (n < 10)
        return ranOut(complete);
    size_t at = 0;
    const bool tagged = std::memcmp(b.data(), "ID3", 3) == 0;
    if (tagged) {
        const std::optional<uint64_t> tag = id3TagLength(b);
        if (!tag)
            return kReject;
        if (*tag >= n)
            return ranOut(complete);
        at = static_cast<size_t>(*tag);
        // Some writers pad past the stated size with zeros.
        while (at < n && b[at] == 0)
            ++at;
    }
    CheckResult chain = checkMpegFrames(b.subspan(at), complete, tagged);
    if (chain.verdict == CheckVerdict::Size)
        chain.size += at;
    return chain;
}

namespace {

uint32_t tiffTypeSize(uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;  // byte, ascii, sbyte, undefined
        case 3:
        case 8:
            return 2;  // short, sshort
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;  // long, slong, float, ifd
        case 5:
        case 10:
        case 12:
            return 8;  // rational, srational, double
        default:
            return 0;
    }
}

}  // namespace

// The raw format a camera's TIFF-based file is, by its maker; nullptr for a plain TIFF.
const char* tiffRawExtension(std::string_view make, bool dng, bool olympus, bool panasonic) {
    if (dng)
        return "dng";
    if (olympus)
        return "orf";
    if (panasonic)
        return "rw2";
    static const std::pair<std::string_view, const char*> kMakers[] = {
        {"NIKON", "nef"}, {"SONY", "arw"},    {"Canon", "cr2"},   {"PENTAX", "pef"},
        {"RICOH", "pef"}, {"SAMSUNG", "srw"}, {"OLYMPUS", "orf"}, {"OM Digital", "orf"}};
    for (const auto& [prefix, extension] : kMakers) {
        if (make.substr(0, prefix.size()) == prefix)
            return extension;
    }
    return nullptr;
}

// The header ("II*\0" or "MM\0*") and the chain of image file directories, with the
// directories they point to (sub-images, Exif, GPS); the file ends at the furthest byte
// any of them refers to: the directories themselves, their values, and the strips, tiles
// and embedded JPEG previews they locate. The raw camera formats built on TIFF keep their
// image data in such strips or sub-images.
CheckResult checkTiff(std::span<const uint8_t> b, bool complete) {
    constexpr size_t kMaxDirectories = 64;
    constexpr uint32_t kMaxEntries = 4096;
    constexpr uint64_t kMaxSize = uint64_t{4} << 30;  // offsets are 32 bits
    if (b.size() < 8)
        return ranOut(complete);
    // Olympus and Panasonic raw files change the magic number; the layout is TIFF's.
    const bool olympus = std::memcmp(b.data(), "IIRO", 4) == 0 ||
                         std::memcmp(b.data(), "IIRS", 4) == 0 ||
                         std::memcmp(b.data(), "MMOR", 4) == 0;
    const bool panasonic = std::memcmp(b.data(), "IIU\x00", 4) == 0;
    const bool little =
        std::memcmp(b.data(), "II\x2A\x00", 4) == 0 || panasonic || (olympus && b[0] == 'I');
    const bool bigEndian = std::memcmp(b.data(), "MM\x00\x2A", 4) == 0 || (olympus && b[0] == 'M');
    if (!little && !bigEndian)
        return kReject;
    std::string make;
    bool dng = false;
    TiffBytes t{b, bigEndian};
    uint64_t end = 8;
    auto reach = [&](uint64_t offset, uint64_t length) {
        if (offset + length > end)
            end = offset + length;
    };
    // Directories still to read, in the order found; a bounded list instead of recursion,
    // and a directory seen before is not read again.
    std::vector<uint32_t> directories{t.u32(4)};
    if (directories[0] < 8)
        return kReject;
    for (size_t d = 0; d < directories.size() && d < kMaxDirectories; ++d) {
        const uint64_t ifd = directories[d];
        const bool first = d == 0;
        if (!t.has(ifd, 2)) {
            if (!complete)
                return kNeedMore;
            if (first)
                return kReject;
            continue;
        }
        const uint32_t count = t.u16(ifd);
        if (count == 0 || count > kMaxEntries) {
            if (first)
                return kReject;
            continue;
        }
        const uint64_t tableEnd = ifd + 2 + uint64_t{count} * 12 + 4;
        if (!t.has(ifd, tableEnd - ifd)) {
            if (!complete)
                return kNeedMore;
            if (first)
                return kReject;
            continue;
        }
        reach(ifd, tableEnd - ifd);
        // Offsets and byte counts of the strips, tiles and preview: (value place, count, type).
        struct Array {
            uint64_t at = 0;
            uint32_t count = 0;
            uint16_t type = 0;
        };
        Array offsets, counts, tileOffsets, tileCounts;
        uint64_t jpegOffset = 0, jpegLength = 0;
        for (uint32_t e = 0; e < count; ++e) {
            const uint64_t entry = ifd + 2 + uint64_t{e} * 12;
            const uint16_t tag = t.u16(entry);
            const uint16_t type = t.u16(entry + 2);
            const uint32_t n = t.u32(entry + 4);
            const uint32_t unit = tiffTypeSize(type);
            if (unit == 0) {
                if (first)
                    return kReject;
                continue;
            }
            const uint64_t size = uint64_t{n} * unit;
            uint64_t valueAt = entry + 8;
            if (size > 4) {
                valueAt = t.u32(entry + 8);
                if (valueAt + size > kMaxSize) {
                    if (first)
                        return kReject;
                    continue;
                }
                reach(valueAt, size);
            }
            const Array array{valueAt, n, type};
            switch (tag) {
                case 273:
                    offsets = array;
                    break;
                case 279:
                    counts = array;
                    break;
                case 324:
                    tileOffsets = array;
                    break;
                case 325:
                    tileCounts = array;
                    break;
                case 271:  // the camera's maker, which names its raw format
                    if (first && type == 2 && t.has(valueAt, std::min<uint64_t>(size, 32)))
                        make.assign(reinterpret_cast<const char*>(b.data() + valueAt),
                                    static_cast<size_t>(std::min<uint64_t>(size, 32)));
                    break;
                case 50706:
                    dng = true;
                    break;  // DNGVersion
                case 513:
                    if (type == 4)
                        jpegOffset = t.u32(entry + 8);
                    break;
                case 514:
                    if (type == 4)
                        jpegLength = t.u32(entry + 8);
                    break;
                case 330:    // sub-images
                case 34665:  // Exif
                case 34853:  // GPS
                case 40965:  // interoperability
                    if (type == 4 || type == 13) {
                        // At most as many as may be read in all: a long list of
                        // repeats must not cost a pass over each of them.
                        const uint32_t listed = std::min<uint32_t>(n, kMaxDirectories);
                        for (uint32_t i = 0; i < listed && directories.size() < kMaxDirectories;
                             ++i) {
                            if (!t.has(valueAt + uint64_t{i} * 4, 4))
                                break;
                            uint32_t sub = t.u32(valueAt + uint64_t{i} * 4);
                            if (std::find(directories.begin(), directories.end(), sub) ==
                                directories.end()) {
                                directories.push_back(sub);
                            }
                        }
                    }
                    break;
                default:
                    break;
            }
        }
        auto pairUp = [&](const Array& where, const Array& length) -> bool {
            const uint32_t pairs = std::min(where.count, length.count);
            auto valueOf = [&](const Array& a, uint32_t i) -> uint64_t {
                return a.type == 3 ? t.u16(a.at + uint64_t{i} * 2) : t.u32(a.at + uint64_t{i} * 4);
            };
            if ((where.type != 3 && where.type != 4) || (length.type != 3 && length.type != 4))
                return true;
            if (!t.has(where.at, uint64_t{pairs} * tiffTypeSize(where.type)) ||
                !t.has(length.at, uint64_t{pairs} * tiffTypeSize(length.type))) {
                return false;
            }
            for (uint32_t i = 0; i < pairs; ++i)
                reach(valueOf(where, i), valueOf(length, i));
            return true;
        };
        if (!pairUp(offsets, counts) || !pairUp(tileOffsets, tileCounts)) {
            if (!complete)
                return kNeedMore;
            if (first)
                return kReject;
        }
        if (jpegOffset > 0 && jpegLength > 0)
            reach(jpegOffset, jpegLength);
        // The next directory of the chain.
        const uint32_t next = t.u32(tableEnd - 4);
        if (next != 0 && directories.size() < kMaxDirectories &&
            std::find(directories.begin(), directories.end(), next) == directories.end()) {
            directories.push_back(next);
        }
    }
    if (end > kMaxSize)
        return kReject;
    if (end > b.size())
        return complete ? kReject : kNeedMore;
    CheckResult found = sized(end);
    found.extension = tiffRawExtension(make, dng, olympus, panasonic);
    return found;
}

bool startIgnoresCase(std::string_view extension) {
    const FormatCheck check = formatCheckFor(extension);
    return check == checkHtml || check == checkXml;
}

FormatCheck formatCheckFor(std::string_view extension) {
    std::string e;
    for (char c : extension)
        e.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (e == "jpg" || e == "jpeg")
        return checkJpeg;
    if (e == "png")
        return checkPng;
    if (e == "gif")
        return checkGif;
    if (e == "zip" || e == "docx" || e == "xlsx" || e == "pptx" || e == "odt" || e == "ods" ||
        e == "odp" || e == "jar" || e == "apk" || e == "epub") {
        return checkZip;
    }
    if (e == "pdf")
        return checkPdf;
    if (e == "bmp")
        return checkBmp;
    if (e == "wav" || e == "avi" || e == "webp" || e == "riff")
        return checkRiff;
    if (e == "mp3")
        return checkMp3;
    if (e == "rtf")
        return checkRtf;
    if (e == "ogg" || e == "oga" || e == "ogv" || e == "opus")
        return checkOgg;
    if (e == "flac")
        return checkFlac;
    if (e == "txt" || e == "text")
        return checkText;
    if (e == "html" || e == "htm" || e == "xhtml")
        return checkHtml;
    if (e == "xml" || e == "svg" || e == "plist" || e == "kml" || e == "gpx")
        return checkXml;
    if (e == "tif" || e == "tiff" || e == "dng" || e == "orf" || e == "rw2" || e == "cr2" ||
        e == "nef" || e == "nrw" || e == "arw" || e == "srw" || e == "pef" || e == "sr2" ||
        e == "3fr" || e == "erf" || e == "kdc" || e == "dcr") {
        return checkTiff;
    }
    return nullptr;
}

}  // namespace lazarine::raw
