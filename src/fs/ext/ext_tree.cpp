// Names and the tree: live directory entries and the names removals left in their slack,
// folders no live directory reaches, names from the journal, then one entry per named
// inode, filed under its directory.

#include "fs/ext/ext.h"

#include <algorithm>
#include <new>

#include "core/bytes.h"
#include "core/cluster_set.h"
#include "core/display_format.h"

namespace lazarine {

namespace {

constexpr uint64_t kMaxDirectoryBlocks = uint64_t{1} << 22;  // per directory (16 GiB at 4 KiB)

inline void prefetch(const void* at) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(at);
#else
    (void)at;
#endif
}

}  // namespace

void ext2Class::readDirectories(const std::vector<InodeRecord>& records,
                                const std::vector<uint32_t>& directories,
                                std::deque<NameRecord>& names) {
    const ExtSuperblock& sb = *sb_;
    const uint64_t n = records.empty() ? 0 : sb.inodesCount;
    if (reporter_)
        reporter_->setProgressRange(0, static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX)));
    StatusThrottle throttle;
    std::vector<uint8_t> raw;
    std::vector<ExtRun> runs;
    std::vector<uint8_t> data;
    std::vector<ByteRange> lost;
    // Every directory block is read once, whichever folders claim it: on a damaged volume
    // many folders may map the same blocks, which would multiply the reads.
    ClusterSet blocksRead(sb.blocksCount);
    const uint64_t chunkBlocks = std::max<uint64_t>(kReadChunk / sb.blockSize, 1);
    for (uint32_t dir : directories) {
        if (stopping())
            return;
        if (throttle.due()) {
            const uint64_t a = uint64_t{(dir - 1) / sb.inodesPerGroup} * sb.inodesPerGroup;
            report(kExtFolderInode, a + 1, n);
            if (reporter_)
                reporter_->setProgressPosition(static_cast<uint32_t>(a + 1));
        }
        if (!readInode(dir, raw))
            continue;
        ExtInode inode = decodeExtInode(raw);
        if (inode.type() != kExtTypeDirectory)
            continue;
        auto addNames = [&](std::span<const uint8_t> block, bool slack) {
            forEachExtDirName(
                block, sb.hasFileType(), slack, sb.inodesCount, [&](ExtDirName&& found) {
                    if (names.size() >= kMaxNames)
                        return;
                    names.push_back(
                        {found.inode, dir, std::move(found.name), found.fileType, found.fromSlack});
                });
        };
        if (inode.flags & kExtInlineDataFlag) {
            // Entries in the block area behind the parent's number, then in the
            // `system.data` attribute: each part is a chain of its own.
            addNames(std::span<const uint8_t>(inode.block).subspan(kExtInlineParentBytes), true);
            addNames(extInlineDataValue(raw), true);
            continue;
        }
        inode.size = std::min<uint64_t>(inode.size, kMaxDirectoryBlocks * sb.blockSize);
        mapInode(inode, runs);
        const bool indexed = (inode.flags & kExtIndexFlag) != 0;
        for (const ExtRun& run : runs) {
            if (run.unwritten || run.lost)
                continue;
            for (uint64_t done = 0; done < run.count;) {
                if (!blocksRead.insert(run.physical + done)) {
                    ++done;
                    continue;
                }
                // A stretch of blocks not read before, one read at most kReadChunk long.
                uint64_t count = 1;
                while (done + count < run.count && count < chunkBlocks &&
                       blocksRead.insert(run.physical + done + count))
                    ++count;
                data.resize(count * sb.blockSize);
                const uint64_t at = base_ + (run.physical + done) * sb.blockSize;
                // A block with an unreadable sector is left out; the others are read.
                lost.clear();
                volume_.readAround(at, data.data(), data.size(), &lost);
                for (uint64_t b = 0; b < count; ++b) {
                    if (!lost.empty() && overlapsAny(lost, at + b * sb.blockSize, sb.blockSize))
                        continue;
                    std::span<const uint8_t> block =
                        std::span<const uint8_t>(data).subspan(b * sb.blockSize, sb.blockSize);
                    // The root block of a hashed directory and its index blocks (an entry
                    // with neither inode nor name spanning the block) keep hash tables, not
                    // names, behind their entries.
                    const ExtDirEntry first = readExtDirEntry(block, 0, sb.hasFileType());
                    const bool indexBlock = first.inode == 0 && first.nameLen == 0;
                    const bool rootBlock = indexed && run.logical + done + b == 0;
                    const bool slack = !indexBlock && !rootBlock;
                    addNames(block, slack);
                }
                done += count;
            }
        }
    }
    readLostFolders(names, blocksRead);
    report(kExtFolderInodesDone, n, n);
    if (reporter_)
        reporter_->setProgressPosition(static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX)));
}

