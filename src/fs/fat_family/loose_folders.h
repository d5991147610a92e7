#pragma once
// The order in which an Advanced scan of a FAT12/16/32 or exFAT volume reads the folders it
// found nowhere below the root. A folder whose own entry lies in another found folder's
// directory is read when that directory is, under its real parent, so the others go first.

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "fs/fat_family/cluster_walk.h"

namespace lazarine {

// A folder or file the Advanced search found, as the order needs it.
struct LooseCandidate {
    uint64_t offset = 0;  // byte offset of its entry within the volume
    uint32_t firstCluster = 0;
    // A folder not read yet: how many of its directory clusters to map at most. 0 for a
    // file and for a folder read already.
    uint64_t mapClusters = 0;
};

// Where clusters lie: cluster c (2 .. maxCluster) begins at dataOffset + (c - 2) * clusterBytes.
struct ClusterLayout {
    uint64_t dataOffset = 0;
    uint64_t clusterBytes = 0;
    uint32_t maxCluster = 0;
};

// Clusters mapped at most, over all folders: a volume full of folder-like slots must not
// fill memory.
inline constexpr size_t kMaxMappedClusters = size_t{1} << 20;

// The indexes of the folders to read, in order. `next(index, cluster)` is the cluster of
// that folder's directory after `cluster` (anything outside the data clusters ends it).
template <typename Next>
std::vector<size_t> looseFolderOrder(std::span<const LooseCandidate> found,
                                     const ClusterLayout& layout, Next next) {
    std::unordered_map<uint32_t, size_t> owner;
    for (size_t i = 0; i < found.size() && owner.size() < kMaxMappedClusters; ++i) {
        // A cluster mapped before ends the directory: a loop, or another folder's clusters.
        walkClusters(
            found[i].firstCluster, layout.maxCluster, found[i].mapClusters, ClusterOrder::Chain,
            false, [&](uint32_t cluster) { return next(i, cluster); },
            [](uint32_t) { return false; },
            [&](uint32_t cluster) { return owner.emplace(cluster, i).second; });
    }
    std::vector<size_t> order;
    std::vector<size_t> inside;
    for (size_t i = 0; i < found.size(); ++i) {
        const LooseCandidate& c = found[i];
        if (c.mapClusters == 0)
            continue;
        bool contained = false;
        if (c.offset >= layout.dataOffset && layout.clusterBytes != 0) {
            const uint64_t cluster = (c.offset - layout.dataOffset) / layout.clusterBytes + 2;
            auto it =
                cluster <= UINT32_MAX ? owner.find(static_cast<uint32_t>(cluster)) : owner.end();
            contained = it != owner.end() && it->second != i;
        }
        (contained ? inside : order).push_back(i);
    }
    order.insert(order.end(), inside.begin(), inside.end());
    return order;
}

}  // namespace lazarine
