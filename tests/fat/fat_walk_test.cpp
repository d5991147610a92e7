// The directory walk and the tree on built FAT12, FAT16 and FAT32 volumes: names, deleted
// entries, the top level, loops, long directory chains, and the list columns.

#include <gtest/gtest.h>

#include "core/display_format.h"
#include "fat/scanned_fat.h"
#include "support/test_bytes.h"

namespace lazarine {
namespace {

using testing::entryNames;
using testing::FatBuilder;
using testing::FatEntryOptions;
using testing::FatKind;
using testing::findPath;
using testing::scanBuilt;

std::vector<uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

std::string shortName(int i) {
    std::string n = "F" + std::to_string(1000 + i);
    n.resize(8, ' ');
    return n + "TXT";
}

class FatWalkKinds : public ::testing::TestWithParam<FatKind> {};

std::string kindLabel(const ::testing::TestParamInfo<FatKind>& param) {
    return testing::kindName(param.param);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatWalkKinds,
                         ::testing::Values(FatKind::Fat12, FatKind::Fat16, FatKind::Fat32),
                         kindLabel);

TEST_P(FatWalkKinds, NestedFoldersDeletedEntriesAndTheTopLevel) {
    FatBuilder b({GetParam()});
    FatEntryOptions labelTimes;
    labelTimes.writeDate = testing::dosDate(2001, 2, 3);
    b.addSlot(FatBuilder::kRoot, b.rawSlot("MY VOLUME  ", 0x08, 0, 0, labelTimes));
    int docs = b.addFolder(FatBuilder::kRoot, "docs");
    b.addFile(FatBuilder::kRoot, "README.TXT", bytes("hello"));
    b.addFile(FatBuilder::kRoot, "old notes.txt", bytes("old"), FatEntryOptions().markDeleted());
    b.addFile(FatBuilder::kRoot, "NOTES.TXT", bytes("n"),
              FatEntryOptions().markDeleted().shortOnly());
    b.addFile(FatBuilder::kRoot, "SYSTEM.DAT", bytes("s"), FatEntryOptions().withAttributes(0x27));
    int hidden = b.addFolder(FatBuilder::kRoot, "HIDDEN", FatEntryOptions().withAttributes(0x12));
    b.addFile(hidden, "INSIDE.TXT", bytes("i"));
    b.addFile(FatBuilder::kRoot, "ODD", bytes("o"), FatEntryOptions().withAttributes(0x17));
    int sub = b.addFolder(docs, "Sub Folder");
    b.addFile(sub, "deep.bin", bytes("deep"));
    int gone = b.addFolder(docs, "gone", FatEntryOptions().markDeleted());
    b.addFile(gone, "lost.txt", bytes("lost"), FatEntryOptions().markDeleted());
    b.addFile(docs, "readme", bytes("r"), FatEntryOptions().lowerCaseFlags());
    auto v = scanBuilt(b, GetParam());
    FatParser& p = *v->parser;

    // The label, the DUMMY record and long-name entries are not shown; read-only, hidden
    // and system entries are.
    EXPECT_EQ(entryNames(p, p.rootEntries()),
              (std::vector<std::string>{"docs", "README.TXT", "old notes.txt", "_OTES.TXT",
                                        "SYSTEM.DAT", "HIDDEN", "ODD"}));
    EXPECT_EQ(p.entries().at(0).name, "DUMMY ENTRY");
    EXPECT_EQ(p.entries().at(0).times.modified,
              dosTimestamp(testing::dosDate(2001, 2, 3), labelTimes.writeTime))
        << "the root's first slot: the label";
    EXPECT_FALSE(p.isValid(0));
    // The label keeps its number (entry 1) but is in no folder.
    EXPECT_EQ(p.entries().at(1).name, "MY VOLUME");
    EXPECT_FALSE(p.isValid(1));

    // `lost`: a deleted short name, whose first letter is a stand-in; a long name keeps it.
    struct Expect {
        const char* path;
        bool folder;
        bool deleted;
        bool lost = false;
    };
    const Expect expected[] = {
        {"docs", true, false},          {"README.TXT", false, false},
        {"old notes.txt", false, true}, {"_OTES.TXT", false, true, true},
        {"HIDDEN", true, false},        {"HIDDEN/INSIDE.TXT", false, false},
        {"ODD", false, false},          {"docs/Sub Folder/deep.bin", false, false},
        {"docs/gone", true, true},      {"docs/gone/lost.txt", false, true},
        {"docs/readme", false, false},
    };
    for (const Expect& e : expected) {
        EntryId id = findPath(p, e.path);
        ASSERT_NE(id, kRootEntry) << e.path;
        EXPECT_EQ(p.isFolder(id), e.folder) << e.path;
        EXPECT_EQ(p.isDeleted(id), e.deleted) << e.path;
        EXPECT_EQ(p.lostFirstLetter(id), e.lost) << e.path;
    }
    const EntryId lost = findPath(p, "_OTES.TXT");
    p.fillFirstLetter(lost, "NOTES.TXT");
    EXPECT_EQ(p.name(lost), "NOTES.TXT");
    EXPECT_FALSE(p.lostFirstLetter(lost));
    EXPECT_EQ(entryNames(p, p.children(findPath(p, "docs"))),
              (std::vector<std::string>{"Sub Folder", "gone", "readme"}));
    EXPECT_FALSE(p.hasChildren(findPath(p, "ODD")));
    EXPECT_TRUE(p.hasChildren(findPath(p, "docs/gone")));
}

TEST_P(FatWalkKinds, DirectoryLoopsEndTheWalk) {
    FatBuilder b({GetParam()});
    int a = b.addFolder(FatBuilder::kRoot, "A");
    // 150 entries need two clusters on every kind.
    for (int i = 0; i < 150; ++i)
        b.addFile(a, "", bytes("x"), FatEntryOptions().withShortName(shortName(i)));
    int inner = b.addFolder(a, "INNER");
    b.addSlot(inner, b.rawSlot("UP         ", 0x10, b.folderCluster(a), 0));  // its ancestor
    b.addSlot(a, b.rawSlot("SELF       ", 0x10, b.folderCluster(a), 0));      // itself
    std::vector<uint8_t> image = b.build();
    const std::vector<uint32_t>& chain = b.folderClusters(a);
    ASSERT_GE(chain.size(), 2u);
    b.setFatEntry(image, chain.back(), chain.front());  // A -> B -> A
    auto v = testing::scanFat(std::move(image), GetParam() == FatKind::Fat32);
    ASSERT_TRUE(v->scanned);
    FatParser& p = *v->parser;

    std::vector<std::string> names = entryNames(p, p.children(findPath(p, "A")));
    ASSERT_EQ(names.size(), 152u) << "each cluster read once";
    EXPECT_EQ(names[0], "F1000.TXT");
    EXPECT_EQ(names[149], "F1149.TXT");
    EXPECT_EQ(names[150], "INNER");
    EXPECT_EQ(names[151], "SELF");
    EXPECT_FALSE(p.hasChildren(findPath(p, "A/SELF")));
    EXPECT_FALSE(p.hasChildren(findPath(p, "A/INNER/UP")));
    EXPECT_EQ(p.entries().size(), 1u + 1 + 152 + 1);
}

// Saves every file of the scan into a sink that counts; returns the bytes written.
uint64_t bytesOfEverySave(FatParser& p) {
    uint64_t total = 0;
    for (EntryId id = 0; id < p.entries().size(); ++id) {
        if (!p.isValid(id) || p.isFolder(id))
            continue;
        testing::BytesSink sink;
        p.SaveEntry(id, sink);
        EXPECT_LE(sink.bytes.size(), p.dataAreaBytes());
        total += sink.bytes.size() - sink.lostBytes();  // the zeros of a damaged file are no read
    }
    return total;
}

TEST(FatWalk, DirectoriesEndWhereTheyRunIntoFileData) {
    // An 8 MiB volume whose files fill most of it with noise and text.
    testing::FatVolumeOptions o;
    o.kind = FatKind::Fat16;
    o.totalSectors = 16384;
    o.sectorsPerCluster = 2;
    FatBuilder b(o);
    int docs = b.addFolder(FatBuilder::kRoot, "DOCS");
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        names.push_back("noise " + std::to_string(i) + ".bin");
        b.addFile(docs, names.back(), testing::pattern(1 << 20, 30 + i));
    }
    std::string text;
    while (text.size() < (512u << 10))
        text += "The quick brown fox jumps over the lazy dog 0123.\n";
    names.push_back("notes.txt");
    b.addFile(docs, names.back(), bytes(text));
    b.addFile(FatBuilder::kRoot, "TOP.TXT", bytes("top"));
    const uint32_t last = b.clusterCount() + 1;

