#pragma once
// The FAT boot sector (sector 0 of the volume) and the BIOS parameter block in it, and the
// volume geometry computed from them. Fields read, little-endian:
//
//   0x00  3 bytes  jump to the boot code (0xEB xx 0x90 or 0xE9 xx xx)
//   0x03  8 bytes  OEM name: whatever the formatting tool wrote; never trusted
//   0x0B  u16      bytes per sector (512, 1024, 2048 or 4096)
//   0x0D  u8       sectors per cluster (a power of two, 1 to 128)
//   0x0E  u16      reserved sectors before the first FAT (the boot sector included)
//   0x10  u8       number of FAT copies
//   0x11  u16      root directory entries (FAT12/16; 0 on FAT32)
//   0x13  u16      total sectors when they fit in 16 bits, else 0
//   0x15  u8       media descriptor
//   0x16  u16      sectors per FAT (FAT12/16); 0 on FAT32, whose layout this marks
//   0x20  u32      total sectors when the 16-bit field is 0
//   0x24  u32      sectors per FAT (FAT32)
//   0x2C  u32      first cluster of the root directory (FAT32)
//   0x1FE u16      0xAA55

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "disk/volume_probe.h"
#include "fs/fat_family/fat_table.h"

namespace lazarine {

struct FatBootSector {
    std::array<char, 8> oemName{};
    uint16_t bytesPerSector = 0;
    uint8_t sectorsPerCluster = 0;
    uint16_t reservedSectors = 0;
    uint8_t numberOfFats = 0;
    uint16_t rootEntryCount = 0;
    uint16_t totalSectors16 = 0;
    uint8_t media = 0;
    uint16_t sectorsPerFat16 = 0;
    uint32_t totalSectors32 = 0;
    uint32_t sectorsPerFat32 = 0;
    uint32_t rootCluster = 0;
    // What partition discovery makes of the sector: kFat12Probe, kFat16Probe or
    // kFat32Probe for a valid BIOS parameter block, nullptr for a sector that is not one.
    const VolumeProbe* probe = nullptr;

    bool validParameterBlock() const { return probe != nullptr; }
    // A zero 16-bit FAT size marks the FAT32 layout (root directory in a cluster chain).
    bool fat32Layout() const { return sectorsPerFat16 == 0; }
    uint32_t totalSectors() const { return totalSectors16 != 0 ? totalSectors16 : totalSectors32; }
};

// Decodes the fields of a 512-byte boot sector; a shorter span gives a sector whose kind
// is None.
FatBootSector decodeFatBootSector(std::span<const uint8_t> sector);

// Partition discovery's tests: a jump (0xEB xx or 0xE9 xx xx), a valid BIOS parameter
// block and 0x55AA. A zero 16-bit FAT size marks FAT32; the 16-bit layout is FAT12 below
// 4085 clusters, else FAT16. Size: total sectors; label: the extended parameter block's.
// kFat12Probe holds the one classifier, which names the variant's probe.
extern const VolumeProbe kFat12Probe;
extern const VolumeProbe kFat16Probe;
extern const VolumeProbe kFat32Probe;

// Where everything of one FAT volume lies, in bytes from the volume's start. The standard
// scan takes it from the boot sector; a scan of a damaged volume may set its own.
struct FatGeometry {
    FatType type = FatType::Fat16;
    uint32_t bytesPerSector = 512;
    uint32_t clusterBytes = 0;
    uint64_t fatOffset = 0;  // first FAT copy
    uint64_t fatBytes = 0;
    // FAT copies, one after another from fatOffset: the others serve the parts of the
    // first that cannot be read.
    unsigned fatCopies = 1;
    uint64_t rootOffset = 0;  // FAT12/16: the fixed root directory area
    uint64_t rootBytes = 0;
    uint32_t rootCluster = 0;   // FAT32: first cluster of the root directory
    uint64_t dataOffset = 0;    // cluster 2
    uint32_t clusterCount = 0;  // data clusters, numbered 2 .. clusterCount + 1

    uint32_t maxCluster() const { return clusterCount + 1; }
    // True for a cluster number that addresses the data area.
    bool isDataCluster(uint64_t cluster) const {
        return cluster >= 2 && cluster <= maxCluster() && clusterCount != 0;
    }
    uint64_t clusterOffset(uint32_t cluster) const {
        return dataOffset + static_cast<uint64_t>(cluster - 2) * clusterBytes;
    }
};

// The geometry a valid BIOS parameter block describes, or nothing. The FAT32 layout gives
// FatType::Fat32; otherwise fewer than 4085 clusters make the volume FAT12, more FAT16.
// The cluster count is bounded by what the FAT can describe and by the type's limit.
std::optional<FatGeometry> geometryFromBootSector(const FatBootSector& boot);

}  // namespace lazarine
