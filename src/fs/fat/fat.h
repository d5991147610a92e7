#pragma once
// The FAT parsers: Fat16Class reads FAT12 and FAT16 volumes, Fat32Class FAT32 volumes.
// Both walk the root directory and every directory reachable from it, live or deleted,
// record every file and folder entry (deleted ones keep their entries until the slot is
// reused), link the records into a tree and copy a file's clusters out: along its FAT
// chain, or, when deletion freed the chain, contiguously from its first cluster.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs/fat/fat_boot_sector.h"
#include "fs/fat/fat_directory_entry.h"
#include "fs/fat/fat_entry_record.h"
#include "fs/fat/fat_search.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/long_name_entry.h"
#include "core/parser.h"
#include "disk/reader.h"
#include "disk/volume_row.h"

namespace lazarine {

namespace platform {
class OutputFile;
}

inline constexpr const char* kDummyEntryName = "DUMMY ENTRY";
// The Advanced scan's folder for entries whose own folder was not found.
inline constexpr const char* kFatOrphanEntryName = "ORPHAN ENTRY";

// A stretch of a directory on disk: the fixed root area, or clusters adjacent on disk.
struct DirectoryExtent {
    uint64_t offset = 0;
    uint32_t bytes = 0;
};

// One directory being read by the walk: where it lies, how far it was read, and the state
// that spans its entries (a long name may continue into the next cluster).
struct DirectoryFrame {
    uint32_t folderIndex = 0;  // the record its entries become children of; 0 = root
    bool isRoot = false;
    unsigned depth = 0;
    std::vector<DirectoryExtent> extents;
    size_t extent = 0;            // the extent being read
    std::vector<uint8_t> buffer;  // its bytes, once loaded
    size_t offset = 0;            // next slot within the buffer
    bool loaded = false;
    LongNameRun longName;
    // First cluster -> folder record, for folder entries of this directory.
    std::unordered_map<uint32_t, uint32_t> claims;

    bool finished() const { return extent >= extents.size(); }
};

// How DescendFolder reads the folders below the one it starts from.
struct DescendOptions {
    // Clusters of a folder's chain read after its first one.
    uint32_t maxFurtherClusters = UINT32_MAX;
    // Asked with each slot's byte offset before the slot is read; false ends the reading
    // of that cluster.
    std::function<bool(uint64_t slotOffset)> acceptSlot;
};

class FatParser : public FileSystemParser {
public:
    FatParser(readWriteInterface& reader, const VolumeRow& volume, bool fat32);

    // FileSystemParser
    bool scan(const ScanRequest& request, Reporter& reporter, JobControl& control) override;
    std::string failureText() const override { return failureText_; }
    // Advanced mode's first stage: the search for the sectors where a FAT begins.
    std::optional<AdvancedCandidates> searchCandidates(const ScanRequest& request,
                                                       Reporter& reporter,
                                                       JobControl& control) override;
    std::vector<EntryId> rootEntries() override { return rootItems_; }
    std::vector<EntryId> children(EntryId folder) override;
    bool hasChildren(EntryId folder) override;
    bool isValid(EntryId id) const override;
    std::string name(EntryId id) const override;
    bool isFolder(EntryId id) const override;
    bool isDeleted(EntryId id) const override;
    EntryColumns columns(EntryId id) override;
    std::string sizeText(EntryId id) override;
    uint64_t sizeBytes(EntryId id) override;
    FileTimes times(EntryId id) override;
    // Writes the file's bytes and restores its times. False when the file could not be
    // created or written, and for a non-empty file whose entry names no cluster of the
    // data area; a chain that ends early gives a shorter file and true.
    bool SaveEntry(EntryId id, const std::filesystem::path& fullPath, Reporter& reporter) override;
    void rename(EntryId id, std::string newName) override;

    // The steps of the standard scan, in the order scan() runs them.
    bool BindReader();
    bool CheckBootSector();
    void LoadFat();
    void LoadRootDirectory();
    void CollectEntries();
    void LinkEntries();
    void BuildRootItems();

    // The FAT entry of `cluster`: its chain's next cluster, or a free, bad or end mark.
    // The type's end mark for a number outside the data area, and for every cluster when
    // the drive was formatted (its FAT then describes the new, empty volume).
    uint32_t NextCluster(uint32_t cluster);
    // True when a FAT entry value continues a chain.
    bool continuesChain(uint32_t value) const { return geometry_.isDataCluster(value); }

    // Reads the directory at `firstCluster` and, depth first, every folder below it,
    // appending their entries as children of record `folderIndex`. The first cluster must
    // not have been read as a directory before and must begin with the "." entry.
    void DescendFolder(uint32_t folderIndex, uint32_t firstCluster,
                       const DescendOptions& options = {});
    // Reads the frame's current extent from where it stopped, appending a record per file
    // and folder entry. Returns the frame of a folder to read before the rest of this one
    // (depth first), or nothing when the extent is done.
    std::optional<DirectoryFrame> ParseDirectoryCluster(DirectoryFrame& frame);

