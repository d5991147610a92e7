// The scan: the steps of each recovery mode, from the boot sector to the tree.

#include "fs/ntfs/ntfs.h"

#include <new>

#include "fs/ntfs/ntfs_internal.h"

namespace lazarine {

// ---------------------------------------------------------------------------------------
// The scan

bool ntfs::scan(const ScanRequest& request, Reporter& reporter, JobControl& control) {
    reporter_ = &reporter;
    control_ = &control;
    clearFailure();
    try {
        if (scanSteps(request))
            return true;
        if (!failed())
            fail(kMftUnreadable);
    } catch (const std::bad_alloc&) {
        fail(kNtfsOutOfMemory);
    }
    entries_.clear();
    slotState_ = {};
    deepNumbers_ = {};
    deepLinks_ = {};
    return false;
}

bool ntfs::scanSteps(const ScanRequest& request) {
    recoveryMode_ = request.recoveryMode;
    entries_.clear();
    slotState_.clear();
    deepNumbers_.clear();
    deepLinks_.clear();
    deepIds_ = false;
    fileRecords_ = 0;
    unreadableRecords_ = 0;
    lostRecords_.clear();
    mftSlots_ = 0;
    orphanIndex_ = kRootEntry;
    pendingLinks_.clear();
    sequences_.clear();
    parentSequences_.clear();
    clusterBitmap_.clear();
    ReadBootSector();
    bool mftReadable = true;
    if (recoveryMode_ == 2) {
        if (mftCandidates_.empty())
            SearchMftCandidates(request.maxCandidates, *reporter_, *control_);
        // Without a usable candidate nothing is shown.
        UseMftCandidate(request.candidate);
        if (request.sectorsPerCluster > 0)
            clusterSize_ = static_cast<uint64_t>(request.sectorsPerCluster) * kSectorSize;
    } else if (recoveryMode_ == 3) {
        report(kNtfsDeepStart);
        DeepScanRecords();
    } else {
        report(kNtfsStandardStart);
        mftReadable = LocateMft();
    }
    if (recoveryMode_ != 3 && mftReadable) {
        EnumerateMftRecords();
        // An MFT the Advanced search chose may be an older volume's, whose bitmap the
        // volume written since may have overwritten: only the volume's own is trusted.
        if (recoveryMode_ != 2)
            loadClusterBitmap();
        sequences_.assign(entries_.size(), 0);
        parentSequences_.assign(entries_.size(), 0);
        ParseAllRecords();
    }
    // Standard mode on a volume whose MFT gives not a single record has nothing to build
    // a tree from; Deep mode finds the records without it.
    if (recoveryMode_ != 2 && recoveryMode_ != 3 && mftLocated_ && fileRecords_ == 0)
        mftReadable = false;
    if (!mftReadable && !stopping())
        return false;
    if (recoveryMode_ == 3)
        joinDeepExtensions();
    finishSizes();
    if (recoveryMode_ != 3)
        listLostFromIndexes();
    if (recoveryMode_ == 3)
        buildDeepTree();
    else
        buildTree();
    slotState_ = {};
    deepLinks_ = {};
    sequences_ = {};
    parentSequences_ = {};
    return true;
}

}  // namespace lazarine
