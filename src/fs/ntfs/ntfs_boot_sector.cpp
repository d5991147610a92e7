/*
 * Reads an NTFS boot sector: probeNtfs tests a sector during partition discovery,
 * decodeNtfsBootSector copies the raw fields, and clusterBytes and recordBytes derive sizes from
 * them, giving 0 when the fields state no plausible size.
 */
#include "fs/ntfs/ntfs_boot_sector.h"

#include <cstring>

#include "core/bytes.h"

namespace lazarine {

namespace {
bool isPowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

VolumeMatch probeNtfs(std::span<const uint8_t> s, bool strict) {
    // A match needs the jump bytes 0xEB 0x52 and 512 bytes per sector; strict mode also needs the
    // OEM text, and the size reported is the 64-bit total sectors.
    if (s[0] != 0xEB || s[1] != 0x52 || le16(s.data() + 11) != 512)
        return {};
    if (strict && std::memcmp(s.data() + 3, "NTFS", 4) != 0)
        return {};
    return {&kNtfsProbe, le64(s.data() + 0x28)};
}

}  // namespace

// Type 0x42 is a dynamic disk's data partition, which holds NTFS in practice.
const VolumeProbe kNtfsProbe{
    .listName = "NTFS",
    .foundText = nullptr,
    .reads = kBootSectorRead,
    .classify = probeNtfs,
    .minSectors = kMegabyteSectors,
    .maxSectorsUntabled = 0,
    .trailingSectors = 1,
    .mbrTypes = {{{0x07, "found NTFS %d...", "found NTFS..."}, {0x42, "NTFS...", nullptr}}}};

NtfsBootSector decodeNtfsBootSector(std::span<const uint8_t> s) {
    NtfsBootSector b;
    if (s.size() < 512)
        return b;
    b.oemIsNtfs = std::memcmp(s.data() + 3, "NTFS", 4) == 0;
    b.bytesPerSector = le16(s.data() + 0x0B);
    b.sectorsPerCluster = s[0x0D];
    b.totalSectors = le64(s.data() + 0x28);
    b.mftCluster = le64(s.data() + 0x30);
    b.mftMirrorCluster = le64(s.data() + 0x38);
    b.recordSizeCode = static_cast<int8_t>(s[0x40]);
    return b;
}

uint64_t NtfsBootSector::clusterBytes() const {
    uint64_t sectors = sectorsPerCluster;
    // Codes above 0x80 are exponents: 0xF4 gives shift 12, so 4096 sectors, which is 2 MiB with
    // 512-byte sectors and the largest size accepted.
    if (sectorsPerCluster > 0x80) {
        unsigned shift = 256u - sectorsPerCluster;
        if (shift > 12)
            return 0;
        sectors = uint64_t{1} << shift;
    }
    uint64_t bytes = sectors * bytesPerSector;
    if (!isPowerOfTwo(bytes) || bytes < 512 || bytes > (2u << 20))
        return 0;
    return bytes;
}

uint32_t NtfsBootSector::recordBytes() const {
    uint64_t bytes = 0;
    if (recordSizeCode > 0) {
        // A positive code counts clusters, so 1 with 4096-byte clusters gives 4096 bytes; a
        // negative one is an exponent, so -10 gives 1024 bytes.
        bytes = static_cast<uint64_t>(recordSizeCode) * clusterBytes();
    } else if (recordSizeCode < 0) {
        int shift = -recordSizeCode;
        if (shift > 16)
            return 0;
        bytes = uint64_t{1} << shift;
    }
    if (!isPowerOfTwo(bytes) || bytes < 512 || bytes > 65536)
        return 0;
    return static_cast<uint32_t>(bytes);
}

}  // namespace lazarine