    EntryColumns FatDateColumns(const FatEntryRecord& record) const;
    std::string SizeText(const FatEntryRecord& record) const;
    FileTimes TimesOf(const FatEntryRecord& record) const;

    // The geometry every read uses: the boot sector's after CheckBootSector; a scan of a
    // damaged volume sets its own here (the FAT is then read from its fatOffset).
    const FatGeometry& geometry() const { return geometry_; }
    void useGeometry(const FatGeometry& geometry);

    const std::vector<FatEntryRecord>& entryList() const { return entryList_; }
    const FatBootSector& bootSector() const { return boot_; }
    // The first cluster an entry names (FAT12/16 keep other data in the high word).
    uint32_t firstClusterOf(const FatEntryRecord& record) const;
    bool isFat32Object() const { return fat32_; }
    uint64_t partitionBytes() const { return partitionBytes_; }

protected:
    // The Advanced scan (recovery mode 2).
    bool scanAdvanced(const ScanRequest& request);

    void status(const std::string& text);
    bool stopping();
    void resetResults();
    uint32_t appendRecord(FatEntryRecord record);
    bool canAppend() const;
    // Marks a cluster as read as a directory; false when it was marked before.
    bool markDirectoryCluster(uint32_t cluster);

private:
    std::optional<DirectoryFrame> openDirectory(uint32_t folderIndex, uint32_t firstCluster,
                                                unsigned depth);
    std::vector<DirectoryExtent> chainExtents(uint32_t firstCluster, uint32_t maxFurther);
    void walk(DirectoryFrame first);
    bool loadExtent(DirectoryFrame& frame);
    void skipToNextCluster(DirectoryFrame& frame, size_t slotStart);
    void recordFolder(DirectoryFrame& frame, FatEntryRecord record,
                      std::optional<DirectoryFrame>& descend);
    bool writeFileData(const FatEntryRecord& record, platform::OutputFile& out);
    bool readBytes(uint64_t offset, uint8_t* into, size_t count);
    // Bytes the device holds from the volume's start on (UINT64_MAX when it cannot tell).
    uint64_t availableBytes() const;

    // The Advanced scan (fat_advanced.cpp).
    // The geometry the Advanced scan reads with, and the FAT copies, which hold no entries.
    struct AdvancedLayout {
        FatGeometry geometry;
        uint64_t fatAreaBegin = 0;
        uint64_t fatAreaEnd = 0;
    };
    uint64_t advancedVolumeBytes() const;
    std::vector<int> offeredSectorsPerCluster() const;
    std::optional<AdvancedLayout> GeometryFromFatStart(const ScanRequest& request);
    std::optional<AdvancedLayout> layoutFromFinds(size_t choice, uint32_t clusterBytes);
    std::optional<uint64_t> findRootLabel(uint64_t expected);
    std::vector<EntryCandidate> ScanForEntries(const AdvancedLayout& layout);
    void RebuildFromCandidates(std::vector<EntryCandidate>& found);
    std::vector<size_t> looseFolderOrder(const std::vector<EntryCandidate>& found);
    void recordLoose(EntryCandidate& candidate);
    std::vector<int64_t> fatStartList_;
    bool candidatesSearched_ = false;
    bool bootAccepted_ = false;

    readWriteInterface& reader_;
    VolumeRow volume_;
    const bool fat32_;
    const std::string findingText_;
    const std::string failureMessage_;
    std::string failureText_;
    Reporter* reporter_ = nullptr;
    JobControl* control_ = nullptr;
    bool driveFormatted_ = false;

    uint64_t partitionBytes_ = 0;
    std::vector<uint8_t> bootBuffer_;
    FatBootSector boot_;
    FatGeometry geometry_;
    FatTable fat_;
    std::optional<DirectoryFrame> rootFrame_;
    DescendOptions descend_;

    std::vector<FatEntryRecord> entryList_;
    std::vector<bool> visitedDirClusters_;  // one bit per cluster number
    std::vector<EntryId> rootItems_;
};

class Fat16Class final : public FatParser {
public:
    Fat16Class(readWriteInterface& reader, const VolumeRow& volume)
        : FatParser(reader, volume, false) {}
};

class Fat32Class final : public FatParser {
public:
    Fat32Class(readWriteInterface& reader, const VolumeRow& volume)
        : FatParser(reader, volume, true) {}
    // Recycled files' $I/$R pairs lie directly in $RECYCLE.BIN.
    RecycleLayout recycleLayout() const override { return RecycleLayout::Flat; }
};

std::unique_ptr<FileSystemParser> createFat16Parser(readWriteInterface& reader,
                                                    const VolumeRow& volume);
std::unique_ptr<FileSystemParser> createFat32Parser(readWriteInterface& reader,
                                                    const VolumeRow& volume);

}  // namespace lazarine