    struct Case {
        const char* what;
        std::vector<uint8_t> image;
    };
    // The FAT is one cycle over every cluster: the directory's chain runs on into the
    // files' clusters.
    FatBuilder cycled = b;
    for (uint32_t c = 2; c <= last; ++c)
        cycled.patchFat(c, c == last ? 2 : c + 1);
    // A root entry count of 65,520 (whole sectors, so the boot sector passes): the fixed
    // root area runs 2 MiB into the data area.
    std::vector<uint8_t> bigRoot = b.build();
    testing::put16(bigRoot.data() + 0x11, 0xFFF0);
    const Case cases[] = {{"one cycle", cycled.build()}, {"root count 0xFFF0", bigRoot}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto v = testing::scanFat(c.image, false);
        ASSERT_TRUE(v->scanned);
        FatParser& p = *v->parser;
        // A handful of entries, not one per slot of data; the saves together write no more
        // than the volume holds (the walk used to make thousands of entries of the data,
        // each saving up to the whole volume).
        EXPECT_LT(p.entries().size(), 40u);
        EXPECT_LE(bytesOfEverySave(p), p.dataAreaBytes());
        EXPECT_NE(findPath(p, "DOCS"), kRootEntry);
    }
    // With the cycle the layout is intact: the folder and its files are as written.
    auto v = testing::scanFat(cases[0].image, false);
    EXPECT_EQ(entryNames(*v->parser, v->parser->children(findPath(*v->parser, "DOCS"))), names);
    testing::BytesSink sink;
    EXPECT_TRUE(v->parser->SaveEntry(findPath(*v->parser, "DOCS/notes.txt"), sink));
    EXPECT_EQ(sink.bytes, bytes(text));
}

TEST(FatWalk, Fat32RootFollowsItsChainFromTheBootSector) {
    // The root starts at cluster 5 and FAT entry 1 is 0x0FFFFFFF, as formatting tools write.
    testing::FatVolumeOptions o;
    o.kind = FatKind::Fat32;
    o.rootCluster = 5;
    FatBuilder b(o);
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        expected.push_back("file number " + std::to_string(i) + ".txt");
        b.addFile(FatBuilder::kRoot, expected.back(), bytes("x"));
    }
    auto v = scanBuilt(b, FatKind::Fat32);
    ASSERT_GE(b.folderClusters(FatBuilder::kRoot).size(), 5u);
    EXPECT_EQ(b.folderClusters(FatBuilder::kRoot).front(), 5u);
    EXPECT_EQ(entryNames(*v->parser, v->parser->rootEntries()), expected);
}

