// Building the tree from the records found: live folders by their IDs, hard links to
// their inodes, deleted records under the folders that held them or ORPHAN_ENTRY.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "fs/hfsplus/hfsplus.h"

namespace lazarine {

const HfsRecord* HFSP::fileRecord(uint32_t cnid) const {
    auto it = found_.find(cnid);
    // Folders and unknown CNIDs give null. The pointer stays usable while found_ lives, because
    // std::map keeps element addresses when entries are added.
    return it != found_.end() && it->second.record.type == kFileRecord ? &it->second.record
                                                                       : nullptr;
}

uint32_t HFSP::linkTarget(const HfsRecord& link) const {
    // Inode files are named by the link's special number in decimal: special 1234 looks up
    // "iNode1234". With inodes_ still empty, every link gives 0.
    auto target = inodes_.find("iNode" + std::to_string(link.special));
    return target != inodes_.end() ? target->second : 0;
}

void HFSP::restoreLostFolders() {
    constexpr int kMaxDepth = 64;
    std::vector<uint32_t> wanted;
    // Parents are copied first, so the outer loop covers only the parents of records already in
    // found_, not those of the folders added below.
    for (auto& [cnid, f] : found_)
        wanted.push_back(f.record.parent);
    for (uint32_t parent : wanted) {
        // Each chain climbs until it reaches the root or below, a CNID already found, or one with
        // no thread. The 64-step cap ends a chain of threads that loops.
        for (int depth = 0; depth < kMaxDepth && parent > kRootFolderId && !found_.count(parent);
             ++depth) {
            auto thread = threads_.find(parent);
            if (thread == threads_.end())
                break;
            HfsRecord folder;
            folder.type = kFolderRecord;
            folder.cnid = parent;
            folder.parent = thread->second.parent;
            folder.name = thread->second.name;
            // The rebuilt folder is marked deleted and carries only its name and parent; its dates
            // and mode stay zero.
            found_.emplace(parent, Found{std::move(folder), true});
            parent = thread->second.parent;
        }
    }
}

void HFSP::buildTree() {
    if (!deepMode_)
        restoreLostFolders();
    report(kHfsLinking);
    reporter_->setProgressRange(0, static_cast<uint32_t>(found_.size()));
    // CNID -> entry, in CNID order (the order of found_).
    std::vector<std::pair<uint32_t, EntryId>> ids;
    ids.reserve(found_.size());
    // found_ iterates in ascending CNID order, so ids is filled already sorted and lower_bound can
    // search it. A CNID with no entry gives nothing.
    auto entryOf = [&ids](uint32_t cnid) -> std::optional<EntryId> {
        const auto at = std::lower_bound(ids.begin(), ids.end(), cnid,
                                         [](const std::pair<uint32_t, EntryId>& p,
                                            uint32_t wanted) { return p.first < wanted; });
        if (at == ids.end() || at->first != cnid)
            return std::nullopt;
        return at->second;
    };
    entries_.reserve(found_.size() + 1);
    StatusThrottle throttle;
    size_t k = 0;
    uint32_t privateFolder = 0;
    for (auto& [cnid, f] : found_) {
        // The root folder gets no entry of its own, since its children hang under kRootEntry.
        // Records with parent 0 are skipped.
        if (cnid == kRootFolderId || f.record.parent == 0)
            continue;
        if (throttle.due()) {
            report(kHfsLinkingRecord, k, found_.size());
            reporter_->setProgressPosition(static_cast<uint32_t>(k + 1));
        }
        ++k;
        const HfsRecord& r = f.record;
        Entry e;
        e.name = r.name;
        e.times.created = hfsTimestamp(r.createDate);
        e.times.modified = hfsTimestamp(r.modifyDate);
        e.times.accessed = hfsTimestamp(r.accessDate);
        e.locator = cnid;
        if (r.type == kFolderRecord) {
            e.flags |= kEntryFolder;
            // Only a folder of that name directly under the root counts as the private folder.
            if (r.parent == kRootFolderId && r.name == kPrivateDataFolder)
                privateFolder = cnid;
        } else {
            e.size = r.data.logicalSize;
            e.attributes = hfsModeText(r.mode);
        }
        if (f.deleted)
            e.flags |= kEntryDeleted;
        ids.emplace_back(cnid, entries_.add(std::move(e)));
    }
    std::optional<EntryId> orphan;
    for (auto& [cnid, id] : ids) {
        const HfsRecord& r = found_.at(cnid).record;
        // Inode files are registered here, after the first loop has found the private folder and
        // before the link loop below looks them up.
        if (r.type == kFileRecord && privateFolder != 0 && r.parent == privateFolder &&
            r.name.rfind("iNode", 0) == 0) {
            inodes_[r.name] = cnid;
        }
        if (deepMode_)
            continue;
        EntryId parent = kNoParent;
        if (r.parent == kRootFolderId) {
            parent = kRootEntry;
        } else if (auto p = entryOf(r.parent); p && entries_.at(*p).isFolder()) {
            parent = *p;
        } else {
            // The parent's record is gone (a folder deleted whole whose record did not
            // survive): the entry is kept under ORPHAN_ENTRY rather than lost.
            if (!orphan) {
                Entry o;
                o.name = kHfsOrphanName;
                o.flags = kEntryFolder;
                orphan = entries_.add(std::move(o));
            }
            parent = *orphan;
        }
        entries_.at(id).parent = parent;
    }
    // Hard links hold no data of their own: they show and save the inode file's.
    for (auto& [cnid, id] : ids) {
        const HfsRecord& r = found_.at(cnid).record;
        if (r.type != kFileRecord)
            continue;
        const uint32_t target = r.hardLink ? linkTarget(r) : 0;
        const std::optional<EntryId> targetId = entryOf(target);
        // Target 0 never has an entry, as no record with CNID 0 is parsed. A non-link, a link to
        // itself or a link to a missing inode keeps its own extents instead.
        if (const HfsRecord* file = fileRecord(target); file && targetId && *targetId != id) {
            entries_.at(id).size = file->data.logicalSize;
            entries_.shareData(id, *targetId);
        } else {
            keepExtents(id, cnid);
        }
    }
    // Deep mode sets every parent in buildDeepTree and skips the top-level reports.
    if (deepMode_) {
        buildDeepTree();
        return;
    }
    StatusThrottle fill;
    k = 0;
    for (auto& [cnid, id] : ids) {
        const HfsRecord& r = found_.at(cnid).record;
        // k counts every entry, so the node reported is the record's index in CNID order.
        if (r.parent == kRootFolderId && fill.due()) {
            report(r.type == kFolderRecord ? kHfsTopFolder : kHfsTopFile, k);
        }
        ++k;
    }
    entries_.link(ChildOrder::Reverse, orphan);
}

void HFSP::buildDeepTree() {
    // Without the live tree's structure every folder hangs under ORPHAN_ENTRY, and each
    // file under the folder with the largest CNID below its own.
    Entry o;
    o.name = kHfsOrphanName;
    o.flags = kEntryFolder;
    EntryId orphan = entries_.add(std::move(o));
    // Entries were added in CNID order. With folders 20 and 30 and files 21, 25 and 31, files 21
    // and 25 go under 20 and 31 under 30. Files before any folder stay under ORPHAN_ENTRY.
    EntryId current = orphan;
    // ORPHAN_ENTRY is the last entry added, so this loop visits every entry added before it.
    for (EntryId id = 0; id < orphan; ++id) {
        Entry& e = entries_.at(id);
        if (e.isFolder()) {
            e.parent = orphan;
            current = id;
        } else {
            e.parent = current;
        }
    }
    entries_.link(ChildOrder::Reverse, orphan);
}

}  // namespace lazarine
