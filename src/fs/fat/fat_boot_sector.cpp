#include "fs/fat/fat_boot_sector.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"

namespace lazarine {

namespace {

// The largest cluster counts the entry widths allow: FAT12 and FAT16 reserve their top
// eleven values, FAT32 uses 28 bits and reserves the top sixteen of those.
constexpr uint32_t kMaxClustersFat12 = 4084;
constexpr uint32_t kMaxClustersFat16 = 65524;
constexpr uint32_t kMaxClustersFat32 = 0x0FFFFFF5;

}  // namespace

FatBootSector decodeFatBootSector(std::span<const uint8_t> s) {
    FatBootSector b;
    if (s.size() < 512) return b;
    const uint8_t* p = s.data();
    std::memcpy(b.oemName.data(), p + 0x03, 8);
    b.bytesPerSector = le16(p + 0x0B);
    b.sectorsPerCluster = p[0x0D];
    b.reservedSectors = le16(p + 0x0E);
    b.numberOfFats = p[0x10];
    b.rootEntryCount = le16(p + 0x11);
    b.totalSectors16 = le16(p + 0x13);
    b.media = p[0x15];
    b.sectorsPerFat16 = le16(p + 0x16);
    b.totalSectors32 = le32(p + 0x20);
    b.sectorsPerFat32 = le32(p + 0x24);
    b.rootCluster = le32(p + 0x2C);
    b.kind = classifyBootSector(s.first(512), false).kind;
    return b;
}

std::optional<FatGeometry> geometryFromBootSector(const FatBootSector& b) {
    if (!b.validParameterBlock()) return std::nullopt;
    const uint64_t bps = b.bytesPerSector;
    const uint64_t fatSectors = b.fat32Layout() ? b.sectorsPerFat32 : b.sectorsPerFat16;
    if (fatSectors == 0) return std::nullopt;

    FatGeometry g;
    g.bytesPerSector = b.bytesPerSector;
    g.clusterBytes = static_cast<uint32_t>(bps * b.sectorsPerCluster);
    g.fatOffset = b.reservedSectors * bps;
    g.fatBytes = fatSectors * bps;
    g.fatCopies = std::clamp<unsigned>(b.numberOfFats, 1, 4);
    const uint64_t fatsEnd = g.fatOffset + b.numberOfFats * g.fatBytes;
    if (b.fat32Layout()) {
        g.type = FatType::Fat32;
        g.rootOffset = 0;
        g.rootBytes = 0;
        g.rootCluster = b.rootCluster;
        g.dataOffset = fatsEnd;
    } else {
        g.rootOffset = fatsEnd;
        g.rootBytes = uint64_t{b.rootEntryCount} * 32;
        // The data area starts at the sector after the root directory's last one.
        g.dataOffset = g.rootOffset + (g.rootBytes + bps - 1) / bps * bps;
    }
    const uint64_t volumeBytes = uint64_t{b.totalSectors()} * bps;
    if (g.dataOffset >= volumeBytes) return std::nullopt;
    uint64_t clusters = (volumeBytes - g.dataOffset) / g.clusterBytes;

    uint64_t fatEntries = 0;  // entries the first FAT copy holds, the two reserved included
    if (g.type == FatType::Fat32) {
        fatEntries = g.fatBytes / 4;
        clusters = std::min<uint64_t>(clusters, kMaxClustersFat32);
    } else {
        g.type = clusters < 4085 ? FatType::Fat12 : FatType::Fat16;
        fatEntries = g.type == FatType::Fat12 ? g.fatBytes * 2 / 3 : g.fatBytes / 2;
        clusters = std::min<uint64_t>(
            clusters, g.type == FatType::Fat12 ? kMaxClustersFat12 : kMaxClustersFat16);
    }
    clusters = std::min<uint64_t>(clusters, fatEntries > 2 ? fatEntries - 2 : 0);
    if (clusters == 0) return std::nullopt;
    g.clusterCount = static_cast<uint32_t>(clusters);
    return g;
}

}  // namespace lazarine