void ext2Class::readLostFolders(std::deque<NameRecord>& names, ClusterSet& blocksRead) {
    if (unreadableInodes_.empty())
        return;
    const ExtSuperblock& sb = *sb_;
    std::vector<uint32_t> lost;
    for (const NameRecord& r : names) {
        const bool folder = r.fileType == 2 || !sb.hasFileType();
        if (folder && !r.fromSlack &&
            std::binary_search(unreadableInodes_.begin(), unreadableInodes_.end(), r.inode)) {
            lost.push_back(r.inode);
        }
    }
    std::sort(lost.begin(), lost.end());
    lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
    if (lost.empty())
        return;

    // The allocator keeps a folder's blocks in its inode's flex group (its own group
    // without flex_bg): only those groups are searched.
    const uint64_t flex = uint64_t{1} << sb.logGroupsPerFlex;
    std::vector<bool> searched(groups_.size());
    for (uint32_t inode : lost) {
        const uint64_t first = (inode - 1) / sb.inodesPerGroup / flex * flex;
        for (uint64_t g = first; g < first + flex && g < searched.size(); ++g)
            searched[g] = true;
    }
    // The lost folder a block without "." belongs to: the one whose inode is nearest the
    // inodes the block names, as children's inodes follow their folder's.
    auto nearestLost = [&](std::span<const uint8_t> block) {
        uint32_t child = 0;
        forEachExtDirName(block, sb.hasFileType(), false, sb.inodesCount, [&](ExtDirName&& found) {
            if (child == 0)
                child = found.inode;
        });
        auto it = std::lower_bound(lost.begin(), lost.end(), child);
        if (it == lost.end())
            return lost.back();
        if (it == lost.begin())
            return *it;
        return child - *(it - 1) <= *it - child ? *(it - 1) : *it;
    };

    report(kExtLostFolders);
    std::vector<uint8_t> bitmap(sb.blockSize);
    std::vector<uint8_t> data;
    std::vector<ByteRange> lostBytes;
    const uint64_t chunkBlocks = std::max<uint64_t>(kReadChunk / sb.blockSize, 1);
    for (uint64_t g = 0; g < searched.size(); ++g) {
        if (!searched[g])
            continue;
        const ExtGroupDescriptor& d = groups_[g];
        if (d.flags & kExtGroupBlockUninit)
            continue;  // no block of it was ever used
        const uint64_t start = uint64_t{sb.firstDataBlock} + g * sb.blocksPerGroup;
        if (start >= sb.blocksCount)
            break;
        const uint64_t end = std::min<uint64_t>(start + sb.blocksPerGroup, sb.blocksCount);
        // Without a readable bitmap every block of the group is examined.
        bool haveBitmap = d.blockBitmap != 0 && d.blockBitmap < sb.blocksCount &&
                          volume_.readAround(base_ + d.blockBitmap * sb.blockSize, bitmap.data(),
                                             bitmap.size()) == 0;
        auto used = [&](uint64_t block) {
            const uint64_t bit = block - start;
            return !haveBitmap || (bitmap[bit / 8] >> (bit % 8) & 1) != 0;
        };
        for (uint64_t at = start; at < end; at += chunkBlocks) {
            if (stopping())
                return;
            const uint64_t count = std::min(chunkBlocks, end - at);
            bool wanted = false;
            for (uint64_t b = at; b < at + count && !wanted; ++b)
                wanted = used(b) && !blocksRead.contains(b);
            if (!wanted)
                continue;
            data.resize(count * sb.blockSize);
            lostBytes.clear();
            const uint64_t offset = base_ + at * sb.blockSize;
            volume_.readAround(offset, data.data(), data.size(), &lostBytes);
            for (uint64_t b = 0; b < count; ++b) {
                if (!used(at + b) || blocksRead.contains(at + b))
                    continue;
                if (!lostBytes.empty() &&
                    overlapsAny(lostBytes, offset + b * sb.blockSize, sb.blockSize))
                    continue;
                std::span<const uint8_t> block =
                    std::span<const uint8_t>(data).subspan(b * sb.blockSize, sb.blockSize);
                std::optional<uint32_t> owner =
                    extFolderBlockOwner(block, sb.hasFileType(), sb.inodesCount);
                if (!owner)
                    continue;
                // A first block whose "." names a folder that was read is a stale copy; one
                // naming an unreadable inode is that folder's, named or not (a lost
                // folder inside a lost folder).
                if (*owner != 0 && !std::binary_search(unreadableInodes_.begin(),
                                                       unreadableInodes_.end(), *owner)) {
                    continue;
                }
                const uint32_t folder = *owner != 0 ? *owner : nearestLost(block);
                // A hashed folder's first block keeps its hash table behind "..", not names.
                const bool hashRoot =
                    *owner != 0 && le16(block.data() + 16) == sb.blockSize - 12 && block[0x1D] == 8;
                blocksRead.insert(at + b);
                forEachExtDirName(block, sb.hasFileType(), !hashRoot, sb.inodesCount,
                                  [&](ExtDirName&& found) {
                                      if (names.size() >= kMaxNames)
                                          return;
                                      names.push_back({found.inode, folder, std::move(found.name),
                                                       found.fileType, found.fromSlack});
                                  });
            }
        }
    }
}

