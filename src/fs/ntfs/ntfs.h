#pragma once
// The NTFS parser. It reads the master file table (MFT) record by record, deleted records
// included, and rebuilds the folder tree from the parent reference in each record's
// $FILE_NAME, which deleted records keep. Directory indexes are not read.
//
// Outside Deep mode an entry's id is its MFT record number: entry k is slot k of the MFT,
// so that a parent reference or an $ATTRIBUTE_LIST entry can be looked up directly. Deep
// mode finds records anywhere on the volume and numbers them itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/extent_writer.h"
#include "core/parser.h"
#include "disk/volume.h"
#include "fs/ntfs/attribute_header.h"
#include "fs/ntfs/attribute_list.h"
#include "fs/ntfs/mft_record_header.h"
#include "fs/ntfs/ntfs_boot_sector.h"
#include "fs/ntfs/run_list.h"

namespace lazarine {

inline constexpr const char* kOrphanEntryName = "ORPHAN_ENTRY";
// What an NTFS scan reports.
inline constexpr EventKind kMftUnreadable{
    "ntfs.mft-unreadable",
    "The master file table cannot be read. Deep mode searches the volume for its records.",
    FailureCause::Unreadable, EventShown::Message};
inline constexpr EventKind kNtfsOutOfMemory{
    "ntfs.out-of-memory", "There is not enough memory to hold the records of this volume.",
    FailureCause::OutOfMemory, EventShown::Message};
inline constexpr EventKind kNtfsBootSound{"ntfs.boot-sound",
                                          "boot sector is fine.Getting run of mft entry..."};
inline constexpr EventKind kNtfsGotRun{"ntfs.got-run", "Got run..."};
inline constexpr EventKind kNtfsBootCorrupt{"ntfs.boot-corrupt",
                                            "boot sector corrupt.Scanning for first mft entry..."};
inline constexpr EventKind kNtfsMftFound{"ntfs.mft-found", "found mft entry.getting its run ..."};
inline constexpr EventKind kNtfsMftRunRead{"ntfs.mft-run-read", "got run ..."};
inline constexpr EventKind kNtfsMftRun{"ntfs.mft-run", "parsing {1} cluster of MFT run."};
inline constexpr EventKind kNtfsRecord{"ntfs.record", "parsing MFT entry {1}..."};
// The Advanced search's status before it finds a copy of $MFT: a blank line.
inline constexpr EventKind kNtfsSearching{"ntfs.searching", ""};
inline constexpr EventKind kNtfsCandidate{"ntfs.candidate", "MFT ENTRY {1} Found.Parsing it ..."};
inline constexpr EventKind kNtfsDeepRecord{"ntfs.deep-record", "MFT ENTRY {1} Found.Parsing it .."};
inline constexpr EventKind kNtfsDeepStart{"ntfs.deep",
                                          " scanning for mft entries in deep mode ...."};
inline constexpr EventKind kNtfsStandardStart{"ntfs.standard",
                                              " ParsingBasedOnMFT is going on...."};
inline constexpr EventKind kNtfsLostIndexes{
    "ntfs.lost-indexes", "reading folder indexes for records that could not be read..."};
// The Attribute column of a file whose record could not be read, listed from its folder's
// index.
inline constexpr const char* kRecordUnreadableText = "record unreadable";
// The Attribute column of a deleted file that only its folder's index slack remembers.
inline constexpr const char* kIndexEntryOnlyText = "index entry only";
// The Attribute column of a deleted file some of whose clusters the volume's bitmap has
// given to another file since: those bytes are not saved.
inline constexpr const char* kNtfsOverwrittenText = "overwritten";

// A copy of record 0 ($MFT) found by the Advanced search.
struct MftCandidate {
    uint64_t recordOffset = 0;  // byte offset of the record within the volume
    std::string name;
};

// A record read and fixed up, with its attribute headers.
struct LoadedRecord {
    MftRecordHeader header;
    uint64_t recordOffset = 0;
    std::vector<uint8_t> bytes;
    std::vector<AttributeHeader> attributes;
    EntryId id = 0;
    // The record's MFT number as $ATTRIBUTE_LIST entries and base references name it
    // (kUnknownRecord when Deep mode found a record that does not state it).
    uint64_t number = 0;
    bool valid = false;          // read, and signed "FILE"
    bool attributeList = false;  // carries an $ATTRIBUTE_LIST
    std::span<const uint8_t> span() const { return bytes; }
};

inline constexpr uint64_t kUnknownRecord = ~uint64_t{0};

class ntfs final : public FileSystemParser {
public:
    explicit ntfs(const Volume& volume);

