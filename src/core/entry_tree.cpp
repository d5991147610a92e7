/*
 * Holds a parser's entries in one vector indexed by EntryId and builds from their parent fields a
 * flat child index. add marks the index stale, hideUnreachable detaches entries whose parent chain
 * never reaches the top, link repairs the remaining parents and fills first_ and childIds_, and
 * children answers only after link. File extents are stored beside the tree: plain run lists are
 * packed into one shared array, and other lists are kept whole.
 */
#include "core/entry_tree.h"

#include <algorithm>

namespace lazarine {

EntryId EntryTree::add(Entry entry) {
    entries_.push_back(std::move(entry));
    linked_ = false;
    return entries_.size() - 1;
}

void EntryTree::clear() {
    entries_.clear();
    first_.clear();
    childIds_.clear();
    dataSources_.clear();
    keptRuns_.clear();
    keptFiles_.clear();
    keptWhole_.clear();
    linked_ = false;
}

void EntryTree::hideUnreachable() {
    const size_t n = entries_.size();
    enum : uint8_t { kUnknown, kPending, kReachable, kHidden };
    std::vector<uint8_t> state(n, kUnknown);
    std::vector<EntryId> path;
    // Each entry's parent chain is walked until it meets a settled entry, the top level, a dead
    // end or itself. Every entry on that path then takes the same verdict, so each entry is
    // settled only once.
    for (EntryId id = 0; id < n; ++id) {
        EntryId at = id;
        path.clear();
        uint8_t verdict = kHidden;
        while (true) {
            if (state[at] == kReachable || state[at] == kHidden) {
                verdict = state[at];
                break;
            }
            // Meeting an entry of the current path means there is a cycle, and the verdict stays
            // hidden.
            if (state[at] == kPending)
                break;  // a cycle
            state[at] = kPending;
            path.push_back(at);
            const Entry& e = entries_[at];
            if (e.parent == kRootEntry) {
                verdict = kReachable;
                break;
            }
            if (e.parent == kNoParent || e.parent >= n || !entries_[e.parent].isFolder() ||
                (entries_[e.parent].flags & kEntryNoDescend)) {
                break;
            }
            at = e.parent;
        }
        for (EntryId p : path) {
            state[p] = verdict;
            if (verdict == kHidden)
                entries_[p].parent = kNoParent;
        }
    }
}

void EntryTree::link(ChildOrder order, std::optional<EntryId> orphanFolder) {
    const size_t n = entries_.size();
    // Without a valid orphan folder, entries that lose their parent go directly to the top level.
    const EntryId homeless = orphanFolder && *orphanFolder < n ? *orphanFolder : kRootEntry;
    if (homeless != kRootEntry)
        entries_[homeless].parent = kRootEntry;

    // A parent that is missing, itself, not a folder or out of the tree cannot hold it.
    auto usable = [&](EntryId id, EntryId parent) {
        return parent == kRootEntry || (parent < n && parent != id && entries_[parent].isFolder() &&
                                        entries_[parent].parent != kNoParent);
    };
    for (EntryId id = 0; id < n; ++id) {
        Entry& e = entries_[id];
        if (e.parent != kNoParent && !usable(id, e.parent))
            e.parent = homeless;
    }

    // Parent cycles (A in B in A) reach no top level: each folder of a cycle moves to the
    // orphan folder, keeping what lies below it. One pass over every chain, iteratively.
    enum : uint8_t { kUnknown, kOnPath, kDone };
    std::vector<uint8_t> state(n, kUnknown);
    std::vector<EntryId> path;
    for (EntryId start = 0; start < n; ++start) {
        if (state[start] != kUnknown || entries_[start].parent == kNoParent)
            continue;
        path.clear();
        EntryId cur = start;
        while (cur < n && state[cur] == kUnknown && entries_[cur].parent != kNoParent) {
            state[cur] = kOnPath;
            path.push_back(cur);
            cur = entries_[cur].parent;
        }
        // Only the part of the path from cur onward is the cycle. For 2 in 0, 0 in 1 and 1 in 0,
        // the walk from 2 stops at 0, so 0 and 1 move and 2 keeps its parent.
        if (cur < n && state[cur] == kOnPath) {
            bool inCycle = false;
            for (EntryId member : path) {
                inCycle = inCycle || member == cur;
                if (inCycle)
                    entries_[member].parent = homeless;
            }
        }
        for (EntryId member : path)
            state[member] = kDone;
    }
    if (homeless != kRootEntry)
        entries_[homeless].parent = kRootEntry;

    // Child lists: count, prefix sums, fill in the stated order.
    first_.assign(n + 2, 0);
    auto slot = [&](EntryId parent) { return parent == kRootEntry ? n : parent; };
    for (const Entry& e : entries_) {
        if (e.parent != kNoParent)
            ++first_[slot(e.parent) + 1];
    }
    for (size_t i = 1; i < first_.size(); ++i)
        first_[i] += first_[i - 1];
    childIds_.assign(first_[n + 1], 0);
    // next holds each slot's next free position, which advances as children are placed.
    std::vector<uint64_t> next(first_.begin(), first_.end() - 1);
    auto place = [&](EntryId id) {
        const Entry& e = entries_[id];
        if (e.parent != kNoParent)
            childIds_[next[slot(e.parent)]++] = id;
    };
    if (order == ChildOrder::Discovery) {
        for (EntryId id = 0; id < n; ++id)
            place(id);
    } else {
        // Walking ids downward lists each folder's children highest id first.
        for (EntryId id = n; id-- > 0;)
            place(id);
    }
    linked_ = true;
}

std::span<const EntryId> EntryTree::children(EntryId folder) const {
    if (!linked_)
        return {};
    const size_t n = entries_.size();
    const size_t slot = folder == kRootEntry ? n : folder;
    // A folder id past the entries, kNoParent included, has no slot and yields nothing.
    if (slot > n || first_.size() != n + 2)
        return {};
    return std::span<const EntryId>(childIds_).subspan(first_[slot],
                                                       first_[slot + 1] - first_[slot]);
}

void EntryTree::keepExtents(EntryId id, const FileExtents& extents) {
    const auto runs = extents.extents();
    // Lists with no Bytes or Compressed run fit the packed form of position, length and kind.
    // Other lists, and lists whose run count exceeds 32 bits, are copied whole into keptWhole_.
    const bool plain = std::all_of(runs.begin(), runs.end(), [](const Extent& e) {
        return e.kind != Extent::Kind::Bytes && e.kind != Extent::Kind::Compressed;
    });
    if (!plain || runs.size() > UINT32_MAX) {
        keptWhole_.insert_or_assign(id, extents);
        return;
    }
    const KeptFile file{id, extents.size(), keptRuns_.size(), static_cast<uint32_t>(runs.size()),
                        extents.tail()};
    for (const Extent& e : runs)
        keptRuns_.push_back({e.at, e.length, e.kind});
    auto at = keptFiles_.end();
    // Ids kept in rising order are appended; an out-of-order id is placed by binary search, which
    // keeps keptFiles_ sorted for the lookup.
    if (!keptFiles_.empty() && keptFiles_.back().id >= id)
        at = std::lower_bound(keptFiles_.begin(), keptFiles_.end(), id,
                              [](const KeptFile& f, EntryId wanted) { return f.id < wanted; });
    if (at != keptFiles_.end() && at->id == id)
        *at = file;  // kept again: the runs kept before stay unused
    else
        keptFiles_.insert(at, file);
}

std::optional<FileExtents> EntryTree::keptExtents(EntryId id) const {
    const auto at =
        std::lower_bound(keptFiles_.begin(), keptFiles_.end(), id,
                         [](const KeptFile& f, EntryId wanted) { return f.id < wanted; });
    // An id missing from the packed list is looked up among the lists kept whole.
    if (at == keptFiles_.end() || at->id != id) {
        const auto whole = keptWhole_.find(id);
        if (whole == keptWhole_.end())
            return std::nullopt;
        return whole->second;
    }
    FileExtents file(at->size);
    for (uint64_t k = at->first; k < at->first + at->count; ++k) {
        const KeptRun& run = keptRuns_[k];
        // Packed runs are rebuilt in order, and any kind other than stored or hole is rebuilt as
        // lost.
        if (run.kind == Extent::Kind::Stored)
            file.stored(run.at, run.length);
        else if (run.kind == Extent::Kind::Hole)
            file.hole(run.length);
        else
            file.lost(run.length);
    }
    file.finish(at->tail);
    return file;
}

}  // namespace lazarine
