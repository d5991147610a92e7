#pragma once
// What the FAT12/16/32 and exFAT parsers share: the volume and the job they report to, the
// FAT they follow chains through, the directory clusters read so far, the bound on entries
// and the state of an Advanced scan's FAT search.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/parser.h"
#include "disk/volume.h"
#include "fs/fat_family/cluster_walk.h"
#include "fs/fat_family/fat_table.h"

namespace lazarine {

// Entry 0 of every FAT scan: it stands for the root directory and is never shown.
inline constexpr const char* kDummyEntryName = "DUMMY ENTRY";

// What FAT12/16/32 and exFAT scans report alike.
inline constexpr EventKind kFatOutOfMemory{
    "fat.out-of-memory", "Not enough memory to hold the file entries of this volume.",
    FailureCause::OutOfMemory, EventShown::Message};
inline constexpr EventKind kFatFillingEntry{"fat.filling-entry", "filling entry ={1} in tree "};

class FatFamilyParser : public FileSystemParser {
public:
    // The FAT table reads through this object's volume.
    FatFamilyParser(const FatFamilyParser&) = delete;
    FatFamilyParser& operator=(const FatFamilyParser&) = delete;

    // The last step of a scan: link() made the top level and every child list in one
    // pass; of the per-entry fill texts the first and the last are shown.
    void BuildRootItems();

protected:
    FatFamilyParser(const Volume& volume, ColumnStyle style)
        : FileSystemParser(style), volume_(volume) {}

    void report(const EventKind& kind, uint64_t first = 0, uint64_t second = 0,
                std::string subject = {}) {
        reportEvent(reporter_, kind, first, second, std::move(subject));
    }
    // Whether the user asked the job to stop; never while `listingFound_` is set.
    bool stopping();
    // A stop ends the search for entries, not the listing of what it found: the tree is
    // rebuilt from those finds whole (work bounded by the finds), so that a stopped
    // Advanced scan lists the files found until then.
    class ListingFound {
    public:
        explicit ListingFound(FatFamilyParser& parser) : parser_(parser) {
            parser_.listingFound_ = true;
        }
        ~ListingFound() { parser_.listingFound_ = false; }
        ListingFound(const ListingFound&) = delete;
        ListingFound& operator=(const ListingFound&) = delete;

    private:
        FatFamilyParser& parser_;
    };
    // Marks a cluster (2 .. maxCluster) as read as a directory; false when it was marked
    // before or is no data cluster.
    bool markDirectoryCluster(uint32_t cluster, uint32_t maxCluster);

    // The start of an Advanced scan's rebuild: an empty tree whose one folder, `orphanName`,
    // holds what no folder found holds. With `rootSlot` entry 0 stands for the root
    // directory first, shown nowhere.
    void startRebuild(const char* orphanName, bool rootSlot) {
        entries_.clear();
        if (rootSlot) {
            Entry root;
            root.name = kDummyEntryName;
            root.parent = kNoParent;
            entries_.add(std::move(root));
        }
        Entry orphans;
        orphans.name = orphanName;
        orphans.flags = kEntryFolder;
        orphanFolder_ = entries_.add(std::move(orphans));
    }

    // The rest of an Advanced scan's rebuild, once the root directory and the folders below
    // it were read: the folders found nowhere below it, in the order `folderOrder(found)`
    // gives (looseFolderOrder: a folder whose entry lies in another found folder's
    // directory is read with it), then the files; a find read already, as part of a
    // folder's directory, is passed over. `record(find)` adds a find (and reads a folder's
    // directory). A stop ends it.
    template <typename Find, typename FolderOrder, typename IsRead, typename IsFile,
              typename Record>
    void recordLooseFinds(std::vector<Find>& found, FolderOrder folderOrder, IsRead isRead,
                          IsFile isFile, Record record) {
        for (size_t i : folderOrder(found)) {
            if (stopping())
                break;
            if (!isRead(found[i]))
                record(found[i]);
        }
        for (Find& c : found) {
            if (stopping())
                break;
            if (isFile(c) && !isRead(c))
                record(c);
        }
    }