namespace {

uint16_t typeFromDirEntry(uint8_t fileType) {
    switch (fileType) {
        case 1:
            return kExtTypeRegular;
        case 2:
            return kExtTypeDirectory;
        case 7:
            return kExtTypeSymlink;
        default:
            return 0;
    }
}

}  // namespace

void ext2Class::namesFromJournal(const std::vector<InodeRecord>& records,
                                 std::deque<NameRecord>& names) {
    const ExtSuperblock& sb = *sb_;
    // Deleted inodes no name reaches: files recovered from the journal, and folders.
    std::unordered_set<uint32_t> named;
    for (const NameRecord& n : names)
        named.insert(n.inode);
    std::unordered_set<uint32_t> wanted;
    for (const InodeRecord& r : records) {
        const bool deleted = r.dtime != 0 || r.links == 0;
        const uint16_t type = static_cast<uint16_t>(r.mode & kExtTypeMask);
        if (!deleted || named.contains(r.inode))
            continue;
        if (type == kExtTypeDirectory || (type == kExtTypeRegular && r.mapsData))
            wanted.insert(r.inode);
    }
    if (wanted.empty())
        return;
    report(kExtJournalNames);
    // A folder block names its owner in its "." entry: only first blocks are attributed.
    std::unordered_set<uint32_t> found;
    std::vector<uint8_t> copy;
    journal_->forEachCopy([&](uint64_t, const JournalCopy& c) {
        if (stopping() || names.size() >= kMaxNames || !journal_->readCopy(c, copy))
            return;
        const std::span<const uint8_t> block(copy);
        std::optional<uint32_t> owner =
            extFolderBlockOwner(block, sb.hasFileType(), sb.inodesCount);
        if (!owner || *owner == 0)
            return;
        forEachExtDirName(block, sb.hasFileType(), true, sb.inodesCount, [&](ExtDirName&& n) {
            if (!wanted.contains(n.inode) || found.contains(n.inode) || names.size() >= kMaxNames)
                return;
            found.insert(n.inode);
            names.push_back({n.inode, *owner, std::move(n.name), n.fileType, true});
        });
    });
}

