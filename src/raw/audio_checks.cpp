#include <array>
#include <cstring>
#include <set>

#include "core/bytes.h"
#include "raw/format_checks.h"

// Ogg and FLAC keep no length of the whole file: their end is found by walking what they
// are made of, each part confirmed by its own checksum, so that bytes that merely look
// like a page or a frame do not lengthen the file.

namespace lazarine::raw {

namespace {

constexpr CheckResult kReject{CheckVerdict::Reject, 0};
constexpr CheckResult kNeedMore{CheckVerdict::NeedMore, 0};
CheckResult ranOut(bool complete) {
    return complete ? kReject : kNeedMore;
}
CheckResult sized(uint64_t size) {
    return {CheckVerdict::Size, size};
}

// A most-significant-bit-first CRC table of `bits` width for `poly`.
template <typename T>
std::array<T, 256> crcTable(T poly, int bits) {
    std::array<T, 256> table{};
    const T top = static_cast<T>(T{1} << (bits - 1));
    for (uint32_t n = 0; n < 256; ++n) {
        T c = static_cast<T>(T(n) << (bits - 8));
        for (int k = 0; k < 8; ++k)
            c = static_cast<T>((c & top) ? (c << 1) ^ poly : c << 1);
        table[n] = c;
    }
    return table;
}

// Ogg's CRC-32, carried on from `c` over `n` more bytes.
uint32_t oggCrc(const uint8_t* p, size_t n, uint32_t c) {
    static const std::array<uint32_t, 256> table = crcTable<uint32_t>(0x04C11DB7u, 32);
    for (size_t i = 0; i < n; ++i)
        c = (c << 8) ^ table[((c >> 24) ^ p[i]) & 0xFF];
    return c;
}

uint8_t crc8(const uint8_t* p, size_t n) {
    static const std::array<uint8_t, 256> table = crcTable<uint8_t>(0x07, 8);
    uint8_t c = 0;
    for (size_t i = 0; i < n; ++i)
        c = table[c ^ p[i]];
    return c;
}

const std::array<uint16_t, 256>& crc16Table() {
    static const std::array<uint16_t, 256> table = crcTable<uint16_t>(0x8005, 16);
    return table;
}

}  // namespace

CheckResult checkOgg(std::span<const uint8_t> b, bool complete) {
    size_t at = 0;
    std::set<uint32_t> open;  // logical streams begun and not yet ended
    uint32_t pages = 0;
    bool cut = false;  // the bytes ended inside a page
    while (true) {
        if (b.size() - at < 27) {
            cut = true;
            break;
        }
        const uint8_t* p = b.data() + at;
        if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0)
            break;
        const size_t segments = p[26];
        size_t body = 0;
        for (size_t i = 0; i < segments && 27 + i < b.size() - at; ++i)
            body += p[27 + i];
        const size_t length = 27 + segments + body;
        if (b.size() - at < length) {
            cut = true;
            break;
        }
        // The checksum covers the page with its own field taken as zero.
        std::array<uint8_t, 27> header{};
        std::memcpy(header.data(), p, 27);
        std::memset(header.data() + 22, 0, 4);
        const uint32_t c = oggCrc(header.data(), 27, oggCrc(nullptr, 0, 0));
        if (oggCrc(p + 27, length - 27, c) != le32(p + 22))
            break;
        const uint32_t serial = le32(p + 14);
        if (p[5] & 0x02)
            open.insert(serial);
        if (pages == 0 && (p[5] & 0x02) == 0)
            return kReject;  // a file begins with a stream's first page
        at += length;
        ++pages;
        if (p[5] & 0x04) {
            open.erase(serial);
            if (open.empty())
                return sized(at);  // every stream has ended
        }
    }
    // The pages stop before the streams end: cut here, or bytes that are no page.
    return cut ? ranOut(complete) : kReject;
}

