// Copying one ext file out: its runs at their logical positions, holes and unwritten
// extents as skipped zeros, a symbolic link as a small file holding its target text.

#include <algorithm>
#include <new>

#include "fs/ext/ext.h"

namespace lazarine {

namespace {
constexpr size_t kCopyChunk = 1 << 20;
}

bool ext2Class::SaveEntry(EntryId id, DataSink& sink) {
    if (!isValid(id) || !sb_) return false;
    const Entry& e = entries_.at(id);
    if (e.isFolder() || e.size == 0) return true;
    if (e.flags & kEntryInvalid) return false;
    std::vector<uint8_t> raw;
    if (!readInode(static_cast<uint32_t>(e.locator), raw)) return false;
    const ExtInode inode = decodeExtInode(raw);
    const uint64_t size = e.size;
    const uint32_t bs = sb_->blockSize;

    // A fast link keeps its target in the block area; inline data keeps its first 60
    // bytes there and the rest in the `system.data` attribute of the inode's extra space.
    if (inode.isFastSymlink(bs) || (inode.flags & kExtInlineDataFlag)) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kExtBlockAreaBytes));
        if (!sink.write(std::span<const uint8_t>(inode.block, n))) return false;
        uint64_t written = n;
        if (written < size && (inode.flags & kExtInlineDataFlag)) {
            std::span<const uint8_t> rest = extInlineDataValue(raw);
            rest = rest.first(static_cast<size_t>(std::min<uint64_t>(rest.size(), size - written)));
            if (!sink.write(rest)) return false;
            written += rest.size();
        }
        return written == size || sink.skip(size - written);
    }

    ExtInode sized = inode;
    sized.size = size;
    std::vector<ExtRun> runs;
    try {
        mapInode(sized, runs);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vector<uint8_t> buffer;
    uint64_t written = 0;
    for (const ExtRun& run : runs) {
        const uint64_t start = run.logical * bs;
        if (start >= size) break;
        if (start > written) {
            if (!sink.skip(start - written)) return false;
            written = start;
        }
        const uint64_t bytes = std::min<uint64_t>(run.count * bs, size - start);
        if (run.unwritten) {
            if (!sink.skip(bytes)) return false;
            written += bytes;
            continue;
        }
        const uint64_t from = base_ + run.physical * bs;
        for (uint64_t done = 0; done < bytes;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes - done, kCopyChunk));
            buffer.resize(n);
            if (!volume_.readExact(from + done, buffer.data(), n)) return false;
            if (!sink.write(buffer)) return false;
            done += n;
        }
        written += bytes;
    }
    return written >= size || sink.skip(size - written);
}

}  // namespace lazarine
