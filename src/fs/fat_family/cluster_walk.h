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
// ends early, loops or runs into a cluster in use continues in the Free order. The Free
// order also passes over the clusters other deleted files claim (DeletedClaims): a free
// cluster can hold the start, or the run, of another deleted file, whose entry still
// says where it lies.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/cluster_set.h"

namespace lazarine {

enum class ClusterOrder { Chain, Free, Contiguous };

// A file read through free clusters passes over at most this many clusters in use: beyond
// that the rest of the file is not where the search would find it, and the search must
// not crawl through a full volume's FAT.
inline constexpr uint32_t kMaxPassedOver = 1u << 20;

// The clusters the deleted entries of a volume claim: each its first cluster and, read
// contiguously, as many after it as its size needs, up to a cluster in use or another
// deleted entry's first cluster (where that entry's own data begins).
//
// A claim counts against a file being read only when its entry was created while that
// file was being written (after the file's creation, by its last change): the entry then
// held those clusters, and the file's later parts went around them. An entry made before
// the file may have been deleted before it, its clusters taken by the file.
class DeletedClaims {
public:
    struct Claim {
        uint32_t first = 0;
        uint64_t count = 0;   // clusters from `first`
        int64_t created = 0;  // nanoseconds since 1970; kNoTime when unknown
    };
    static constexpr int64_t kNoTime = INT64_MIN;
    // When a file was being written: from its creation (exclusive) to its last change.
    struct Writing {
        int64_t after = kNoTime;
        int64_t upTo = kNoTime;
        bool known() const { return after != kNoTime && upTo != kNoTime && after < upTo; }
    };

    DeletedClaims() = default;
    // `entries`: each deleted entry's first cluster and cluster count. Each cluster is
    // looked at for one claim at most: the runs of different first clusters never
    // overlap.
    template <typename InUse>
    DeletedClaims(std::vector<Claim> entries, uint32_t maxCluster, InUse inUse) {
        std::sort(entries.begin(), entries.end(), [](const Claim& a, const Claim& b) {
            return a.first != b.first ? a.first < b.first : a.count > b.count;
        });
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0 && entries[i].first == entries[i - 1].first)
                continue;
            const uint32_t first = entries[i].first;
            const uint64_t nextFirst =
                i + 1 < entries.size() ? entries[i + 1].first : uint64_t{maxCluster} + 1;
            uint64_t run = 1;
            while (run < entries[i].count && first + run < nextFirst &&
                   !inUse(static_cast<uint32_t>(first + run)))
                ++run;
            runs_.push_back({first, run, entries[i].created});
        }
    }

    bool empty() const { return runs_.empty(); }
    // Whether `cluster` lies in the run of a deleted entry other than the one that begins
    // at `own`, made while that file was being written.
    bool claimedByOther(uint32_t cluster, uint32_t own, const Writing& writing) const {
        auto after = std::upper_bound(runs_.begin(), runs_.end(), cluster,
                                      [](uint32_t c, const Claim& r) { return c < r.first; });
        if (after == runs_.begin())
            return false;
        const Claim& run = *(after - 1);
        return run.first != own && cluster - run.first < run.count && run.created != kNoTime &&
               run.created > writing.after && run.created <= writing.upTo;
    }

private:
    std::vector<Claim> runs_;  // by first cluster
};

// Calls `take(cluster)` for each cluster of a file whose first cluster is `first`, in
// order, `count` at most, until it answers false; returns the clusters taken. Data
// clusters are 2 .. `maxCluster`. `next(c)` is the FAT entry of c, `inUse(c)` whether a
// file holds c now; the Free order passes over a cluster in use and one `skip(c)` names.
template <typename Next, typename InUse, typename Take, typename Skip>
uint64_t walkClusters(uint32_t first, uint32_t maxCluster, uint64_t count, ClusterOrder order,
                      bool readOnPastChain, Next next, InUse inUse, Take take, Skip skip) {
    auto isData = [maxCluster](uint32_t c) { return c >= 2 && c <= maxCluster; };
    if (count == 0 || !isData(first))
        return 0;
    ClusterSet seen(maxCluster);
    uint32_t current = first;
    uint64_t taken = 1;
    if (!take(current))
        return taken;
    // The first cluster counts as met from the second step on: a file of one cluster, the
    // most common kind, costs no set.
    if (taken < count && order != ClusterOrder::Contiguous)
        seen.insert(current);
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
                if (order == ClusterOrder::Contiguous ||
                    (!seen.contains(current) && !inUse(current) && !skip(current))) {
                    found = true;
                    break;
                }
                if (++passedOver > kMaxPassedOver)
                    break;
            }
            if (!found)
                break;
            if (order != ClusterOrder::Contiguous)
                seen.insert(current);
        }
        ++taken;
        if (!take(current))
            break;
    }
    return taken;
}

template <typename Next, typename InUse, typename Take>
uint64_t walkClusters(uint32_t first, uint32_t maxCluster, uint64_t count, ClusterOrder order,
                      bool readOnPastChain, Next next, InUse inUse, Take take) {
    return walkClusters(first, maxCluster, count, order, readOnPastChain, next, inUse, take,
                        [](uint32_t) { return false; });
}

// The walk of a deleted file that passes over the clusters other deleted entries claim,
// when that still fills `count` clusters; otherwise (no other choice fills the size) the
// plain walk. `take` sees the chosen clusters in order.
template <typename Next, typename InUse, typename Take>
uint64_t walkDeletedClusters(uint32_t first, uint32_t maxCluster, uint64_t count,
                             ClusterOrder order, bool readOnPastChain, const DeletedClaims& claims,
                             const DeletedClaims::Writing& writing, Next next, InUse inUse,
                             Take take) {
    if (!claims.empty() && writing.known() && order != ClusterOrder::Contiguous) {
        std::vector<uint32_t> chosen;
        const uint64_t found = walkClusters(
            first, maxCluster, count, order, readOnPastChain, next, inUse,
            [&](uint32_t c) {
                chosen.push_back(c);
                return true;
            },
            [&](uint32_t c) { return claims.claimedByOther(c, first, writing); });
        if (found == count) {
            uint64_t taken = 0;
            for (uint32_t c : chosen) {
                ++taken;
                if (!take(c))
                    break;
            }
            return taken;
        }
    }
    return walkClusters(first, maxCluster, count, order, readOnPastChain, next, inUse, take);
}

}  // namespace lazarine
