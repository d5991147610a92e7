#pragma once
// The ext2/ext3/ext4 parser: superblock, group descriptors and inode tables give the
// inodes; every directory's blocks give them names and parents, live entries first and
// then the entries a removal left in the slack behind them (deleted files). Files are
// saved from their block maps or extent trees, each block at its logical position.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/cluster_set.h"
#include "core/parser.h"
#include "disk/volume.h"
#include "fs/ext/ext_format.h"
#include "fs/ext/ext_journal.h"

namespace lazarine {

// What an ext scan reports. Those that end it come first.
inline constexpr EventKind kExtNoSuperblock{
    "ext.no-superblock", "No ext2, ext3 or ext4 superblock was found on the selected drive.",
    FailureCause::NotThisFormat, EventShown::Message};
// The byte offset of the superblock, and the check it failed as its subject.
inline constexpr EventKind kExtBadSuperblock{
    "ext.bad-superblock", "The ext superblock at byte {1} cannot be read: it gives {s}.",
    FailureCause::Invalid, EventShown::Message};
inline constexpr EventKind kExtDescriptorsUnreadable{
    "ext.descriptors-unreadable",
    "The ext group descriptors cannot be read: the volume ends before them.",
    FailureCause::Unreadable, EventShown::Message};
inline constexpr EventKind kExtRootUnreadable{
    "ext.root-unreadable",
    "The ext root folder (inode 2) cannot be read, so no folder tree can be built. Raw "
    "recovery by file signatures can still find files on this volume.",
    FailureCause::Unreadable, EventShown::Message};
inline constexpr EventKind kExtOutOfMemory{
    "ext.out-of-memory", "There is not enough memory to hold the inodes of this volume.",
    FailureCause::OutOfMemory, EventShown::Message};
inline constexpr EventKind kExtBackupSuperblock{
    "ext.backup-superblock", "The ext superblock cannot be read; using its copy in group {1}."};
inline constexpr EventKind kExtGroup{"ext.group", "parsing group {1}  of {2} "};
inline constexpr EventKind kExtJournal{"ext.journal", "reading the journal...."};
inline constexpr EventKind kExtFolderInode{"ext.folder-inode", "parsing inode entry {1}  of {2} "};
inline constexpr EventKind kExtFolderInodesDone{"ext.folder-inodes-done",
                                                "parsed inode entry {1}  of {2} "};
inline constexpr EventKind kExtLostFolders{"ext.lost-folders",
                                           "searching for the blocks of unreadable folders..."};
inline constexpr EventKind kExtJournalNames{"ext.journal-names",
                                            "reading names in the journal...."};
inline constexpr EventKind kExtClearing{"ext.clearing", "clearing vector...."};
inline constexpr EventKind kExtLinking{"ext.linking", "Maintaining Parent Child...."};
inline constexpr EventKind kExtLinkingRecord{"ext.linking-record",
                                             "Maintaining Parent Child for record {1} of {2}...."};
inline constexpr EventKind kExtFillingRoot{"ext.filling-root", "filling root entries in  tree...."};

// A stretch of a file: `count` blocks from logical block `logical` stored from physical
// block `physical` on; an unwritten stretch reads as zeros.
struct ExtRun {
    uint64_t logical = 0;
    uint64_t physical = 0;
    uint64_t count = 0;
    bool unwritten = false;
    // The map places these blocks outside the volume: the file has them, but they cannot
    // be read (a damaged extent or pointer, not a hole).
    bool lost = false;
};

// Reads blocks of the volume for the mapping code; false when the read failed.
class ExtBlockSource {
public:
    virtual ~ExtBlockSource() = default;
    virtual bool readBlock(uint64_t block, uint8_t* into) = 0;
};

struct ExtMapLimits {
    uint32_t blockSize = 1024;
    uint64_t blocksCount = 0;    // physical blocks at or beyond it are damage
    uint64_t logicalBlocks = 0;  // blocks the file's size covers
    size_t maxRuns = size_t{1} << 22;
    size_t maxNodes = size_t{1} << 16;  // extent-tree nodes or indirect blocks read
};

// The data runs of a file from its block area: an extent tree of any depth when
// `extents`, else the classic map of 12 direct and three indirect pointers. Runs come out
// sorted by logical block, without overlaps; holes are the gaps between them. False when
// the map was damaged (the runs found so far are kept).
bool mapExtExtents(std::span<const uint8_t> blockArea, ExtBlockSource& source,
                   const ExtMapLimits& limits, std::vector<ExtRun>& runs);
bool mapExtBlockMap(std::span<const uint8_t> blockArea, ExtBlockSource& source,
                    const ExtMapLimits& limits, std::vector<ExtRun>& runs);

// ext3/ext4: deleted files whose inode the deletion emptied are looked for in the
// journal's older copies of their inode.
inline constexpr ScanOption kExtJournalOption{
    .key = "journal",
    .help =
        "ext3/ext4: do not look in the journal for deleted files whose inode the "
        "deletion emptied",
    .defaultValue = 1,
    .min = 0,
    .max = 1,
    .isSwitch = true};
inline constexpr const ScanOption* kExtScanOptions[] = {&kExtJournalOption};

class ext2Class : public FileSystemParser {
public:
    explicit ext2Class(const Volume& volume);

    bool scan(const ScanRequest& request, Reporter& reporter, JobControl& control) override;
    bool SaveEntry(EntryId id, DataSink& sink) override;
    bool describeFile(EntryId id, FileExtents& out) override;

