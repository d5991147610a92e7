// The ext parser's scan: superblock, group descriptors, inode tables, directory blocks
// (live entries and the names removals left in their slack), then one entry per named
// inode, filed under its directory.

#include "fs/ext/ext.h"

#include <algorithm>
#include <new>

#include "core/bytes.h"
#include "core/cluster_set.h"
#include "core/display_format.h"

namespace lazarine {

ext2Class::ext2Class(const Volume& volume)
    : FileSystemParser(ColumnStyle{true, false}), volume_(volume) {}

std::unique_ptr<FileSystemParser> createExtParser(const Volume& volume) {
    return std::make_unique<ext2Class>(volume);
}

bool ext2Class::stopping() {
    return control_ && control_->shouldStop();
}

bool ext2Class::scan(const ScanRequest& request, Reporter& reporter, JobControl& control) {
    reporter_ = &reporter;
    control_ = &control;
    entries_ = EntryTree();
    sb_.reset();
    groups_.clear();
    recovered_.clear();
    overwritten_.clear();
    journal_.reset();
    useJournal_ = request.option(kExtJournalOption) != 0;
    clearFailure();
    unreadableInodes_.clear();
    // A volume that fails its checks ends the job with a text saying which check.
    try {
        if (!findSuperblock())
            return false;
        if (!readGroupDescriptors()) {
            if (!failed() && !stopping())
                fail(kExtDescriptorsUnreadable);
            return false;
        }
        std::vector<InodeRecord> records;
        std::vector<uint32_t> directories;
        readGroups(records, directories);
        // Without the root's inode (its table beyond the volume, unreadable, or zeroed)
        // nothing hangs together; an empty listing would pass for an empty volume.
        const bool rootFound =
            std::any_of(records.begin(), records.end(), [](const InodeRecord& r) {
                return r.inode == kExtRootInode && (r.mode & kExtTypeMask) == kExtTypeDirectory;
            });
        if (!rootFound && !stopping()) {
            fail(kExtRootUnreadable);
            return false;
        }
        if (useJournal_)
            recoverFromJournal(records);
        std::deque<NameRecord> names;
        readDirectories(records, directories, names);
        if (journal_)
            namesFromJournal(records, names);
        buildEntries(records, names);
        keepRecoveredExtents();
    } catch (const std::bad_alloc&) {
        entries_ = EntryTree();
        fail(kExtOutOfMemory);
        return false;
    }
    return true;
}

}  // namespace lazarine
