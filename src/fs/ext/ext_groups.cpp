// Where the volume's structures lie: the superblock (or a backup copy), the group
// descriptors (or their backups), and an inode's bytes.

#include "fs/ext/ext.h"

#include <algorithm>
#include <new>

#include "core/bytes.h"
#include "core/cluster_set.h"
#include "core/display_format.h"

namespace lazarine {

namespace {

constexpr uint64_t kSuperblockSearchEnd = 64 * 1024;  // candidates at 1024, 1536, ... below it

bool hasSuperblockCopy(const ExtSuperblock& sb, uint64_t group) {
    if ((sb.featureRoCompat & kExtRoCompatSparseSuper) == 0 || group <= 1)
        return true;
    for (uint64_t base : {3u, 5u, 7u}) {
        uint64_t p = base;
        while (p < group)
            p *= base;
        if (p == group)
            return true;
    }
    return false;
}

}  // namespace

bool ext2Class::findSuperblock() {
    uint64_t limit = volume_.length();
    const uint64_t device = volume_.source().sizeBytes();
    if (device != 0)
        limit = limit == 0 ? volume_.availableBytes() : std::min(limit, volume_.availableBytes());
    const uint64_t volumeLimit = limit;
    limit = std::min(limit, kSuperblockSearchEnd);
    std::vector<uint8_t> buffer(kExtSuperblockBytes);
    bool primaryUnreadable = false;
    // The first copy with the magic that fails a check names the failure when no later
    // candidate is sound.
    std::string firstProblem;
    uint64_t problemAt = 0;
    for (uint64_t at = kExtSuperblockOffset; at + kExtSuperblockBytes <= limit; at += 512) {
        if (stopping())
            return false;
        if (!volume_.readExact(at, buffer.data(), buffer.size())) {
            primaryUnreadable = primaryUnreadable || at == kExtSuperblockOffset;
            continue;
        }
        std::string problem;
        std::optional<ExtSuperblock> sb = decodeExtSuperblock(buffer, &problem);
        if (!sb) {
            if (firstProblem.empty() && !problem.empty()) {
                firstProblem = std::move(problem);
                problemAt = at;
            }
            continue;
        }
        sb_ = sb;
        base_ = at - kExtSuperblockOffset;
        return true;
    }
    if (primaryUnreadable && findBackupSuperblock(volumeLimit))
        return true;
    if (firstProblem.empty())
        fail(kExtNoSuperblock);
    else
        fail(kExtBadSuperblock, problemAt, 0, std::move(firstProblem));
    return false;
}

bool ext2Class::findBackupSuperblock(uint64_t limit) {
    std::vector<uint8_t> buffer(kExtSuperblockBytes);
    for (uint32_t logBlock = 0; logBlock <= 6; ++logBlock) {
        const uint64_t bs = 1024ULL << logBlock;
        const uint64_t firstData = logBlock == 0 ? 1 : 0;
        // mkfs makes groups of as many blocks as one bitmap block has bits, unless told
        // to make them smaller (in powers of two, down to 256 blocks).
        for (uint64_t perGroup = 8 * bs; perGroup >= 256; perGroup /= 2) {
            for (uint64_t group : {1u, 3u, 5u, 7u, 9u}) {
                if (stopping())
                    return false;
                const uint64_t at = (firstData + group * perGroup) * bs;
                if (at > limit || limit - at < kExtSuperblockBytes)
                    break;
                if (!volume_.readExact(at, buffer.data(), buffer.size()))
                    continue;
                std::optional<ExtSuperblock> sb = decodeExtSuperblock(buffer);
                // The copy must place itself where it was found: its block size, first
                // data block, group size and own group number (s_block_group_nr at 90).
                if (!sb || sb->blockSize != bs || sb->firstDataBlock != firstData ||
                    sb->blocksPerGroup != perGroup || le16(buffer.data() + 90) != group) {
                    continue;
                }
                sb_ = sb;
                base_ = 0;
                report(kExtBackupSuperblock, group);
                return true;
            }
        }
    }
    return false;
}

std::vector<bool> ext2Class::readDescriptorsAround(uint64_t first, std::vector<uint8_t>& chunk) {
    const ExtSuperblock& sb = *sb_;
    std::vector<ByteRange> lost;
    const uint64_t primary = descriptorOffset(first);
    volume_.readAround(primary, chunk.data(), chunk.size(), &lost);
    const uint64_t count = chunk.size() / sb.descSize;
    std::vector<bool> missing(count);
    std::vector<bool> copied(count);
    uint64_t left = 0;
    for (uint64_t i = 0; i < count; ++i) {
        missing[i] = overlapsAny(lost, primary + i * sb.descSize, sb.descSize);
        left += missing[i] ? 1 : 0;
    }
    // The copies follow the superblock copies (every group without sparse_super); a few
    // are enough when only some sectors fail.
    constexpr int kMaxCopiesTried = 8;
    std::vector<uint8_t> copy(chunk.size());
    int tried = 0;
    for (uint64_t holder = 1; holder < sb.groupCount && left > 0 && tried < kMaxCopiesTried;
         ++holder) {
        if (!hasSuperblockCopy(sb, holder) || stopping())
            continue;
        ++tried;
        const uint64_t at =
            base_ + (uint64_t{sb.firstDataBlock} + holder * sb.blocksPerGroup + 1) * sb.blockSize +
            first * sb.descSize;
        lost.clear();
        volume_.readAround(at, copy.data(), copy.size(), &lost);
        for (uint64_t i = 0; i < count; ++i) {
            if (!missing[i] || overlapsAny(lost, at + i * sb.descSize, sb.descSize))
                continue;
            std::copy_n(copy.begin() + static_cast<ptrdiff_t>(i * sb.descSize), sb.descSize,
                        chunk.begin() + static_cast<ptrdiff_t>(i * sb.descSize));
            missing[i] = false;
            copied[i] = true;
            --left;
        }
    }
    for (uint64_t i = 0; i < count && left > 0; ++i) {
        if (missing[i] && first + i < descriptorLost_.size())
            descriptorLost_[first + i] = true;
    }
    return copied;
}

bool ext2Class::inMetaGroup(uint64_t group) const {
    const ExtSuperblock& sb = *sb_;
    return sb.metaBg() && group / (sb.blockSize / sb.descSize) >= sb.firstMetaBg;
}

uint64_t ext2Class::descriptorOffset(uint64_t group, int copy) const {
    const ExtSuperblock& sb = *sb_;
    const uint64_t perBlock = sb.blockSize / sb.descSize;
    const uint64_t bs = sb.blockSize;
    if (!inMetaGroup(group))
        return base_ + (uint64_t{sb.firstDataBlock} + 1) * bs + group * sb.descSize;
    // With meta_bg each run of `perBlock` groups keeps its descriptors in its own first
    // group, behind that group's superblock copy; its second and last groups keep copies.
    const uint64_t first = group / perBlock * perBlock;
    const uint64_t holder = copy == 0 ? first : copy == 1 ? first + 1 : first + perBlock - 1;
    const uint64_t block =
        sb.firstDataBlock + holder * sb.blocksPerGroup + (hasSuperblockCopy(sb, holder) ? 1 : 0);
    return base_ + block * bs + (group % perBlock) * sb.descSize;
}

bool ext2Class::readGroupDescriptors() {
    const ExtSuperblock& sb = *sb_;
    groups_.resize(sb.groupCount);
    descriptorLost_.assign(sb.groupCount, false);
    std::vector<uint8_t> chunk;
    const uint64_t perBlock = sb.blockSize / sb.descSize;
    uint64_t g = 0;
    while (g < sb.groupCount) {
        if (stopping())
            return false;
        // Descriptors are contiguous up to the next meta group; read up to a chunk at once.
        uint64_t count = std::min<uint64_t>(sb.groupCount - g, kReadChunk / sb.descSize);
        if (sb.metaBg())
            count = std::min<uint64_t>(count, perBlock - g % perBlock);
        chunk.resize(count * sb.descSize);
        auto decode = [&] {
            bool sound = true;
            for (uint64_t i = 0; i < count; ++i) {
                groups_[g + i] = decodeExtGroupDescriptor(
                    std::span<const uint8_t>(chunk).subspan(i * sb.descSize, sb.descSize), sb);
                const uint64_t table = groups_[g + i].inodeTable;
                if (table == 0 || table >= sb.blocksCount)
                    sound = false;
            }
            return sound;
        };
        bool read = volume_.readExact(descriptorOffset(g), chunk.data(), chunk.size());
        // Sectors of the table that fail on a disk that holds it: read around them and
        // take the lost descriptors from the backups.
        std::vector<bool> copied;
        if (!read && !inMetaGroup(g) && descriptorOffset(g) <= volume_.end() &&
            volume_.end() - descriptorOffset(g) >= chunk.size()) {
            copied = readDescriptorsAround(g, chunk);
            read = true;
        }
        const bool primarySound = read && decode();
        // A meta group's descriptor block that cannot be read or names inode tables
        // outside the volume is taken from the copy in the meta group's second group, else
        // its last one; when no copy is sound either, the primary stands if it was read.
        if (!primarySound && inMetaGroup(g)) {
            std::vector<uint8_t> fallback;
            if (read)
                fallback = chunk;
            bool sound = false;
            for (int copy = 1; copy <= 2 && !sound; ++copy) {
                const uint64_t holder = g / perBlock * perBlock + (copy == 1 ? 1 : perBlock - 1);
                if (holder >= sb.groupCount)
                    continue;
                if (!volume_.readExact(descriptorOffset(g, copy), chunk.data(), chunk.size()))
                    continue;
                if (fallback.empty())
                    fallback = chunk;
                read = true;
                sound = decode();
            }
            if (sound)
                copied.assign(count, true);
            if (!sound && read) {
                chunk = fallback;
                decode();
            }
        }
        // The copies are written when the volume is made or resized, not as groups come
        // into use: a group a copy still calls uninitialised may hold inodes now, so its
        // whole table is read.
        for (uint64_t i = 0; i < copied.size() && i < count; ++i) {
            if (!copied[i])
                continue;
            groups_[g + i].flags &= static_cast<uint16_t>(~kExtGroupInodeUninit);
            groups_[g + i].itableUnused = 0;
        }
        if (!read) {
            // The first descriptors are the volume's map: without them nothing can be read.
            if (g == 0)
                return false;
            groups_.resize(g);
            break;
        }
        g += count;
    }
    return true;
}

bool ext2Class::readInode(uint32_t inode, std::vector<uint8_t>& bytes) {
    const ExtSuperblock& sb = *sb_;
    if (inode == 0 || inode > sb.inodesCount)
        return false;
    const uint64_t group = (inode - 1) / sb.inodesPerGroup;
    const uint64_t index = (inode - 1) % sb.inodesPerGroup;
    if (group >= groups_.size())
        return false;
    const uint64_t table = groups_[group].inodeTable;
    if (table >= sb.blocksCount)
        return false;
    bytes.resize(sb.inodeSize);
    return volume_.readExact(base_ + table * sb.blockSize + index * sb.inodeSize, bytes.data(),
                             bytes.size());
}

}  // namespace lazarine