    // A time as nanoseconds since 1970, for comparing; DeletedClaims::kNoTime for none.
    static int64_t instant(const std::optional<Timestamp>& t) {
        return t ? t->seconds * 1'000'000'000 + t->nanoseconds : DeletedClaims::kNoTime;
    }
    // When the entry's file was being written: after its creation, up to its last change
    // (FAT keeps that to two seconds: the span ends two seconds later).
    static DeletedClaims::Writing writingOf(const Entry& e) {
        const int64_t modified = instant(e.times.modified);
        return {instant(e.times.created),
                modified == DeletedClaims::kNoTime ? modified : modified + 2'000'000'000};
    }
    // The clusters the scan's deleted entries claim, made on the first save that needs
    // them and kept until the next scan. `inUse(c)`: whether a live file holds c.
    template <typename InUse>
    const DeletedClaims& deletedClaims(uint64_t clusterBytes, uint32_t maxCluster, InUse inUse) {
        if (!deletedClaims_) {
            std::vector<DeletedClaims::Claim> claims;
            for (EntryId id = 0; id < entries_.size() && clusterBytes > 0; ++id) {
                const Entry& e = entries_.at(id);
                if (!e.isDeleted() || e.parent == kNoParent || e.locator < 2 ||
                    e.locator > maxCluster)
                    continue;
                const uint64_t count =
                    e.isFolder()
                        ? 1
                        : std::max<uint64_t>(1, (e.size + clusterBytes - 1) / clusterBytes);
                claims.push_back(
                    {static_cast<uint32_t>(e.locator), count, instant(e.times.created)});
            }
            deletedClaims_.emplace(std::move(claims), maxCluster, inUse);
        }
        return *deletedClaims_;
    }

    // A live entry's clusters as its save reads them: `count` from `first`, along the chain
    // or (contiguous) the clusters that follow on disk.
    struct ClusterSpan {
        uint32_t first = 0;
        uint64_t count = 0;
        bool contiguous = false;
    };
    virtual std::optional<ClusterSpan> liveClusterSpan(const Entry& e) = 0;
    // Cross-links of a damaged FAT: live entries whose clusters another live entry holds
    // too are both marked damaged, and one gives up the shared clusters (the one whose
    // chain ran into the other's first cluster, else the one whose run begins later): its
    // save writes them as lost bytes, counted on the entry. Clusters are `cb` bytes, data
    // clusters 2 .. `maxCluster`.
    void markCrossLinks(uint64_t cb, uint32_t maxCluster);
    // Volumes of up to this many clusters are first checked for a cross-link with one bit
    // per cluster (16 MiB at most).
    static constexpr uint32_t kMaxCrossLinkBitmap = uint32_t{1} << 27;
    // Whether cluster `c` of entry `id` is one another entry keeps (markCrossLinks).
    bool clusterGivenUp(EntryId id, uint32_t c) const;

    Volume volume_;
    Reporter* reporter_ = nullptr;
    JobControl* control_ = nullptr;
    bool listingFound_ = false;
    // "Is Drive Formated..?": the FAT describes the new, empty volume, not the files.
    bool driveFormatted_ = false;
    FatTable fat_;
    std::vector<bool> visitedDirClusters_;  // one bit per cluster number
    size_t maxEntries_ = 0;

    // The Advanced scan's FAT search and the folder of what no folder found holds.
    std::vector<int64_t> fatStartList_;
    bool candidatesSearched_ = false;
    bool bootAccepted_ = false;
    std::optional<EntryId> orphanFolder_;
    std::optional<DeletedClaims> deletedClaims_;
    // By entry: the runs of clusters [first, end) an earlier entry holds, sorted and merged.
    std::unordered_map<EntryId, std::vector<std::pair<uint32_t, uint32_t>>> shared_;
};

}  // namespace lazarine
