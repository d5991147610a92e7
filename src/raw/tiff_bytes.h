#pragma once
// A TIFF structure's numbers read in its own byte order, never past the bytes given: the
// layout of TIFF files, camera raw files and the Exif block of a JPEG.

#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace lazarine::raw {

struct TiffBytes {
    std::span<const uint8_t> b;
    bool big;
    bool has(uint64_t at, uint64_t count) const { return at <= b.size() && b.size() - at >= count; }
    uint16_t u16(uint64_t at) const { return big ? be16(b.data() + at) : le16(b.data() + at); }
    uint32_t u32(uint64_t at) const { return big ? be32(b.data() + at) : le32(b.data() + at); }
};

}  // namespace lazarine::raw
