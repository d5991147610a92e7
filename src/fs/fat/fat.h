#pragma once
// The FAT parsers: Fat16Class reads FAT12 and FAT16 volumes, Fat32Class FAT32 volumes.
// Both walk the root directory and every directory reachable from it, live or deleted,
// turn every file and folder entry into an Entry of the shared tree (deleted ones keep
// their entries until the slot is reused), and copy a file's clusters out: along its FAT
// chain, or, when deletion freed the chain, contiguously from its first cluster.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs/fat/fat_boot_sector.h"
#include "fs/fat/fat_directory_entry.h"
#include "fs/fat/fat_search.h"
#include "fs/fat/long_name_entry.h"
#include "fs/fat_family/cluster_walk.h"
#include "fs/fat_family/fat_family_parser.h"

namespace lazarine {

// The Advanced scan's folder for entries whose own folder was not found.
inline constexpr const char* kFatOrphanEntryName = "ORPHAN ENTRY";

// What a FAT12/16/32 scan reports.
inline constexpr EventKind kFat16Not{"fat16.not-fat16", "Selected Drive is not in Fat16 Format",
                                     FailureCause::NotThisFormat, EventShown::Message};
inline constexpr EventKind kFat32Not{"fat32.not-fat32", "Selected Drive is not in Fat32 Format",
                                     FailureCause::NotThisFormat, EventShown::Message};
inline constexpr EventKind kFat16Finding{
    "fat16.finding", "Finding Fat16 File And Directory entries recursively...."};
inline constexpr EventKind kFat32Finding{
    "fat32.finding", "Finding Fat32 File And Directory entries recursively...."};
inline constexpr EventKind kFatLinking{"fat.linking", "maintaining tree Structure in vector..."};
inline constexpr EventKind kFatCreatingTree{"fat.creating-tree", "Creating Tree Structure...."};
inline constexpr EventKind kFatTreeCreated{"fat.tree-created", "Tree Structure Created."};
inline constexpr EventKind kFatFindingFats{"fat.finding-fats", "Finding Fat entries...."};
inline constexpr EventKind kFatEntriesFound{"fat.entries-found", "found file or directory =  {1} "};
inline constexpr EventKind kFatSearchSector{"fat.search-sector", "currently at sector {1} of {2}"};
inline constexpr EventKind kFatRebuilding{"fat.rebuilding",
                                          "Maintaining directory Structure in AdvanceScanning"};
inline constexpr EventKind kFat16Linking{"fat16.advanced-linking",
                                         "Maintaining Tree Structure for Tree Control"};
inline constexpr EventKind kFat32Linking{"fat32.advanced-linking",
                                         "Maintaining TreeStructure for Tree Control"};

// A stretch of a directory on disk: the fixed root area, or clusters adjacent on disk.
struct DirectoryExtent {
    uint64_t offset = 0;
    uint32_t bytes = 0;
};

// One directory being read by the walk: where it lies, how far it was read, and the state
// that spans its entries (a long name may continue into the next cluster). A chain is
// followed as the reading reaches it, so that a directory that ends early (in file data a
// damaged chain runs into) leaves the rest of the chain unclaimed.
struct DirectoryFrame {
    EntryId folder = kRootEntry;  // the entry its entries become children of
    bool isRoot = false;
    unsigned depth = 0;
    DirectoryExtent extent;       // the stretch being read
    bool firstExtent = true;      // it holds the directory's first cluster (or sector)
    bool chained = false;         // the directory is a cluster chain, not the fixed root
    uint32_t lastCluster = 0;     // the chain's last cluster taken into an extent
    bool done = false;            // nothing is left to read
    std::vector<uint8_t> buffer;  // the extent's bytes, once loaded
    size_t offset = 0;            // next slot within the buffer
    bool loaded = false;
    LongNameRun longName;
    // First cluster -> folder entry, for folder entries of this directory.
    std::unordered_map<uint32_t, EntryId> claims;

    bool finished() const { return done; }
};

class FatParser : public FatFamilyParser {
public:
    FatParser(const Volume& volume, bool fat32);

    // FileSystemParser
    bool scan(const ScanRequest& request, Reporter& reporter, JobControl& control) override;
    // Advanced mode's first stage: the search for the sectors where a FAT begins.
    std::optional<AdvancedCandidates> searchCandidates(const ScanRequest& request,
                                                       Reporter& reporter,
                                                       JobControl& control) override;
    // Writes the file's clusters: at most its size, no further than its chain (or, for a
    // freed chain, the data area) and the device reach. False for a folder, for a
    // non-empty file whose entry names no cluster of the data area, when a read within
    // the device fails and when the sink refuses the bytes; a chain that ends early gives
    // a shorter file and true.
    bool SaveEntry(EntryId id, DataSink& sink) override;

    // The steps of the standard scan, in the order scan() runs them.
    bool CheckBootSector();
    void LoadFat();
    void LoadRootDirectory();
    void CollectEntries();
    void LinkEntries();

    // The FAT entry of `cluster`: its chain's next cluster, or a free, bad or end mark.
    // The type's end mark for a number outside the data area, and for every cluster when
    // the drive was formatted (its FAT then describes the new, empty volume).
    uint32_t NextCluster(uint32_t cluster);

