// What folders' indexes still say. A folder's $I30 index keeps a copy of each child's
// $FILE_NAME: its name, parent, size and times. When a child's own record cannot be read,
// that copy still says what the file was, though not where its data lies. And behind the
// last live entry of an index node, in the space the node has allocated, lie the entries
// of children deleted from it: when their records were reused since, these copies are all
// that is left of them.
//
// $INDEX_ROOT (0x90, resident) content:
//   0x00  u32  indexed attribute type (0x30 for $I30)      0x08  u32  index block size
//   0x10  index header: u32 entries offset (from 0x10), u32 entries end, u32 allocated,
//         u8 flags
// $INDEX_ALLOCATION (0xA0, non-resident): index blocks signed "INDX", fixed up like
// records, with their index header at 0x18. $BITMAP (0xB0, also named $I30): bit n set
// while index block n is part of the index.
// Index entry: u64 file reference, u16 entry length, u16 key length, u32 flags (0x02: the
// last entry, which holds no key), then the key: the child's $FILE_NAME content, whose
// times are at 0x08 (created), 0x10 (modified) and 0x20 (accessed).

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "fs/ntfs/file_name_attribute.h"
#include "fs/ntfs/index_entries.h"
#include "fs/ntfs/ntfs.h"
#include "fs/ntfs/ntfs_internal.h"

namespace lazarine {

namespace {

constexpr uint32_t kAttrIndexRoot = 0x90;
constexpr uint32_t kAttrIndexAllocation = 0xA0;
constexpr uint32_t kAttrBitmap = 0xB0;
// The index blocks read per folder: far beyond any real folder's, so that a damaged run
// list cannot make the search read the whole volume for each folder.
constexpr uint64_t kMaxIndexBytes = 64ull << 20;
// Names taken from slack in one scan, at most.
constexpr size_t kMaxSlackEntries = 1u << 20;

bool isI30(const AttributeHeader& a, std::span<const uint8_t> record) {
    // The name lies at `nameOffset` from the attribute's start.
    const size_t at = size_t{a.offset} + a.nameOffset;
    if (a.nameLength != 4 || at > record.size() || record.size() - at < 8)
        return false;
    static const uint8_t kName[8] = {'$', 0, 'I', 0, '3', 0, '0', 0};
    return std::memcmp(record.data() + at, kName, 8) == 0;
}

// A set of 64-bit keys, open addressing with linear probing: the slack walk meets every
// key many times over, and a node-based set costs an allocation per key.
class KeySet {
public:
    // True when `key` was not in the set yet.
    bool insert(uint64_t key) {
        if (key == kEmpty)
            key = 1;  // 0 marks a free slot
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        for (size_t i = key & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == key)
                return false;
            if (slots_[i] == kEmpty) {
                slots_[i] = key;
                ++count_;
                return true;
            }
        }
    }

private:
    static constexpr uint64_t kEmpty = 0;
    void grow() {
        std::vector<uint64_t> old = std::move(slots_);
        slots_.assign(std::max<size_t>(1024, old.size() * 2), kEmpty);
        count_ = 0;
        for (uint64_t key : old)
            if (key != kEmpty)
                insert(key);
    }
    std::vector<uint64_t> slots_;
    size_t count_ = 0;
};

// An entry made from an index entry's key alone: the name, folder, size and times it
// copies, and no data (where the data lay was in the record).
void fromIndexKey(Entry& e, FileNameAttribute&& fn, EntryId folder, std::span<const uint8_t> key,
                  const char* attributes) {
    e.name = std::move(fn.name);
    e.parent = folder;
    e.size = fn.isDirectory() ? 0 : fn.realSize;
    e.times.created = filetimeTimestamp(le64(key.data() + 0x08));
    e.times.modified = filetimeTimestamp(le64(key.data() + 0x10));
    e.times.accessed = filetimeTimestamp(le64(key.data() + 0x20));
    e.attributes = attributes;
    e.flags = kEntryInvalid | kEntryDamaged | (fn.isDirectory() ? kEntryFolder : 0);
    e.unreadableBytes = e.size;
}

}  // namespace

