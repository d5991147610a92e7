// The Advanced scan of FAT volumes: the candidate search as the advanced input page shows
// it, volumes formatted again over their old contents, boot sectors that were wiped, and
// stop.

#include <gtest/gtest.h>

#include <cstring>

#include "fat/scanned_fat.h"
#include "support/test_bytes.h"

namespace lazarine {
namespace {

using testing::pattern;

using testing::FatBuilder;
using testing::FatEntryOptions;
using testing::FatKind;
using testing::findPath;
using testing::RecordingReporter;
using Bytes = std::vector<uint8_t>;

ScanRequest advanced(int sectorsPerCluster = 0, bool driveFormatted = false, int candidate = 0) {
    ScanRequest r;
    r.recoveryMode = 2;
    r.sectorsPerCluster = sectorsPerCluster;
    r.driveFormatted = driveFormatted;
    r.candidate = candidate;
    return r;
}

TEST(FatAdvanced, CandidateSearchOffersTheFindsAndTheClusterSizes) {
    struct Case {
        FatKind kind;
        bool wipeBoot;
        std::vector<std::string> entries;
        std::vector<int> sectorsPerCluster;
        std::string entryKind;  // what the page's sentence counts
    };
    const Case cases[] = {
        // The boot sector's value first, and each value once.
        {FatKind::Fat16, false, {"FAT_ENTRY:0", "FAT_ENTRY:1"}, {8, 4, 16, 2, 32, 64, 128}, "FAT"},
        // Without a boot sector only the fixed list is offered.
        {FatKind::Fat16, true, {"FAT_ENTRY:0", "FAT_ENTRY:1"}, {4, 8, 16, 2, 32, 64, 128}, "FAT"},
        // A FAT12 FAT's fourth byte is cluster 2's entry: its starts are still found.
        {FatKind::Fat12, true, {"FAT_ENTRY:0", "FAT_ENTRY:1"}, {4, 8, 16, 2, 32, 64, 128}, "FAT"},
        // One sector per cluster, common on small FAT32 volumes, is offered first.
        {FatKind::Fat32, false, {"FAT32_ENTRY:0", "FAT32_ENTRY:1"}, {1, 2, 4, 16, 8}, "FAT32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::kindName(c.kind));
        FatBuilder b({c.kind});
        b.addFile(FatBuilder::kRoot, "A.TXT", pattern(3000, 1));
        Bytes image = b.build();
        if (c.wipeBoot)
            std::fill(image.begin(), image.begin() + 512, 0);
        MemoryReader reader(image);
        auto parser = testing::makeFatParser(reader, c.kind == FatKind::Fat32);
        RecordingReporter reporter;
        JobControl control;
        std::optional<AdvancedCandidates> found =
            parser->searchCandidates(advanced(), reporter, control);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->entries, c.entries);
        EXPECT_EQ(found->sectorsPerCluster, c.sectorsPerCluster);
        EXPECT_EQ(found->entryKind, c.entryKind);
        EXPECT_EQ(reporter.statuses.front(), "Finding Fat entries....");
    }

    MemoryReader blank(Bytes(1 << 20, 0));
    Fat32Class fat32(Volume(blank, VolumeRow{}));
    RecordingReporter reporter;
    JobControl control;
    std::optional<AdvancedCandidates> none = fat32.searchCandidates(advanced(), reporter, control);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->entries.empty());
    EXPECT_EQ(none->entryKind, "FAT32");
    EXPECT_TRUE(none->noneFoundSentence);  // "NO FAT  FAT32-ENTRY found .."
}

// An old volume and the same volume formatted again: the new boot sector, FATs and root
// directory (on FAT32 its first cluster) replace the old ones, and what the new files
// were written to; every other cluster keeps its old bytes.
struct Reformatted {
    Bytes image;
    Bytes report, deep, gone, fresh;
};

Reformatted reformattedVolume(FatKind kind) {
    const FatBuilder::Options options{kind};
    FatBuilder old(options);
    const uint32_t cb = old.clusterBytes();
    Reformatted r;
    r.report = pattern(3 * cb + 100, 2);
    r.deep = pattern(2 * cb, 3);
    r.gone = pattern(cb + 7, 4);
    r.fresh = pattern(cb / 2, 5);
    // Takes the first clusters of the data area, which the new volume's file reuses.
    old.addFile(FatBuilder::kRoot, "root.txt", pattern(2 * cb, 6));
    int docs = old.addFolder(FatBuilder::kRoot, "Old Docs");
    old.addFile(docs, "Quarterly report.txt", r.report);
    int sub = old.addFolder(docs, "Sub");
    old.addFile(sub, "deep.bin", r.deep);
    old.addFile(docs, "gone.txt", r.gone, FatEntryOptions{}.markDeleted());
    r.image = old.build();

    FatBuilder again(options);
    int file = again.addFile(FatBuilder::kRoot, "NEW.TXT", r.fresh);
    Bytes fresh = again.build();
    uint64_t keep = again.clusterOffset(2);
    if (kind == FatKind::Fat32)
        keep += cb;  // the root directory's cluster
    std::memcpy(r.image.data(), fresh.data(), keep);
    for (uint32_t c : again.fileClusters(file)) {
        uint64_t at = again.clusterOffset(c);
        std::memcpy(r.image.data() + at, fresh.data() + at, cb);
    }
    return r;
}

class FatAdvancedKinds : public ::testing::TestWithParam<FatKind> {
protected:
    Bytes save(testing::ScannedFat& v, const std::string& path) {
        EntryId id = findPath(*v.parser, path);
        EXPECT_NE(id, kRootEntry) << path;
        if (id == kRootEntry)
            return {};
        testing::BytesSink sink;
        EXPECT_TRUE(v.parser->SaveEntry(id, sink)) << path;
        return sink.bytes;
    }
};

std::string kindLabel(const ::testing::TestParamInfo<FatKind>& param) {
    return testing::kindName(param.param);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatAdvancedKinds,
                         ::testing::Values(FatKind::Fat12, FatKind::Fat16, FatKind::Fat32),
                         kindLabel);

TEST_P(FatAdvancedKinds, ReformattedVolumeListsTheOldFoldersUnderOrphanEntryAndSavesThem) {
    const FatKind kind = GetParam();
    const bool fat32 = kind == FatKind::Fat32;
    Reformatted r = reformattedVolume(kind);
    for (bool formatted : {true, false}) {
        SCOPED_TRACE(formatted ? "formatted" : "not formatted");
        auto v = testing::scanFat(r.image, fat32, advanced(0, formatted));
        ASSERT_TRUE(v->scanned);
        FatParser& p = *v->parser;
        EXPECT_EQ(testing::entryNames(p, p.rootEntries()),
                  (std::vector<std::string>{"ORPHAN ENTRY", "NEW.TXT"}));
        // "Old Docs" lost its entry with the old root directory; what its directory holds
        // is found, each folder with its contents.
        EntryId orphans = findPath(p, "ORPHAN ENTRY");
        ASSERT_NE(orphans, kRootEntry);
        EXPECT_TRUE(p.isFolder(orphans));
        EXPECT_EQ(testing::entryNames(p, p.children(orphans)),
                  (std::vector<std::string>{"Sub", "Quarterly report.txt", "gone.txt"}));
        EXPECT_TRUE(p.isDeleted(findPath(p, "ORPHAN ENTRY/gone.txt")));
        EXPECT_EQ(save(*v, "ORPHAN ENTRY/Quarterly report.txt"), r.report);
        EXPECT_EQ(save(*v, "ORPHAN ENTRY/Sub/deep.bin"), r.deep);
        EXPECT_EQ(save(*v, "ORPHAN ENTRY/gone.txt"), r.gone);
        EXPECT_EQ(save(*v, "NEW.TXT"), r.fresh);
    }
}

TEST_P(FatAdvancedKinds, WipedBootSectorIsRebuiltFromTheFatCopies) {
    const FatKind kind = GetParam();
    // Four reserved sectors, so the layout is the FATs' and not a fixed one.
    FatBuilder::Options options{kind};
    options.reservedSectors = 4;
    FatBuilder b(options);
    const uint32_t cb = b.clusterBytes();
    Bytes a = pattern(3 * cb, 7), frag = pattern(3 * cb + 1, 8), old = pattern(cb, 9);
    int docs = b.addFolder(FatBuilder::kRoot, "Documents");
    b.addFile(docs, "a.txt", a);
    const uint32_t after = b.fileClusters(0).back() + 1;
    // A file in two pieces, with another file's clusters between them.
    b.reserve({after + 1, after + 2});
    b.addFile(docs, "split.bin", frag,
              FatEntryOptions{}.at({after, after + 3, after + 4, after + 5}));
    b.addFile(FatBuilder::kRoot, "old.txt", old, FatEntryOptions{}.markDeleted());
    Bytes image = b.build();
    std::fill(image.begin(), image.begin() + 512, 0);
    const int sectorsPerCluster = static_cast<int>(cb / 512);

    // The first copy, and the second as the user may choose when the first is damaged.
    for (int candidate : {0, 1}) {
        SCOPED_TRACE(candidate);
        auto v = testing::scanFat(image, kind == FatKind::Fat32,
                                  advanced(sectorsPerCluster, false, candidate));
        ASSERT_TRUE(v->scanned);
        FatParser& p = *v->parser;
        EXPECT_EQ(testing::entryNames(p, p.rootEntries()),
                  (std::vector<std::string>{"ORPHAN ENTRY", "Documents", "old.txt"}));
        EXPECT_FALSE(p.hasChildren(findPath(p, "ORPHAN ENTRY")));
        EXPECT_EQ(save(*v, "Documents/a.txt"), a);
        EXPECT_EQ(save(*v, "Documents/split.bin"), frag);
        EXPECT_EQ(save(*v, "old.txt"), old);
    }
}

TEST(FatAdvanced, FoldersFoundOutOfDiskOrderKeepTheirNesting) {
    // Docs lost its entry; the folder Alpha inside it lies before Docs's own directory on
    // disk, and Beta's entry inside Alpha's directory comes first of all.
    FatBuilder b({FatKind::Fat16});
    int docs = b.addFolder(FatBuilder::kRoot, "DOCS", FatEntryOptions{}.at({20}));
    int alpha = b.addFolder(docs, "ALPHA", FatEntryOptions{}.at({10}));
    int beta = b.addFolder(alpha, "BETA", FatEntryOptions{}.at({12}));
    Bytes data = pattern(5000, 11);
    b.addFile(beta, "B.TXT", data);
    Bytes image = b.build();
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(b.rootOffset()),
              image.begin() + static_cast<std::ptrdiff_t>(b.clusterOffset(2)), 0);
    auto v = testing::scanFat(image, false, advanced(0, true));
    ASSERT_TRUE(v->scanned);
    FatParser& p = *v->parser;
    EXPECT_EQ(testing::entryNames(p, p.children(findPath(p, "ORPHAN ENTRY"))),
              std::vector<std::string>{"ALPHA"});
    EXPECT_EQ(p.sizeBytes(findPath(p, "ORPHAN ENTRY/ALPHA/BETA/B.TXT")), data.size());
}