    // Reads the frame's current extent from where it stopped, adding an entry per file
    // and folder slot. Returns the frame of a folder to read before the rest of this one
    // (depth first), or nothing when the extent is done.
    std::optional<DirectoryFrame> ParseDirectoryCluster(DirectoryFrame& frame);

    // The geometry every read uses: the boot sector's after CheckBootSector; a scan of a
    // damaged volume sets its own here (the FAT is then read from its fatOffset).
    const FatGeometry& geometry() const { return geometry_; }
    void useGeometry(const FatGeometry& geometry);

    const FatBootSector& bootSector() const { return boot_; }
    bool isFat32Object() const { return fat32_; }
    // Bytes of the data area: no file holds more than this.
    uint64_t dataAreaBytes() const {
        return uint64_t{geometry_.clusterCount} * geometry_.clusterBytes;
    }

protected:
    // The Advanced scan (recovery mode 2).
    bool scanAdvanced(const ScanRequest& request);

    void resetResults();
    // Adds the entry for a short directory entry below `parent` (kRootEntry: the top
    // level), named `name`.
    EntryId addEntry(const FatDirectoryEntry& slot, std::string name, EntryId parent);
    bool canAppend() const { return entries_.size() < maxEntries_; }
    // Marks a cluster as read as a directory; false when it was marked before.
    bool markDirectoryCluster(uint32_t cluster) {
        return FatFamilyParser::markDirectoryCluster(cluster, geometry_.maxCluster());
    }

private:
    bool scanStandard(Reporter& reporter);
    // The first cluster a short entry names (FAT12/16 keep other data in the high word).
    uint32_t firstClusterOf(const FatDirectoryEntry& slot) const;
    // Entries the volume can hold: one per 32-byte slot in front of the data area's end,
    // and no more than a fixed bound.
    void limitEntries();
    std::optional<DirectoryFrame> openDirectory(EntryId folder, uint32_t firstCluster,
                                                unsigned depth);
    // Takes the chain's next clusters, adjacent ones together, as the frame's extent;
    // false at the chain's end.
    bool nextExtent(DirectoryFrame& frame);
    // Ends the frame's directory at byte `from` of its extent; the chain's clusters from
    // there on were not read as a directory and are released.
    void endDirectory(DirectoryFrame& frame, size_t from);
    void walk(DirectoryFrame first);
    // Advanced: false for a candidate slot a walk has read before (the reading of that
    // cluster then ends); marks the others as read.
    bool acceptSlot(uint64_t offset);
    bool loadExtent(DirectoryFrame& frame);
    void skipToNextCluster(DirectoryFrame& frame, size_t slotStart);
    void recordFolder(DirectoryFrame& frame, const FatDirectoryEntry& slot, std::string name,
                      std::optional<DirectoryFrame>& descend);
    bool describeFile(EntryId id, FileExtents& out) override;
    std::optional<ClusterSpan> liveClusterSpan(const Entry& e) override;
    // How a save finds the clusters after `first`: the chain, reading on through free
    // clusters (the chain was cleared), or the clusters that follow (a formatted drive).
    ClusterOrder saveOrder(uint32_t first);
    // Flags the files of more than one cluster whose later clusters a save would choose by
    // reading on, not by a chain.
    void markGuessedClusters();

    // The Advanced scan (fat_advanced.cpp).
    // The geometry the Advanced scan reads with, and the FAT copies, which hold no entries.
    struct AdvancedLayout {
        FatGeometry geometry;
        uint64_t fatAreaBegin = 0;
        uint64_t fatAreaEnd = 0;
    };
    std::vector<int> offeredSectorsPerCluster() const;
    std::optional<AdvancedLayout> GeometryFromFatStart(const ScanRequest& request);
    std::optional<AdvancedLayout> layoutFromFinds(size_t choice, uint32_t clusterBytes);
    std::optional<uint64_t> findRootLabel(uint64_t expected);
    std::vector<EntryCandidate> ScanForEntries(const AdvancedLayout& layout);
    void RebuildFromCandidates(std::vector<EntryCandidate>& found);
    std::vector<size_t> looseFolderOrder(const std::vector<EntryCandidate>& found);
    void recordLoose(EntryCandidate& candidate);
    // Advanced: candidate slots a directory walk reads are taken there (sorted by offset).
    std::vector<EntryCandidate>* candidates_ = nullptr;

    const bool fat32_;

    FatBootSector boot_;
    FatGeometry geometry_;
    std::optional<DirectoryFrame> rootFrame_;
};

class Fat16Class final : public FatParser {
public:
    explicit Fat16Class(const Volume& volume) : FatParser(volume, false) {}
};

class Fat32Class final : public FatParser {
public:
    explicit Fat32Class(const Volume& volume) : FatParser(volume, true) {}
};

std::unique_ptr<FileSystemParser> createFat16Parser(const Volume& volume);
std::unique_ptr<FileSystemParser> createFat32Parser(const Volume& volume);

}  // namespace lazarine