void ntfs::listLostFromIndexes() {
    // The status line keeps the scan's own texts unless records were lost.
    if (!lostRecords_.empty())
        report(kNtfsLostIndexes);
    const EntryId slots = entries_.size();
    mftSlots_ = slots;
    // Names from slack, one per name and folder. A name that a record (or a hard link)
    // gives in that folder is left out: the copy is stale, or the file was deleted and its
    // record lists it already. Slack holds many shifted copies of the same keys, so a copy
    // is matched by its raw name before it is decoded. Names are matched by a 64-bit hash
    // of folder and name: among the names of one volume a collision, which would leave
    // one slack name out, is far less likely than a bad sector.
    auto keyOf = [](EntryId folder, std::string_view name) -> uint64_t {
        return std::hash<std::string_view>{}(name) ^ (folder * 0x9E3779B97F4A7C15ull);
    };
    std::vector<uint64_t> given;  // sorted
    given.reserve(slots + pendingLinks_.size());
    for (EntryId id = 0; id < slots; ++id)
        if (entries_.at(id).parent != kNoParent)
            given.push_back(keyOf(entries_.at(id).parent, entries_.at(id).name));
    for (const PendingLink& link : pendingLinks_)
        given.push_back(keyOf(link.parent, link.name));
    std::sort(given.begin(), given.end());
    std::vector<Entry> fromSlack;
    // Per slack name: the deleted record that is still the file it names (its header's
    // reference, sequence number included, matches), whose data a save reads; else
    // kNoParent.
    std::vector<EntryId> slackRecords;
    KeySet seen;
    auto sameDeletedFile = [&](uint64_t reference) -> EntryId {
        const uint64_t record = reference & kRecordNumberMask;
        if (reference == kUnknownReference || record >= slots || record >= sequences_.size())
            return kNoParent;
        const Entry& r = entries_.at(record);
        if (!r.isDeleted() || r.isFolder() || (r.flags & (kEntryInvalid | kEntryDamaged)) ||
            sequences_[record] == 0 ||
            !sequenceMatches(static_cast<uint16_t>(reference >> 48), sequences_[record], false,
                             false))
            return kNoParent;
        return record;
    };
    auto onSlack = [&](EntryId folder, uint64_t reference, std::span<const uint8_t> key) {
        if (fromSlack.size() >= kMaxSlackEntries || key.size() < kFileNameHeaderSize)
            return;
        const std::string_view rawName(
            reinterpret_cast<const char*>(key.data()) + kFileNameHeaderSize,
            key.size() - kFileNameHeaderSize);
        if (!seen.insert(keyOf(folder, rawName)))
            return;
        std::optional<FileNameAttribute> fn = decodeFileName(key);
        if (!fn || fn->isDosOnly() ||
            std::binary_search(given.begin(), given.end(), keyOf(folder, fn->name)))
            return;
        // A name its record no longer gives: the record holds another file now, or the
        // same file under another name (renamed or moved before it was deleted).
        Entry e;
        fromIndexKey(e, std::move(*fn), folder, key, kIndexEntryOnlyText);
        e.flags |= kEntryDeleted;
        const EntryId record = e.isFolder() ? kNoParent : sameDeletedFile(reference);
        if (record != kNoParent) {
            // Still that file's record: its data is saved from there, at the record's size.
            e.flags = kEntryDeleted;
            e.size = entries_.at(record).size;
            e.unreadableBytes = 0;
        }
        fromSlack.push_back(std::move(e));
        slackRecords.push_back(record);
    };

    std::vector<uint8_t> named(slots);  // 1: named by an index; 2: by a long name
    auto onEntry = [&](EntryId folder, uint64_t reference, std::span<const uint8_t> key) {
        const uint64_t child = reference & kRecordNumberMask;
        if (lostRecords_.empty() || child >= slots ||
            !std::binary_search(lostRecords_.begin(), lostRecords_.end(), child))
            return;
        std::optional<FileNameAttribute> fn = decodeFileName(key);
        if (!fn || fn->parentRecord() != folder)
            return;
        // A long name is kept over the DOS 8.3 one the folder also indexes.
        const uint8_t rank = fn->isDosOnly() ? 1 : 2;
        if (named[child] >= rank)
            return;
        named[child] = rank;
        // Where its data lies was in the record: nothing of it can be saved.
        fromIndexKey(entries_.at(child), std::move(*fn), folder, key, kRecordUnreadableText);
    };

    std::vector<uint8_t> block;
    for (EntryId folder = 0; folder < slots; ++folder) {
        const Entry& f = entries_.at(folder);
        if (!f.isFolder() || f.parent == kNoParent || (f.flags & kEntryInvalid))
            continue;
        if (stopping())
            return;
        LoadedRecord record = LoadRecord(folder);
        if (!record.valid)
            continue;
        // Everything a deleted folder's index holds is stale, so all of each node is
        // searched as slack; in a live folder, so is a block that its $BITMAP frees (the
        // last entry removed from a leaf leaves the block as it was).
        const bool deletedFolder = f.isDeleted();
        const std::span<const uint8_t> bytes = record.span();
        std::span<const uint8_t> inUse;  // $BITMAP: bit n for index block n; empty: all
        for (const AttributeHeader& a : record.attributes)
            if (a.type == kAttrBitmap && !a.nonResident && isI30(a, bytes))
                inUse = a.content(bytes);
        auto walkNode = [&](std::span<const uint8_t> node, size_t first, size_t end,
                            size_t allocated, bool stale) {
            forEachIndexEntry(node, first, end, [&](uint64_t ref, std::span<const uint8_t> key) {
                onEntry(folder, ref, key);
            });
            forEachSlackEntry(
                node, stale ? first : end, allocated, folder,
                [&](uint64_t ref, std::span<const uint8_t> key) { onSlack(folder, ref, key); });
        };
        uint32_t blockSize = 0;
        for (const AttributeHeader& a : record.attributes) {
            if (a.type != kAttrIndexRoot || a.nonResident || !isI30(a, bytes))
                continue;
            const std::span<const uint8_t> root = a.content(bytes);
            if (root.size() < 0x20)
                continue;
            blockSize = le32(root.data() + 0x08);
            walkNode(root, 0x10 + size_t{le32(root.data() + 0x10)},
                     0x10 + size_t{le32(root.data() + 0x14)},
                     0x10 + size_t{le32(root.data() + 0x18)}, deletedFolder);
        }
        if (blockSize < 512 || blockSize > 65536 || (blockSize & (blockSize - 1)) != 0)
            continue;
        for (const AttributeHeader& a : record.attributes) {
            if (a.type != kAttrIndexAllocation || !a.nonResident || !isI30(a, bytes))
                continue;
            std::vector<ClusterRun> runs =
                decodeRunList(a.runList(bytes), {a.vcnCount(), volumeClusters()});
            uint64_t budget = kMaxIndexBytes;
            uint64_t offset = 0;  // of the run within the index, in bytes
            std::vector<uint8_t> run;
            for (const ClusterRun& r : runs) {
                const uint64_t runBytes = saturatingMul(r.clusterCount, clusterSize_);
                const uint64_t runOffset = offset;
                offset = runBytes > UINT64_MAX - offset ? UINT64_MAX : offset + runBytes;
                if (r.sparse || r.clusterCount == 0 || stopping())
                    continue;
                const uint64_t bytesInRun = std::min(runBytes, budget);
                budget -= bytesInRun;
                run.assign(static_cast<size_t>(bytesInRun), 0);
                std::vector<ByteRange> lost;
                const uint64_t at =
                    saturatingMul(static_cast<uint64_t>(r.startCluster), clusterSize_);
                volume_.readAround(at, run.data(), run.size(), &lost);
                for (size_t b = 0; b + blockSize <= run.size(); b += blockSize) {
                    if (overlapsAny(lost, at + b, blockSize))
                        continue;
                    std::span<uint8_t> node(run.data() + b, blockSize);
                    if (std::memcmp(node.data(), "INDX", 4) != 0)
                        continue;
                    ApplyFixups(node);
                    const uint64_t index = (runOffset + b) / blockSize;
                    const bool freed =
                        !inUse.empty() &&
                        (index / 8 >= inUse.size() ||
                         !(inUse[static_cast<size_t>(index / 8)] >> (index % 8) & 1));
                    walkNode(node, 0x18 + size_t{le32(node.data() + 0x18)},
                             0x18 + size_t{le32(node.data() + 0x1C)},
                             0x18 + size_t{le32(node.data() + 0x20)}, deletedFolder || freed);
                }
                if (budget == 0)
                    break;
            }
        }
    }
    if (fromSlack.empty())
        return;
    // The records that could not be read took their names from the index during the walk.
    given.clear();
    for (EntryId id : lostRecords_)
        if (id < slots && entries_.at(id).parent != kNoParent)
            given.push_back(keyOf(entries_.at(id).parent, entries_.at(id).name));
    std::sort(given.begin(), given.end());
    for (size_t i = 0; i < fromSlack.size(); ++i) {
        if (std::binary_search(given.begin(), given.end(),
                               keyOf(fromSlack[i].parent, fromSlack[i].name)))
            continue;
        const EntryId id = entries_.add(std::move(fromSlack[i]));
        if (slackRecords[i] != kNoParent)
            entries_.shareData(id, slackRecords[i]);
    }
}

}  // namespace lazarine
