// The folder tree of the NTFS parser: parent references turned into the entry tree's
// parents, ORPHAN_ENTRY, and Deep mode's grouping of records found without an MFT.

#include <utility>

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

// Deep mode: the parent references name MFT records the scan did not count, so they are
// not used. ORPHAN_ENTRY lists the directories newest first; each holds the files found
// after it and before the next directory, newest first; files found before the first
// directory follow the directories. The first root found is not listed. Ids are given in
// reverse order of discovery, so that the tree's ascending order is newest first.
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
    // Parents in discovery numbering first.
    EntryId current = orphanIndex_;
    uint64_t directories = 0;
    for (EntryId id = 0; id < n; ++id) {
        Entry& e = entries_.at(id);
        setNameFlags(e);
        if (id == root) {
            e.parent = kNoParent;
        } else if (e.isFolder() && directories <= kDeepDirectoryLimit) {
            ++directories;  // the first directory, then up to the limit more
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