TEST(FatAdvanced, LoopsAndNoiseEndWithAFiniteTree) {
    // A lost folder whose directory names itself and its parent as sub-folders, and whose
    // chain loops back to its first cluster.
    FatBuilder b({FatKind::Fat16});
    int outer = b.addFolder(FatBuilder::kRoot, "OUTER", FatEntryOptions{}.at({30}));
    int inner = b.addFolder(outer, "INNER", FatEntryOptions{}.at({31}));
    b.addSlot(inner, b.rawSlot("SELF", 0x10, 31, 0));
    b.addSlot(inner, b.rawSlot("UP", 0x10, 30, 0));
    b.addFile(inner, "F.TXT", pattern(100, 12));
    b.patchFat(31, 31);
    Bytes image = b.build();
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(b.rootOffset()),
              image.begin() + static_cast<std::ptrdiff_t>(b.clusterOffset(2)), 0);
    // Noise behind the folders, with FAT-like sectors in it.
    Bytes noise = pattern(image.size() - b.clusterOffset(40), 13);
    std::copy(noise.begin(), noise.end(),
              image.begin() + static_cast<std::ptrdiff_t>(b.clusterOffset(40)));
    for (uint32_t c : {50u, 60u, 70u}) {
        const uint8_t start[] = {0xF8, 0xFF, 0xFF, 0xFF};
        std::memcpy(image.data() + b.clusterOffset(c), start, sizeof start);
    }
    for (int candidate : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(candidate);
        ScanRequest request = advanced(0, false, candidate);
        request.maxCandidates = 5;
        auto v = testing::scanFat(image, false, request);
        ASSERT_TRUE(v->scanned);
        FatParser& p = *v->parser;
        // Every entry is listed once: a walk of the tree meets no folder twice.
        size_t listed = 0;
        std::vector<EntryId> pending(p.rootEntries().begin(), p.rootEntries().end());
        std::vector<bool> seen(p.entries().size(), false);
        while (!pending.empty()) {
            EntryId id = pending.back();
            pending.pop_back();
            ASSERT_LT(id, seen.size());
            ASSERT_FALSE(seen[id]);
            seen[id] = true;
            ++listed;
            for (EntryId child : p.children(id))
                pending.push_back(child);
        }
        EXPECT_LT(listed, p.entries().size());
        if (candidate == 0) {
            EXPECT_NE(findPath(p, "ORPHAN ENTRY/INNER/F.TXT"), kRootEntry);
            EXPECT_NE(findPath(p, "ORPHAN ENTRY/INNER/SELF"), kRootEntry);
        }
    }

    // A size far beyond the device: only what the device holds is read.
    MemoryReader reader(image);
    VolumeRow huge;
    huge.sizeText = "1048576";
    Fat16Class parser(Volume(reader, huge));
    RecordingReporter reporter;
    JobControl control;
    EXPECT_TRUE(parser.scan(advanced(), reporter, control));
    EXPECT_EQ(reporter.statuses.back(),
              "filling entry =" + std::to_string(parser.entries().size() - 1) + " in tree ");
}

