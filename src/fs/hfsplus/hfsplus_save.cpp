// A file's data fork as extents of the volume: the catalog record's eight, then those of
// the extents-overflow file. The tree keeps them from the scan on, so that saving reads
// no catalog record again.

#include <algorithm>

#include "fs/hfsplus/hfsplus.h"

namespace lazarine {

std::vector<HfsExtent> HFSP::dataExtents(uint32_t cnid) const {
    std::vector<HfsExtent> extents;
    const HfsRecord* file = fileRecord(cnid);
    if (!file)
        return extents;
    const HfsFork& fork = file->data;
    uint64_t blocks = 0;
    for (const HfsExtent& e : fork.extents) {
        if (e.count == 0)
            break;
        extents.push_back(e);
        blocks += e.count;
    }
    for (size_t guard = 0; blocks < fork.totalBlocks && guard < kMaxOverflowChain; ++guard) {
        // Data-fork records only: a resource fork's extents must not join the data.
        auto it = overflow_.find({cnid, 0, static_cast<uint32_t>(blocks)});
        if (it == overflow_.end())
            break;
        uint64_t before = blocks;
        for (const HfsExtent& e : it->second) {
            if (e.count == 0 || extents.size() >= kMaxForkExtents)
                break;
            extents.push_back(e);
            blocks += e.count;
        }
        if (blocks == before)
            break;
    }
    return extents;
}

bool HFSP::SaveEntry(EntryId id, DataSink& sink) {
    return saveDescribed(id, sink, volume_.end(), volume_.extentReader());
}

void HFSP::keepExtents(EntryId id, uint32_t cnid) {
    const HfsRecord* file = fileRecord(cnid);
    if (!file)
        return;
    FileExtents out(file->data.logicalSize);
    for (const HfsExtent& e : dataExtents(cnid)) {
        if (out.full())
            break;
        const uint64_t bytes = uint64_t{e.count} * blockSize_;
        // An extent past the volume's last block is damage: its bytes are lost.
        const bool inside = uint64_t{e.start} + e.count <= totalBlocks_;
        if (inside)
            out.stored(uint64_t{e.start} * blockSize_, bytes);
        else
            out.lost(bytes);
    }
    // Extents that end before the size: the rest of the data is not known.
    out.finish(FileExtents::Tail::Missing);
    entries_.keepExtents(id, out);
}

}  // namespace lazarine
