// The exFAT parser's volume side: the boot-sector check, the FAT and bitmap, the directory
// walk and the scan's step order.

#include "fs/exfat/exfat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "core/bytes.h"
#include "core/display_format.h"

namespace lazarine {

namespace {
// A bound on the entries of one scan, whatever the volume's size.
constexpr size_t kMaxEntries = size_t{1} << 24;
// exFAT directories hold at most 256 MiB of entries.
constexpr uint64_t kMaxDirectoryBytes = uint64_t{256} << 20;
// Adjacent directory clusters are read together up to this much.
constexpr uint64_t kMergeBytes = 1u << 20;
// The allocation bitmap is held in memory up to this size (2^30 clusters); a larger one is
// not read, and deleted files are then read on cluster by cluster.
constexpr uint64_t kMaxBitmapBytes = uint64_t{128} << 20;

}  // namespace

// ---------------------------------------------------------------------------------------

Fat64Class::Fat64Class(const Volume& volume) : FatFamilyParser(volume, ColumnStyle{true, false}) {}

std::unique_ptr<FileSystemParser> createFat64Parser(const Volume& volume) {
    return std::make_unique<Fat64Class>(volume);
}

bool Fat64Class::CheckBootSector() {
    // The main boot sector, else its backup at sector 12 of the backup boot region, whose
    // place depends on the sector size the backup itself states.
    std::array<uint8_t, 512> sector{};
    const bool mainRead = volume_.readExact(0, sector.data(), sector.size());
    if (mainRead) {
        if (std::optional<ExfatGeometry> g = decodeExfatBootSector(sector)) {
            geometry_ = *g;
            return true;
        }
    }
    for (uint64_t sectorBytes = 512; sectorBytes <= 4096; sectorBytes *= 2) {
        if (!volume_.readExact(12 * sectorBytes, sector.data(), sector.size()))
            continue;
        std::optional<ExfatGeometry> g = decodeExfatBootSector(sector);
        if (g && g->bytesPerSector == sectorBytes) {
            geometry_ = *g;
            return true;
        }
    }
    if (!mainRead && reporter_)
        report(kExfatCantRead);
    return false;
}

uint32_t Fat64Class::NextCluster(uint32_t cluster) {
    if (driveFormatted_ || !geometry_.isDataCluster(cluster))
        return kExfatEndOfChain;
    return fat_.entry(cluster);
}

bool Fat64Class::clusterInUse(uint32_t cluster) const {
    if (!geometry_.isDataCluster(cluster))
        return true;
    const uint32_t bit = cluster - 2;
    if (bit / 8 >= bitmap_.size())
        return false;
    return (bitmap_[bit / 8] >> (bit % 8)) & 1;
}

std::vector<uint8_t> Fat64Class::readDirectory(const ExfatData& data, uint64_t bytes) {
    const uint64_t cb = geometry_.clusterBytes;
    bytes = std::min({bytes, kMaxDirectoryBytes, geometry_.heapBytes()});
    const uint64_t wanted = (bytes + cb - 1) / cb;
    // The clusters no other directory took, in order; a cluster taken before ends the
    // directory (a loop, or a chain run into another directory).
    std::vector<uint32_t> clusters;
    forEachCluster(
        data, wanted,
        [&](uint32_t c) {
            if (!markDirectoryCluster(c))
                return false;
            clusters.push_back(c);
            return true;
        },
        true);
    std::vector<uint8_t> out(clusters.size() * cb, 0);
    std::vector<ByteRange> lost;
    const uint64_t end = volume_.end();
    for (size_t i = 0; i < clusters.size();) {
        size_t n = 1;
        while (i + n < clusters.size() && clusters[i + n] == clusters[i] + n &&
               (n + 1) * cb <= kMergeBytes)
            ++n;
        const uint64_t at = geometry_.clusterOffset(clusters[i]);
        if (at < end) {
            // Each cluster stands alone: the bytes of an unreadable sector read as entries
            // of no known type (0xFF), which the walk passes over, not as the end-of-
            // directory mark (0x00) that would hide the clusters behind them.
            const size_t held = static_cast<size_t>(std::min<uint64_t>(n * cb, end - at));
            lost.clear();
            volume_.readAround(at, out.data() + i * cb, held, &lost);
            for (const ByteRange& r : lost)
                std::memset(out.data() + i * cb + (r.offset - at), 0xFF, r.length);
        }
        i += n;
    }
    return out;
}

bool Fat64Class::LoadRootDirectory() {
    fat_.bind(&volume_, FatType::ExFat, geometry_.fatOffset, geometry_.fatBytes);
    visitedDirClusters_.clear();
    // One entry per 32-byte slot of the heap, and no more than a fixed bound.
    maxEntries_ = static_cast<size_t>(
        std::min<uint64_t>(geometry_.heapBytes() / kExfatEntryBytes + 1, kMaxEntries));
    ExfatData root;
    root.firstCluster = geometry_.rootCluster;
    // A root whose first cluster the device does not hold (a cut image) or cannot read
    // gives no tree at all.
    uint8_t first = 0;
    if (!geometry_.isDataCluster(root.firstCluster) ||
        volume_.readAround(geometry_.clusterOffset(root.firstCluster), &first, 1) != 0)
        return false;
    // The root directory has no stream entry: its length is its chain's.
    rootBytes_ = readDirectory(root, kMaxDirectoryBytes);
    return !rootBytes_.empty();
}

void Fat64Class::loadBitmap(uint32_t firstCluster, uint64_t bytes) {
    const uint64_t needed = (uint64_t{geometry_.clusterCount} + 7) / 8;
    if (bytes < needed || needed > kMaxBitmapBytes)
        return;
    std::vector<uint8_t> bitmap(static_cast<size_t>(needed), 0);
    const uint64_t cb = geometry_.clusterBytes;
    ExfatData data;
    data.firstCluster = firstCluster;
    size_t filled = 0;
    bool ok = true;
    forEachCluster(
        data, (needed + cb - 1) / cb,
        [&](uint32_t c) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(cb, needed - filled));
            ok = volume_.readExact(geometry_.clusterOffset(c), bitmap.data() + filled, n);
            filled += n;
            return ok;
        },
        true);
    // A bitmap that cannot be read whole says nothing trustworthy.
    if (ok && filled == needed)
        bitmap_ = std::move(bitmap);
}

