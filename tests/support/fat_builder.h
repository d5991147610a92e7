/*
 * Builds a FAT12, FAT16 or FAT32 image in memory in two phases. The constructor sizes the FAT and
 * checks that the cluster count matches the requested type. addFolder and addFile then record
 * directory slots per directory, set FAT chains in an in-memory table and queue file bytes by
 * image offset. build() renders all of it. It lays out the directories, and may allocate more
 * clusters for them at that point. It then applies FAT patches, copies file bytes, writes every
 * FAT copy and applies boot patches last. Handles from addFolder index the directory list, where 0
 * is the root, and handles from addFile index the file list.
 */
#pragma once
// A small FAT12, FAT16 or FAT32 volume built in memory: a boot sector as formatting tools
// write it, two FAT copies, the root directory (fixed area or cluster chain), folders with
// "." and "..", files with long names (or case flags), deleted entries with their chains
// freed, fragmented files and hand-made slots. Header-only: the tests, the benchmark and
// the corpus generator include it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sector_builders.h"

namespace lazarine::testing {

enum class FatKind { Fat12, Fat16, Fat32 };

// Packs years since 1980 into bits 9-15, the month into 5-8 and the day into 0-4. For example,
// 2009-06-15 gives (29<<9)|(6<<5)|15 = 14848+192+15 = 15055.
inline uint16_t dosDate(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Packs the hour into bits 11-15, the minute into 5-10 and halved seconds into 0-4, so odd seconds
// round down. For example, 12:30:10 gives 24576+960+5 = 25541.
inline uint16_t dosTime(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Computes the checksum over the 11 stored short-name bytes. Each step rotates the 8-bit sum right
// by one and adds the next byte, wrapping mod 256.
inline uint8_t fatNameChecksum(const uint8_t* name) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// The long-name entries of `name` in disk order (last part first), for a short entry whose
// checksum is `checksum`; deleted ones carry 0xE5 in place of their sequence number.
inline std::vector<std::array<uint8_t, 32>> longNameSlots(const std::string& name, uint8_t checksum,
                                                          bool deleted = false) {
    std::vector<uint16_t> units = utf16Units(name);
    // Counts 13-unit pieces, rounding up, so a 14-unit name needs 2 slots.
    const size_t parts = (units.size() + 12) / 13;
    // A name that ends short of a piece boundary gets one 0 terminator and then 0xFFFF fill. For
    // example, 14 units become 15, then 26. A name that fills its last piece exactly gets neither.
    if (units.size() % 13 != 0) {
        units.push_back(0);
        while (units.size() % 13 != 0)
            units.push_back(0xFFFF);
    }
    // Byte offsets of the 13 UTF-16 units inside a slot: five from 1, six from 14 and two from 28.
    // They skip the attribute byte, the type byte, the checksum byte and the cluster field at 26.
    static constexpr size_t kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<std::array<uint8_t, 32>> out;
    // Runs from the last piece down so the slots come out in disk order. An empty name gives no
    // slots.
    for (size_t k = parts; k >= 1; --k) {
        std::array<uint8_t, 32> l{};
        // Sequence number k, with 0x40 set on the first slot emitted, which holds the final piece.
        // Deletion replaces the whole byte.
        l[0] = deleted ? 0xE5 : static_cast<uint8_t>(k | (k == parts ? 0x40 : 0));
        // Attribute 0x0F makes this a long-name slot. Byte 13 ties it to its short entry through
        // the checksum.
        l[11] = 0x0F;
        l[13] = checksum;
        for (size_t i = 0; i < 13; ++i)
            put16(l.data() + kAt[i], units[(k - 1) * 13 + i]);
        out.push_back(l);
    }
    return out;
}

// Per-entry settings for addFile and addFolder. Each chained setter below returns the object so
// calls compose.
struct FatEntryOptions {
    bool deleted = false;
    bool keepChain = false;          // a deleted entry whose FAT chain is left as it was
    uint8_t attributes = 0;          // 0: 0x20 for files, 0x10 for folders
    std::vector<uint32_t> clusters;  // where the data goes; default: the next free ones
    std::string shortName;           // the 11 stored bytes; default: made from the name
    bool longName = true;            // false: no long-name entries, whatever the name
    bool caseFlags = false;          // an all-lower-case 8.3 name as case flags, not a long name
    int checksumDelta = 0;           // added to the long-name entries' checksum
    uint16_t createDate = dosDate(2009, 6, 15), createTime = dosTime(12, 30, 10);
    uint16_t accessDate = dosDate(2009, 6, 16);
    uint16_t writeDate = dosDate(2010, 1, 2), writeTime = dosTime(13, 5, 20);
    // UINT32_MAX doubles as "unset", so withSize cannot force that exact value.
    uint32_t sizeOverride = UINT32_MAX;  // the size field, when not the data's size

    // With keep false the entry's chain is zeroed in the FAT; with keep true it stays linked.
    FatEntryOptions& markDeleted(bool keep = false) {
        deleted = true;
        keepChain = keep;
        return *this;
    }
    FatEntryOptions& at(std::vector<uint32_t> c) {
        clusters = std::move(c);
        return *this;
    }
    FatEntryOptions& withAttributes(uint8_t a) {
        attributes = a;
        return *this;
    }
    FatEntryOptions& withShortName(std::string s) {
        shortName = std::move(s);
        return *this;
    }
    FatEntryOptions& shortOnly() {
        longName = false;
        return *this;
    }
    FatEntryOptions& lowerCaseFlags() {
        caseFlags = true;
        return *this;
    }
    // Shifts the long-name checksum by one so it no longer matches the short entry.
    FatEntryOptions& badChecksum() {
        checksumDelta = 1;
        return *this;
    }
    FatEntryOptions& withSize(uint32_t s) {
        sizeOverride = s;
        return *this;
    }
    // Zeroes all five date and time fields that rawSlot writes.
    FatEntryOptions& noTimes() {
        createDate = createTime = accessDate = writeDate = writeTime = 0;
        return *this;
    }
};

// Zero fields are filled in by the constructor, and rootEntries is forced to 0 on FAT32.
struct FatVolumeOptions {
    FatKind kind = FatKind::Fat16;
    uint32_t totalSectors = 0;      // 0: 2,048 (FAT12), 40,960 (FAT16), 70,000 (FAT32)
    uint8_t sectorsPerCluster = 0;  // 0: 1 (FAT12), 8 (FAT16), 1 (FAT32)
    uint16_t reservedSectors = 0;   // 0: 1, or 32 on FAT32
    uint8_t fats = 2;
    uint16_t rootEntries = 512;  // FAT12/16
    uint32_t rootCluster = 2;    // FAT32
    std::string oem = "mkfs.fat";
};

class FatBuilder {
public:
    using Slot = std::array<uint8_t, 32>;
    // Handle of the root directory, which the constructor creates as the first directory.
    static constexpr int kRoot = 0;

    using Options = FatVolumeOptions;

    // Fills the defaults, finds the smallest FAT, derives the area offsets and reserves FAT
    // entries 0 and 1.
    explicit FatBuilder(Options o = {}) : o_(std::move(o)) {
        const bool fat32 = o_.kind == FatKind::Fat32;
        if (o_.totalSectors == 0)
            o_.totalSectors = o_.kind == FatKind::Fat12 ? 2048 : fat32 ? 70000 : 40960;
        if (o_.sectorsPerCluster == 0)
            o_.sectorsPerCluster = o_.kind == FatKind::Fat16 ? 8 : 1;
        if (o_.reservedSectors == 0)
            o_.reservedSectors = fat32 ? 32 : 1;
        if (fat32)
            o_.rootEntries = 0;
        // Root sectors round up, so 512 entries of 32 bytes fill 32 sectors.
        rootSectors_ = (o_.rootEntries * 32u + 511) / 512;
        // The smallest FAT that describes every cluster.
        for (fatSectors_ = 1;; ++fatSectors_) {
            // meta counts every sector before the data area. The FAT grows one sector at a time
            // until it covers all clusters plus the two reserved entries. For FAT16 defaults, 20
            // sectors give (40960-73)/8 = 5110 clusters needing 10224 of 10240 bytes, while 19
            // would need 10226 of 9728.
            uint64_t meta = o_.reservedSectors + uint64_t{o_.fats} * fatSectors_ + rootSectors_;
            if (meta >= o_.totalSectors)
                throw std::runtime_error("volume too small");
            clusters_ = static_cast<uint32_t>((o_.totalSectors - meta) / o_.sectorsPerCluster);
            // FAT12 packs two entries into three bytes, so it needs (n+2)*3/2 plus one byte for an
            // odd count.
            uint64_t need = o_.kind == FatKind::Fat12   ? (uint64_t{clusters_} + 2) * 3 / 2 + 1
                            : o_.kind == FatKind::Fat16 ? (uint64_t{clusters_} + 2) * 2
                                                        : (uint64_t{clusters_} + 2) * 4;
            if (need <= uint64_t{fatSectors_} * 512)
                break;
        }
        // Under 4085 clusters means FAT12 and under 65525 means FAT16. The defaults land in their
        // own bands with 2003, 5110 and 68890 clusters.
        FatKind actual = clusters_ < 4085    ? FatKind::Fat12
                         : clusters_ < 65525 ? FatKind::Fat16
                                             : FatKind::Fat32;
        if (actual != o_.kind)
            throw std::runtime_error("cluster count does not fit the FAT type");
        // Every offset assumes 512-byte sectors.
        fatOffset_ = uint64_t{o_.reservedSectors} * 512;
        rootOffset_ = fatOffset_ + uint64_t{o_.fats} * fatSectors_ * 512;
        dataOffset_ = rootOffset_ + uint64_t{rootSectors_} * 512;
        // Entries 0 and 1 count as used so allocation starts at cluster 2. Entry 0 holds the media
        // byte 0xF8 with all higher bits of the entry width set, and entry 1 holds an end mark.
        fat_.assign(clusters_ + 2, 0);
        used_.assign(clusters_ + 2, false);
        used_[0] = used_[1] = true;
        fat_[0] = mask(0x0FFFFF00u | 0xF8);
        fat_[1] = endMark();
        dirs_.push_back(Dir{});
        // The FAT32 root is claimed before anything is allocated, so files never take its cluster.
        // Its chain is written in build().
        if (fat32) {
            dirs_[0].clusters.push_back(o_.rootCluster);
            claim(o_.rootCluster);
        }
    }

    uint32_t clusterBytes() const { return 512u * o_.sectorsPerCluster; }
    uint32_t clusterCount() const { return clusters_; }
    // Data clusters are numbered from 2. For example, cluster 5 with 4096-byte clusters lies
    // 3*4096 bytes past dataOffset_.
    uint64_t clusterOffset(uint32_t c) const {
        return dataOffset_ + uint64_t{c - 2} * clusterBytes();
    }
    uint64_t rootOffset() const { return rootOffset_; }
    uint64_t fatOffset() const { return fatOffset_; }
    // The all-ones value of the entry width (28 bits on FAT32), used to end every chain.
    uint32_t endMark() const {
        return o_.kind == FatKind::Fat12 ? 0xFFF : o_.kind == FatKind::Fat16 ? 0xFFFF : 0x0FFFFFFF;
    }
    // The first cluster of a folder made by addFolder (the root's on FAT32).
    uint32_t folderCluster(int dir) const {
        // Returns 0 for a directory with no clusters, which only the FAT12/16 root can be, since
        // every folder gets one on creation.
        return dirs_.at(dir).clusters.empty() ? 0 : dirs_[dir].clusters.front();
    }
    const std::vector<uint32_t>& fileClusters(int file) const { return files_.at(file); }

    // A folder below `parent`; returns its handle for further entries.
    int addFolder(int parent, const std::string& name, FatEntryOptions opt = {}) {
        // The first cluster is fixed now so that "." and the ".." of child folders can name it.
        // Further directory clusters come from build(), and only the first of opt.clusters is
        // used.
        uint32_t first = opt.clusters.empty() ? allocate(1).front() : opt.clusters.front();
        if (!opt.clusters.empty())
            claim(first);
        Dir d;
        d.clusters.push_back(first);
        // A deleted folder without keepChain has its directory chain freed by build().
        d.deleted = opt.deleted && !opt.keepChain;
        Slot dot = rawSlot(".          ", 0x10, first, 0, opt);
        Slot dotdot = rawSlot("..         ", 0x10, folderCluster32(parent), 0, opt);
        d.slots = {dot, dotdot};
        dirs_.push_back(d);
        if (opt.attributes == 0)
            opt.attributes = 0x10;
        // The folder's own entry goes into the parent with size 0.
        addEntries(parent, name, opt, first, 0);
        return static_cast<int>(dirs_.size() - 1);
    }

    // A file below `parent` holding `data`; returns a handle for fileClusters().
    int addFile(int parent, const std::string& name, const std::vector<uint8_t>& data,
                FatEntryOptions opt = {}) {
        const uint32_t cb = clusterBytes();
        // Counts clusters rounding up. Empty data gets none, and its entry names cluster 0.
        const size_t count = (data.size() + cb - 1) / cb;
        std::vector<uint32_t> clusters = opt.clusters;
        if (clusters.empty()) {
            clusters = allocate(count);
        } else {
            for (uint32_t c : clusters)
                claim(c);
        }
        // Writes only as many listed clusters as the data fills, but every listed cluster joins
        // the chain.
        for (size_t i = 0; i < clusters.size() && i * cb < data.size(); ++i) {
            size_t n = std::min<size_t>(cb, data.size() - i * cb);
            writeData(clusters[i], data.data() + i * cb, n);
        }
        // Links the clusters in list order, so a non-ascending list gives a fragmented file. A
        // deletion without keepChain zeroes them instead.
        chain(clusters, opt.deleted && !opt.keepChain);
        if (opt.attributes == 0)
            opt.attributes = 0x20;
        uint32_t size =
            opt.sizeOverride != UINT32_MAX ? opt.sizeOverride : static_cast<uint32_t>(data.size());
        addEntries(parent, name, opt, clusters.empty() ? 0 : clusters.front(), size);
        files_.push_back(clusters);
        return static_cast<int>(files_.size() - 1);
    }

    // A hand-made slot appended to a directory.
    void addSlot(int dir, const Slot& slot) { dirs_.at(dir).slots.push_back(slot); }
    // A slot with these fields (name: the 11 stored bytes).
    Slot rawSlot(const std::string& name11, uint8_t attributes, uint32_t firstCluster,
                 uint32_t size, const FatEntryOptions& t = {}) const {
        // The name is padded or cut to 11 bytes. The cluster high word at 20 is set only on FAT32,
        // and the low word goes at 26. Bytes 12 and 13 stay zero here.
        Slot s{};
        std::string n = name11;
        n.resize(11, ' ');
        std::memcpy(s.data(), n.data(), 11);
        s[11] = attributes;
        put16(s.data() + 14, t.createTime);
        put16(s.data() + 16, t.createDate);
        put16(s.data() + 18, t.accessDate);
        put16(s.data() + 20,
              o_.kind == FatKind::Fat32 ? static_cast<uint16_t>(firstCluster >> 16) : 0);
        put16(s.data() + 22, t.writeTime);
        put16(s.data() + 24, t.writeDate);
        put16(s.data() + 26, static_cast<uint16_t>(firstCluster));
        put32(s.data() + 28, size);
        return s;
    }
    // Marks clusters in use without a file (another file's clusters, say).
    void reserve(const std::vector<uint32_t>& clusters) {
        // Each reserved cluster becomes a one-cluster chain ending in the end mark. claim throws
        // outside clusters 2 to count+1.
        for (uint32_t c : clusters) {
            claim(c);
            fat_[c] = endMark();
        }
    }
    // Sets a FAT entry after everything else is written.
    void patchFat(uint32_t cluster, uint32_t value) { patches_.emplace_back(cluster, value); }
    // Sets the boot sector's bytes after it is written.
    void patchBoot(size_t offset, std::vector<uint8_t> bytes) {
        // Boot patches are applied last in build(), so they override writeBoot.
        bootPatches_.emplace_back(offset, std::move(bytes));
    }
    // Extra clusters for a folder's directory beyond what its entries need.
    void growFolder(int dir, uint32_t clusters) { dirs_.at(dir).extra += clusters; }

    // The clusters of a folder's directory, once build() laid it out.
    const std::vector<uint32_t>& folderClusters(int dir) const { return dirs_.at(dir).clusters; }

    // Sets a FAT entry in every FAT copy of a built image.
    void setFatEntry(std::vector<uint8_t>& img, uint32_t c, uint32_t v) const {
        // Works on an image that is already built. The value is masked to the entry width and
        // written into each FAT copy, with copies lying fatSectors_*512 bytes apart.
        v = mask(v);
        for (unsigned copy = 0; copy < o_.fats; ++copy) {
            uint8_t* f = img.data() + fatOffset_ + uint64_t{copy} * fatSectors_ * 512;
            if (o_.kind == FatKind::Fat32) {
                put32(f + 4 * uint64_t{c}, v);
            } else if (o_.kind == FatKind::Fat16) {
                put16(f + 2 * uint64_t{c}, static_cast<uint16_t>(v));
            } else {
                // FAT12 entry c starts at byte c*3/2. An even entry takes a whole byte plus the
                // low nibble of the next, and an odd one takes the high nibble plus the next byte.
                // For example, entry 3 uses the top nibble of byte 4 and all of byte 5.
                uint8_t* p = f + c + c / 2;
                if (c & 1) {
                    p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((v & 0x0F) << 4));
                    p[1] = static_cast<uint8_t>(v >> 4);
                } else {
                    p[0] = static_cast<uint8_t>(v);
                    p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((v >> 8) & 0x0F));
                }
            }
        }
    }

    // The image; with `trimmed`, cut after the last sector in use.
    std::vector<uint8_t> build(bool trimmed = false) {
        // Directories are laid out first because they can still allocate clusters and set chains.
        // FAT patches then override chains, and file bytes go in before the FAT copies and boot
        // patches.
        std::vector<uint8_t> img(uint64_t{o_.totalSectors} * 512, 0);
        writeBoot(img);
        const uint32_t cb = clusterBytes();
        uint64_t end = dataOffset_;
        for (size_t d = 0; d < dirs_.size(); ++d) {
            Dir& dir = dirs_[d];
            std::vector<uint8_t> bytes(dir.slots.size() * 32);
            for (size_t i = 0; i < dir.slots.size(); ++i)
                std::memcpy(bytes.data() + i * 32, dir.slots[i].data(), 32);
            // The FAT12/16 root goes into its fixed area and throws once its slots exceed
            // rootEntries.
            if (d == 0 && o_.kind != FatKind::Fat32) {
                if (bytes.size() > uint64_t{o_.rootEntries} * 32)
                    throw std::runtime_error("root full");
                std::memcpy(img.data() + rootOffset_, bytes.data(), bytes.size());
                continue;
            }
            // Always at least one cluster, plus growFolder's extra. Missing clusters are allocated
            // here, after every cluster handed out earlier.
            size_t need = std::max<size_t>(1, (bytes.size() + cb - 1) / cb) + dir.extra;
            while (dir.clusters.size() < need)
                dir.clusters.push_back(allocate(1).front());
            // Clusters past the last slot stay zero-filled, which reads as the end of the
            // directory.
            for (size_t i = 0; i < dir.clusters.size(); ++i) {
                if (i * cb >= bytes.size())
                    break;
                size_t n = std::min<size_t>(cb, bytes.size() - i * cb);
                std::memcpy(img.data() + clusterOffset(dir.clusters[i]), bytes.data() + i * cb, n);
            }
            chain(dir.clusters, dir.deleted);
        }
        // Patched values replace any chain set above. at() throws for a cluster number outside the
        // table.
        for (auto& [c, v] : patches_)
            fat_.at(c) = mask(v);
        // end is the byte after the highest used cluster, and never less than dataOffset_, so
        // trimming always keeps the boot sector, FATs and root area.
        for (uint32_t c = 2; c < used_.size(); ++c)
            if (used_[c])
                end = std::max(end, clusterOffset(c) + cb);
        for (auto& [at, bytes] : data_)
            std::memcpy(img.data() + at, bytes.data(), bytes.size());
        writeFats(img);
        for (auto& [at, bytes] : bootPatches_)
            std::memcpy(img.data() + at, bytes.data(), bytes.size());
        if (trimmed)
            img.resize(
                static_cast<size_t>(std::min<uint64_t>(img.size(), (end + 511) / 512 * 512)));
        return img;
    }

private:
    // One directory: its slots in write order, its clusters, whether its chain is freed, any extra
    // clusters, and the counter behind its ~N aliases.
    struct Dir {
        std::vector<Slot> slots;
        std::vector<uint32_t> clusters;
        bool deleted = false;
        uint32_t extra = 0;
        unsigned tildes = 0;
    };

    uint32_t mask(uint32_t v) const {
        // FAT32 entries are written whole: their top four bits are the writer's to use.
        return o_.kind == FatKind::Fat12 ? v & 0xFFF : o_.kind == FatKind::Fat16 ? v & 0xFFFF : v;
    }
    uint32_t folderCluster32(int dir) const {
        // ".." of a folder in the root names cluster 0.
        return dir == kRoot ? 0 : folderCluster(dir);
    }
    // Marks a cluster used without touching its FAT entry, so the allocator skips it. Claiming a
    // cluster twice raises nothing.
    void claim(uint32_t c) {
        if (c < 2 || c >= used_.size())
            throw std::runtime_error("cluster outside the volume");
        used_[c] = true;
    }
    // Hands out free clusters upward from next_, skipping claimed ones. next_ only moves forward,
    // so a cluster below it is never handed out again.
    std::vector<uint32_t> allocate(size_t n) {
        std::vector<uint32_t> out;
        for (uint32_t c = next_; out.size() < n; ++c) {
            if (c >= used_.size())
                throw std::runtime_error("volume full");
            if (used_[c])
                continue;
            used_[c] = true;
            out.push_back(c);
            next_ = c + 1;
        }
        return out;
    }
    // Links each cluster to the next in list order and the last to the end mark. freed writes 0 to
    // every cluster. For example, {5,9,6} gives 5→9, 9→6, 6→end.
    void chain(const std::vector<uint32_t>& clusters, bool freed) {
        for (size_t i = 0; i < clusters.size(); ++i)
            fat_[clusters[i]] = freed ? 0 : i + 1 < clusters.size() ? clusters[i + 1] : endMark();
    }
    // Queued by image offset and copied into the image by build().
    void writeData(uint32_t cluster, const uint8_t* p, size_t n) {
        data_.emplace_back(clusterOffset(cluster), std::vector<uint8_t>(p, p + n));
    }

    // Upper-case letters, digits and the listed punctuation. Lower case does not count, so a
    // lower-case name needs a long name or case flags.
    static bool shortChar(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("$%'-_@~`!(){}^#&", c);
    }
    static std::string upper(std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        return s;
    }

    // The 11 stored bytes for `name`, whether long-name entries are needed, and the case
    // flags.
    std::string shortNameFor(Dir& dir, const std::string& name, const FatEntryOptions& opt,
                             bool& needLong, uint8_t& caseFlags) {
        caseFlags = 0;
        // The last dot splits base from extension. A leading dot, as in ".profile", or no dot
        // leaves the whole name as the base.
        size_t dot = name.rfind('.');
        std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
        auto fits = [](const std::string& s, size_t max) {
            if (s.size() > max)
                return false;
            for (char c : s)
                if (!shortChar(c))
                    return false;
            return true;
        };
        std::string ub = upper(base), ue = upper(ext);
        // A plain name has a non-empty base of at most 8 allowed characters and an extension of at
        // most 3, and needs no long entries.
        bool plain = !base.empty() && fits(base, 8) && fits(ext, 3);
        needLong = !plain;
        // If upper-casing alone makes the name fit, and base and extension are each all one case,
        // it is stored upper-case with 0x08 for a lower-case base and 0x10 for a lower-case
        // extension. For example, "readme.TXT" gives "README  TXT" with 0x08.
        if (needLong && opt.caseFlags && fits(ub, 8) && fits(ue, 3) && !base.empty()) {
            auto allLower = [](const std::string& s) {
                for (char c : s)
                    if (c >= 'A' && c <= 'Z')
                        return false;
                return true;
            };
            if ((base == ub || allLower(base)) && (ext == ue || allLower(ext))) {
                needLong = false;
                if (base != ub)
                    caseFlags |= 0x08;
                if (ext != ue)
                    caseFlags |= 0x10;
                std::string n = ub;
                n.resize(8, ' ');
                return n + (ue + "   ").substr(0, 3);
            }
        }
        if (!needLong) {
            std::string n = base;
            n.resize(8, ' ');
            return n + (ext + "   ").substr(0, 3);
        }
        // Generates an alias otherwise. Spaces and dots leave the base, spaces leave the
        // extension, and other disallowed characters become '_'. ~N then replaces the base's tail.
        // For example, "My File.html" gives "MYFILE~1HTM".
        std::string b;
        for (char c : ub)
            if (c != ' ' && c != '.')
                b += shortChar(c) ? c : '_';
        std::string e;
        for (char c : ue)
            if (c != ' ')
                e += shortChar(c) ? c : '_';
        // The counter rises with every alias made in this directory, whether or not names collide.
        std::string tail = "~" + std::to_string(++dir.tildes);
        b = b.substr(0, 8 - tail.size()) + tail;
        b.resize(8, ' ');
        e.resize(3, ' ');
        return b + e.substr(0, 3);
    }

    void addEntries(int parent, const std::string& name, const FatEntryOptions& opt,
                    uint32_t firstCluster, uint32_t size) {
        Dir& dir = dirs_.at(parent);
        bool needLong = false;
        uint8_t caseFlags = 0;
        // A given shortName skips alias generation and leaves the case flags at 0. Long entries
        // then follow opt.longName, and shortOnly drops them in every case.
        std::string stored = opt.shortName.empty()
                                 ? shortNameFor(dir, name, opt, needLong, caseFlags)
                                 : opt.shortName;
        if (!opt.shortName.empty())
            needLong = opt.longName;
        if (!opt.longName)
            needLong = false;
        Slot s = rawSlot(stored, opt.attributes, firstCluster, size, opt);
        s[12] = caseFlags;
        // The checksum covers the name before any 0xE5 mark, plus checksumDelta, wrapping mod 256.
        const uint8_t sum = static_cast<uint8_t>(fatNameChecksum(s.data()) + opt.checksumDelta);
        // Long-name slots are pushed before their short entry, as they must precede it on disk.
        if (needLong) {
            for (const auto& l : longNameSlots(name, sum, opt.deleted))
                dir.slots.push_back(l);
        }
        if (opt.deleted)
            s[0] = 0xE5;
        dir.slots.push_back(s);
    }

    // Starts from fatBootSector's sector, then overwrites the OEM name (padded to 8), the reserved
    // count, the FAT count and, on FAT32, the root cluster.
    void writeBoot(std::vector<uint8_t>& img) const {
        const bool fat32 = o_.kind == FatKind::Fat32;
        Sector s = fatBootSector(o_.totalSectors, o_.sectorsPerCluster, fatSectors_, fat32,
                                 o_.rootEntries);
        std::string oem = o_.oem;
        oem.resize(8, ' ');
        std::memcpy(s.data() + 3, oem.data(), 8);
        put16(s.data() + 14, o_.reservedSectors);
        s[16] = o_.fats;
        if (fat32)
            put32(s.data() + 44, o_.rootCluster);
        std::memcpy(img.data(), s.data(), s.size());
    }

    void writeFats(std::vector<uint8_t>& img) const {
        // Writes entries 0 and 1 too, into every copy.
        for (uint32_t c = 0; c < fat_.size(); ++c)
            setFatEntry(img, c, fat_[c]);
    }

    Options o_;
    uint32_t rootSectors_ = 0;
    uint32_t fatSectors_ = 0;
    uint32_t clusters_ = 0;
    uint64_t fatOffset_ = 0, rootOffset_ = 0, dataOffset_ = 0;
    // The in-memory FAT, one entry per cluster including the two reserved ones, rendered by
    // writeFats.
    std::vector<uint32_t> fat_;
    std::vector<bool> used_;
    // Allocation cursor for allocate().
    uint32_t next_ = 2;
    std::vector<Dir> dirs_;
    std::vector<std::vector<uint32_t>> files_;
    // File bytes waiting for build(), as image offset and bytes.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> data_;
    std::vector<std::pair<uint32_t, uint32_t>> patches_;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> bootPatches_;
};

}  // namespace lazarine::testing
