#pragma once
// The entries of one scanned volume and the folder tree over them, shared by every parser.
// A parser adds entries with their parent; link() then turns parent links into child
// lists in the order the parser states, once, in linear time. Entries whose parent is
// missing, not a folder, themselves, or part of a parent cycle are gathered under the
// orphan folder, so nothing a scan found is lost and no walk can loop.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/entry.h"
#include "core/file_extents.h"

namespace lazarine {

// The order of a folder's children.
enum class ChildOrder {
    Discovery,  // ascending entry id: the order the scan found them
    Reverse,    // descending entry id
};

class EntryTree {
public:
    EntryId add(Entry entry);
    void reserve(size_t count) { entries_.reserve(count); }
    void clear();

    size_t size() const { return entries_.size(); }
    bool contains(EntryId id) const { return id < entries_.size(); }
    Entry& at(EntryId id) { return entries_[id]; }
    const Entry& at(EntryId id) const { return entries_[id]; }
    const std::vector<Entry>& entries() const { return entries_; }

    // Builds the child lists. `orphanFolder`, when given, receives the entries that fit
    // nowhere else (it must be a folder whose parent is kRootEntry); without it they go to
    // the top level. Entries whose parent is kNoParent stay out of the tree. May be called
    // again after entries were added or re-parented.
    void link(ChildOrder order, std::optional<EntryId> orphanFolder = std::nullopt);
    bool linked() const { return linked_; }

    // For formats whose folders name their children (ext): takes out of the tree (parent
    // kNoParent) every entry whose chain of parents does not reach the top level, through
    // folders that may be descended into. A folder nothing names, a parent that is no
    // folder, or a cycle hides what lies below it. Call before link().
    void hideUnreachable();

    // The children of `folder` (kRootEntry: the top level), empty before link().
    std::span<const EntryId> children(EntryId folder) const;

    // Another name of a file (a hard link, a name found again in a folder's slack): `id`
    // holds the data of entry `source`, which is what a save reads.
    void shareData(EntryId id, EntryId source) { dataSources_[id] = source; }
    EntryId dataSource(EntryId id) const {
        const auto it = dataSources_.find(id);
        return it == dataSources_.end() ? id : it->second;
    }
    // Where a file's data lies, kept from the scan for files whose map the volume alone no
    // longer gives (a catalog record read once, an inode copy found in the journal). Kept
    // in ascending id order costs least.
    void keepExtents(EntryId id, const FileExtents& extents);
    std::optional<FileExtents> keptExtents(EntryId id) const;

private:
    std::vector<Entry> entries_;
    std::unordered_map<EntryId, EntryId> dataSources_;
    // Kept extents: files of volume runs, holes and lost bytes (nearly all) as slices of
    // one array, by id; the few with bytes of their own or compressed units whole.
    struct KeptRun {
        uint64_t at;
        uint64_t length;
        Extent::Kind kind;
    };
    struct KeptFile {
        EntryId id;
        uint64_t size;
        uint64_t first;  // in keptRuns_
        uint32_t count;
        FileExtents::Tail tail;
    };
    std::vector<KeptRun> keptRuns_;
    std::vector<KeptFile> keptFiles_;
    std::unordered_map<EntryId, FileExtents> keptWhole_;
    // Child lists in one array: the children of entry i are childIds_[first_[i] ..
    // first_[i + 1]); the top level is the last slot.
    std::vector<uint64_t> first_;
    std::vector<EntryId> childIds_;
    bool linked_ = false;
};

}  // namespace lazarine
