#pragma once
// Fat64Class reads exFAT volumes: the root directory along its FAT chain and every folder
// reachable from it, live or deleted, each entry set becoming an Entry of the shared tree,
// and copies a file's clusters out: contiguously for a file written without a FAT chain,
// else along its chain; for a deleted file whose chain was cleared or reused, on through
// the clusters the allocation bitmap marks free. The Advanced scan (exfat_advanced.cpp)
// rebuilds the tree of a damaged or re-formatted volume from the entry sets found anywhere
// on it, with the FAT, heap and cluster size the user chooses among those found.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fs/exfat/exfat_format.h"
#include "fs/fat_family/cluster_walk.h"
#include "fs/fat_family/fat_family_parser.h"

namespace lazarine {

// What an exFAT scan reports.
inline constexpr EventKind kExfatNotExfat{"exfat.not-exfat",
                                          "Selected Drive is not in exFat Format",
                                          FailureCause::NotThisFormat, EventShown::Message};
inline constexpr EventKind kExfatCantRead{"exfat.boot-unreadable", "cant read file",
                                          FailureCause::None, EventShown::Message};
inline constexpr EventKind kExfatRootUnreadable{
    "exfat.root-unreadable",
    "error...\nThe exFAT root folder cannot be read: its first cluster lies beyond the end of "
    "the volume or cannot be read. Advanced mode searches the volume for folders.",
    FailureCause::Unreadable, EventShown::Message};
// Its subject is the folder's name.
inline constexpr EventKind kExfatFolderUnreachable{
    "exfat.folder-unreachable",
    "The exFAT folder \"{s}\" names no cluster of the volume, so its files cannot be listed "
    "here. Advanced mode searches the volume for them."};
inline constexpr EventKind kExfatModes{
    "exfat.modes", "exFAT volumes are read in Standard and Advanced modes only.",
    FailureCause::ModeNotOffered, EventShown::Message};
inline constexpr EventKind kExfatProcessing{"exfat.processing",
                                            "processing file and directory entries..."};
inline constexpr EventKind kExfatFinding{
    "exfat.finding", "Finding Fat64 File And Directory entries recursively...."};
inline constexpr EventKind kExfatCreatingTree{"exfat.creating-tree", "creating tree Structure..."};
inline constexpr EventKind kExfatFindingEntries{"exfat.finding-entries",
                                                "Finding Fat64 entries...."};
inline constexpr EventKind kExfatEntriesFound{"exfat.entries-found", "found Entry {1} "};
inline constexpr EventKind kExfatLinking{"exfat.advanced-linking",
                                         "Maintaining TreeStructure for Tree Control"};
// The Advanced scan's folder for the entry sets whose own folder was not found.
inline constexpr const char* kExfatOrphanEntryName = "ORPHAN ENTRY";

// Advanced mode: which of the cluster-heap starts found to use, and the cluster size as
// sectors per cluster in powers of two (unset: the boot sector's, else the first offered).
inline constexpr ScanOption kExfatHeapCandidateOption{
    .key = "heap-candidate", .help = "Advanced mode, exFAT: the cluster-heap start to use"};
inline constexpr ScanOption kExfatClusterShiftOption{
    .key = "cluster-shift",
    .help = "Advanced mode, exFAT: sectors per cluster as a power of two (3: 8 sectors)",
    .defaultValue = -1,
    .min = 0,
    .max = 16};
inline constexpr const ScanOption* kExfatScanOptions[] = {&kExfatHeapCandidateOption,
                                                          &kExfatClusterShiftOption};

// Where an entry's data lies and how its clusters are followed, as its entry says.
struct ExfatData {
    uint32_t firstCluster = 0;
    uint64_t validLength = 0;  // bytes past it read as zeros
    bool contiguous = false;   // written without a FAT chain
    bool deleted = false;
    DeletedClaims::Writing writing;  // when the file was being written, where known
};

// An entry set the Advanced scan found somewhere on the volume.
struct ExfatCandidate {
    uint64_t offset = 0;  // byte offset of its file entry within the volume
    uint32_t firstCluster = 0;
    uint64_t dataLength = 0;
    bool folder = false;
    bool contiguous = false;
};

class Fat64Class final : public FatFamilyParser {
public:
    explicit Fat64Class(const Volume& volume);