TEST(FatWalk, Fat32NestedFolderReadsItsWholeChain) {
    FatBuilder b({FatKind::Fat32});
    int l1 = b.addFolder(FatBuilder::kRoot, "L1");
    int l2 = b.addFolder(l1, "L2");
    for (int i = 0; i < 470; ++i)
        b.addFile(l2, "", {}, FatEntryOptions().withShortName(shortName(i)));
    auto v = scanBuilt(b, FatKind::Fat32);
    EXPECT_EQ(b.folderClusters(l2).size(), 30u);
    EXPECT_EQ(v->parser->children(findPath(*v->parser, "L1/L2")).size(), 470u);
}

TEST(FatWalk, DeletedFolderWhoseClusterWasReusedAddsNothing) {
    FatBuilder b({FatKind::Fat16});
    int gone = b.addFolder(FatBuilder::kRoot, "GONE", FatEntryOptions().markDeleted());
    b.addFile(gone, "X.TXT", bytes("x"), FatEntryOptions().markDeleted());
    b.addFile(FatBuilder::kRoot, "NEW.BIN", std::vector<uint8_t>(b.clusterBytes(), 'N'),
              FatEntryOptions().at({b.folderCluster(gone)}));
    auto v = scanBuilt(b, FatKind::Fat16);
    EXPECT_EQ(entryNames(*v->parser, v->parser->rootEntries()),
              (std::vector<std::string>{"_ONE", "NEW.BIN"}));
    EXPECT_FALSE(v->parser->hasChildren(findPath(*v->parser, "_ONE")));
    EXPECT_EQ(v->parser->entries().size(), 3u);
}

