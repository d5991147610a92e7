// Copying one ext file out: its runs at their logical positions, holes and unwritten
// extents as skipped zeros, a symbolic link as a small file holding its target text.

#include <new>

#include "fs/ext/ext.h"

namespace lazarine {

bool ext2Class::SaveEntry(EntryId id, DataSink& sink) {
    return saveDescribed(id, sink, volume_.end(), volume_.extentReader());
}

bool ext2Class::describeFile(EntryId id, FileExtents& out) {
    if (!isValid(id) || !sb_)
        return false;
    const Entry& e = entries_.at(id);
    if (e.isFolder() || e.size == 0)
        return true;
    if (e.flags & kEntryInvalid)
        return false;
    std::vector<uint8_t> raw;
    uint32_t journalSequence = 0;
    if (!inodeForSave(static_cast<uint32_t>(e.locator), raw, journalSequence))
        return false;
    const ExtInode inode = decodeExtInode(raw);
    const uint64_t size = e.size;
    const uint32_t bs = sb_->blockSize;

    // A fast link keeps its target in the block area: a size beyond it is not known.
    // Inline data keeps its first 60 bytes there and the rest in the `system.data`
    // attribute of the inode's extra space; past that the file reads as zeros.
    if (inode.isFastSymlink(bs) || (inode.flags & kExtInlineDataFlag)) {
        out.bytes(std::span<const uint8_t>(inode.block, kExtBlockAreaBytes));
        if (inode.isFastSymlink(bs))
            return out.finish(FileExtents::Tail::Missing);
        out.bytes(extInlineDataValue(raw));
        return out.finish(FileExtents::Tail::Sparse);
    }

    ExtInode sized = inode;
    sized.size = size;
    std::vector<ExtRun> runs;
    try {
        mapInode(sized, runs,
                 journalSource(static_cast<uint32_t>(e.locator), journalSequence).get());
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (const ExtRun& run : runs) {
        const uint64_t start = run.logical * bs;
        if (start >= size)
            break;
        if (start > out.described())
            out.hole(start - out.described());
        const uint64_t bytes = run.count * bs;
        if (run.lost)
            out.lost(bytes);
        else if (run.unwritten)
            out.hole(bytes);
        else
            out.stored(base_ + run.physical * bs, bytes);
    }
    // Past its last block a regular file reads as zeros. A tail hole larger than the whole
    // volume is taken for a damaged size (a stray high word), not written: on output media
    // without sparse files it would be that many real zeros.
    const bool sparseTail =
        inode.type() != kExtTypeSymlink && size - out.described() <= volume_.knownBytes();
    return out.finish(sparseTail ? FileExtents::Tail::Sparse : FileExtents::Tail::Missing);
}

}  // namespace lazarine