TEST(FatAdvanced, SingleFatWithoutBootSectorFindsTheRootByItsLabel) {
    // One FAT copy: its size is estimated, and the root directory's volume label fixes
    // where the root and the data area begin.
    FatBuilder::Options options{FatKind::Fat16};
    options.fats = 1;
    options.reservedSectors = 8;
    FatBuilder b(options);
    b.addSlot(FatBuilder::kRoot, b.rawSlot("BACKUP     ", 0x08, 0, 0));
    Bytes data = pattern(20000, 10);
    int folder = b.addFolder(FatBuilder::kRoot, "Photos");
    b.addFile(folder, "IMG_0001.JPG", data);
    Bytes image = b.build();
    std::fill(image.begin(), image.begin() + 512, 0);
    auto v = testing::scanFat(image, false, advanced(8));
    ASSERT_TRUE(v->scanned);
    FatParser& p = *v->parser;
    EXPECT_EQ(p.geometry().rootOffset, b.rootOffset());
    EXPECT_EQ(p.geometry().dataOffset, b.clusterOffset(2));
    EntryId id = findPath(p, "Photos/IMG_0001.JPG");
    ASSERT_NE(id, kRootEntry);
    EXPECT_EQ(p.sizeBytes(id), data.size());
}

TEST(FatAdvanced, StatusTextsInOrder) {
    Reformatted r = reformattedVolume(FatKind::Fat16);
    auto v = testing::scanFat(r.image, false, advanced());
    ASSERT_TRUE(v->scanned);
    std::vector<std::string> shown;
    for (const std::string& s : v->reporter.statuses)
        if (s.rfind("filling entry", 0) != 0)
            shown.push_back(s);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Finding Fat entries....",
                         "found fat entry  1 ",
                         "found fat entry  2 ",
                         "currently at sector 0 of 40960",
                         "currently at sector 2048 of 40960",
                         "currently at sector 4096 of 40960",
                         "currently at sector 6144 of 40960",
                         "currently at sector 8192 of 40960",
                         "currently at sector 10240 of 40960",
                         "currently at sector 12288 of 40960",
                         "currently at sector 14336 of 40960",
                         "currently at sector 16384 of 40960",
                         "currently at sector 18432 of 40960",
                         "currently at sector 20480 of 40960",
                         "currently at sector 22528 of 40960",
                         "currently at sector 24576 of 40960",
                         "currently at sector 26624 of 40960",
                         "currently at sector 28672 of 40960",
                         "currently at sector 30720 of 40960",
                         "currently at sector 32768 of 40960",
                         "currently at sector 34816 of 40960",
                         "currently at sector 36864 of 40960",
                         "currently at sector 38912 of 40960",
                         "Maintaining directory Structure in AdvanceScanning",
                         "Maintaining Tree Structure for Tree Control",
                     }));

    Reformatted r32 = reformattedVolume(FatKind::Fat32);
    auto v32 = testing::scanFat(r32.image, true, advanced());
    ASSERT_TRUE(v32->scanned);
    const auto& s32 = v32->reporter.statuses;
    EXPECT_NE(std::find(s32.begin(), s32.end(), "found file or directory =  1 "), s32.end());
    EXPECT_NE(std::find(s32.begin(), s32.end(), "Maintaining TreeStructure for Tree Control"),
              s32.end());
}