void ext2Class::addNamelessInodes(const std::vector<InodeRecord>& records,
                                  const std::vector<const NameRecord*>& chosen) {
    // Deleted files whose data the inode still maps but that no name (live or in a
    // folder's slack) reaches any more: listed as #INODE in a folder of their own. Both
    // lists ascend by inode. A folder without a name is not listed: what it held has
    // names that lead nowhere.
    size_t next = 0;
    std::optional<EntryId> orphans;
    for (const InodeRecord& r : records) {
        while (next < chosen.size() && chosen[next]->inode < r.inode)
            ++next;
        if (next < chosen.size() && chosen[next]->inode == r.inode)
            continue;
        const uint16_t type = static_cast<uint16_t>(r.mode & kExtTypeMask);
        const bool deleted = r.dtime != 0 || r.links == 0;
        if (!deleted || !r.mapsData || r.inode < kExtFirstUserInode || type != kExtTypeRegular)
            continue;
        if (!orphans) {
            Entry folder;
            folder.name = kExtOrphanEntryName;
            folder.flags = kEntryFolder;
            folder.parent = kRootEntry;
            orphans = entries_.add(std::move(folder));
        }
        Entry e;
        e.name = "#" + std::to_string(r.inode);
        e.locator = r.inode;
        e.parent = *orphans;
        e.times = r.times;
        e.attributes = extPermissionText(r.mode);
        e.flags = kEntryDeleted;
        e.size = r.size;
        entries_.add(std::move(e));
    }
}

