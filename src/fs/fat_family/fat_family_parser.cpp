#include "fs/fat_family/fat_family_parser.h"

#include <algorithm>
#include <optional>

#include "core/job_control.h"
#include "fs/fat_family/cluster_walk.h"

namespace lazarine {

void FatFamilyParser::BuildRootItems() {
    // The entries are new: what they claim is worked out again when a save needs it.
    deletedClaims_.reset();
    const uint64_t n = entries_.size();
    if (n == 0)
        return;
    report(kFatFillingEntry, 0);
    if (n > 1)
        report(kFatFillingEntry, n - 1);
}

bool FatFamilyParser::stopping() {
    return !listingFound_ && control_ && control_->shouldStop();
}

bool FatFamilyParser::markDirectoryCluster(uint32_t cluster, uint32_t maxCluster) {
    if (cluster < 2 || cluster > maxCluster)
        return false;
    if (visitedDirClusters_.size() != size_t{maxCluster} + 1)
        visitedDirClusters_.assign(size_t{maxCluster} + 1, false);
    if (visitedDirClusters_[cluster])
        return false;
    visitedDirClusters_[cluster] = true;
    return true;
}

void FatFamilyParser::markCrossLinks(uint64_t cb, uint32_t maxCluster) {
    shared_.clear();
    if (cb == 0 || entries_.size() > UINT32_MAX)
        return;
    // Each live entry's clusters as runs of consecutive clusters, as its save reads them.
    struct Run {
        uint32_t first;
        uint32_t end;  // one past the last cluster
        uint32_t id;
        bool head;  // the run begins at the entry's own first cluster
    };
    auto eachRun = [&](auto&& use) {
        // A damaged FAT can give every file a chain through the whole heap: the walk stops
        // checking after a few heaps' worth of steps.
        uint64_t budget = 4 * uint64_t{maxCluster};
        bool more = true;
        for (EntryId id = 0; id < entries_.size() && budget > 0 && more; ++id) {
            const Entry& e = entries_.at(id);
            if (e.isDeleted() || e.parent == kNoParent)
                continue;
            const std::optional<ClusterSpan> span = liveClusterSpan(e);
            if (!span || span->count == 0 || span->first < 2 || span->first > maxCluster)
                continue;
            const auto entry = static_cast<uint32_t>(id);
            if (span->contiguous) {
                const uint64_t end = std::min<uint64_t>(uint64_t{span->first} + span->count,
                                                        uint64_t{maxCluster} + 1);
                more = use(Run{span->first, static_cast<uint32_t>(end), entry, true});
                continue;
            }
            Run run{0, 0, entry, true};
            walkClusters(
                span->first, maxCluster, span->count, ClusterOrder::Chain, false,
                [this](uint32_t c) { return fat_.entry(c); }, [](uint32_t) { return true; },
                [&](uint32_t c) {
                    if (run.end != 0 && c == run.end) {
                        ++run.end;
                    } else {
                        if (run.end != 0 && !(more = use(run)))
                            return false;
                        run = {c, c + 1, entry, run.end == 0};
                    }
                    return --budget > 0;
                });
            if (more && run.end != 0)
                more = use(run);
        }
    };
    // Most volumes have no cross-link: one bit per cluster tells in one pass, and only a
    // volume where two entries meet pays for the list of runs and the sweep below.
    if (maxCluster <= kMaxCrossLinkBitmap) {
        std::vector<bool> held(size_t{maxCluster} + 1, false);
        bool meet = false;
        eachRun([&](const Run& r) {
            for (uint32_t c = r.first; c < r.end && !meet; ++c) {
                meet = held[c];
                held[c] = true;
            }
            return !meet;
        });
        if (!meet)
            return;
    }
    std::vector<Run> runs;
    runs.reserve(entries_.size());
    eachRun([&](const Run& r) {
        runs.push_back(r);
        return true;
    });
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return a.first != b.first ? a.first < b.first : a.id < b.id;
    });
    // Each run against the one reaching furthest before it: an overlap of two entries
    // (a chain looping into itself is the save's concern) marks both. An entry keeps the
    // clusters from its own first cluster on, which its directory entry names: a chain
    // that runs into them has left its own data. Otherwise the run that begins later
    // gives up the shared clusters.
    std::optional<Run> furthest;
    for (const Run& r : runs) {
        if (furthest && r.first < furthest->end && furthest->id != r.id) {
            const EntryId loser = r.head && furthest->first < r.first ? furthest->id : r.id;
            entries_.at(r.id).flags |= kEntryDamaged;
            entries_.at(furthest->id).flags |= kEntryDamaged;
            const uint32_t end = std::min(r.end, furthest->end);
            shared_[loser].emplace_back(r.first, end);
            entries_.at(loser).unreadableBytes += uint64_t{end - r.first} * cb;
        }
        if (!furthest || r.end > furthest->end)
            furthest = r;
    }
    // Each entry's ranges in order and merged, so that a save looks a cluster up in them
    // by a binary search, whatever number of runs a damaged chain gives it.
    for (auto& [id, ranges] : shared_) {
        std::sort(ranges.begin(), ranges.end());
        std::vector<std::pair<uint32_t, uint32_t>> merged;
        for (const auto& range : ranges) {
            if (!merged.empty() && range.first <= merged.back().second) {
                merged.back().second = std::max(merged.back().second, range.second);
            } else {
                merged.push_back(range);
            }
        }
        ranges.swap(merged);
    }
}

bool FatFamilyParser::clusterGivenUp(EntryId id, uint32_t c) const {
    auto found = shared_.find(id);
    if (found == shared_.end())
        return false;
    const auto& ranges = found->second;
    auto after =
        std::upper_bound(ranges.begin(), ranges.end(), c,
                         [](uint32_t cluster, const auto& range) { return cluster < range.first; });
    return after != ranges.begin() && c < std::prev(after)->second;
}

}  // namespace lazarine
