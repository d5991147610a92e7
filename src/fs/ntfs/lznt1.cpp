/*
 * Decompresses one LZNT1 compression unit into the caller's buffer. DecompressUnit walks the chunk
 * headers: the low 12 bits plus 3 give the chunk's size with its header, and bit 15 marks it
 * compressed. Stored chunks are copied as they are, and compressed ones go to decodeChunk, whose
 * output is capped at one chunk size. A zero header, a chunk running past the input, or a corrupt
 * chunk ends the unit, and the count written so far is returned.
 */
#include "fs/ntfs/lznt1.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"

namespace lazarine {

namespace {
// Decodes one compressed chunk body into out[o...], advancing o; false when the chunk is
// corrupt (what was decoded before the fault stays).
bool decodeChunk(std::span<const uint8_t> body, std::span<uint8_t> out, size_t& o) {
    const size_t outStart = o;
    // One chunk yields at most kLznt1ChunkSize bytes, even when body bytes are left.
    const size_t outLimit = std::min(out.size(), outStart + kLznt1ChunkSize);
    size_t in = 0;
    while (in < body.size()) {
        const uint8_t flags = body[in++];
        for (int bit = 0; bit < 8 && in < body.size(); ++bit) {
            if (o >= outLimit)
                return true;
            if (!(flags & (1u << bit))) {
                out[o++] = body[in++];
                continue;
            }
            if (in + 2 > body.size())
                return false;
            const uint16_t token = le16(body.data() + in);
            in += 2;
            const size_t pos = o - outStart;
            unsigned lengthBits = 12;
            // The split between length and displacement depends on the output position within the
            // chunk. Up to pos 16 the length gets 12 bits, and each halving of pos-1 above 16
            // takes one bit away. At pos 40, i runs 39, 19, 9, giving 10 length bits.
            for (size_t i = pos == 0 ? 0 : pos - 1; i >= 0x10; i >>= 1)
                --lengthBits;
            const size_t length = (token & ((1u << lengthBits) - 1)) + 3;
            const size_t displacement = (static_cast<size_t>(token) >> lengthBits) + 1;
            // A match reaching back before this chunk's first output byte marks the chunk corrupt.
            if (displacement > pos)
                return false;
            // The copy goes byte by byte, so a displacement shorter than the length repeats bytes
            // just written.
            for (size_t k = 0; k < length && o < outLimit; ++k, ++o)
                out[o] = out[o - displacement];
        }
    }
    return true;
}
}  // namespace

size_t DecompressUnit(std::span<const uint8_t> input, std::span<uint8_t> output) {
    size_t in = 0;
    size_t out = 0;
    while (in + 2 <= input.size() && out < output.size()) {
        const uint16_t header = le16(input.data() + in);
        if (header == 0)
            break;
        const size_t chunkSize = (header & 0x0FFF) + 3;
        if (in + chunkSize > input.size())
            break;
        std::span<const uint8_t> body = input.subspan(in + 2, chunkSize - 2);
        if (!(header & 0x8000)) {
            const size_t n = std::min(body.size(), output.size() - out);
            std::memcpy(output.data() + out, body.data(), n);
            out += n;
        } else {
            if (!decodeChunk(body, output, out))
                break;
        }
        in += chunkSize;
    }
    return out;
}

}  // namespace lazarine
