// The folder tree of the NTFS parser: parent references turned into the entry tree's
// parents, ORPHAN_ENTRY, and Deep mode's grouping of records found without an MFT.

#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fs/ntfs/file_name_attribute.h"
#include "fs/ntfs/ntfs.h"
#include "fs/ntfs/ntfs_internal.h"

namespace lazarine {

namespace {

constexpr uint64_t kDeepDirectoryLimit = 100000;  // directories listed under ORPHAN_ENTRY

Entry orphanFolder() {
    Entry e;
    e.name = kOrphanEntryName;
    e.flags = kEntryFolder | kEntryInvalid;  // no record on disk behind it
    e.parent = kRootEntry;
    return e;
}

// The walkers' hooks, by name: "." lists the volume inside itself, "$BadClus" maps every
// cluster of the volume in a sparse stream.
void setNameFlags(Entry& e) {
    if (e.name == ".") e.flags |= kEntryNoDescend;
    if (e.name == "$BadClus") e.flags |= kEntrySkipSave;
}

}  // namespace

// Standard and Advanced modes: the root is the first record named "."; the entries whose
// parent it is form the top level, followed by ORPHAN_ENTRY. Without a root nothing is
// shown. Record 0 ($MFT) and the root itself are not listed.
void ntfs::buildTree() {
    const EntryId slots = entries_.size();
    EntryId root = kRootEntry;
    for (EntryId id = 0; id < slots; ++id) {
        const Entry& e = entries_.at(id);
        if (e.parent != kNoParent && e.name == ".") {
            root = id;
            break;
        }
    }
    orphanIndex_ = slots;
    if (root == kRootEntry) {
        for (EntryId id = 0; id < slots; ++id) entries_.at(id).parent = kNoParent;
        Entry orphan = orphanFolder();
        orphan.parent = kNoParent;
        entries_.add(std::move(orphan));
        entries_.link(ChildOrder::Discovery);
        return;
    }
    for (EntryId id = 0; id < slots; ++id) {
        Entry& e = entries_.at(id);
        if (e.parent == kNoParent) continue;  // not a record, or one without a name
        const uint64_t parent = e.parent;
        if (id == 0 || id == root || (parent == id && e.name == ".")) {
            // Record 0 is never listed; a record naming itself its parent is a root, and
            // only the first root is the top level.
            e.parent = kNoParent;
        } else if (parent == root) {
            e.parent = kRootEntry;
        } else if (parent >= slots) {
            e.parent = orphanIndex_;  // beyond the MFT: a truncated run list, or garbage
        }
        // Any other parent is checked by the entry tree: one that is no folder, the entry
        // itself or part of a cycle sends the entry to ORPHAN_ENTRY.
        setNameFlags(e);
    }
    entries_.add(orphanFolder());
    entries_.link(ChildOrder::Discovery, orphanIndex_);
}

// Deep mode. Records that state their own MFT number (NTFS 3.1 headers) are put back
// under the directory their $FILE_NAME's parent reference names, when a directory record
// stating that number (and sequence number) was found; those whose parent is the first root
// found form the top level. A later copy of a record listed already (the first records
// again, in the MFT mirror) is not listed twice. Every other record, and every record of
// older volumes, goes to ORPHAN_ENTRY: there the directories are listed newest first; each
// holds the files found after it and before the next such directory, newest first; files
// found before the first directory follow the directories. The first root found is not
// listed. Ids are given in reverse order of discovery, so that the tree's ascending order
// is newest first.
void ntfs::buildDeepTree() {
    const EntryId n = entries_.size();
    orphanIndex_ = n;
    EntryId root = kRootEntry;
    for (EntryId id = 0; id < n; ++id) {
        if (entries_.at(id).name == ".") {
            root = id;
            break;
        }
    }
    const bool linked = deepLinks_.size() == n;

    // The directories by the number they state, first found first; copies dropped.
    std::unordered_map<uint64_t, std::vector<EntryId>> directories;
    std::vector<uint8_t> hidden(n, 0);
    if (linked) {
        std::unordered_map<uint64_t, std::vector<EntryId>> byNumber;
        for (EntryId id = 0; id < n; ++id) {
            const DeepLink& link = deepLinks_[id];
            if (link.hidden) hidden[id] = 1;
            if (link.hidden || link.number == kUnknownRecord) continue;
            std::vector<EntryId>& same = byNumber[link.number];
            const Entry& e = entries_.at(id);
            bool copy = false;
            for (EntryId other : same) {
                const Entry& o = entries_.at(other);
                if (deepLinks_[other].sequence == link.sequence &&
                    deepLinks_[other].parentReference == link.parentReference && o.name == e.name &&
                    o.isFolder() == e.isFolder()) {
                    copy = true;
                    break;
                }
            }
            if (copy && id != root) {
                hidden[id] = 1;
                continue;
            }
            if (same.size() < 16) same.push_back(id);
            if (e.isFolder() && directories[link.number].size() < 16)
                directories[link.number].push_back(id);
        }
    }
    // The directory a record's parent reference names, or nothing.
    auto parentOf = [&](EntryId id) -> std::optional<EntryId> {
        if (!linked || deepLinks_[id].number == kUnknownRecord) return std::nullopt;
        const uint64_t reference = deepLinks_[id].parentReference;
        auto found = directories.find(reference & kRecordNumberMask);
        if (found == directories.end()) return std::nullopt;
        const auto wanted = static_cast<uint16_t>(reference >> 48);
        for (bool exact : {true, false})
            for (EntryId candidate : found->second)
                if (candidate != id &&
                    sequenceMatches(wanted, deepLinks_[candidate].sequence,
                                    deepLinks_[candidate].inUse, exact))
                    return candidate;
        return std::nullopt;
    };

    // Parents in discovery numbering first.
    EntryId current = orphanIndex_;
    uint64_t orphanDirectories = 0;
    for (EntryId id = 0; id < n; ++id) {
        Entry& e = entries_.at(id);
        setNameFlags(e);
        if (id == root || hidden[id]) {
            e.parent = kNoParent;
            continue;
        }
        if (std::optional<EntryId> parent = parentOf(id)) {
            e.parent = *parent == root ? kRootEntry : *parent;
        } else if (e.isFolder() && orphanDirectories <= kDeepDirectoryLimit) {
            ++orphanDirectories;  // the first directory, then up to the limit more
            e.parent = orphanIndex_;
            current = id;
        } else {
            e.parent = current;
        }
    }
    // Then reversed.
    auto reversed = [&](EntryId id) { return id < n ? n - 1 - id : id; };
    for (EntryId id = 0; id < n / 2; ++id) std::swap(entries_.at(id), entries_.at(n - 1 - id));
    for (EntryId id = 0; id < n; ++id) entries_.at(id).parent = reversed(entries_.at(id).parent);
    entries_.add(orphanFolder());
    entries_.link(ChildOrder::Discovery, orphanIndex_);
}

}  // namespace lazarine