namespace {

// A FLAC frame header at `p` (at most `n` bytes): its length, with the block size in
// samples; 0 when the bytes are no valid frame header.
struct FlacFrame {
    size_t headerLength = 0;
    uint32_t samples = 0;
};

FlacFrame flacFrameAt(const uint8_t* p, size_t n) {
    if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8)
        return {};
    const uint8_t blockCode = p[2] >> 4;
    const uint8_t rateCode = p[2] & 0x0F;
    if (blockCode == 0 || rateCode == 15 || (p[3] >> 4) > 10 || ((p[3] >> 1) & 7) == 3 ||
        ((p[3] >> 1) & 7) == 7 || (p[3] & 1))
        return {};
    // The frame or sample number, coded as UTF-8 is (up to 7 bytes).
    size_t at = 4;
    uint8_t lead = p[at];
    size_t extra = 0;
    if (lead >= 0xFE)
        extra = 6;
    else if (lead >= 0xFC)
        extra = 5;
    else if (lead >= 0xF8)
        extra = 4;
    else if (lead >= 0xF0)
        extra = 3;
    else if (lead >= 0xE0)
        extra = 2;
    else if (lead >= 0xC0)
        extra = 1;
    else if (lead >= 0x80)
        return {};
    at += 1 + extra;
    if (at > n)
        return {};
    for (size_t i = 5; i < at; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return {};
    }
    uint32_t samples = 0;
    if (blockCode == 1)
        samples = 192;
    else if (blockCode <= 5)
        samples = 576u << (blockCode - 2);
    else if (blockCode == 6) {
        if (at + 1 > n)
            return {};
        samples = p[at] + 1u;
        at += 1;
    } else if (blockCode == 7) {
        if (at + 2 > n)
            return {};
        samples = be16(p + at) + 1u;
        at += 2;
    } else
        samples = 256u << (blockCode - 8);
    if (rateCode == 12)
        at += 1;
    else if (rateCode == 13 || rateCode == 14)
        at += 2;
    if (at + 1 > n || crc8(p, at) != p[at])
        return {};
    return {at + 1, samples};
}

}  // namespace

CheckResult checkFlac(std::span<const uint8_t> b, bool complete) {
    if (b.size() < 42)
        return ranOut(complete);
    if (std::memcmp(b.data(), "fLaC", 4) != 0 || (b[4] & 0x7F) != 0)
        return kReject;  // STREAMINFO first
    // The metadata blocks, the last flagged.
    size_t at = 4;
    uint64_t total = 0;
    uint32_t maxFrame = 0;
    for (int block = 0; block < 1024; ++block) {
        if (b.size() - at < 4)
            return ranOut(complete);
        const bool last = b[at] & 0x80;
        const uint8_t type = b[at] & 0x7F;
        const size_t length = size_t{b[at + 1]} << 16 | size_t{b[at + 2]} << 8 | b[at + 3];
        if (type == 127 || (block == 0 && length != 34))
            return kReject;
        if (b.size() - at - 4 < length)
            return ranOut(complete);
        if (block == 0) {
            const uint8_t* info = b.data() + at + 4;
            maxFrame = uint32_t{info[7]} << 16 | uint32_t{info[8]} << 8 | info[9];
            total = (uint64_t{info[13]} & 0x0F) << 32 | be32(info + 14);
        }
        at += 4 + length;
        if (last)
            break;
    }
    // The frames: each ends where the CRC-16 over it comes out zero and the next frame's
    // header (or the last of the stream's samples) follows.
    const std::array<uint16_t, 256>& table = crc16Table();
    const size_t frameCap = maxFrame > 0 ? size_t{maxFrame} + 16 : size_t{16} << 20;
    uint64_t samples = 0;
    uint32_t frames = 0;
    while (true) {
        const FlacFrame frame = flacFrameAt(b.data() + at, b.size() - at);
        if (frame.headerLength == 0) {
            if (b.size() - at < 16)
                return ranOut(complete);
            if (frames == 0)
                return kReject;
            // No frame follows where one should: what came before is the whole stream
            // when its length was never written.
            return total == 0 ? sized(at) : kReject;
        }
        uint16_t c = 0;
        size_t end = 0;
        const size_t limit = std::min(b.size(), at + frameCap);
        for (size_t i = at; i < limit; ++i) {
            c = static_cast<uint16_t>((c << 8) ^ table[((c >> 8) ^ b[i]) & 0xFF]);
            if (c != 0 || i + 1 - at < frame.headerLength + 3)
                continue;
            const bool lastFrame = total > 0 && samples + frame.samples >= total;
            if (lastFrame || flacFrameAt(b.data() + i + 1, b.size() - i - 1).headerLength > 0 ||
                (total == 0 && b.size() - i - 1 >= 16 && i + 1 < limit)) {
                end = i + 1;
                if (lastFrame)
                    return sized(end);
                break;
            }
        }
        if (end == 0)
            return limit == b.size() && limit < at + frameCap ? ranOut(complete) : kReject;
        samples += frame.samples;
        ++frames;
        at = end;
    }
}

}  // namespace lazarine::raw
