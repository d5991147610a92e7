#pragma once
// The HFS+ (and HFSX) parser. The catalog file is a B-tree whose leaf nodes hold one
// record per file and folder, keyed by the parent folder's ID and the name. The standard
// scan reads every node of the catalog through all extents of its fork and collects the
// leaf records; records the live tree no longer reaches (in nodes its map marks free or
// that are off the leaf chain, or whole in the free space behind a node's last record)
// become deleted entries. The volume search (deep mode) looks for leaf nodes anywhere on
// the volume and gathers what it finds under ORPHAN_ENTRY. Saving copies a file's data
// fork through its extents, the extents-overflow file supplying those past the eighth.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/parser.h"
#include "disk/volume.h"
#include "disk/volume_probe.h"
#include "fs/hfsplus/hfsplus_format.h"

namespace lazarine {

inline constexpr const char* kHfsWorkDoneText = "Work Done.";
inline constexpr const char* kHfsWorkAbortedText = "Work Aborted....";
inline constexpr const char* kHfsOrphanName = "ORPHAN_ENTRY";
// What an HFS+ scan reports.
inline constexpr EventKind kHfsCatalogUnreadable{
    "hfsplus.catalog-unreadable",
    "The HFS+ catalog cannot be read: its header gives no usable nodes. Deep mode searches "
    "the volume for its records.",
    FailureCause::Unreadable, EventShown::Message};
inline constexpr EventKind kHfsBlockSize{"hfsplus.block-size", "BlockSize not valid .Aborting.."};
inline constexpr EventKind kHfsLinking{"hfsplus.linking", "Maintaining Parent Child...."};
inline constexpr EventKind kHfsLinkingRecord{"hfsplus.linking-record",
                                             "Maintaining Parent Child for record {1} of {2}...."};
inline constexpr EventKind kHfsTopFolder{"hfsplus.top-folder", "found folder at Node {1}"};
inline constexpr EventKind kHfsTopFile{"hfsplus.top-file", "found file at Node {1}"};

// Partition discovery's test of the sector at byte 1024: "H+" and a zero high version
// byte, and a power-of-two block size of at least 512. Size: block size x total blocks,
// both big-endian. The label is the catalog's root folder name, not read here.
extern const VolumeProbe kHfsPlusProbe;

class HFSP final : public FileSystemParser {
public:
    explicit HFSP(const Volume& volume);

    bool scan(const ScanRequest& request, Reporter& reporter, JobControl& control) override;
    bool SaveEntry(EntryId id, DataSink& sink) override;

    uint32_t blockSize() const { return blockSize_; }
    bool deepMode() const { return deepMode_; }

private:
    struct Tree;  // a B-tree file: its fork, node size, map and leaf chain
    struct Found {
        HfsRecord record;
        bool deleted = false;
    };

    bool readHeader();
    bool openTree(Tree& tree, const HfsFork& fork, uint32_t fileId);
    bool readNode(const Tree& tree, uint32_t node, std::vector<uint8_t>& out) const;
    bool readFork(const std::vector<HfsExtent>& extents, uint64_t at, uint8_t* buffer,
                  size_t count) const;
    void readOverflow(const Tree& tree);
    // Reads every catalog node; false when the catalog B-tree cannot be opened.
    bool walkCatalog(bool reportProgress);
    void collectNode(std::span<const uint8_t> node, bool liveNode, bool readFreeSpace);
    bool searchVolume();
    void addFound(HfsRecord&& record, bool deleted);
    // The file record of `cnid`, if one was found.
    const HfsRecord* fileRecord(uint32_t cnid) const;
    // The CNID of the inode file a hard link names (0 when it is not known).
    uint32_t linkTarget(const HfsRecord& link) const;
    // The data fork extents of file `cnid` (catalog ones, then the overflow file's).
    std::vector<HfsExtent> dataExtents(uint32_t cnid) const;
    // Keeps file `cnid`'s data fork in the tree as entry `id`'s extents.
    void keepExtents(EntryId id, uint32_t cnid);
    // Drops what only the scan reads: the tree holds every save's extents.
    void dropScanState();
    void restoreLostFolders();
    void buildTree();
    void buildDeepTree();
    void report(const EventKind& kind, uint64_t first = 0, uint64_t second = 0) {
        reportEvent(reporter_, kind, first, second);
    }

    Volume volume_;
    Reporter* reporter_ = nullptr;
    JobControl* control_ = nullptr;
    bool deepMode_ = false;

    uint32_t blockSize_ = 0;
    uint32_t totalBlocks_ = 0;
    HfsFork catalogFork_;
    HfsFork extentsFork_;
    uint32_t catalogNodeSize_ = 0;
    // (file ID, fork type, first block) -> the record's eight extents
    std::map<std::tuple<uint32_t, uint8_t, uint32_t>, std::array<HfsExtent, 8>> overflow_;

    // While the scan runs: CNID -> record found; a live record always wins over a deleted
    // one. The entries' locators are these CNIDs.
    std::map<uint32_t, Found> found_;
    // Folder threads by folder CNID: they name a deleted folder whose record is gone.
    std::map<uint32_t, HfsFolderThread> threads_;
    std::set<uint32_t> liveCnids_;
    std::map<std::string, uint32_t> inodes_;  // "iNode<N>" in the private folder -> CNID
};

std::unique_ptr<FileSystemParser> createHfsPlusParser(const Volume& volume);

}  // namespace lazarine