    // FileSystemParser
    bool scan(const ScanRequest& request, Reporter& reporter, JobControl& control) override;
    std::optional<AdvancedCandidates> searchCandidates(const ScanRequest& request,
                                                       Reporter& reporter,
                                                       JobControl& control) override;
    bool SaveEntry(EntryId id, DataSink& sink) override;

    // The Advanced search, also run by the advanced input page before the scan: collects
    // copies of $MFT records (found seven records before a $Boot record) up to `maximum`.
    // Returns the number of candidates.
    size_t SearchMftCandidates(int maximum, Reporter& reporter, JobControl& control);
    const std::vector<MftCandidate>& mftCandidates() const { return mftCandidates_; }
    // "MFT_ENTRY:0", "MFT_ENTRY:1", ... as the advanced input page lists them.
    std::vector<std::string> candidateTexts() const;

    // Record readers, also used by the tests.
    LoadedRecord LoadRecord(EntryId id);
    std::vector<uint64_t> CollectExtensionRecords(const LoadedRecord& record);
    // The unnamed $DATA entries of the record's $ATTRIBUTE_LIST, in list order.
    std::vector<AttributeListEntry> dataListEntries(const LoadedRecord& record);

    uint64_t clusterSize() const { return clusterSize_; }
    uint32_t recordSize() const { return recordSize_; }
    // ORPHAN_ENTRY, the folder of entries whose parent cannot hold them.
    EntryId orphanIndex() const { return orphanIndex_; }
    bool mftLocated() const { return mftLocated_; }
    const std::vector<ClusterRun>& mftRuns() const { return mftRuns_; }

private:
    struct FileData;      // where a record's unnamed $DATA lives
    struct ParsedRecord;  // what the scan keeps of one record

    // Deep mode, per entry: how the record found names itself, its parent and its base,
    // so that the records can be put back together without an MFT to count in.
    struct DeepLink {
        uint64_t number = kUnknownRecord;  // the number the record states (NTFS 3.1 headers)
        uint16_t sequence = 0;
        bool inUse = false;
        uint64_t parentReference = 0;  // from its $FILE_NAME
        uint64_t baseReference = 0;    // from its header; 0 in a base record
        bool hidden = false;           // a copy of a record listed already
    };

    // The steps of the scan, in the order scan() runs them.
    bool scanSteps(const ScanRequest& request);
    void ReadBootSector();
    bool LocateMft();
    bool UseMftCandidate(int choice);
    void DeepScanRecords();
    void EnumerateMftRecords();
    void ParseAllRecords();
    void finishSizes();
    // Records lost to unreadable sectors, named from their folders' $I30 index entries.
    void listLostFromIndexes();
    bool sameFolder(uint16_t wanted, EntryId parent) const;
    void buildTree();
    void joinDeepExtensions();
    std::optional<uint64_t> deepBaseOffset(uint64_t reference);
    void buildDeepTree();

    void report(const EventKind& kind, uint64_t first = 0, uint64_t second = 0) {
        reportEvent(reporter_, kind, first, second);
    }
    bool stopping();
    std::vector<uint8_t> readBytes(uint64_t offset, size_t count);
    uint64_t scanLimit(uint64_t bytes) const;
    uint64_t volumeClusters() const;
    void clusterSizeFromBoot();
    template <typename OnStep>
    void scanChunks(uint64_t limit, bool progressEvery100, OnStep onStep);
    // The record at `offset`, from `inChunk` (the search's chunk from `offset` on) when it
    // holds all of it, else read into `scratch`; fixed up in either case. Empty when it
    // cannot be read.
    std::span<uint8_t> recordAt(uint64_t offset, std::span<uint8_t> inChunk,
                                std::vector<uint8_t>& scratch);
    std::vector<ClusterRun> runListOf(std::span<const uint8_t> fixedUp) const;
    std::optional<uint64_t> mftSlotOffset(uint64_t number,
                                          const std::vector<ClusterRun>& runs) const;
    std::vector<ClusterRun> mftRunsOf(std::span<const uint8_t> record0);
    // $MFTMirr holds copies of the first four records.
    static constexpr uint64_t kMirroredRecords = 4;
    bool readMirrorRecord(uint64_t number, std::span<uint8_t> into);
    std::vector<ClusterRun> ReadMftRuns(uint64_t recordOffset);

