#pragma once
// A set of sectors kept as merged, half-open ranges [first, end): a source's map of the
// sectors that could not be read.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

namespace lazarine {

class SectorRanges {
public:
    // Adds [first, end), merged with the ranges it touches.
    void add(uint64_t first, uint64_t end) {
        if (first >= end)
            return;
        auto it = ranges_.upper_bound(first);
        if (it != ranges_.begin()) {
            auto before = std::prev(it);
            if (before->second >= first) {
                first = before->first;
                end = std::max(end, before->second);
                count_ -= before->second - before->first;
                it = ranges_.erase(before);
            }
        }
        while (it != ranges_.end() && it->first <= end) {
            end = std::max(end, it->second);
            count_ -= it->second - it->first;
            it = ranges_.erase(it);
        }
        ranges_.emplace(first, end);
        count_ += end - first;
    }

    // The first range that ends after `sector` (it may begin before it), or nullopt.
    std::optional<std::pair<uint64_t, uint64_t>> firstFrom(uint64_t sector) const {
        auto it = ranges_.upper_bound(sector);
        if (it != ranges_.begin()) {
            auto before = std::prev(it);
            if (before->second > sector)
                return *before;
        }
        if (it == ranges_.end())
            return std::nullopt;
        return *it;
    }

    bool contains(uint64_t sector) const {
        auto r = firstFrom(sector);
        return r && r->first <= sector;
    }

    bool empty() const { return ranges_.empty(); }
    // Sectors in the set.
    uint64_t sectors() const { return count_; }
    const std::map<uint64_t, uint64_t>& ranges() const { return ranges_; }

private:
    std::map<uint64_t, uint64_t> ranges_;  // first -> end
    uint64_t count_ = 0;
};

}  // namespace lazarine
