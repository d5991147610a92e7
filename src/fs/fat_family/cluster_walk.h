#pragma once
// How FAT12/16/32 and exFAT find a file's clusters after the first. Three orders:
//  - Chain: the FAT chain, ending at a value that is not a data cluster and at a cluster
//    met before (a loop gives each cluster once);
//  - Free: on through the clusters that follow on disk and no file holds now, passing over
//    those in use (they belong to other files), since a file written in pieces around a
//    live one left its other pieces in the gaps;
//  - Contiguous: simply the clusters that follow (a file written without a chain, or a
//    formatted volume whose FAT describes the new, empty volume).
// A deleted file whose chain was cleared or reused reads on past its chain: a chain that
// ends early, loops or runs into a cluster in use continues in the Free order.

#include <cstdint>

#include "core/cluster_set.h"

namespace lazarine {

enum class ClusterOrder { Chain, Free, Contiguous };

// A file read through free clusters passes over at most this many clusters in use: beyond
// that the rest of the file is not where the search would find it, and the search must
// not crawl through a full volume's FAT.
inline constexpr uint32_t kMaxPassedOver = 1u << 20;

// Calls `take(cluster)` for each cluster of a file whose first cluster is `first`, in
// order, `count` at most, until it answers false; returns the clusters taken. Data
// clusters are 2 .. `maxCluster`. `next(c)` is the FAT entry of c, `inUse(c)` whether a
// file holds c now.
template <typename Next, typename InUse, typename Take>
uint64_t walkClusters(uint32_t first, uint32_t maxCluster, uint64_t count, ClusterOrder order,
                      bool readOnPastChain, Next next, InUse inUse, Take take) {
    auto isData = [maxCluster](uint32_t c) { return c >= 2 && c <= maxCluster; };
    if (count == 0 || !isData(first)) return 0;
    ClusterSet seen(maxCluster);
    uint32_t current = first;
    if (order != ClusterOrder::Contiguous) seen.insert(current);
    uint64_t taken = 1;
    if (!take(current)) return taken;
    uint32_t passedOver = 0;
    while (taken < count) {
        if (order == ClusterOrder::Chain) {
            const uint32_t n = next(current);
            if (isData(n) && !seen.contains(n) && (!readOnPastChain || !inUse(n))) {
                seen.insert(n);
                current = n;
            } else if (readOnPastChain) {
                order = ClusterOrder::Free;
                continue;
            } else {
                break;
            }
        } else {
            bool found = false;
            while (current < maxCluster) {
                ++current;
                if (order == ClusterOrder::Contiguous || (!seen.contains(current) && !inUse(current))) {
                    found = true;
                    break;
                }
                if (++passedOver > kMaxPassedOver) break;
            }
            if (!found) break;
            if (order != ClusterOrder::Contiguous) seen.insert(current);
        }
        ++taken;
        if (!take(current)) break;
    }
    return taken;
}

}  // namespace lazarine