// Stops the job the first time a status begins with `prefix`.
class StopAt final : public Reporter {
public:
    StopAt(JobControl& control, std::string prefix) : control_(control), prefix_(prefix) {}
    void setStatus(std::string_view text) override {
        if (text.rfind(prefix_, 0) == 0)
            control_.requestStop();
    }
    void setProgressRange(uint32_t, uint32_t) override {}
    void setProgressPosition(uint32_t) override {}
    void message(std::string_view) override {}
    bool ask(std::string_view) override { return true; }
    void jobEnded(JobEnd) override {}

private:
    JobControl& control_;
    std::string prefix_;
};

// A stop ends the search for entries; what it found until then is listed, folders with
// their files.
TEST(FatAdvanced, StopEndsTheSearchAndListsWhatItFound) {
    for (FatKind kind : {FatKind::Fat16, FatKind::Fat32}) {
        SCOPED_TRACE(testing::kindName(kind));
        FatBuilder b({kind});
        const int docs = b.addFolder(FatBuilder::kRoot, "DOCS");
        b.addFile(docs, "A.TXT", pattern(3000, 1));
        b.addFile(FatBuilder::kRoot, "B.TXT", pattern(700, 2));
        const Bytes image = b.build();
        MemoryReader reader(image);
        auto parser = testing::makeFatParser(reader, kind == FatKind::Fat32);
        JobControl control;
        // The first chunk of the entry search is read, then the stop is seen.
        StopAt reporter(control, "currently at sector");
        EXPECT_TRUE(parser->scan(advanced(), reporter, control));
        EXPECT_TRUE(control.stopRequested());
        EXPECT_NE(findPath(*parser, "B.TXT"), kRootEntry);
        EXPECT_NE(findPath(*parser, "DOCS/A.TXT"), kRootEntry);
    }
}

}  // namespace
}  // namespace lazarine
