// The FAT parsers' tree: child links in entryList order, the top level, and what the
// result tree and file list ask of a record.

#include "fs/fat/fat.h"
#include "core/display_format.h"

namespace lazarine {

// Rebuilds every child chain from parentIndex alone, so it must run once entryList_ is complete
// and before children or hasChildren are asked.
void FatParser::LinkEntries() {
    const size_t n = entryList_.size();
    for (FatEntryRecord& r : entryList_) {
        r.firstChild = kNoEntry;
        r.nextSibling = kNoEntry;
        r.lastChild = kNoEntry;
    }
    // Progress is reported only for FAT12/16 and only when a reporter is set.
    const bool progress = !fat32_ && reporter_ != nullptr;
    if (progress) reporter_->setProgressRange(0, 1000);
    uint32_t shown = UINT32_MAX;
    // Each record is appended to its parent's chain, so children keep entryList order;
    // the tail kept per parent makes this linear.
    for (size_t h = 0; h < n; ++h) {
        if (progress) {
            // Permille of records done, for example h=250 of n=1000 gives 250; it is sent only
            // when it changes, so at most 1001 updates.
            uint32_t position = static_cast<uint32_t>(1000 * h / n);
            if (position != shown) reporter_->setProgressPosition(shown = position);
        }
        const uint32_t p = entryList_[h].parentIndex;
        // Drops out-of-range parents and self-parents; record 0 has parentIndex 0, so the root
        // never becomes its own child.
        if (p >= n || p == h) continue;
        FatEntryRecord& parent = entryList_[p];
        const uint32_t child = static_cast<uint32_t>(h);
        if (parent.firstChild == kNoEntry)
            parent.firstChild = child;
        else
            entryList_[parent.lastChild].nextSibling = child;
        parent.lastChild = child;
    }
    if (progress) reporter_->setProgressPosition(1000);
}

// Top-level list of records whose parent is the root.
void FatParser::BuildRootItems() {
    rootItems_.clear();
    for (size_t i = 0; i < entryList_.size(); ++i) {
        status(printfText("filling entry =%d in tree ", static_cast<int>(i)));
        const FatEntryRecord& r = entryList_[i];
        // Every file and folder of the root directory; not record 0 (the root itself) and
        // not the volume label.
        if (i == 0 || r.parentIndex != 0 || (r.attributes & kAttrVolumeLabel) != 0) continue;
        rootItems_.push_back(i);
    }
}

// Collects the folder's chain in link order, which is entryList order.
std::vector<EntryId> FatParser::children(EntryId folder) {
    std::vector<EntryId> out;
    const size_t n = entryList_.size();
    if (folder >= n) return out;
    uint32_t c = entryList_[folder].firstChild;
    // The links are built without loops; the step count still bounds a walk.
    for (size_t steps = 0; c < n && steps < n; ++steps) {
        // A folder is never listed as its own child.
        if (c != folder) out.push_back(c);
        c = entryList_[c].nextSibling;
    }
    return out;
}

bool FatParser::hasChildren(EntryId folder) {
    // kNoEntry exceeds any index, so an empty chain reads as no children.
    return folder < entryList_.size() && entryList_[folder].firstChild < entryList_.size();
}

// Id 0, the root record, counts as invalid, so the per-id queries below give empty or default
// results for it.
bool FatParser::isValid(EntryId id) const { return id != 0 && id < entryList_.size(); }

std::string FatParser::name(EntryId id) const {
    return id < entryList_.size() ? entryList_[id].name : std::string();
}

bool FatParser::isFolder(EntryId id) const {
    return isValid(id) && isFolderAttribute(entryList_[id].attributes);
}

bool FatParser::isDeleted(EntryId id) const {
    return id < entryList_.size() && entryList_[id].deleted != 0;
}

void FatParser::rename(EntryId id, std::string newName) {
    if (id < entryList_.size()) entryList_[id].name = std::move(newName);
}

EntryColumns FatParser::FatDateColumns(const FatEntryRecord& r) const {
    EntryColumns c;
    c.created = dateTimeText(fatDateTime(r.createDate, r.createTime));
    // The access date has no time on disk, so a time of 0 is used.
    c.accessed = dateOnlyText(fatDateTime(r.accessDate, 0));
    c.modified = dateTimeText(fatDateTime(r.writeDate, r.writeTime));
    // For example, 0x21 gives "-R-A"; the directory and volume-label bits are not shown.
    if (r.attributes & kAttrReadOnly) c.attributes += "-R";
    if (r.attributes & kAttrHidden) c.attributes += "-H";
    if (r.attributes & kAttrSystem) c.attributes += "-S";
    if (r.attributes & kAttrArchive) c.attributes += "-A";
    return c;
}

std::string FatParser::SizeText(const FatEntryRecord& r) const {
    return lazarine::sizeText(r.fileSize);
}

FileTimes FatParser::TimesOf(const FatEntryRecord& r) const {
    FileTimes t;
    t.created = dosTimestamp(r.createDate, r.createTime);
    t.modified = dosTimestamp(r.writeDate, r.writeTime);
    t.accessed = dosTimestamp(r.accessDate, 0);
    return t;
}

EntryColumns FatParser::columns(EntryId id) {
    return isValid(id) ? FatDateColumns(entryList_[id]) : EntryColumns{};
}

std::string FatParser::sizeText(EntryId id) {
    return isValid(id) ? SizeText(entryList_[id]) : std::string();
}

// Sizes of folders are their stored field, normally 0.
uint64_t FatParser::sizeBytes(EntryId id) { return isValid(id) ? entryList_[id].fileSize : 0; }

FileTimes FatParser::times(EntryId id) { return isValid(id) ? TimesOf(entryList_[id]) : FileTimes{}; }

}  // namespace lazarine