TEST(FatWalk, FolderEntriesSharingAClusterGiveOneRecordNamedByTheLiveOne) {
    FatBuilder b({FatKind::Fat16});
    // A folder deleted, then made again in the same cluster: the old entry comes first.
    b.addSlot(FatBuilder::kRoot, b.rawSlot("\xE5OCS       ", 0x10, 2, 0));
    int docs = b.addFolder(FatBuilder::kRoot, "DOCS");
    ASSERT_EQ(b.folderCluster(docs), 2u);
    // The other way round: the live entry first, an old deleted one after it.
    int sub = b.addFolder(docs, "SUB");
    b.addSlot(docs, b.rawSlot("\xE5UB        ", 0x10, b.folderCluster(sub), 0));
    b.addFile(sub, "A.TXT", bytes("a"));
    auto v = scanBuilt(b, FatKind::Fat16);
    FatParser& p = *v->parser;
    ASSERT_EQ(entryNames(p, p.rootEntries()), std::vector<std::string>{"DOCS"});
    EXPECT_FALSE(p.isDeleted(findPath(p, "DOCS")));
    EXPECT_EQ(entryNames(p, p.children(findPath(p, "DOCS"))), std::vector<std::string>{"SUB"});
    EXPECT_FALSE(p.isDeleted(findPath(p, "DOCS/SUB")));
    EXPECT_NE(findPath(p, "DOCS/SUB/A.TXT"), kRootEntry);
}

TEST(FatWalk, LongNameWithWrongChecksumFallsBackToTheShortName) {
    FatBuilder b({FatKind::Fat16});
    b.addFile(FatBuilder::kRoot, "Quarterly report.pdf", bytes("q"),
              FatEntryOptions().badChecksum());
    b.addFile(FatBuilder::kRoot, "Quarterly summary.pdf", bytes("s"));
    auto v = scanBuilt(b, FatKind::Fat16);
    EXPECT_EQ(entryNames(*v->parser, v->parser->rootEntries()),
              (std::vector<std::string>{"QUARTE~1.PDF", "Quarterly summary.pdf"}));
}

TEST(FatTree, ColumnsSizesAndTimes) {
    FatBuilder b({FatKind::Fat16});
    b.addFile(FatBuilder::kRoot, "A.TXT", std::vector<uint8_t>(1023, 'a'),
              FatEntryOptions().withAttributes(0x27));
    b.addFile(FatBuilder::kRoot, "B.TXT", std::vector<uint8_t>(1024, 'b'));
    b.addFile(FatBuilder::kRoot, "C.TXT", {}, FatEntryOptions().withSize(1610612736).noTimes());
    auto v = scanBuilt(b, FatKind::Fat16);
    FatParser& p = *v->parser;
    EntryId a = findPath(p, "A.TXT");
    EntryColumns c = p.columns(a);
    EXPECT_EQ(c.created, "06/15/2009  12:30 PM");
    EXPECT_EQ(c.accessed, "06/16/2009 ");
    EXPECT_EQ(c.modified, "01/02/2010  01:05 PM");
    EXPECT_EQ(c.attributes, "-R-H-S-A");
    EXPECT_EQ(p.sizeText(a), "1023 Bytes");
    EXPECT_EQ(p.sizeText(findPath(p, "B.TXT")), "1.00 KB");
    // A size field of 1.5 GB on a 20 MB volume: no file holds more than the data area.
    EntryId big = findPath(p, "C.TXT");
    const uint64_t dataArea = uint64_t{b.clusterCount()} * b.clusterBytes();
    EXPECT_EQ(dataArea, 20930560u);
    EXPECT_EQ(p.sizeBytes(big), dataArea);
    EXPECT_EQ(p.sizeText(big), "19.96 MB");
    // No date at all shows as nothing.
    EXPECT_EQ(p.columns(big).created, "");
    EXPECT_EQ(p.columns(big).accessed, "");
    EXPECT_EQ(p.columns(big).modified, "");
    EXPECT_EQ(p.columns(big).attributes, "-A");

    FileTimes t = p.times(a);
    EXPECT_EQ(t.created, dosTimestamp(testing::dosDate(2009, 6, 15), testing::dosTime(12, 30, 10)));
    EXPECT_EQ(t.accessed, dosTimestamp(testing::dosDate(2009, 6, 16), 0));
    EXPECT_EQ(t.modified, dosTimestamp(testing::dosDate(2010, 1, 2), testing::dosTime(13, 5, 20)));
    FileTimes none = p.times(big);
    EXPECT_FALSE(none.created || none.accessed || none.modified);
}

}  // namespace
}  // namespace lazarine
