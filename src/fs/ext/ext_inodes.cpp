// The inode tables, read a group at a time, and the map of an inode's blocks.

#include "fs/ext/ext.h"

#include <algorithm>
#include <new>

#include "core/bytes.h"
#include "core/cluster_set.h"
#include "core/display_format.h"

namespace lazarine {

void ext2Class::readGroups(std::vector<InodeRecord>& records, std::vector<uint32_t>& directories) {
    const ExtSuperblock& sb = *sb_;
    const uint64_t groups = groups_.size();
    if (reporter_)
        reporter_->setProgressRange(0,
                                    static_cast<uint32_t>(std::min<uint64_t>(groups, UINT32_MAX)));
    StatusThrottle throttle;
    std::vector<uint8_t> table;
    std::vector<ByteRange> lost;
    const uint64_t inodesPerChunk = std::max<uint64_t>(1, kReadChunk / sb.inodeSize);
    if (sb.tracksUnusedInodes()) {
        // The descriptors say how many inodes are in use: room for them saves growing the
        // list through a million-file folder.
        uint64_t inUse = 0;
        for (const ExtGroupDescriptor& d : groups_) {
            if (!d.inodeUninit() && d.itableUnused <= sb.inodesPerGroup)
                inUse += sb.inodesPerGroup - d.itableUnused;
        }
        records.reserve(
            static_cast<size_t>(std::min<uint64_t>({inUse, sb.inodesCount, kMaxNames})));
    }
    for (uint64_t g = 0; g < groups; ++g) {
        if (stopping())
            return;
        if (throttle.due()) {
            report(kExtGroup, g + 1, groups);
            if (reporter_)
                reporter_->setProgressPosition(static_cast<uint32_t>(g + 1));
        }
        const ExtGroupDescriptor& d = groups_[g];
        const uint64_t firstInode = g * sb.inodesPerGroup + 1;
        if (firstInode > sb.inodesCount)
            break;
        uint64_t used = std::min<uint64_t>(sb.inodesPerGroup, sb.inodesCount - firstInode + 1);
        // A table the descriptor marks unused holds nothing; not reading it is what keeps
        // the scan of a large, mostly empty volume short.
        if (sb.tracksUnusedInodes()) {
            if (d.inodeUninit())
                continue;
            if (d.itableUnused <= sb.inodesPerGroup)
                used = std::min<uint64_t>(used, sb.inodesPerGroup - d.itableUnused);
        }
        if (d.inodeTable == 0 || d.inodeTable >= sb.blocksCount) {
            if (g < descriptorLost_.size() && descriptorLost_[g]) {
                for (uint64_t i = 0; i < used; ++i)
                    unreadableInodes_.push_back(static_cast<uint32_t>(firstInode + i));
            }
            continue;
        }
        const uint64_t tableAt = base_ + d.inodeTable * sb.blockSize;
        for (uint64_t first = 0; first < used; first += inodesPerChunk) {
            const uint64_t count = std::min(inodesPerChunk, used - first);
            table.resize(count * sb.inodeSize);
            // An unreadable sector costs only the inodes in it.
            lost.clear();
            const uint64_t chunkAt = tableAt + first * sb.inodeSize;
            volume_.readAround(chunkAt, table.data(), table.size(), &lost);
            for (uint64_t i = 0; i < count; ++i) {
                if (!lost.empty() && overlapsAny(lost, chunkAt + i * sb.inodeSize, sb.inodeSize)) {
                    unreadableInodes_.push_back(static_cast<uint32_t>(firstInode + first + i));
                    continue;
                }
                const ExtInode n = decodeExtInode(
                    std::span<const uint8_t>(table).subspan(i * sb.inodeSize, sb.inodeSize));
                if (n.empty())
                    continue;
                InodeRecord r;
                r.inode = static_cast<uint32_t>(firstInode + first + i);
                r.mode = n.mode;
                r.links = n.links;
                r.dtime = n.dtime;
                r.size = extFileSize(n, sb);
                r.times.accessed = n.accessed;
                r.times.modified = n.modified;
                // The creation time when the inode keeps one, else the change time.
                r.times.created = n.created ? n.created : n.changed;
                r.mapsData = extInodeMapsData(n);
                if (n.type() == kExtTypeDirectory)
                    directories.push_back(r.inode);
                records.push_back(r);
            }
        }
    }
}

bool ext2Class::mapInode(const ExtInode& inode, std::vector<ExtRun>& runs, ExtBlockSource* given) {
    const ExtSuperblock& sb = *sb_;
    VolumeBlocks volumeBlocks(volume_, base_, sb.blockSize);
    ExtBlockSource& source = given != nullptr ? *given : volumeBlocks;
    ExtMapLimits limits;
    limits.blockSize = sb.blockSize;
    limits.blocksCount = sb.blocksCount;
    // No file reaches beyond 2^32 blocks: both maps address 32-bit logical blocks.
    limits.logicalBlocks =
        std::min<uint64_t>((inode.size + sb.blockSize - 1) / sb.blockSize, uint64_t{1} << 32);
    limits.maxNodes = size_t{1} << 20;
    std::span<const uint8_t> area(inode.block, kExtBlockAreaBytes);
    if (inode.flags & kExtExtentsFlag)
        return mapExtExtents(area, source, limits, runs);
    return mapExtBlockMap(area, source, limits, runs);
}

}  // namespace lazarine