ExfatData Fat64Class::dataOf(const Entry& e) const {
    ExfatData data;
    data.firstCluster = static_cast<uint32_t>(e.locator);
    data.validLength = std::min(e.validLength, e.size);
    data.contiguous = (e.flags & kEntryContiguous) != 0;
    data.deleted = e.isDeleted() || readOnPastChain_;
    data.writing = writingOf(e);
    return data;
}

void Fat64Class::describeSet(ExfatEntrySet& set, EntryId parent, Entry& e) const {
    e.name = std::move(set.name);
    e.parent = parent;
    // No file holds more than the heap.
    e.size = std::min(set.dataLength, geometry_.heapBytes());
    e.times = set.times;
    e.attributes = dosAttributeText(set.attributes);
    e.locator = set.firstCluster;
    if (set.isFolder())
        e.flags |= kEntryFolder;
    if (set.deleted)
        e.flags |= kEntryDeleted;
    if (set.noFatChain())
        e.flags |= kEntryContiguous;
    e.validLength = std::min(set.validDataLength, e.size);
}

void Fat64Class::parseDirectory(EntryId folder, const std::vector<uint8_t>& bytes, bool isRoot) {
    const std::span<const uint8_t> all(bytes);
    // First cluster -> folder entry, for the folder sets of this directory.
    std::unordered_map<uint32_t, EntryId> claims;
    StatusThrottle throttle;
    size_t at = 0;
    while (at + kExfatEntryBytes <= bytes.size()) {
        const uint8_t type = bytes[at];
        if (type == kExfatEndOfDirectory)
            break;  // nothing was ever written past it
        if (isRoot && type == kExfatBitmapType && bitmap_.empty() && bitmapTrusted_ &&
            (bytes[at + 1] & 1) == 0) {
            loadBitmap(le32(&bytes[at + 20]), le64(&bytes[at + 24]));
            at += kExfatEntryBytes;
            continue;
        }
        std::optional<ExfatEntrySet> set;
        if ((type & 0x7F) == (kExfatFileType & 0x7F))
            set = decodeExfatEntrySet(all.subspan(at));
        if (!set) {
            at += kExfatEntryBytes;
            continue;
        }
        at += set->entryCount * kExfatEntryBytes;
        if (entries_.size() >= maxEntries_)
            return;

        Entry e;
        describeSet(*set, folder, e);
        const ExfatData data = dataOf(e);

        if (set->isFolder() && !set->deleted && !geometry_.isDataCluster(set->firstCluster)) {
            // A live folder must name its first cluster: without it its files cannot be
            // reached from here, though Advanced mode finds their entry sets on the disk.
            e.flags |= kEntryDamaged;
            report(kExfatFolderUnreachable, 0, 0, e.name);
        }
        if (set->isFolder() && geometry_.isDataCluster(set->firstCluster)) {
            auto claimed = claims.find(set->firstCluster);
            if (claimed != claims.end()) {
                // Two folder sets of one directory naming the same cluster: a folder deleted
                // and made again in its place. One entry stands for the directory, the live
                // set's when there is one.
                if (entries_.at(claimed->second).isDeleted() && !set->deleted) {
                    entries_.at(claimed->second) = std::move(e);
                    // Read as the live folder it is; the deleted reading then finds its
                    // clusters taken.
                    liveFolders_.push_back({claimed->second, data, set->dataLength});
                }
                continue;
            }
            const EntryId id = entries_.add(std::move(e));
            claims.emplace(set->firstCluster, id);
            // Live folders are read first, so that a deleted folder whose clusters a live
            // one reuses does not take them.
            (set->deleted ? deletedFolders_ : liveFolders_).push_back({id, data, set->dataLength});
        } else {
            entries_.add(std::move(e));
        }
        if (throttle.due() && stopping())
            return;
    }
}