    bool scan(const ScanRequest& request, Reporter& reporter, JobControl& control) override;
    // Advanced mode's first stage: the sectors where an exFAT FAT begins, the sectors where
    // the cluster heap may begin, and the sectors-per-cluster shifts offered.
    std::optional<AdvancedCandidates> searchCandidates(const ScanRequest& request,
                                                       Reporter& reporter,
                                                       JobControl& control) override;
    // Writes entry.size bytes: the clusters up to the valid data length, zeros after it. A
    // live chain that ends early gives a shorter file and true; false for a folder, a file
    // with data but no first cluster in the heap, a failed read or a refusing sink.
    bool SaveEntry(EntryId id, DataSink& sink) override;

    // The steps of the scan, in the order scan() runs them.
    bool CheckBootSector();
    bool LoadRootDirectory();
    void CollectEntries();
    void LinkEntries();

    // The Advanced scan's steps (exfat_advanced.cpp), in the order it runs them.
    // Where the cluster heap may begin: the heap a root directory's up-case table places,
    // then sectors whose first eight bytes are all 0xFF (a heap whose first clusters are
    // marked in use in its allocation bitmap), in disk order, `maxFinds` of them at most.
    std::vector<int64_t> FindHeapStarts(int maxFinds);
    // The geometry of the choices: FAT start, heap start and cluster shift. False when no
    // heap start can be had (nothing can then be placed).
    bool SetGeometryFromChoice(const ScanRequest& request);
    // Every entry set on the volume that passes the candidate test, in disk order.
    std::vector<ExfatCandidate> ScanForEntrySets();
    // The root directory (the boot sector's, else the directory a volume label marks) and
    // the folders below it as in the standard scan; then the folders and files found
    // nowhere below it, under "ORPHAN ENTRY", each folder with what its directory holds.
    void RebuildFromCandidates(std::vector<ExfatCandidate>& found);
    // The sectors-per-cluster shifts offered, each once.
    std::vector<int> offeredClusterShifts() const;

    // The FAT entry of `cluster`, or the end mark outside the heap and on a formatted drive.
    uint32_t NextCluster(uint32_t cluster);
    // Allocation bitmap: true when the cluster is marked in use (false when the bitmap
    // could not be read).
    bool clusterInUse(uint32_t cluster) const;
    bool bitmapLoaded() const { return !bitmap_.empty(); }

    const ExfatGeometry& geometry() const { return geometry_; }
    // Where an entry's data lies and how its clusters are followed.
    ExfatData dataOf(const Entry& e) const;

