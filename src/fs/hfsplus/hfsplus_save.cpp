// A file's data fork as extents of the volume: the catalog record's eight, then those of
// the extents-overflow file.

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

// A deleted file whose folder's record is gone goes back into that folder when the
// folder's thread record survived: the thread names the folder and its parent. Up to a
// fixed depth of such folders is restored above each entry.
bool HFSP::SaveEntry(EntryId id, DataSink& sink) {
    return saveDescribed(id, sink, volume_.end(), volume_.extentReader());
}

bool HFSP::describeFile(EntryId id, FileExtents& out) {
    if (!isValid(id) || entries_.at(id).isFolder())
        return false;
    uint32_t cnid = cnidOf(id);
    const HfsRecord* file = fileRecord(cnid);
    if (!file)
        return false;
    // A hard link's data is its inode file's.
    if (file->hardLink && fileRecord(linkTarget(*file)))
        cnid = linkTarget(*file);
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
    return out.finish(FileExtents::Tail::Missing);
}

}  // namespace lazarine