    const std::optional<ExtSuperblock>& superblock() const { return sb_; }

private:
    // What the scan keeps of one inode.
    struct InodeRecord {
        uint32_t inode = 0;
        uint16_t mode = 0;
        uint16_t links = 0;
        uint32_t dtime = 0;
        uint64_t size = 0;
        FileTimes times;
        bool mapsData = false;  // its block map or extent tree still says where its data is
    };
    // A name a directory (or its slack, or the journal) gives an inode.
    struct NameRecord {
        uint32_t inode = 0;
        uint32_t parent = 0;
        std::string name;
        uint8_t fileType = 0;
        bool fromSlack = false;
    };
    // Bytes per read of tables and data; names kept at most.
    static constexpr size_t kReadChunk = 1 << 20;
    static constexpr size_t kMaxNames = size_t{1} << 25;
    // The volume's blocks, read directly.
    class VolumeBlocks final : public ExtBlockSource {
    public:
        VolumeBlocks(const Volume& volume, uint64_t base, uint32_t blockSize)
            : volume_(volume), base_(base), blockSize_(blockSize) {}
        bool readBlock(uint64_t block, uint8_t* into) override {
            if (block > (UINT64_MAX - base_) / blockSize_)
                return false;
            return volume_.readExact(base_ + block * blockSize_, into, blockSize_);
        }

    private:
        const Volume& volume_;
        uint64_t base_;
        uint32_t blockSize_;
    };
    // For a file recovered from the journal: the blocks of its map as the journal had them
    // when its inode copy was written; nullptr for any other file.
    std::unique_ptr<ExtBlockSource> journalSource(uint32_t inode, uint32_t sequence);

    bool findSuperblock();
    // The primary superblock cannot be read: the backup at the start of group 1, 3, 5, 7
    // or 9, for each block size in turn.
    bool findBackupSuperblock(uint64_t limit);
    // Reads the descriptors of groups `first`.. into `chunk` around unreadable sectors;
    // those the primary table loses come from the table's backups behind the superblock
    // copies. Descriptors lost in every copy stay zero, which names no inode table.
    // Returns which descriptors came from a copy.
    std::vector<bool> readDescriptorsAround(uint64_t first, std::vector<uint8_t>& chunk);
    // Groups whose descriptor no copy could give: their inodes count as unreadable.
    std::vector<bool> descriptorLost_;
    bool readGroupDescriptors();
    void readGroups(std::vector<InodeRecord>& records, std::vector<uint32_t>& directories);
    void readDirectories(const std::vector<InodeRecord>& records,
                         const std::vector<uint32_t>& directories, std::deque<NameRecord>& names);
    // Folders whose own inode is unreadable keep their names in blocks nothing else points
    // to: searches the used blocks of their flex groups (or their own groups) for folder
    // blocks no read folder claimed, and adds their names under the folder that owns them.
    void readLostFolders(std::deque<NameRecord>& names, ClusterSet& blocksRead);
    void buildEntries(const std::vector<InodeRecord>& records, std::deque<NameRecord>& names);
    // Deleted files whose inode the deletion emptied: the newest copy of the inode in the
    // journal from before the deletion gives their size, times and map back.
    void recoverFromJournal(std::vector<InodeRecord>& records);
    // Names of deleted files and folders that no block of the volume names any more, from
    // the journal's copies of their folders' blocks.
    void namesFromJournal(const std::vector<InodeRecord>& records, std::deque<NameRecord>& names);
    // Keeps in the tree where the files recovered from the journal lie, read through the
    // journal's copies of their maps, so that saving them needs neither again.
    void keepRecoveredExtents();
    // The inode a save reads for `inode`: a journal copy where one was recovered.
    bool inodeForSave(uint32_t inode, std::vector<uint8_t>& bytes, uint32_t& journalSequence);
    void addNamelessInodes(const std::vector<InodeRecord>& records,
                           const std::vector<const NameRecord*>& chosen);

    bool readInode(uint32_t inode, std::vector<uint8_t>& bytes);
    // `source` (or the volume itself) gives the extent and indirect blocks.
    bool mapInode(const ExtInode& inode, std::vector<ExtRun>& runs,
                  ExtBlockSource* source = nullptr);
    bool inMetaGroup(uint64_t group) const;
    // Where group `group`'s descriptor is: `copy` 0 the primary, 1 and 2 a meta group's
    // copies in its second and last groups.
    uint64_t descriptorOffset(uint64_t group, int copy = 0) const;
    void report(const EventKind& kind, uint64_t first = 0, uint64_t second = 0) {
        reportEvent(reporter_, kind, first, second);
    }
    bool stopping();

    Volume volume_;
    std::optional<ExtSuperblock> sb_;
    uint64_t base_ = 0;  // byte of the volume where block 0 begins
    std::vector<ExtGroupDescriptor> groups_;
    // From the journal, while the scan runs: the inode images of deleted files recovered,
    // with the transaction that wrote each, and the inodes whose copy maps blocks in use
    // again. The tree keeps the recovered files' extents after it.
    struct RecoveredInode {
        std::vector<uint8_t> bytes;
        uint32_t sequence = 0;
    };
    std::unordered_map<uint32_t, RecoveredInode> recovered_;
    std::unordered_set<uint32_t> overwritten_;
    std::optional<ExtJournal> journal_;
    bool useJournal_ = true;
    std::vector<uint32_t> unreadableInodes_;  // in sectors that could not be read, ascending
    Reporter* reporter_ = nullptr;
    JobControl* control_ = nullptr;
};

std::unique_ptr<FileSystemParser> createExtParser(const Volume& volume);

}  // namespace lazarine