    ParsedRecord parseRecord(std::span<const uint8_t> fixedUp) const;
    void storeRecord(EntryId id, ParsedRecord&& parsed);

    // Data of a record.
    FileData resolveData(const LoadedRecord& record);
    FileData directData(std::span<const uint8_t> bytes,
                        const std::vector<AttributeHeader>& attributes) const;
    bool readExtents(const LoadedRecord& base, FileData& data);
    // The record at `offset`; when its sectors cannot be read, $MFTMirr's copy of record
    // `mirrored` (0 to 3; kMirroredRecords for none).
    LoadedRecord loadAt(uint64_t offset, uint64_t mirrored = kMirroredRecords);
    LoadedRecord loadExtension(uint64_t number, uint64_t baseNumber);
    bool decodesUnits(const FileData& data) const;
    uint64_t dataBytes(const FileData& data) const;
    void clampRuns(std::vector<ClusterRun>& runs) const;
    std::vector<uint8_t> readAttributeListBytes(const LoadedRecord& record,
                                                const AttributeHeader& list);
    bool readClusters(int64_t cluster, uint64_t count, uint8_t* into);
    // `deleted`: clusters the volume's bitmap marks in use hold another file's bytes.
    bool describeFile(EntryId id, FileExtents& out) override;
    void describeRuns(const FileData& data, FileExtents& out, bool deleted) const;
    void describeCompressed(const FileData& data, FileExtents& out, bool deleted) const;
    void loadClusterBitmap();
    bool clusterInUse(int64_t cluster) const;
    uint64_t clustersInUse(int64_t start, uint64_t count) const;
    uint64_t reusedBytes(const FileData& data) const;

    Volume volume_;
    Reporter* reporter_ = nullptr;
    JobControl* control_ = nullptr;
    int recoveryMode_ = 0;

    NtfsBootSector boot_;
    uint64_t clusterSize_ = 0;
    uint32_t recordSize_ = kDefaultRecordSize;
    uint64_t volumeBytes_ = 0;
    std::vector<ClusterRun> mftRuns_;
    std::vector<MftCandidate> mftCandidates_;
    bool mftLocated_ = false;
    bool mftNameCheck_ = true;
    EntryId orphanIndex_ = kRootEntry;
    // Hard links: a file's names in other folders, waiting for the tree, where each shares
    // the data of the record's entry.
    struct PendingLink {
        EntryId record;
        uint64_t parent;          // record number
        uint16_t parentSequence;  // as the name's parent reference gives it
        std::string name;
    };
    std::vector<PendingLink> pendingLinks_;

    // Per entry while the scan runs; freed at its end.
    std::vector<uint8_t> slotState_;
    // The volume's cluster bitmap ($Bitmap), bit n set while cluster n is in use; empty
    // when it could not be read (then no cluster counts as taken).
    std::vector<uint8_t> clusterBitmap_;
    // Standard and Advanced modes, per MFT slot while the scan runs: the record's own
    // sequence number, and the one its name's parent reference gives (0: none known).
    std::vector<uint16_t> sequences_;
    std::vector<uint16_t> parentSequences_;
    // Deep mode: (MFT number a record states, its offset), sorted, so that the extension
    // records an $ATTRIBUTE_LIST names can be found without an MFT to count in.
    std::vector<std::pair<uint64_t, uint64_t>> deepNumbers_;
    std::vector<DeepLink> deepLinks_;   // Deep mode: per entry while the scan runs
    bool deepIds_ = false;              // ids are Deep mode's own numbering
    uint64_t fileRecords_ = 0;          // records signed "FILE" met by the scan
    uint64_t unreadableRecords_ = 0;    // MFT records in sectors that could not be read
    std::vector<EntryId> lostRecords_;  // their numbers, ascending
    // The entries that stand for MFT records; those after them come from index slack.
    EntryId mftSlots_ = 0;
};

std::unique_ptr<FileSystemParser> createNtfsParser(const Volume& volume);

}  // namespace lazarine
