// The folder tree rebuilt from parent references, ORPHAN_ENTRY, names, and the list
// columns of a record.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "fs/ntfs/ntfs.h"
#include "ntfs/scanned_volume.h"
#include "support/bytes_sink.h"
#include "support/ntfs_builder.h"
#include "support/recording_reporter.h"

namespace lazarine {
namespace {

using testing::NtfsBuilder;
using testing::NtfsFileOptions;

using Scanned = testing::ScannedVolume;

std::unique_ptr<Scanned> scanned(NtfsBuilder& b, int mode = 1) {
    return testing::scanVolume(b.build(), mode);
}

std::vector<std::string> names(const ntfs& p, std::span<const EntryId> ids) {
    return testing::entryNames(p, ids);
}

TEST(NtfsTree, ChildrenKeepRecordOrderAlsoBeforeTheirParent) {
    NtfsBuilder b;
    // Records 16..: a file whose directory comes later in the MFT, then the directory,
    // then two more files of it.
    b.addFile("early", 17, {'1'});
    uint64_t dir = b.addDirectory("dir", NtfsBuilder::kRoot);
    b.addFile("late1", dir, {'2'});
    b.addFile("late2", dir, {'3'});
    auto v = scanned(b);
    EXPECT_EQ(names(*v->parser, v->parser->children(dir)),
              (std::vector<std::string>{"early", "late1", "late2"}));
    EXPECT_TRUE(v->parser->hasChildren(dir));
    EXPECT_FALSE(v->parser->hasChildren(dir + 1));
}

// ORPHAN_ENTRY, the last item of the top level, holds every named record whose parent
// cannot hold it, in record order.
TEST(NtfsTree, OrphansAreListedInRecordOrderAndLast) {
    NtfsBuilder b;
    uint64_t file = b.addFile("plain", NtfsBuilder::kRoot, {'p'});
    b.addFile("parent is a file", file, {'a'}, NtfsFileOptions().markDeleted());
    b.addFile("parent beyond the MFT", 90000, {'b'});
    b.addFile("own parent", 19, {'c'});
    b.addFile("fine", NtfsBuilder::kRoot, {'d'});
    b.addFile("parent is a later file", 22, {'e'});
    b.addFile("later file", NtfsBuilder::kRoot, {'f'});
    b.addFile("parent is an empty slot", 13, {'g'});
    b.addFile("parent is $MFT", 0, {'h'});
    auto v = scanned(b);
    ntfs& p = *v->parser;

    std::span<const EntryId> top = p.rootEntries();
    ASSERT_FALSE(top.empty());
    EntryId orphan = top.back();
    EXPECT_EQ(p.name(orphan), "ORPHAN_ENTRY");
    EXPECT_EQ(orphan, p.orphanIndex());
    EXPECT_TRUE(p.isFolder(orphan));
    EXPECT_FALSE(p.isDeleted(orphan));
    EXPECT_EQ(names(p, p.children(orphan)),
              (std::vector<std::string>{"parent is a file", "parent beyond the MFT", "own parent",
                                        "parent is a later file", "parent is an empty slot",
                                        "parent is $MFT"}));
    EXPECT_EQ(names(p, top).end()[-3], "fine");
    EXPECT_EQ(names(p, top).end()[-2], "later file");
    EXPECT_TRUE(p.columns(orphan).created.empty());
    EXPECT_EQ(p.sizeText(orphan), "0 Bytes");
    EXPECT_FALSE(p.hasChildren(file));
    testing::MemorySink sink;
    EXPECT_FALSE(p.SaveEntry(orphan, sink)) << "no record behind it";
}

// Folders whose parent references go round in a circle reach no top level: each lands
// under ORPHAN_ENTRY with everything below it.
TEST(NtfsTree, AParentCycleEndsUnderTheOrphanFolder) {
    NtfsBuilder b;
    uint64_t a = b.addDirectory("A", 17);  // record 16
    uint64_t bdir = b.addDirectory("B", a);
    uint64_t c = b.addDirectory("C", 18);  // its own parent
    uint64_t inA = b.addFile("in A", a, {'1'});
    uint64_t inB = b.addFile("in B", bdir, {'2'});
    uint64_t below = b.addDirectory("below C", c);
    b.addFile("deep", below, {'3'});
    ASSERT_EQ(bdir, 17u);
    ASSERT_EQ(c, 18u);
    auto v = scanned(b);
    ntfs& p = *v->parser;
    EXPECT_EQ(names(p, p.children(p.orphanIndex())), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(p.children(a).size(), 1u);
    EXPECT_EQ(p.children(a)[0], inA);
    EXPECT_EQ(p.children(bdir).size(), 1u);
    EXPECT_EQ(p.children(bdir)[0], inB);
    EXPECT_EQ(names(p, p.children(below)), std::vector<std::string>{"deep"});
    EXPECT_EQ(countFilesBelow(p, p.orphanIndex()), 3u);
    EXPECT_EQ(countFilesBelow(p, kRootEntry), 3u + 9u) << "and nine system files at the top";
}

TEST(NtfsTree, NoRootShowsNothingOutsideDeepMode) {
    NtfsBuilder b;
    b.addFile("a", NtfsBuilder::kRoot, {'a'});
    std::vector<uint8_t> image = b.build();
    // Rename "." to "x" in record 5.
    uint64_t at = b.recordOffset(5);
    for (size_t i = at; i + 2 < at + 1024; ++i)
        if (image[i] == '.' && image[i + 1] == 0 && image[i - 2] == 1)
            image[i] = 'x';
    auto v = testing::scanVolume(image);
    EXPECT_TRUE(v->parser->rootEntries().empty());
    // Deep mode does not use the parent references: it lists what it finds all the same.
    auto deep = testing::scanVolume(image, 3);
    ASSERT_EQ(names(*deep->parser, deep->parser->rootEntries()),
              std::vector<std::string>{"ORPHAN_ENTRY"});
    EXPECT_EQ(countFilesBelow(*deep->parser, kRootEntry), 11u) << "ten system files and a";
}

TEST(NtfsTree, NamesPreferTheLongNameAndKeepTheFirstParent) {
    NtfsBuilder b;
    uint64_t dir = b.addDirectory("dir", NtfsBuilder::kRoot);
    uint64_t longFirst =
        b.addFile("Long File Name.txt", dir, {'1'}, NtfsFileOptions().withDosName("LONGFI~1.TXT"));
    uint64_t dosFirst = b.addFile("Another Long.txt", dir, {'2'},
                                  NtfsFileOptions().withDosName("ANOTHE~1.TXT", true));
    uint64_t wide = b.addFile("\xF0\x9F\x93\x81 \xC3\xA9t\xC3\xA9.txt", dir, {'3'});
    std::string longest(255, 'n');
    uint64_t maxLength = b.addFile(longest, dir, {'4'});
    auto v = scanned(b);
    ntfs& p = *v->parser;
    EXPECT_EQ(p.name(longFirst), "Long File Name.txt");
    EXPECT_EQ(p.name(dosFirst), "Another Long.txt");
    EXPECT_EQ(p.name(wide), "\xF0\x9F\x93\x81 \xC3\xA9t\xC3\xA9.txt");
    EXPECT_EQ(p.name(maxLength), longest);
    EXPECT_EQ(p.children(dir).size(), 4u);
    p.rename(wide, "renamed");
    EXPECT_EQ(p.name(wide), "renamed");
}

// A record named in two folders (a hard link) is listed in each under the name it has
// there; the entry of the record is the first folder's, and the other name reads the same
// data. Within one folder a long name wins over a DOS 8.3 name.
TEST(NtfsTree, AHardLinkedFileIsListedInEachFolderUnderItsName) {
    using testing::fileNameContent;
    using testing::residentAttribute;
    NtfsBuilder b;
    uint64_t first = b.addDirectory("first", NtfsBuilder::kRoot);
    uint64_t second = b.addDirectory("second", NtfsBuilder::kRoot);
    uint64_t third = b.addDirectory("third", NtfsBuilder::kRoot);
    // Named in a folder whose record "third" has taken since (sequence 5, not 1).
    std::vector<uint8_t> stale = fileNameContent("Stale link", third, 1, 0);
    testing::put64(stale.data(), third | (uint64_t{5} << 48));
    uint64_t f = b.addRawRecord(
        testing::makeRecord(1024, 1,
                            {residentAttribute(0x30, fileNameContent("SHORT~1", first, 2, 0)),
                             residentAttribute(0x30, fileNameContent("Linked name", second, 1, 0)),
                             residentAttribute(0x30, fileNameContent("Long name", first, 1, 0)),
                             residentAttribute(0x30, stale),
                             residentAttribute(0x80, std::vector<uint8_t>{'d', 'a', 't', 'a'})}));
    auto v = scanned(b);
    ntfs& p = *v->parser;
    EXPECT_EQ(names(p, p.children(first)), std::vector<std::string>{"Long name"});
    EXPECT_EQ(names(p, p.children(second)), std::vector<std::string>{"Linked name"});
    EXPECT_TRUE(p.children(third).empty());
    EXPECT_EQ(names(p, p.children(p.orphanIndex())), std::vector<std::string>{"Stale link"});
    EXPECT_EQ(p.parentOf(f), first);
    for (EntryId id : {p.children(first)[0], p.children(second)[0]}) {
        testing::BytesSink sink;
        ASSERT_TRUE(p.SaveEntry(id, sink));
        EXPECT_EQ(std::string(sink.bytes.begin(), sink.bytes.end()), "data");
    }
}

// One $I30 index entry: the file reference (sequence 1), lengths, flags, the key.
std::vector<uint8_t> indexEntry(uint64_t record, const std::vector<uint8_t>& key,
                                uint32_t flags = 0) {
    std::vector<uint8_t> e((16 + key.size() + 7) / 8 * 8, 0);
    testing::put64(e.data(), record | (uint64_t{1} << 48));
    testing::put16(e.data() + 8, static_cast<uint16_t>(e.size()));
    testing::put16(e.data() + 10, static_cast<uint16_t>(key.size()));
    testing::put32(e.data() + 12, flags);
    std::copy(key.begin(), key.end(), e.begin() + 16);
    return e;
}

// $INDEX_ROOT content for $I30 with 4096-byte blocks: `entries`, of which the first `used`
// bytes are live.
std::vector<uint8_t> indexRoot(const std::vector<uint8_t>& entries, size_t used) {
    std::vector<uint8_t> root(0x20, 0);
    testing::put32(root.data(), 0x30);
    testing::put32(root.data() + 0x04, 1);
    testing::put32(root.data() + 0x08, 4096);
    root[0x0C] = 1;
    testing::put32(root.data() + 0x10, 0x10);
    testing::put32(root.data() + 0x14, static_cast<uint32_t>(0x10 + used));
    testing::put32(root.data() + 0x18, static_cast<uint32_t>(0x10 + entries.size()));
    root.insert(root.end(), entries.begin(), entries.end());
    return root;
}

// Behind the last live entry of a folder's index, the entries of files deleted from it
// stay: one whose record now holds another file is listed from the entry alone (its name,
// size and times, "index entry only", no data); one whose record still gives it is not
// listed twice.
TEST(NtfsTree, IndexSlackListsDeletedFilesWhoseRecordsWereReused) {
    using testing::fileNameContent;
    using testing::put16;
    using testing::put32;
    using testing::put64;
    using testing::residentAttribute;
    NtfsBuilder b;
    // Record numbers in the order they are added: the folder, then its files.
    const uint64_t docs = 16, reused = 17, gone = 18, renamed = 19;
    std::vector<uint8_t> oldName = fileNameContent("old report.txt", docs, 1, 0x20, 5000);
    put64(oldName.data() + 0x10, 132000000000000000ull);  // modified, 2019
    std::vector<uint8_t> entries = indexEntry(reused, fileNameContent("new.txt", docs, 1, 0x20, 3));
    const std::vector<uint8_t> last = indexEntry(0, {}, 0x02);
    entries.insert(entries.end(), last.begin(), last.end());
    const size_t used = entries.size();
    // "draft.txt" was renamed "final.txt" before it was deleted: its record is still that
    // file. "older.txt" names the same record number under an older sequence number.
    std::vector<uint8_t> older =
        indexEntry(renamed, fileNameContent("older.txt", docs, 1, 0x20, 9));
    put64(older.data(), renamed | (uint64_t{7} << 48));
    for (const auto& stale :
         {indexEntry(reused, oldName),
          indexEntry(gone, fileNameContent("gone.txt", docs, 1, 0x20, 4)),
          indexEntry(renamed, fileNameContent("draft.txt", docs, 1, 0x20, 2)), older})
        entries.insert(entries.end(), stale.begin(), stale.end());
    const std::vector<uint8_t> root = indexRoot(entries, used);
    ASSERT_EQ(
        b.addRawRecord(testing::makeRecord(
            1024, 0x0003,
            {residentAttribute(0x30, fileNameContent("docs", NtfsBuilder::kRoot, 1, 0x10000010u)),
             residentAttribute(0x90, root, "$I30")})),
        docs);
    ASSERT_EQ(b.addFile("new.txt", docs, {'n', 'e', 'w'}), reused);
    testing::NtfsFileOptions deleted;
    deleted.deleted = true;
    ASSERT_EQ(b.addFile("gone.txt", docs, {'g', 'o', 'n', 'e'}, deleted), gone);
    ASSERT_EQ(b.addFile("final.txt", docs, {'f', 'i', 'n', 'a', 'l'}, deleted), renamed);
    auto v = scanned(b);
    ntfs& p = *v->parser;
    EXPECT_EQ(names(p, p.children(docs)),
              (std::vector<std::string>{"new.txt", "gone.txt", "final.txt", "old report.txt",
                                        "draft.txt", "older.txt"}));
    const EntryId old = p.children(docs)[3];
    EXPECT_TRUE(p.isDeleted(old));
    EXPECT_EQ(p.sizeBytes(old), 5000u);
    EXPECT_EQ(p.columns(old).attributes, kIndexEntryOnlyText);
    ASSERT_TRUE(p.times(old).modified.has_value());
    EXPECT_EQ(p.times(old).modified->seconds, filetimeTimestamp(132000000000000000ull)->seconds);
    testing::BytesSink sink;
    EXPECT_FALSE(p.SaveEntry(old, sink)) << "its record holds new.txt now";
    const EntryId draft = p.children(docs)[4];
    EXPECT_EQ(p.columns(draft).attributes, kIndexEntryOnlyText);
    EXPECT_FALSE(p.isDamaged(draft));
    EXPECT_EQ(p.sizeBytes(draft), 5u) << "the record's size";
    testing::BytesSink draftSink;
    ASSERT_TRUE(p.SaveEntry(draft, draftSink));
    EXPECT_EQ(std::string(draftSink.bytes.begin(), draftSink.bytes.end()), "final");
    testing::BytesSink olderSink;
    EXPECT_FALSE(p.SaveEntry(p.children(docs)[5], olderSink)) << "an older file of that record";
}

// A folder's index block that its $BITMAP frees keeps the entries it held when its last
// name was removed: they are searched like slack. While the bit is set the same entry is
// live and names what its record gives.
TEST(NtfsTree, AnIndexBlockTheBitmapFreesIsSearchedWhole) {
    using testing::fileNameContent;
    using testing::put16;
    using testing::put32;
    using testing::put64;
    using testing::residentAttribute;
    const uint64_t docs = 16, reused = 17, holder = 18;
    // Block 0 lists nothing; block 1 still lists "gone.txt", whose record holds new.txt now.
    auto block = [&](uint64_t vcn, const std::vector<uint8_t>& entries) {
        std::vector<uint8_t> b(4096, 0);
        std::memcpy(b.data(), "INDX", 4);
        put16(b.data() + 4, 0x28);
        put16(b.data() + 6, 9);
        put64(b.data() + 0x10, vcn);
        put32(b.data() + 0x18, 0x28);
        put32(b.data() + 0x1C, static_cast<uint32_t>(0x28 + entries.size()));
        put32(b.data() + 0x20, 4096 - 0x18);
        std::copy(entries.begin(), entries.end(), b.begin() + 0x40);
        for (int k = 1; k <= 8; ++k) {
            std::memcpy(b.data() + 0x28 + 2 * k, b.data() + 512 * k - 2, 2);
            put16(b.data() + 512 * k - 2, 0x0003);
        }
        put16(b.data() + 0x28, 0x0003);
        return b;
    };
    std::vector<uint8_t> gone =
        indexEntry(reused, fileNameContent("gone.txt", docs, 1, 0x20, 5000));
    const std::vector<uint8_t> last = indexEntry(0, {}, 0x02);
    std::vector<uint8_t> blocks = block(0, last);
    gone.insert(gone.end(), last.begin(), last.end());
    const std::vector<uint8_t> second = block(1, gone);
    blocks.insert(blocks.end(), second.begin(), second.end());

    for (const uint8_t bits : {uint8_t{0x01}, uint8_t{0x03}}) {
        SCOPED_TRACE(bits);
        auto build = [&](uint64_t indexCluster) {
            auto b = std::make_unique<NtfsBuilder>();
            const std::vector<uint8_t> root = indexRoot(last, last.size());
            const std::vector<uint8_t> bitmap = {bits, 0, 0, 0, 0, 0, 0, 0};
            std::vector<uint8_t> allocation = testing::nonResidentAttribute(
                0xA0, {{static_cast<int64_t>(indexCluster), 2}}, 0, 8192, 4096);
            // Named $I30: the name goes behind the 0x40-byte header, the runs behind it.
            const std::vector<uint8_t> name = testing::utf16le("$I30");
            allocation.insert(allocation.begin() + 0x40, name.begin(), name.end());
            allocation.resize((allocation.size() + 7) / 8 * 8, 0);
            put32(allocation.data() + 4, static_cast<uint32_t>(allocation.size()));
            allocation[9] = 4;
            put16(allocation.data() + 0x0A, 0x40);
            put16(allocation.data() + 0x20, static_cast<uint16_t>(0x40 + name.size()));
            EXPECT_EQ(b->addRawRecord(testing::makeRecord(
                          1024, 0x0003,
                          {residentAttribute(
                               0x30, fileNameContent("docs", NtfsBuilder::kRoot, 1, 0x10000010u)),
                           residentAttribute(0x90, root, "$I30"), allocation,
                           residentAttribute(0xB0, bitmap, "$I30")})),
                      docs);
            EXPECT_EQ(b->addFile("new.txt", NtfsBuilder::kRoot, {'n', 'e', 'w'}), reused);
            EXPECT_EQ(b->addFile("index copy", NtfsBuilder::kRoot, blocks,
                                 NtfsFileOptions{}.nonResident()),
                      holder);
            return b;
        };
        // Files take their clusters in the same order in both builds: the first tells
        // where the blocks land.
        auto first = build(0);
        first->build();
        auto b = build(first->firstDataCluster(holder));
        auto v = scanned(*b);
        ntfs& p = *v->parser;
        if (bits == 0x01) {
            ASSERT_EQ(names(p, p.children(docs)), std::vector<std::string>{"gone.txt"});
            const EntryId id = p.children(docs)[0];
            EXPECT_TRUE(p.isDeleted(id));
            EXPECT_EQ(p.sizeBytes(id), 5000u);
            EXPECT_EQ(p.columns(id).attributes, kIndexEntryOnlyText);
        } else {
            EXPECT_TRUE(p.children(docs).empty());
        }
    }
}

TEST(NtfsTree, AFolderOfManyFilesKeepsRecordOrder) {
    NtfsBuilder::Options o;
    o.spareRecords = 0;
    NtfsBuilder b(o);
    uint64_t dir = b.addDirectory("many", NtfsBuilder::kRoot);
    const uint64_t count = 20000;
    for (uint64_t i = 0; i < count; ++i)
        b.addFile(std::to_string(i), dir, {'x'});
    auto v = scanned(b);
    std::span<const EntryId> kids = v->parser->children(dir);
    ASSERT_EQ(kids.size(), count);
    for (uint64_t i = 0; i < count; ++i)
        ASSERT_EQ(kids[i], dir + 1 + i);
}

// Records of NTFS 3.0 and older do not state their number: Deep mode groups them by the
// order in which they were found.
TEST(NtfsTree, DeepModeGroupsFilesUnderTheDirectoryBeforeThem) {
    NtfsBuilder::Options old;
    old.numberedRecords = false;
    NtfsBuilder b(old);
    uint64_t a = b.addDirectory("A", NtfsBuilder::kRoot);
    b.addFile("file 1", a, {'1'});
    b.addFile("file 2", a, {'2'});
    uint64_t bdir = b.addDirectory("B", NtfsBuilder::kRoot);
    b.addFile("file 3", bdir, {'3'});
    auto v = scanned(b, 3);
    ntfs& p = *v->parser;
    std::span<const EntryId> top = p.rootEntries();
    ASSERT_EQ(names(p, top), std::vector<std::string>{"ORPHAN_ENTRY"});
    std::span<const EntryId> dirs = p.children(top[0]);
    std::vector<std::string> dirNames = names(p, dirs);
    // Directories newest first; the system files found before the first directory
    // ($Extend) follow them instead of being lost.
    ASSERT_GE(dirNames.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(dirNames.begin(), dirNames.begin() + 3),
              (std::vector<std::string>{"B", "A", "$Extend"}));
    EXPECT_EQ(dirNames[3], "$UpCase");
    EXPECT_EQ(dirNames.back(), "$MFT") << "the first record found is kept too";
    EXPECT_EQ(names(p, p.children(dirs[1])), (std::vector<std::string>{"file 2", "file 1"}));
    EXPECT_EQ(names(p, p.children(dirs[0])), std::vector<std::string>{"file 3"});
}

// Records that state their number are put back under the directory their parent
// reference names; a record whose parent is not among those found stays under
// ORPHAN_ENTRY, in the group of the unplaced directory found before it.
TEST(NtfsTree, DeepModePlacesNumberedRecordsInTheirFolders) {
    NtfsBuilder b;
    uint64_t a = b.addDirectory("A", NtfsBuilder::kRoot);
    b.addFile("file 1", a, {'1'});
    uint64_t inner = b.addDirectory("inner", a, true);
    b.addFile("file 2", inner, {'2'}, NtfsFileOptions().markDeleted());
    uint64_t lost = b.addDirectory("lost", 900);  // its parent was never found
    b.addFile("file 3", lost, {'3'});
    b.addFile("stray", 901, {'4'});
    uint64_t stale = b.addFile("stale", a, {'6'});
    b.addFile("file 4", NtfsBuilder::kRoot, {'5'});
    std::vector<uint8_t> image = b.build();
    {
        // "stale" names A with sequence number 3: a directory since freed twice and
        // reused, not the live A of sequence number 1.
        const size_t at = static_cast<size_t>(b.recordOffset(stale));
        std::vector<uint8_t> record(image.begin() + at, image.begin() + at + 1024);
        ApplyFixups(record);
        for (const AttributeHeader& attr : walkAttributes(record))
            if (attr.type == kAttrFileName)
                image[at + attr.offset + attr.contentOffset + 6] = 3;
    }
    auto v = testing::scanVolume(image, 3);
    ntfs& p = *v->parser;
    std::vector<std::string> top = names(p, p.rootEntries());
    ASSERT_GE(top.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(top.begin(), top.begin() + 2),
              (std::vector<std::string>{"file 4", "A"}));
    EXPECT_EQ(top.back(), "ORPHAN_ENTRY");
    EXPECT_EQ(std::count(top.begin(), top.end(), "$MFT"), 1) << "listed once";
    EXPECT_EQ(std::count(top.begin(), top.end(), "."), 0) << "the root is not listed";

    EntryId aId = p.rootEntries()[1];
    EXPECT_EQ(names(p, p.children(aId)), (std::vector<std::string>{"inner", "file 1"}));
    EntryId innerId = p.children(aId)[0];
    EXPECT_TRUE(p.isDeleted(innerId));
    EXPECT_EQ(names(p, p.children(innerId)), std::vector<std::string>{"file 2"});

    std::span<const EntryId> orphans = p.children(p.orphanIndex());
    ASSERT_EQ(names(p, orphans), std::vector<std::string>{"lost"});
    EXPECT_EQ(names(p, p.children(orphans[0])),
              (std::vector<std::string>{"stale", "stray", "file 3"}));
}

TEST(NtfsTree, HooksAndFolderTests) {
    NtfsBuilder b;
    auto v = scanned(b);
    ntfs& p = *v->parser;
    EXPECT_FALSE(p.descendInto(5));
    EXPECT_TRUE(p.descendInto(11));
    EXPECT_TRUE(p.skipSave(8));
    EXPECT_FALSE(p.isFolder(0));
    EXPECT_TRUE(p.isFolder(11));
    EXPECT_FALSE(p.isValid(p.entries().size()));
    EXPECT_TRUE(p.children(p.entries().size() + 5).empty());
}

class NtfsColumns : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        if (tz)
            saved_ = tz;
        had_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

TEST_F(NtfsColumns, TimesAttributesAndSizes) {
    NtfsBuilder b;
    NtfsFileOptions o;
    o.created = testing::filetime(1700000000 - 1700000000 % 86400 + 20 * 3600 + 5 * 60);    // 20:05
    o.accessed = testing::filetime(1700000000 - 1700000000 % 86400 + 12 * 3600 + 30 * 60);  // 12:30
    o.modified = testing::filetime(1700000000 - 1700000000 % 86400 + 10 * 60);              // 00:10
    o.fileAttributes = 0x21;
    uint64_t small = b.addFile("small", NtfsBuilder::kRoot, std::vector<uint8_t>(300, 'x'), o);
    uint64_t big = b.addFile("big", NtfsBuilder::kRoot, std::vector<uint8_t>(1572864, 0),
                             NtfsFileOptions().nonResident().withHole(0, 384));
    auto v = scanned(b);
    ntfs& p = *v->parser;
    EntryColumns c = p.columns(small);
    EXPECT_EQ(c.created, "11/14/2023  08:05 PM");
    EXPECT_EQ(c.accessed, "11/14/2023  12:30 PM");
    EXPECT_EQ(c.modified, "11/14/2023  12:10 AM");
    EXPECT_EQ(c.attributes, "-R-A");
    EXPECT_EQ(p.sizeText(small), "300 Bytes");
    EXPECT_EQ(p.sizeText(big), "1.50 MB");
    EXPECT_EQ(p.sizeBytes(big), 1572864u);

    FileTimes t = p.times(small);
    ASSERT_TRUE(t.created && t.modified && t.accessed);
    EXPECT_EQ(t.created->seconds, 1700000000 - 1700000000 % 86400 + 20 * 3600 + 5 * 60);
    EXPECT_EQ(t.modified->nanoseconds, 0u);
}

}  // namespace
}  // namespace lazarine
