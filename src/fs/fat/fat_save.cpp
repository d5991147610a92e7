// Extraction: a file's clusters written to an output file, with its times restored.

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "fs/fat/fat.h"
#include "platform/output_file.h"

namespace lazarine {

namespace {

// Adjacent clusters are read together up to this much.
constexpr uint64_t kReadChunk = 1u << 20;
// A deleted file read contiguously passes over at most this many clusters in use: beyond
// that the rest of the file is not where the search would find it, and the search must not
// crawl through a full volume's FAT.
constexpr uint32_t kMaxPassedOver = 1u << 20;

// The clusters a chain has passed: a hash set for the usual short chain, one bit per
// cluster once the chain grows long.
class ClusterSet {
public:
    explicit ClusterSet(uint32_t maxCluster) : maxCluster_(maxCluster) {}
    // False when `cluster` was inserted before.
    bool insert(uint32_t cluster) {
        if (bits_.empty()) {
            if (!small_.insert(cluster).second) return false;
            if (small_.size() > kSmallLimit) {
                bits_.assign(size_t{maxCluster_} + 1, false);
                for (uint32_t c : small_) bits_[c] = true;
                small_.clear();
            }
            return true;
        }
        if (bits_[cluster]) return false;
        bits_[cluster] = true;
        return true;
    }

private:
    static constexpr size_t kSmallLimit = 65536;
    uint32_t maxCluster_;
    std::unordered_set<uint32_t> small_;
    std::vector<bool> bits_;
};

std::optional<platform::FileTime> toFileTime(const std::optional<Timestamp>& t) {
    if (!t) return std::nullopt;
    return platform::FileTime{t->seconds, t->nanoseconds};
}

}  // namespace

// Three ways to find a file's clusters after the first:
//  - its FAT chain, for a file whose first cluster is in use;
//  - when the first cluster's entry is free, deletion cleared the chain: the clusters that
//    follow on disk, passing over those in use now (they belong to other files), since
//    most files are written in one piece;
//  - on a reformatted drive the FAT means nothing: simply the clusters that follow.
bool FatParser::writeFileData(const FatEntryRecord& r, platform::OutputFile& out) {
    uint64_t remaining = r.fileSize;
    if (remaining == 0) return true;
    const uint32_t first = firstClusterOf(r);
    const uint64_t cb = geometry_.clusterBytes;
    if (!geometry_.isDataCluster(first) || cb == 0) return false;

    enum class Order { Chain, FreeContiguous, Contiguous };
    Order order = driveFormatted_             ? Order::Contiguous
                  : fat_.entry(first) == 0    ? Order::FreeContiguous
                                              : Order::Chain;
    ClusterSet seen(geometry_.maxCluster());  // a chain that loops ends where it repeats
    uint32_t current = first;
    uint32_t passedOver = 0;
    bool started = false;
    // The next cluster of the file, or 0 when there is none.
    auto following = [&]() -> uint32_t {
        if (!started) {
            started = true;
            seen.insert(first);
            return first;
        }
        if (order == Order::Chain) {
            uint32_t n = NextCluster(current);
            if (!continuesChain(n) || !seen.insert(n)) return 0;
            return current = n;
        }
        while (current < geometry_.maxCluster()) {
            ++current;
            if (order == Order::Contiguous || fat_.entry(current) == 0) return current;
            if (++passedOver > kMaxPassedOver) return 0;
        }
        return 0;
    };
    // The file ends where the device does: a cluster wholly beyond it holds nothing to
    // recover, and a damaged size field must not fill the output disk with zeros.
    const uint64_t deviceEnd = availableBytes();
    auto nextCluster = [&]() -> uint32_t {
        uint32_t c = following();
        return c != 0 && geometry_.clusterOffset(c) < deviceEnd ? c : 0;
    };

    std::vector<uint8_t> buffer;
    uint32_t runStart = 0;
    uint64_t runClusters = 0;
    auto flush = [&]() -> bool {
        if (runClusters == 0) return true;
        const size_t bytes = static_cast<size_t>(runClusters * cb);
        buffer.assign(bytes, 0);
        // A cluster the device holds only in part (a cut image) is completed with zeros.
        readBytes(geometry_.clusterOffset(runStart), buffer.data(), bytes);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, remaining));
        remaining -= n;
        runClusters = 0;
        return out.write(buffer.data(), n);
    };
    uint64_t wanted = (remaining + cb - 1) / cb;
    while (wanted > 0) {
        const uint32_t c = nextCluster();
        if (c == 0) break;
        --wanted;
        if (runClusters > 0 && c == runStart + runClusters && (runClusters + 1) * cb <= kReadChunk) {
            ++runClusters;
            continue;
        }
        if (!flush()) return false;
        runStart = c;
        runClusters = 1;
    }
    return flush();
}

bool FatParser::SaveEntry(EntryId id, const std::filesystem::path& fullPath, Reporter&) {
    if (!isValid(id) || isFolder(id) || geometry_.clusterBytes == 0) return false;
    const FatEntryRecord& r = entryList_[id];
    platform::OutputFile out;
    if (!out.create(fullPath)) return false;
    bool ok = writeFileData(r, out);
    ok = out.close() && ok;
    // Linux keeps no creation time; access and modification are restored.
    FileTimes t = TimesOf(r);
    platform::setFileTimes(fullPath, toFileTime(t.accessed), toFileTime(t.modified));
    return ok;
}

}  // namespace lazarine
