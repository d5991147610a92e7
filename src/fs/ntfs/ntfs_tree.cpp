// The folder tree of the NTFS parser: parent references turned into the entry tree's
// parents, ORPHAN_ENTRY, and Deep mode's grouping of records found without an MFT.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "fs/ntfs/file_name_attribute.h"
#include "fs/ntfs/ntfs.h"
#include "fs/ntfs/ntfs_internal.h"

namespace lazarine {

namespace {

constexpr uint64_t kDeepDirectoryLimit = 100000;  // directories listed under ORPHAN_ENTRY
constexpr size_t kNumberCopiesCompared = 16;      // Deep mode: records of one number compared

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
    if (e.name == ".")
        e.flags |= kEntryNoDescend;
    if (e.name == "$BadClus")
        e.flags |= kEntrySkipSave;
}

}  // namespace

// Whether record `parent` is still the folder a name was given in, by the sequence number
// `wanted` of the name's parent reference: it is the record's, or the next one when the
// folder was deleted (freeing a record moves it on). A record reused since has moved on
// and is in use again, or has moved on twice.
bool ntfs::sameFolder(uint16_t wanted, EntryId parent) const {
    if (parent >= sequences_.size())
        return true;
    const uint16_t sequence = sequences_[parent];
    if (wanted == 0 || sequence == 0)
        return true;  // not known: the number decides
    return sequenceMatches(wanted, sequence, !entries_.at(parent).isDeleted(), false);
}

// Standard and Advanced modes: the root is the first record named "."; the entries whose
// parent it is form the top level, followed by ORPHAN_ENTRY. Without a root nothing is
// shown. Record 0 ($MFT) and the root itself are not listed.
void ntfs::buildTree() {
    const EntryId slots = entries_.size();
    // Parents are record numbers: those past the MFT's records name nothing.
    const EntryId records = mftSlots_ != 0 ? std::min(mftSlots_, slots) : slots;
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
        for (EntryId id = 0; id < slots; ++id)
            entries_.at(id).parent = kNoParent;
        Entry orphan = orphanFolder();
        orphan.parent = kNoParent;
        entries_.add(std::move(orphan));
        entries_.link(ChildOrder::Discovery);
        return;
    }
    for (EntryId id = 0; id < slots; ++id) {
        Entry& e = entries_.at(id);
        if (e.parent == kNoParent)
            continue;  // not a record, or one without a name
        const uint64_t parent = e.parent;
        if (id == 0 || id == root || (parent == id && e.name == ".")) {
            // Record 0 is never listed; a record naming itself its parent is a root, and
            // only the first root is the top level.
            e.parent = kNoParent;
        } else if (parent == root) {
            e.parent = kRootEntry;
        } else if (parent >= records) {
            e.parent = orphanIndex_;  // beyond the MFT: a truncated run list, or garbage
        } else if (id < parentSequences_.size() && !sameFolder(parentSequences_[id], parent)) {
            e.parent = orphanIndex_;  // its folder's record holds another file now
        }
        // Any other parent is checked by the entry tree: one that is no folder, the entry
        // itself or part of a cycle sends the entry to ORPHAN_ENTRY.
        setNameFlags(e);
    }
    entries_.add(orphanFolder());
    // Hard links: each other name of a file in its own folder, saved from the file's
    // record.
    for (PendingLink& link : pendingLinks_) {
        if (link.record >= slots || entries_.at(link.record).parent == kNoParent)
            continue;
        Entry e = entries_.at(link.record);
        e.name = std::move(link.name);
        e.parent = link.parent == root ? kRootEntry
                   : link.parent >= records || link.parent == 0 ||
                           !sameFolder(link.parentSequence, link.parent)
                       ? orphanIndex_
                       : link.parent;
        setNameFlags(e);
        entries_.shareData(entries_.add(std::move(e)), link.record);
    }
    pendingLinks_.clear();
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

    // The records that state their number, by number and then in the order found; a
    // later copy of a record kept already is hidden. Directories are kept apart as the
    // parents to look up.
    using Numbered = std::pair<uint64_t, EntryId>;
    std::vector<Numbered> numbered;
    std::vector<uint8_t> hidden(n, 0);
    if (linked) {
        for (EntryId id = 0; id < n; ++id) {
            if (deepLinks_[id].hidden)
                hidden[id] = 1;
            else if (deepLinks_[id].number != kUnknownRecord)
                numbered.emplace_back(deepLinks_[id].number, id);
        }
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<Numbered> directories;
    for (size_t first = 0; first < numbered.size();) {
        size_t end = first;
        while (end < numbered.size() && numbered[end].first == numbered[first].first)
            ++end;
        for (size_t k = first; k < end; ++k) {
            const EntryId id = numbered[k].second;
            const Entry& e = entries_.at(id);
            // Compared with the first few kept of this number only: a damaged volume may
            // hold any number of records claiming one number.
            bool copy = false;
            for (size_t j = first; j < k && j < first + kNumberCopiesCompared && !copy; ++j) {
                const EntryId other = numbered[j].second;
                const Entry& o = entries_.at(other);
                copy = !hidden[other] && deepLinks_[other].sequence == deepLinks_[id].sequence &&
                       deepLinks_[other].parentReference == deepLinks_[id].parentReference &&
                       o.name == e.name && o.isFolder() == e.isFolder();
            }
            if (copy && id != root) {
                hidden[id] = 1;
                continue;
            }
            if (e.isFolder())
                directories.push_back(numbered[k]);
        }
        first = end;
    }
    numbered = {};
    // The directory a record's parent reference names, or nothing: the first found of
    // that number with the same sequence number, else one freed since.
    auto parentOf = [&](EntryId id) -> std::optional<EntryId> {
        if (!linked || deepLinks_[id].number == kUnknownRecord)
            return std::nullopt;
        const uint64_t reference = deepLinks_[id].parentReference;
        const uint64_t number = reference & kRecordNumberMask;
        auto first = std::lower_bound(directories.begin(), directories.end(), Numbered{number, 0});
        const auto wanted = static_cast<uint16_t>(reference >> 48);
        for (bool exact : {true, false}) {
            size_t tried = 0;
            for (auto it = first;
                 it != directories.end() && it->first == number && tried < kNumberCopiesCompared;
                 ++it, ++tried) {
                const EntryId candidate = it->second;
                if (candidate != id && sequenceMatches(wanted, deepLinks_[candidate].sequence,
                                                       deepLinks_[candidate].inUse, exact))
                    return candidate;
            }
        }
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
    for (EntryId id = 0; id < n / 2; ++id)
        std::swap(entries_.at(id), entries_.at(n - 1 - id));
    for (EntryId id = 0; id < n; ++id)
        entries_.at(id).parent = reversed(entries_.at(id).parent);
    entries_.add(orphanFolder());
    entries_.link(ChildOrder::Discovery, orphanIndex_);
}

}  // namespace lazarine
