#include "fs/fat_family/fat_family_parser.h"

#include "core/display_format.h"
#include "core/job_control.h"

namespace lazarine {

void FatFamilyParser::BuildRootItems() {
    // The entries are new: what they claim is worked out again when a save needs it.
    deletedClaims_.reset();
    const uint64_t n = entries_.size();
    if (n == 0)
        return;
    auto filling = [](uint64_t index) {
        return printfText("filling entry =%d in tree ", static_cast<int>(index));
    };
    status(filling(0));
    if (n > 1)
        status(filling(n - 1));
}

void FatFamilyParser::status(const std::string& text) {
    if (reporter_)
        reporter_->setStatus(text);
}

bool FatFamilyParser::stopping() {
    return !listingFound_ && control_ && control_->shouldStop();
}

bool FatFamilyParser::markDirectoryCluster(uint32_t cluster, uint32_t maxCluster) {
    if (cluster < 2 || cluster > maxCluster)
        return false;
    if (visitedDirClusters_.size() != size_t{maxCluster} + 1)
        visitedDirClusters_.assign(size_t{maxCluster} + 1, false);
    if (visitedDirClusters_[cluster])
        return false;
    visitedDirClusters_[cluster] = true;
    return true;
}

}  // namespace lazarine
