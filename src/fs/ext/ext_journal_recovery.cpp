// Deleted files given back from the journal. ext3 and ext4 empty a deleted file's inode
// (its size, block pointers or extents); the journal often still holds the copy of the
// inode-table block written before, in which the inode still maps the file. The newest
// such copy is used when the blocks it maps are free now; when other files hold them
// again the file is listed as overwritten and nothing stale is saved.

#include <algorithm>
#include <memory>

#include "core/bytes.h"
#include "fs/ext/ext.h"

namespace lazarine {

namespace {

// Reads blocks from the journal's copies written no later than transaction `upTo` (the
// state the recovered inode belongs to), else from the volume.
template <typename Volume>
class JournalBlocks final : public ExtBlockSource {
public:
    JournalBlocks(Volume volume, const ExtJournal& journal, uint32_t upTo, uint32_t blockSize)
        : volume_(std::move(volume)), journal_(journal), upTo_(upTo), blockSize_(blockSize) {}
    bool readBlock(uint64_t block, uint8_t* into) override {
        std::vector<uint8_t> copy;
        for (const JournalCopy& c : journal_.copiesOf(block)) {
            if (newerSequence(c.sequence, upTo_))
                continue;
            if (journal_.readCopy(c, copy) && copy.size() == blockSize_) {
                std::copy(copy.begin(), copy.end(), into);
                return true;
            }
        }
        return volume_.readBlock(block, into);
    }

private:
    Volume volume_;
    const ExtJournal& journal_;
    uint32_t upTo_;
    uint32_t blockSize_;
};

}  // namespace

void ext2Class::recoverFromJournal(std::vector<InodeRecord>& records) {
    const ExtSuperblock& sb = *sb_;
    if (sb.journalInode == 0 || stopping())
        return;
    std::vector<uint8_t> raw;
    if (!readInode(sb.journalInode, raw))
        return;
    const ExtInode journalInode = decodeExtInode(raw);
    std::vector<ExtRun> runs;
    if (!mapInode(journalInode, runs))
        return;
    const uint64_t blocks = journalInode.size / sb.blockSize;
    // The walk reads the log front to back: a megabyte of it at a time, not a block. The
    // copies are read one block each, in no order.
    struct Chunk {
        uint64_t first = UINT64_MAX;
        uint64_t next = UINT64_MAX;  // the block after the last one read
        std::vector<uint8_t> bytes;
    };
    auto chunk = std::make_shared<Chunk>();
    const uint64_t chunkBlocks = std::max<uint64_t>(1, (uint64_t{1} << 20) / sb.blockSize);
    auto readJournalBlock = [this, runs, chunk, chunkBlocks, bs = sb.blockSize](
                                uint64_t n, std::vector<uint8_t>& out) {
        auto run = std::upper_bound(runs.begin(), runs.end(), n,
                                    [](uint64_t b, const ExtRun& r) { return b < r.logical; });
        if (run == runs.begin())
            return false;
        --run;
        if (n - run->logical >= run->count || run->unwritten || run->lost)
            return false;
        const bool inChunk = n >= chunk->first && n < chunk->first + chunk->bytes.size() / bs;
        const bool sequential = n == chunk->next;
        chunk->next = n + 1;
        if (!inChunk && !sequential) {
            out.resize(bs);
            return volume_.readExact(base_ + (run->physical + (n - run->logical)) * bs, out.data(),
                                     bs);
        }
        // Within one run the blocks lie one after another on the volume.
        if (!inChunk) {
            const uint64_t count = std::min(chunkBlocks, run->count - (n - run->logical));
            chunk->bytes.resize(count * bs);
            chunk->first = n;
            if (!volume_.readExact(base_ + (run->physical + (n - run->logical)) * bs,
                                   chunk->bytes.data(), chunk->bytes.size())) {
                // Some of the chunk cannot be read: this block alone, then.
                chunk->first = UINT64_MAX;
                out.resize(bs);
                return volume_.readExact(base_ + (run->physical + (n - run->logical)) * bs,
                                         out.data(), bs);
            }
        }
        const size_t at = static_cast<size_t>((n - chunk->first) * bs);
        out.assign(chunk->bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   chunk->bytes.begin() + static_cast<std::ptrdiff_t>(at + bs));
        return true;
    };
    report(kExtJournal);
    journal_ = ExtJournal::read(readJournalBlock, blocks, sb.blockSize);
    if (!journal_)
        return;

    // The block bitmaps of the groups looked at, read once each.
    std::unordered_map<uint64_t, std::vector<uint8_t>> bitmaps;
    auto blockFree = [&](uint64_t block) {
        if (block < sb.firstDataBlock || block >= sb.blocksCount || sb.blocksPerGroup == 0)
            return false;
        const uint64_t group = (block - sb.firstDataBlock) / sb.blocksPerGroup;
        if (group >= groups_.size())
            return false;
        auto it = bitmaps.find(group);
        if (it == bitmaps.end()) {
            std::vector<uint8_t> bitmap(sb.blockSize);
            const uint64_t at = groups_[group].blockBitmap;
            if (at == 0 || at >= sb.blocksCount ||
                !volume_.readExact(base_ + at * sb.blockSize, bitmap.data(), bitmap.size()))
                bitmap.clear();
            it = bitmaps.emplace(group, std::move(bitmap)).first;
        }
        const uint64_t bit = (block - sb.firstDataBlock) % sb.blocksPerGroup;
        return !it->second.empty() && bit / 8 < it->second.size() &&
               ((it->second[bit / 8] >> (bit % 8)) & 1) == 0;
    };

    // Blocks looked up in the bitmaps in all: copies of crafted inodes could each map the
    // whole volume. Past the budget a block counts as taken, and the file as overwritten.
    uint64_t bitmapBudget = 4 * sb.blocksCount + (uint64_t{1} << 20);
    std::vector<uint8_t> copy;
    for (InodeRecord& r : records) {
        if (stopping())
            return;
        const bool deleted = r.dtime != 0 || r.links == 0;
        if (!deleted || r.mapsData || (r.mode & kExtTypeMask) != kExtTypeRegular ||
            r.inode < kExtFirstUserInode)
            continue;
        const uint64_t group = (r.inode - 1) / sb.inodesPerGroup;
        const uint64_t index = (r.inode - 1) % sb.inodesPerGroup;
        if (group >= groups_.size())
            continue;
        const uint64_t tableBlock = groups_[group].inodeTable + index * sb.inodeSize / sb.blockSize;
        const size_t offset = static_cast<size_t>(index * sb.inodeSize % sb.blockSize);
        for (const JournalCopy& c : journal_->copiesOf(tableBlock)) {
            if (!journal_->readCopy(c, copy) || copy.size() < offset + sb.inodeSize)
                continue;
            const std::span<const uint8_t> bytes(copy.data() + offset, sb.inodeSize);
            const ExtInode n = decodeExtInode(bytes);
            // The file as it was before the deletion: in use, with its size and its map.
            if (n.type() != kExtTypeRegular || n.dtime != 0 || n.links == 0 || n.size == 0)
                continue;
            if (!extInodeMapsData(n) || (n.flags & kExtInlineDataFlag))
                continue;
            std::vector<ExtRun> mapped;
            JournalBlocks<VolumeBlocks> source(VolumeBlocks(volume_, base_, sb.blockSize),
                                               *journal_, c.sequence, sb.blockSize);
            ExtInode sized = n;
            sized.size = extFileSize(n, sb);
            if (!mapInode(sized, mapped, &source) || mapped.empty())
                continue;
            bool free = true;
            for (const ExtRun& run : mapped) {
                if (run.unwritten || run.lost)
                    continue;
                for (uint64_t b = run.physical; b < run.physical + run.count && free; ++b) {
                    free = bitmapBudget > 0 && blockFree(b);
                    if (bitmapBudget > 0)
                        --bitmapBudget;
                }
                if (!free)
                    break;
            }
            r.size = sized.size;
            r.times.accessed = n.accessed;
            r.times.modified = n.modified;
            r.times.created = n.created ? n.created : n.changed;
            if (free) {
                r.mapsData = true;
                recovered_[r.inode] = {std::vector<uint8_t>(bytes.begin(), bytes.end()),
                                       c.sequence};
            } else {
                overwritten_.insert(r.inode);
            }
            break;
        }
    }
}

void ext2Class::keepRecoveredExtents() {
    if (recovered_.empty())
        return;
    for (EntryId id = 0; id < entries_.size(); ++id) {
        if (!isValid(id) || entries_.at(id).isFolder() ||
            !recovered_.contains(static_cast<uint32_t>(entries_.at(id).locator)))
            continue;
        FileExtents file(entries_.at(id).size);
        if (describeFile(id, file))
            entries_.keepExtents(id, file);
        else
            entries_.at(id).flags |= kEntryInvalid;  // the live inode is not this file
    }
    recovered_.clear();
}

std::unique_ptr<ExtBlockSource> ext2Class::journalSource(uint32_t inode, uint32_t sequence) {
    if (!journal_ || !recovered_.contains(inode))
        return nullptr;
    return std::make_unique<JournalBlocks<VolumeBlocks>>(
        VolumeBlocks(volume_, base_, sb_->blockSize), *journal_, sequence, sb_->blockSize);
}

bool ext2Class::inodeForSave(uint32_t inode, std::vector<uint8_t>& bytes,
                             uint32_t& journalSequence) {
    auto it = recovered_.find(inode);
    if (it == recovered_.end())
        return readInode(inode, bytes);
    bytes = it->second.bytes;
    journalSequence = it->second.sequence;
    return true;
}

}  // namespace lazarine
