#include "fs/exfat/exfat_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bytes.h"

namespace lazarine {

std::optional<ExfatGeometry> decodeExfatBootSector(std::span<const uint8_t> s) {
    if (s.size() < 512)
        return std::nullopt;
    if (std::memcmp(s.data() + 3, "EXFAT   ", 8) != 0)
        return std::nullopt;
    if (s[510] != 0x55 || s[511] != 0xAA)
        return std::nullopt;
    const unsigned sectorShift = s[108];
    const unsigned clusterShift = s[109];
    // Sectors of 512 to 4,096 bytes; clusters of at most 32 MiB.
    if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25)
        return std::nullopt;
    ExfatGeometry g;
    g.bytesPerSector = 1u << sectorShift;
    g.clusterBytes = g.bytesPerSector << clusterShift;
    const uint64_t volumeSectors = le64(s.data() + 72);
    const uint64_t fatSectors = le32(s.data() + 80);
    const uint64_t fatLength = le32(s.data() + 84);
    const uint64_t heapSectors = le32(s.data() + 88);
    g.clusterCount = le32(s.data() + 92);
    g.rootCluster = le32(s.data() + 96);
    if (volumeSectors > (UINT64_MAX >> sectorShift))
        return std::nullopt;
    g.volumeBytes = volumeSectors << sectorShift;
    g.fatOffset = fatSectors << sectorShift;
    g.fatBytes = fatLength << sectorShift;
    g.heapOffset = heapSectors << sectorShift;
    // The FAT lies behind the boot regions (24 sectors) and before the heap; the heap
    // holds the stated clusters within the volume; the FAT has an entry for each.
    if (fatSectors < 24 || fatLength == 0 || g.clusterCount == 0)
        return std::nullopt;
    if (g.fatOffset + g.fatBytes > g.heapOffset)
        return std::nullopt;
    if (g.heapOffset + g.heapBytes() > g.volumeBytes)
        return std::nullopt;
    if ((uint64_t{g.clusterCount} + 2) * 4 > g.fatBytes)
        return std::nullopt;
    if (!g.isDataCluster(g.rootCluster))
        return std::nullopt;
    return g;
}

std::optional<ExfatEntrySet> decodeExfatEntrySet(std::span<const uint8_t> entries) {
    const size_t available = entries.size() / kExfatEntryBytes;
    if (available < 2)
        return std::nullopt;
    const uint8_t* f = entries.data();
    if ((f[0] & 0x7F) != (kExfatFileType & 0x7F))
        return std::nullopt;
    const uint8_t inUse = f[0] & kExfatInUse;
    const uint8_t* st = f + kExfatEntryBytes;
    if (st[0] != ((kExfatStreamType & 0x7F) | inUse))
        return std::nullopt;

    ExfatEntrySet set;
    set.deleted = inUse == 0;
    set.attributes = le16(f + 4);
    set.times.created = exfatTimestamp(le32(f + 8), f[20], f[22]);
    set.times.modified = exfatTimestamp(le32(f + 12), f[21], f[23]);
    set.times.accessed = exfatTimestamp(le32(f + 16), 0, f[24]);
    set.flags = st[1];
    const unsigned nameLength = st[3];
    set.validDataLength = le64(st + 8);
    set.firstCluster = le32(st + 20);
    set.dataLength = le64(st + 24);

    // The set's own count bounds it; a count below 2 (no room for a name) still has the
    // stream entry read above.
    const size_t secondary = std::max<size_t>(f[1], 1);
    const size_t last = std::min(available, 1 + secondary);  // one past the set's last entry
    std::vector<uint8_t> units;
    size_t at = 2;
    while (at < last && at - 2 < kExfatMaxNameEntries) {
        const uint8_t* n = f + at * kExfatEntryBytes;
        if (n[0] != ((kExfatNameType & 0x7F) | inUse))
            break;
        units.insert(units.end(), n + 2, n + kExfatEntryBytes);
        ++at;
    }
    set.name = utf16leToUtf8(units, nameLength);
    // The set ends where its count says, or at an entry of another kind, which may begin
    // the next set (or be a vendor entry of this one, passed over by the walk).
    set.entryCount = at;
    return set;
}

namespace {

bool allZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

bool looksLikeEntrySet(std::span<const uint8_t> slots) {
    if (slots.size() < 2 * kExfatEntryBytes)
        return false;
    const uint8_t* f = slots.data();
    if ((f[0] & 0x7F) != (kExfatFileType & 0x7F))
        return false;
    const uint8_t inUse = f[0] & kExfatInUse;
    // Read-only, hidden, system, directory and archive are the defined attribute bits.
    if ((le16(f + 4) & ~0x37u) != 0)
        return false;
    if (f[6] != 0 || f[7] != 0 || !allZero(f + 25, 7))
        return false;
    const unsigned secondary = f[1];
    if (secondary < 2 || secondary > 1 + kExfatMaxNameEntries)
        return false;
    const uint32_t modified = le32(f + 12);
    if (!dosTimestamp(static_cast<uint16_t>(modified >> 16),
                      static_cast<uint16_t>(modified & 0xFFFF)))
        return false;

    const uint8_t* st = f + kExfatEntryBytes;
    if (st[0] != ((kExfatStreamType & 0x7F) | inUse))
        return false;
    if ((st[1] & 0xFC) != 0 || st[2] != 0 || st[6] != 0 || st[7] != 0 || !allZero(st + 16, 4))
        return false;
    if (le64(st + 8) > le64(st + 24))
        return false;  // valid length within the data length
    const unsigned nameLength = st[3];
    if (nameLength == 0)
        return false;
    const unsigned names = (nameLength + 14) / 15;
    if (1 + names > secondary)
        return false;
    if (slots.size() < (2 + names) * kExfatEntryBytes)
        return false;
    for (unsigned k = 0; k < names; ++k) {
        const uint8_t* n = f + (2 + k) * kExfatEntryBytes;
        if (n[0] != ((kExfatNameType & 0x7F) | inUse) || n[1] > 3)
            return false;
    }
    return true;
}

bool looksLikeVolumeLabel(std::span<const uint8_t> slot) {
    return slot.size() >= kExfatEntryBytes && slot[0] == 0x83 && slot[1] <= 11 &&
           allZero(slot.data() + 24, 8);
}

}  // namespace lazarine