    // Calls `take(cluster)` for each cluster of a file's data (or, with `directory`, of a
    // directory) in order, `count` at most, until it answers false. Returns the clusters
    // taken. The formatted-drive option concerns file data only: the directories the
    // scan reaches are the current volume's, described by its FAT.
    template <typename Take>
    uint64_t forEachCluster(const ExfatData& data, uint64_t count, Take take,
                            bool directory = false);

private:
    struct PendingFolder {
        EntryId folder;
        ExfatData data;
        uint64_t bytes;
    };
    bool markDirectoryCluster(uint32_t cluster) {
        return FatFamilyParser::markDirectoryCluster(cluster, geometry_.clusterCount + 1);
    }
    // The bytes of a directory whose clusters no other directory took; empty when none.
    std::vector<uint8_t> readDirectory(const ExfatData& data, uint64_t bytes);
    void parseDirectory(EntryId folder, const std::vector<uint8_t>& bytes, bool isRoot);
    void loadBitmap(uint32_t firstCluster, uint64_t bytes);
    bool describeFile(EntryId id, FileExtents& out) override;
    // The entry of a decoded set below `parent`.
    void describeSet(ExfatEntrySet& set, EntryId parent, Entry& e) const;
    // Reads the folders waiting in liveFolders_ and deletedFolders_, and those they hold.
    void readPendingFolders();
    // Live files and folders whose clusters another live one claims too: each is damaged,
    // as at most one of them holds its own data there. The entry met first in cluster
    // order (the lower id on a tie) keeps the shared clusters; the others save them as
    // unreadable bytes, so a volume whose sets all claim one run is not copied once per set.
    std::optional<ClusterSpan> liveClusterSpan(const Entry& e) override;
    // Whether cluster `c` of entry `id` belongs to an entry met before it.
    bool scanAdvanced(const ScanRequest& request);
    std::vector<size_t> looseFolderOrder(const std::vector<ExfatCandidate>& found);
    bool candidateRead(const ExfatCandidate& c) const;
    // The heap start and cluster shift a root directory at byte `at` implies: its up-case
    // table entry names the table's cluster, length and checksum, and the table is found
    // a few clusters from the root with the cluster size whose heap the bitmap fits.
    struct DerivedLayout {
        uint64_t heap = 0;
        int shift = 0;
    };
    std::optional<DerivedLayout> layoutFromRoot(uint64_t at, std::span<const uint8_t> slots);
    // True when the directory at byte `at` holds a bitmap entry sized for the geometry.
    bool rootFitsGeometry(uint64_t at);
    void recordLoose(const ExfatCandidate& c);

    ExfatGeometry geometry_;
    std::vector<uint8_t> bitmap_;
    std::vector<uint8_t> rootBytes_;
    std::vector<PendingFolder> liveFolders_;
    std::vector<PendingFolder> deletedFolders_;
    // Per cross-linked entry, the cluster ranges [first, end) another entry keeps.

    // The Advanced scan's state.
    std::vector<int64_t> heapStartList_;
    std::vector<uint64_t> rootMarkers_;  // volume-label slots, in disk order
    std::vector<DerivedLayout> derivedLayouts_;
    ExfatGeometry bootGeometry_;
    // The allocation bitmap describes the clusters as the scan places them.
    bool bitmapTrusted_ = true;
    // Files and folders are read on past the end of their FAT chain, as deleted ones are:
    // the FAT chosen may be a newer volume's.
    bool readOnPastChain_ = false;
};

// The clusters of a file (or directory) in the order cluster_walk.h describes: contiguous
// for a file written without a FAT chain and for every file of a formatted drive (whose
// FAT and bitmap describe the new, empty volume), else its chain; a deleted file, and every
// file when the FAT chosen may be a newer volume's, reads on through the clusters the
// bitmap marks free. Without a bitmap, simply the following clusters.
template <typename Take>
uint64_t Fat64Class::forEachCluster(const ExfatData& data, uint64_t count, Take take,
                                    bool directory) {
    const ClusterOrder order = data.contiguous || (driveFormatted_ && !directory)
                                   ? ClusterOrder::Contiguous
                                   : ClusterOrder::Chain;
    auto inUse = [&](uint32_t c) { return clusterInUse(c); };
    // A deleted file read on past its chain passes over the clusters another deleted
    // file's entry claims.
    const DeletedClaims none;
    const DeletedClaims& claims =
        data.deleted && !directory && order != ClusterOrder::Contiguous && data.writing.known()
            ? deletedClaims(geometry_.clusterBytes, geometry_.clusterCount + 1, inUse)
            : none;
    return walkDeletedClusters(
        data.firstCluster, geometry_.clusterCount + 1, count, order, data.deleted, claims,
        data.writing, [&](uint32_t c) { return directory ? fat_.entry(c) : NextCluster(c); }, inUse,
        take);
}

std::unique_ptr<FileSystemParser> createFat64Parser(const Volume& volume);

}  // namespace lazarine
