#pragma once
// A small exFAT volume built in memory: a boot sector as mkfs.exfat writes it (and its
// backup), one FAT, the allocation bitmap (cluster 2), an up-case table placeholder
// (cluster 3) and the root directory (cluster 4 unless moved), with entry sets written
// into directory clusters as given. Clusters, chains and bitmap bits are set by hand so
// that tests can state exactly what a deletion left. Header-only: the tests, the
// benchmark and the fuzz corpus include it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "sector_builders.h"

namespace lazarine::testing {

using ExfatSlot = std::array<uint8_t, 32>;

// An exFAT timestamp: DOS date in the high half, DOS time in the low half.
inline uint32_t exfatStamp(int year, int month, int day, int hour, int minute, int second) {
    return (uint32_t(year - 1980) << 25) | (uint32_t(month) << 21) | (uint32_t(day) << 16) |
           (uint32_t(hour) << 11) | (uint32_t(minute) << 5) | uint32_t(second / 2);
}

struct ExfatSetSpec {
    std::string name;
    uint16_t attributes = 0x20;
    uint32_t firstCluster = 0;
    uint64_t dataLength = 0;
    int64_t validLength = -1;  // -1: the data length
    bool noFatChain = false;
    bool deleted = false;
    uint32_t modified = exfatStamp(2023, 5, 17, 14, 30, 20);
    uint8_t modifiedIncrement = 0;
    uint8_t modifiedOffset = 0;
    int secondaryCount = -1;  // -1: as the name needs
    int nameLength = -1;      // -1: the name's units
};

// The entries of one set: file, stream, names.
inline std::vector<ExfatSlot> exfatEntrySet(const ExfatSetSpec& s) {
    std::vector<uint16_t> units = utf16Units(s.name);
    const size_t nameEntries = (units.size() + 14) / 15;
    const uint8_t inUse = s.deleted ? 0 : 0x80;
    std::vector<ExfatSlot> out(2 + nameEntries);
    ExfatSlot& f = out[0];
    f[0] = 0x05 | inUse;
    f[1] = static_cast<uint8_t>(s.secondaryCount >= 0 ? s.secondaryCount : 1 + nameEntries);
    put16(f.data() + 4, s.attributes);
    put32(f.data() + 8, s.modified);
    put32(f.data() + 12, s.modified);
    put32(f.data() + 16, s.modified);
    f[21] = s.modifiedIncrement;
    f[23] = s.modifiedOffset;
    ExfatSlot& st = out[1];
    st[0] = 0x40 | inUse;
    st[1] = static_cast<uint8_t>(0x01 | (s.noFatChain ? 0x02 : 0));
    st[3] = static_cast<uint8_t>(s.nameLength >= 0 ? s.nameLength : units.size());
    put64(st.data() + 8, s.validLength >= 0 ? uint64_t(s.validLength) : s.dataLength);
    put32(st.data() + 20, s.firstCluster);
    put64(st.data() + 24, s.dataLength);
    for (size_t k = 0; k < nameEntries; ++k) {
        ExfatSlot& n = out[2 + k];
        n[0] = 0x41 | inUse;
        for (size_t i = 0; i < 15 && k * 15 + i < units.size(); ++i)
            put16(n.data() + 2 + 2 * i, units[k * 15 + i]);
    }
    return out;
}

// The slots of several sets, one after another.
inline std::vector<ExfatSlot> concat(std::initializer_list<std::vector<ExfatSlot>> sets) {
    std::vector<ExfatSlot> out;
    for (const auto& s : sets)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

class ExfatBuilder {
public:
    static constexpr uint32_t kBitmapCluster = 2;
    static constexpr uint32_t kUpcaseCluster = 3;
    static constexpr uint32_t kRootCluster = 4;

    explicit ExfatBuilder(uint32_t clusterCount = 256, uint8_t sectorsPerClusterShift = 0)
        : clusterCount_(clusterCount),
          clusterBytes_(512u << sectorsPerClusterShift),
          spcShift_(sectorsPerClusterShift) {
        fatSectors_ = ((clusterCount + 2) * 4 + 511) / 512;
        heapSector_ = 32 + fatSectors_;
        image_.assign((heapSector_ * 512) + uint64_t(clusterCount) * clusterBytes_, 0);
        put32(fatAt(0), 0xFFFFFFF8);
        put32(fatAt(1), 0xFFFFFFFF);
        chain({kBitmapCluster});
        chain({kUpcaseCluster});
        chain({kRootCluster});
    }

    uint32_t clusterBytes() const { return clusterBytes_; }
    uint64_t clusterOffset(uint32_t c) const {
        return uint64_t(heapSector_) * 512 + uint64_t(c - 2) * clusterBytes_;
    }

    void setFat(uint32_t cluster, uint32_t value) { put32(fatAt(cluster), value); }
    void setInUse(uint32_t cluster, bool inUse) {
        const uint32_t bit = cluster - 2;
        uint8_t& byte = image_[clusterOffset(kBitmapCluster) + bit / 8];
        byte = static_cast<uint8_t>(inUse ? byte | (1u << (bit % 8)) : byte & ~(1u << (bit % 8)));
    }
    // Links the clusters in order, ends the chain and marks them in use.
    void chain(const std::vector<uint32_t>& clusters, bool inUse = true) {
        for (size_t i = 0; i < clusters.size(); ++i) {
            setFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFFFFFF);
            setInUse(clusters[i], inUse);
        }
    }
    // Marks clusters in use without a chain (a file written in one piece).
    void run(uint32_t first, uint32_t count, bool inUse = true) {
        for (uint32_t c = first; c < first + count; ++c)
            setInUse(c, inUse);
    }
    // Writes `bytes` across the given clusters in order.
    void fill(const std::vector<uint32_t>& clusters, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < clusters.size(); ++i) {
            const size_t from = i * clusterBytes_;
            if (from >= bytes.size())
                break;
            const size_t n = std::min<size_t>(clusterBytes_, bytes.size() - from);
            std::memcpy(&image_[clusterOffset(clusters[i])], bytes.data() + from, n);
        }
    }
    // Writes a directory's entries across its clusters in order (the root's list gets the
    // bitmap, up-case and label entries first when `root` is set).
    void directory(const std::vector<uint32_t>& clusters, const std::vector<ExfatSlot>& slots,
                   bool root = false) {
        std::vector<uint8_t> bytes;
        if (root) {
            ExfatSlot label{}, bitmap{}, upcase{};
            label[0] = 0x83;
            bitmap[0] = 0x81;
            put32(bitmap.data() + 20, kBitmapCluster);
            put64(bitmap.data() + 24, (clusterCount_ + 7) / 8);
            upcase[0] = 0x82;
            put32(upcase.data() + 20, kUpcaseCluster);
            put64(upcase.data() + 24, 128);
            for (const ExfatSlot* s : {&label, &bitmap, &upcase})
                bytes.insert(bytes.end(), s->begin(), s->end());
            rootCluster_ = clusters.at(0);
        }
        for (const ExfatSlot& s : slots)
            bytes.insert(bytes.end(), s.begin(), s.end());
        fill(clusters, bytes);
    }

    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out = image_;
        Sector boot = exfatBootSector(out.size() / 512);
        put32(boot.data() + 80, 32);
        put32(boot.data() + 84, fatSectors_);
        put32(boot.data() + 88, heapSector_);
        put32(boot.data() + 92, clusterCount_);
        put32(boot.data() + 96, rootCluster_);
        boot[109] = spcShift_;
        boot[110] = 1;
        std::memcpy(out.data(), boot.data(), 512);
        std::memcpy(out.data() + 12 * 512, boot.data(), 512);
        return out;
    }

private:
    uint8_t* fatAt(uint32_t cluster) { return &image_[32 * 512 + uint64_t(cluster) * 4]; }

    uint32_t clusterCount_;
    uint32_t clusterBytes_;
    uint8_t spcShift_;
    uint32_t fatSectors_ = 0;
    uint32_t heapSector_ = 0;
    uint32_t rootCluster_ = kRootCluster;
    std::vector<uint8_t> image_;
};

}  // namespace lazarine::testing
