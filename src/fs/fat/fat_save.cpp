// Extraction: a file's clusters written into a data sink.

#include <algorithm>

#include "fs/fat/fat.h"
#include "fs/fat_family/cluster_walk.h"

namespace lazarine {

// The clusters after the first: its FAT chain, for a file whose first cluster is in use;
// when the first cluster's entry is free, deletion cleared the chain, and the file is read
// on through the free clusters that follow, since most files are written in one piece
// (passing over those in use and those another deleted file's entry claims); on
// a reformatted drive the FAT means nothing, and the clusters that follow are read. No
// more than the entry's size is written, and that size is at most the data area's.
ClusterOrder FatParser::saveOrder(uint32_t first) {
    return driveFormatted_          ? ClusterOrder::Contiguous
           : fat_.entry(first) == 0 ? ClusterOrder::Free
                                    : ClusterOrder::Chain;
}

void FatParser::markGuessedClusters() {
    const uint64_t cb = geometry_.clusterBytes;
    if (cb == 0)
        return;
    for (EntryId id = 0; id < entries_.size(); ++id) {
        Entry& e = entries_.at(id);
        if (e.isFolder() || e.size <= cb || !geometry_.isDataCluster(e.locator))
            continue;
        if (saveOrder(static_cast<uint32_t>(e.locator)) != ClusterOrder::Chain)
            e.flags |= kEntryGuessedClusters;
    }
}

std::optional<FatFamilyParser::ClusterSpan> FatParser::liveClusterSpan(const Entry& e) {
    const uint64_t cb = geometry_.clusterBytes;
    if (cb == 0 || !geometry_.isDataCluster(e.locator))
        return std::nullopt;
    const auto first = static_cast<uint32_t>(e.locator);
    const ClusterOrder order = saveOrder(first);
    // A live entry whose first cluster the FAT marks free has no chain to compare.
    if (order == ClusterOrder::Free)
        return std::nullopt;
    // A folder's size is 0: its first cluster stands for its directory.
    const uint64_t count = e.isFolder() ? 1 : (e.size + cb - 1) / cb;
    return ClusterSpan{first, count, order == ClusterOrder::Contiguous};
}

bool FatParser::describeFile(EntryId id, FileExtents& out) {
    if (!isValid(id) || isFolder(id) || geometry_.clusterBytes == 0)
        return false;
    const Entry& entry = entries_.at(id);
    const uint64_t size = entry.size;
    if (size == 0)
        return true;
    const uint64_t cb = geometry_.clusterBytes;
    if (!geometry_.isDataCluster(entry.locator) || cb == 0)
        return false;
    const uint32_t first = static_cast<uint32_t>(entry.locator);
    const ClusterOrder order = saveOrder(first);
    auto inUse = [this](uint32_t c) { return fat_.entry(c) != 0; };
    // A deleted file read on through free clusters passes over those another deleted
    // file's entry claims.
    const DeletedClaims none;
    const DeletedClaims& claims =
        order == ClusterOrder::Free ? deletedClaims(cb, geometry_.maxCluster(), inUse) : none;
    walkDeletedClusters(
        first, geometry_.maxCluster(), (size + cb - 1) / cb, order, false, claims, writingOf(entry),
        [this](uint32_t c) { return NextCluster(c); }, inUse,
        [&](uint32_t c) {
            // A cluster another live entry keeps holds that entry's data, not this one's.
            return clusterGivenUp(id, c) ? out.lost(cb)
                                         : out.stored(geometry_.clusterOffset(c), cb);
        });
    // A chain that ends before the size gives a shorter file.
    return out.finish(FileExtents::Tail::Missing);
}

bool FatParser::SaveEntry(EntryId id, DataSink& sink) {
    return saveDescribed(id, sink, volume_.end(), volume_.extentReader());
}

}  // namespace lazarine