void ext2Class::buildEntries(const std::vector<InodeRecord>& records,
                             std::deque<NameRecord>& names) {
    report(kExtClearing);
    // The names of each inode: every live entry (a file with hard links has one in each of
    // its folders), else the first name found in slack.
    // The names are ordered through 64-bit keys (inode, from slack, position found), which
    // sorts as a stable sort of the records would without moving their names.
    std::vector<uint64_t> order(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        order[i] = (uint64_t{names[i].inode} << 33) | (uint64_t{names[i].fromSlack} << 32) | i;
    }
    std::sort(order.begin(), order.end());
    std::vector<const NameRecord*> chosen;  // inode-0 names first, then one per inode
    chosen.reserve(names.size() + 1);
    // The names lie in the order their folders hold them, which hashed folders scatter:
    // fetching a little ahead hides most of the wait for memory.
    constexpr size_t kAhead = 16;
    for (size_t k = 0; k < order.size(); ++k) {
        if (k + kAhead < order.size())
            prefetch(&names[static_cast<size_t>(order[k + kAhead] & 0xFFFFFFFFu)]);
        const NameRecord& r = names[static_cast<size_t>(order[k] & 0xFFFFFFFFu)];
        if (r.inode == kExtRootInode)
            continue;  // the root is only ever "."
        if (r.inode != 0 && !chosen.empty() && chosen.back()->inode == r.inode &&
            (r.fromSlack || chosen.back()->fromSlack || r.fileType == 2))
            continue;
        chosen.push_back(&r);
    }
    order = {};
    // The root directory lists itself under ROOT as ".".
    NameRecord rootDot{kExtRootInode, kExtRootInode, ".", 2, false};
    {
        auto at =
            std::lower_bound(chosen.begin(), chosen.end(), kExtRootInode,
                             [](const NameRecord* r, uint32_t inode) { return r->inode < inode; });
        chosen.insert(at, &rootDot);
    }
    const size_t count = chosen.size();
    // `chosen` and `records` both ascend by inode: one cursor walks the records along.
    size_t cursor = 0;
    auto recordOf = [&](uint32_t inode) -> const InodeRecord* {
        while (cursor < records.size() && records[cursor].inode < inode)
            ++cursor;
        return cursor < records.size() && records[cursor].inode == inode ? &records[cursor]
                                                                         : nullptr;
    };
    // The entry id of the entry naming `inode` (ids follow `chosen`; inode-0 names never
    // parent anything).
    const auto namedBegin = std::find_if(chosen.begin(), chosen.end(),
                                         [](const NameRecord* r) { return r->inode != 0; });
    // Siblings follow one another in their folder's blocks: the last answer is kept.
    uint32_t lastParent = 0;
    std::optional<EntryId> lastId;
    auto idOf = [&](uint32_t inode) -> std::optional<EntryId> {
        if (inode == lastParent && inode != 0)
            return lastId;
        auto it = std::lower_bound(namedBegin, chosen.end(), inode,
                                   [](const NameRecord* r, uint32_t i) { return r->inode < i; });
        lastParent = inode;
        lastId = it == chosen.end() || (*it)->inode != inode
                     ? std::nullopt
                     : std::optional<EntryId>(static_cast<EntryId>(it - chosen.begin()));
        return lastId;
    };

    report(kExtLinking);
    if (reporter_)
        reporter_->setProgressRange(0, static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX)));
    entries_.reserve(count);
    StatusThrottle throttle;
    for (size_t k = 0; k < count; ++k) {
        if (throttle.due()) {
            report(kExtLinkingRecord, k, count);
            if (reporter_)
                reporter_->setProgressPosition(static_cast<uint32_t>(k + 1));
        }
        if (k + kAhead < count)
            prefetch(chosen[k + kAhead]);
        const NameRecord& r = *chosen[k];
        const InodeRecord* inode = r.inode != 0 ? recordOf(r.inode) : nullptr;
        Entry e;
        e.name = extDisplayName(r.name);
        e.locator = r.inode;
        uint16_t type = inode != nullptr ? static_cast<uint16_t>(inode->mode & kExtTypeMask) : 0;
        if (type == 0)
            type = typeFromDirEntry(r.fileType);
        if (inode != nullptr) {
            e.size = inode->size;  // already bounded by what the inode's map can hold
            e.times = inode->times;
            e.attributes = extPermissionText(inode->mode);
            if (inode->dtime != 0 || inode->links == 0)
                e.flags |= kEntryDeleted;
            if (overwritten_.contains(r.inode)) {
                // The journal kept its map, but other files hold those blocks now.
                e.attributes = kExtOverwrittenText;
                e.flags |= kEntryInvalid | kEntryDamaged;
                e.unreadableBytes = e.size;
            }
        } else {
            e.flags |= kEntryInvalid;  // no inode behind the name: nothing to read
            // Its inode lies in a sector that could not be read: what it held is unknown.
            if (std::binary_search(unreadableInodes_.begin(), unreadableInodes_.end(), r.inode))
                e.flags |= kEntryDamaged;
        }
        if (r.fromSlack)
            e.flags |= kEntryDeleted;
        if (type == kExtTypeDirectory)
            e.flags |= kEntryFolder;
        // Devices, pipes and sockets hold no data to recover and are not listed.
        const bool shown =
            type == kExtTypeDirectory || type == kExtTypeRegular || type == kExtTypeSymlink;
        if (!shown) {
            e.parent = kNoParent;
        } else if (r.inode == kExtRootInode) {
            e.parent = kRootEntry;
            e.flags |= kEntryNoDescend;
            e.flags &= static_cast<uint16_t>(~kEntryDeleted);
        } else if (r.parent == kExtRootInode) {
            e.parent = kRootEntry;
        } else {
            std::optional<EntryId> parent = idOf(r.parent);
            e.parent = parent ? *parent : kNoParent;
        }
        if (!(e.flags & kEntryFolder)) {
            if (type == kExtTypeDirectory || !shown)
                e.size = 0;
        } else {
            e.size = 0;  // a folder's own blocks are not saved as data
        }
        entries_.add(std::move(e));
    }

    addNamelessInodes(records, chosen);

    // Only entries whose chain of parents reaches the root are shown.
    entries_.hideUnreachable();
    report(kExtFillingRoot);
    entries_.link(ChildOrder::Reverse);
}

}  // namespace lazarine
