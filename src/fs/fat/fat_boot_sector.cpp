/*
 * Decodes and checks a FAT boot sector. probeFat rejects sectors whose parameter block falls
 * outside formatter ranges and names the variant and label for volume probing. decodeFatBootSector
 * copies the raw fields into a FatBootSector and stores that same probe verdict beside them.
 * geometryFromBootSector turns a decoded block into byte offsets for the FATs, the root directory
 * and the data area. It also gives a cluster count bounded by the volume size, the FAT size and
 * the entry width.
 */
#include "fs/fat/fat_boot_sector.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/bytes.h"

namespace lazarine {

namespace {

// The largest cluster counts the entry widths allow: FAT12 and FAT16 reserve their top
// eleven values, FAT32 uses 28 bits and reserves the top sixteen of those.
constexpr uint32_t kMaxClustersFat12 = 4084;
constexpr uint32_t kMaxClustersFat16 = 65524;
constexpr uint32_t kMaxClustersFat32 = 0x0FFFFFF5;

// Clearing the lowest set bit leaves zero only when one bit is set: 4096 & 4095 is 0, 24 & 23 is
// 16. Zero is excluded first because 0 & (0 - 1) is also 0.
bool isPowerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// The volume label of the extended parameter block, present when its signature 0x29 is;
// "NO NAME" is the formatters' word for none.
std::string fatLabel(const uint8_t* s, bool fat32Layout) {
    // The FAT32 block is longer, so its extended fields start further in. The label follows the
    // signature and the four-byte serial number.
    const size_t signature = fat32Layout ? 0x42 : 0x26;
    if (s[signature] != 0x29)
        return {};
    std::string label = probeLabelText({s + signature + 5, 11});
    return label == "NO NAME" ? std::string() : label;
}

// The strict flag is not read; the same checks apply either way.
VolumeMatch probeFat(std::span<const uint8_t> sector, bool /*strict*/) {
    if (!hasBootJumpAndSignature(sector))
        return {};
    const uint8_t* s = sector.data();
    const uint32_t bytesPerSector = le16(s + 11);
    const uint32_t sectorsPerCluster = s[13];
    const uint32_t reservedSectors = le16(s + 14);
    const uint32_t fatCount = s[16];
    const uint32_t rootEntries = le16(s + 17);
    const uint32_t totalSectors16 = le16(s + 19);
    const uint32_t fatSize16 = le16(s + 22);
    const uint32_t totalSectors32 = le32(s + 32);
    const uint32_t fatSize32 = le32(s + 36);

    if (bytesPerSector < 512 || bytesPerSector > 4096 || !isPowerOfTwo(bytesPerSector))
        return {};
    if (!isPowerOfTwo(sectorsPerCluster) || reservedSectors == 0 || fatCount == 0)
        return {};
    // A nonzero 16-bit field takes precedence, and zero defers to the 32-bit field.
    const uint64_t total = totalSectors16 != 0 ? totalSectors16 : totalSectors32;
    const uint64_t fatSize = fatSize16 != 0 ? fatSize16 : fatSize32;
    if (total == 0 || fatSize == 0)
        return {};
    // The root directory is rounded up to whole sectors: 512 entries of 32 bytes at 512 bytes per
    // sector take 32 sectors.
    const uint64_t rootDirSectors = (rootEntries * 32ULL + bytesPerSector - 1) / bytesPerSector;
    const uint64_t metadata = reservedSectors + fatCount * fatSize + rootDirSectors;
    // Rejecting a volume whose metadata reaches its end keeps the subtraction below from wrapping.
    if (metadata >= total)
        return {};
    // Example: 20480 sectors with 1 reserved, 2 FATs of 20 sectors and a 32-sector root leave
    // 20407 sectors. At 4 sectors per cluster that is 5101 clusters, so the volume is FAT16.
    const uint64_t clusters = (total - metadata) / sectorsPerCluster;

    // A zero 16-bit FAT size means the FAT32 parameter block (root cluster, 32-bit FAT
    // size) follows: such a volume is FAT32 even with fewer clusters than FAT32 normally
    // has, as formatters make on small media. The 16-bit layout is FAT12 or FAT16 by
    // cluster count.
    const bool fat32 = fatSize16 == 0;
    // 4085 is one past kMaxClustersFat12, so this split agrees with the limits used below.
    const VolumeProbe* probe = fat32 ? &kFat32Probe : clusters < 4085 ? &kFat12Probe : &kFat16Probe;
    // The size is given in 512-byte units whatever the sector size: 1000 sectors of 4096 bytes
    // report 8000.
    return {probe, total * bytesPerSector / 512, fatLabel(s, fat32)};
}

}  // namespace

// Only this record names probeFat as its classifier; its result may still point at the FAT16 or
// FAT32 record.
const VolumeProbe kFat12Probe{.listName = "FAT12",
                              .foundText = "found FAT 12...",
                              .reads = kBootSectorRead,
                              .classify = probeFat,
                              .minSectors = kMegabyteSectors,
                              .mbrTypes = {{{0x01, "", ""}}},
                              .family = "FAT"};
const VolumeProbe kFat16Probe{.listName = "FAT16",
                              .foundText = "found FAT 16...",
                              .reads = kBootSectorRead,
                              .classify = nullptr,
                              .minSectors = kMegabyteSectors,
                              .mbrTypes = {{{0x04, "found FAT 16...", "found FAT 16..."},
                                            {0x06, "found FAT 16...", "found FAT 16..."},
                                            {0x0E, "found FAT 16...", "found FAT 16..."}}},
                              .family = "FAT"};
const VolumeProbe kFat32Probe{.listName = "FAT32",
                              .foundText = "found FAT 32...",
                              .reads = kBootSectorRead,
                              .classify = nullptr,
                              .minSectors = kMegabyteSectors,
                              .mbrTypes = {{{0x0B, "found FAT 32...", "found FAT 32..."},
                                            {0x0C, "found FAT 32...", "found FAT 32..."}}},
                              .family = "FAT"};

FatBootSector decodeFatBootSector(std::span<const uint8_t> s) {
    FatBootSector b;
    // A short span returns every field at FatBootSector's defaults, the probe included.
    if (s.size() < 512)
        return b;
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
    // The decoded fields and the variant verdict come from one sector and one set of checks.
    b.probe = probeFat(s.first(512), false).probe;
    return b;
}

std::optional<FatGeometry> geometryFromBootSector(const FatBootSector& b) {
    if (!b.validParameterBlock())
        return std::nullopt;
    const uint64_t bps = b.bytesPerSector;
    // fat32Layout picks which FAT size field applies; zero there means no FAT can be placed.
    const uint64_t fatSectors = b.fat32Layout() ? b.sectorsPerFat32 : b.sectorsPerFat16;
    if (fatSectors == 0)
        return std::nullopt;

    FatGeometry g;
    g.bytesPerSector = b.bytesPerSector;
    g.clusterBytes = static_cast<uint32_t>(bps * b.sectorsPerCluster);
    g.fatOffset = b.reservedSectors * bps;
    g.fatBytes = fatSectors * bps;
    // fatCopies is held between 1 and 4, while fatsEnd below steps over the raw numberOfFats
    // copies.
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
    if (g.dataOffset >= volumeBytes)
        return std::nullopt;
    // The division cannot be by zero, since validParameterBlock is checked first.
    uint64_t clusters = (volumeBytes - g.dataOffset) / g.clusterBytes;

    uint64_t fatEntries = 0;  // entries the first FAT copy holds, the two reserved included
    if (g.type == FatType::Fat32) {
        fatEntries = g.fatBytes / 4;
        clusters = std::min<uint64_t>(clusters, kMaxClustersFat32);
    } else {
        // The variant is recomputed from this cluster count with the same 4085 split the probe
        // uses.
        g.type = clusters < 4085 ? FatType::Fat12 : FatType::Fat16;
        fatEntries = g.type == FatType::Fat12 ? g.fatBytes * 2 / 3 : g.fatBytes / 2;
        clusters = std::min<uint64_t>(
            clusters, g.type == FatType::Fat12 ? kMaxClustersFat12 : kMaxClustersFat16);
    }
    // The FAT needs an entry for every cluster past the two reserved ones. Example: a 16-sector
    // FAT16 with 512-byte sectors holds 4096 entries, so at most 4094 clusters.
    clusters = std::min<uint64_t>(clusters, fatEntries > 2 ? fatEntries - 2 : 0);
    // A geometry with no data clusters is refused, so callers can rely on clusterCount being at
    // least 1.
    if (clusters == 0)
        return std::nullopt;
    g.clusterCount = static_cast<uint32_t>(clusters);
    return g;
}

}  // namespace lazarine
