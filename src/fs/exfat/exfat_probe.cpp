#include <cstring>

#include "core/bytes.h"
#include "fs/exfat/exfat_format.h"

namespace lazarine {

namespace {

VolumeMatch probeExfat(std::span<const uint8_t> sector, bool /*strict*/) {
    const uint8_t* s = sector.data();
    if (s[0] != 0xEB || (s[1] != 0x3C && s[1] != 0x58 && s[1] != 0x76))
        return {};
    if (std::memcmp(s + 3, "EXFA", 4) != 0)
        return {};
    // BytesPerSectorShift is 9..12; anything else leaves the length as 512-byte units.
    const uint32_t shift = s[108];
    uint64_t length = le64(s + 0x48);
    if (shift > 9 && shift <= 12 && length <= (UINT64_MAX >> (shift - 9)))
        length <<= (shift - 9);
    return {&kExfatProbe, length};
}

}  // namespace

// MBR type 0x07 serves NTFS and exFAT alike.
const VolumeProbe kExfatProbe{.listName = "FAT64",
                              .foundText = "found FAT 64...",
                              .reads = kBootSectorRead,
                              .classify = probeExfat,
                              .minSectors = kMegabyteSectors,
                              .mbrTypes = {{{0x07, "found FAT64...", "found FAT64..."}}}};

}  // namespace lazarine