void Fat64Class::CollectEntries() {
    entries_.clear();
    liveFolders_.clear();
    deletedFolders_.clear();
    std::vector<uint8_t> root = std::move(rootBytes_);
    rootBytes_ = {};
    parseDirectory(kRootEntry, root, true);
    root = {};
    readPendingFolders();
    liveFolders_ = {};
    deletedFolders_ = {};
    visitedDirClusters_ = {};
}

void Fat64Class::readPendingFolders() {
    // Folder by folder rather than by recursion: the depth is the disk's to decide. One
    // directory's bytes are held at a time.
    size_t nextLive = 0;
    size_t nextDeleted = 0;
    while (!stopping()) {
        PendingFolder pending;
        if (nextLive < liveFolders_.size()) {
            pending = liveFolders_[nextLive++];
        } else if (nextDeleted < deletedFolders_.size()) {
            pending = deletedFolders_[nextDeleted++];
        } else {
            break;
        }
        if (pending.data.deleted) {
            // A deleted folder's first cluster may hold other data by now: a directory
            // begins with an entry set (or is empty).
            uint8_t first = 0;
            if (!volume_.readExact(geometry_.clusterOffset(pending.data.firstCluster), &first, 1))
                continue;
            if (first != 0 && (first & 0x7F) != (kExfatFileType & 0x7F))
                continue;
        }
        std::vector<uint8_t> bytes = readDirectory(pending.data, pending.bytes);
        parseDirectory(pending.folder, bytes, false);
    }
    liveFolders_.clear();
    deletedFolders_.clear();
}

std::optional<FatFamilyParser::ClusterSpan> Fat64Class::liveClusterSpan(const Entry& e) {
    const uint64_t cb = geometry_.clusterBytes;
    const ExfatData data = dataOf(e);
    if (cb == 0 || !geometry_.isDataCluster(data.firstCluster))
        return std::nullopt;
    uint64_t count = (std::min(e.size, data.validLength) + cb - 1) / cb;
    if (e.isFolder())
        count = std::max<uint64_t>(count, 1);
    // As the save reads it: a formatted drive's FAT describes the new volume, not the
    // files, which are read on from their first cluster.
    return ClusterSpan{data.firstCluster, count,
                       data.contiguous || (driveFormatted_ && !e.isFolder())};
}

void Fat64Class::LinkEntries() {
    entries_.link(ChildOrder::Discovery, orphanFolder_);
}

bool Fat64Class::scan(const ScanRequest& request, Reporter& reporter, JobControl& control) {
    reporter_ = &reporter;
    control_ = &control;
    driveFormatted_ = request.driveFormatted;
    clearFailure();
    entries_ = EntryTree();
    bitmap_.clear();
    shared_.clear();
    orphanFolder_.reset();
    bitmapTrusted_ = true;
    readOnPastChain_ = false;
    if (request.recoveryMode != 1 && request.recoveryMode != 2) {
        fail(kExfatModes);
        return false;
    }
    try {
        if (request.recoveryMode == 2)
            return scanAdvanced(request);
        if (!CheckBootSector()) {
            fail(kExfatNotExfat);
            return false;
        }
        if (!LoadRootDirectory()) {
            // Not an empty volume: the job ends saying why and what can still help.
            fail(kExfatRootUnreadable);
            return false;
        }
        report(kExfatProcessing);
        report(kExfatFinding);
        CollectEntries();
        markCrossLinks(geometry_.clusterBytes, geometry_.clusterCount + 1);
        LinkEntries();
        report(kExfatCreatingTree);
        BuildRootItems();
        return true;
    } catch (const std::bad_alloc&) {
        entries_ = EntryTree();
        orphanFolder_.reset();
        fail(kFatOutOfMemory);
        return false;
    }
}

}  // namespace lazarine
