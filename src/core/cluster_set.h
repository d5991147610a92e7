#pragma once
// The clusters (or blocks) a chain walk has met: a hash set for the usual short chain, one
// bit per cluster once it grows long. It is how every chain and directory walk guards
// against the loops a damaged table can hold, in memory bounded by the volume's size.

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace lazarine {

class ClusterSet {
public:
    explicit ClusterSet(uint64_t maxCluster) : maxCluster_(maxCluster) {}

    // False when `cluster` was inserted before, or lies above the largest cluster.
    bool insert(uint64_t cluster) {
        if (cluster > maxCluster_)
            return false;
        if (bits_.empty()) {
            if (!small_.insert(cluster).second)
                return false;
            // A volume of more than 2^32 clusters keeps the hash set: its bitmap could
            // outgrow memory.
            if (small_.size() > kSmallLimit && maxCluster_ <= UINT32_MAX) {
                bits_.assign(size_t{maxCluster_} + 1, false);
                for (uint64_t c : small_)
                    bits_[c] = true;
                small_.clear();
            }
            return true;
        }
        if (bits_[cluster])
            return false;
        bits_[cluster] = true;
        return true;
    }

    bool contains(uint64_t cluster) const {
        if (cluster > maxCluster_)
            return false;
        return bits_.empty() ? small_.count(cluster) != 0 : bits_[cluster];
    }

private:
    static constexpr size_t kSmallLimit = 65536;
    uint64_t maxCluster_;
    std::unordered_set<uint64_t> small_;
    std::vector<bool> bits_;
};

}  // namespace lazarine
