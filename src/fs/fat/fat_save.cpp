// Extraction: a file's clusters written into a data sink.

#include <algorithm>

#include "core/extent_writer.h"
#include "core/cluster_set.h"
#include "fs/fat/fat.h"

namespace lazarine {

namespace {

// A deleted file read contiguously passes over at most this many clusters in use: beyond
// that the rest of the file is not where the search would find it, and the search must not
// crawl through a full volume's FAT.
constexpr uint32_t kMaxPassedOver = 1u << 20;

}  // namespace

// Three ways to find a file's clusters after the first:
//  - its FAT chain, for a file whose first cluster is in use; the chain ends at the first
//    cluster it meets again, so a loop gives each cluster once;
//  - when the first cluster's entry is free, deletion cleared the chain: the clusters that
//    follow on disk, passing over those in use now (they belong to other files), since
//    most files are written in one piece;
//  - on a reformatted drive the FAT means nothing: simply the clusters that follow.
// Either way no more than the entry's size is written, and that size is at most the data
// area's.
bool FatParser::writeFileData(const Entry& entry, DataSink& sink) {
    const uint64_t remaining = entry.size;
    if (remaining == 0) return true;
    const uint64_t cb = geometry_.clusterBytes;
    if (!geometry_.isDataCluster(entry.locator) || cb == 0) return false;
    const uint32_t first = static_cast<uint32_t>(entry.locator);

    enum class Order { Chain, FreeContiguous, Contiguous };
    Order order = driveFormatted_             ? Order::Contiguous
                  : fat_.entry(first) == 0    ? Order::FreeContiguous
                                              : Order::Chain;
    ClusterSet seen(geometry_.maxCluster());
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
    ExtentWriter out(
        remaining, volume_.end(),
        [this](uint64_t at, uint8_t* into, size_t n) { return volume_.readExact(at, into, n); }, sink);
    for (uint64_t wanted = (remaining + cb - 1) / cb; wanted > 0; --wanted) {
        const uint32_t c = following();
        if (c == 0) break;
        if (!out.stored(geometry_.clusterOffset(c), cb)) return false;
    }
    // A chain that ends before the size gives a shorter file.
    return out.finish(ExtentWriter::Tail::Missing);
}

bool FatParser::SaveEntry(EntryId id, DataSink& sink) {
    if (!isValid(id) || isFolder(id) || geometry_.clusterBytes == 0) return false;
    return writeFileData(entries_.at(id), sink);
}

}  // namespace lazarine
