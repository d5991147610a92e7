// SaveEntry on FAT volumes: live chains byte-exact, deleted files read contiguously, the
// formatted-drive option, chain marks and loops, sizes beyond the data area, entries that
// name no data, failed reads and refusing sinks, and a folder save through the shared
// walker with the files' times.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "fat/scanned_fat.h"
#include "scan/save_walker.h"
#include "support/fake_parser.h"
#include "support/faulty_reader.h"
#include "support/test_bytes.h"

namespace lazarine {
namespace {

using testing::BytesSink;
using testing::fileBytes;
using testing::pattern;

using testing::FatBuilder;
using testing::FatEntryOptions;
using testing::FatKind;
using testing::findPath;

class FatSave : public ::testing::Test {
protected:
    void scan(FatBuilder& b, FatKind kind, bool driveFormatted = false) {
        ScanRequest request;
        request.driveFormatted = driveFormatted;
        volume_ = testing::scanBuilt(b, kind, request);
    }
    FatParser& parser() { return *volume_->parser; }

    // Saves the entry at `path` and returns the bytes written.
    std::vector<uint8_t> save(const std::string& path, bool expectOk = true) {
        EntryId id = findPath(parser(), path);
        EXPECT_NE(id, kRootEntry) << path;
        BytesSink sink;
        EXPECT_EQ(parser().SaveEntry(id, sink), expectOk) << path;
        lost_ = sink.lostBytes();
        return sink.bytes;
    }
    uint64_t lost_ = 0;  // of the last save

    std::unique_ptr<testing::ScannedFat> volume_;
};

class FatSaveKinds : public FatSave, public ::testing::WithParamInterface<FatKind> {};

std::string kindLabel(const ::testing::TestParamInfo<FatKind>& param) {
    return testing::kindName(param.param);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatSaveKinds,
                         ::testing::Values(FatKind::Fat12, FatKind::Fat16, FatKind::Fat32),
                         kindLabel);

TEST_P(FatSaveKinds, LiveFilesByteExact) {
    const FatKind kind = GetParam();
    FatBuilder b({kind});
    const size_t cb = b.clusterBytes();
    std::vector<uint8_t> small = pattern(100, 1);
    std::vector<uint8_t> whole = pattern(3 * cb, 2);
    std::vector<uint8_t> fragmented = pattern(5 * cb + 17, 3);
    b.addFile(FatBuilder::kRoot, "small.bin", small);
    b.addFile(FatBuilder::kRoot, "whole.bin", whole);
    // Odd and even cluster numbers, out of order and apart (FAT12 packs them in pairs).
    b.addFile(FatBuilder::kRoot, "fragmented.bin", fragmented,
              FatEntryOptions().at({41, 40, 37, 60, 61, 99}));
    b.addFile(FatBuilder::kRoot, "empty.txt", {});
    scan(b, kind);
    EXPECT_EQ(save("small.bin"), small);
    EXPECT_EQ(save("whole.bin"), whole);
    EXPECT_EQ(save("fragmented.bin"), fragmented);
    EXPECT_TRUE(save("empty.txt").empty());
}

TEST_F(FatSave, DeletedFileWithAFreedChainIsReadContiguously) {
    FatBuilder b({FatKind::Fat16});
    ASSERT_EQ(b.clusterBytes(), 4096u);
    // 100,000 bytes in 25 clusters; deletion freed the chain.
    std::vector<uint8_t> plain = pattern(100000, 4);
    b.addFile(FatBuilder::kRoot, "plain.bin", plain, FatEntryOptions().markDeleted());
    // A deleted file written around a cluster that another file holds now.
    std::vector<uint8_t> around = pattern(4 * 4096 + 10, 5);
    b.addFile(FatBuilder::kRoot, "around.bin", around,
              FatEntryOptions().markDeleted().at({200, 201, 203, 204, 205}));
    std::vector<uint8_t> other = pattern(4096, 6);
    b.addFile(FatBuilder::kRoot, "other.bin", other, FatEntryOptions().at({202}));
    // A live file in two pieces.
    std::vector<uint8_t> live = pattern(3 * 4096, 7);
    b.addFile(FatBuilder::kRoot, "live.bin", live, FatEntryOptions().at({300, 310, 311}));

    scan(b, FatKind::Fat16);
    EXPECT_EQ(save("plain.bin"), plain);
    EXPECT_EQ(save("around.bin"), around) << "cluster 202 is passed over";
    EXPECT_EQ(save("live.bin"), live);

    // "Is Drive Formated..?": the FAT describes the new volume, every file is read from
    // its first cluster on.
    scan(b, FatKind::Fat16, true);
    EXPECT_EQ(save("plain.bin"), plain);
    std::vector<uint8_t> straight = save("around.bin");
    ASSERT_EQ(straight.size(), around.size());
    EXPECT_TRUE(std::equal(other.begin(), other.end(), straight.begin() + 2 * 4096));
    std::vector<uint8_t> liveStraight = save("live.bin");
    ASSERT_EQ(liveStraight.size(), live.size());
    EXPECT_TRUE(std::equal(live.begin(), live.begin() + 4096, liveStraight.begin()));
    EXPECT_FALSE(std::equal(live.begin(), live.end(), liveStraight.begin()));
}

// A deleted entry made on 2021-03-04 at hour:minute and last written at hour:written.
FatEntryOptions made(int hour, int minute, int written) {
    FatEntryOptions o;
    o.createDate = testing::dosDate(2021, 3, 4);
    o.createTime = testing::dosTime(hour, minute, 0);
    o.writeDate = testing::dosDate(2021, 3, 4);
    o.writeTime = testing::dosTime(hour, written, 0);
    return o.markDeleted();
}

// A deleted file read on through free clusters passes over those another deleted file
// claims, when that file was made while this one was being written (it went around it);
// one made before may have been deleted first, its clusters reused; and when passing over
// leaves the size unfilled, the clusters are read as before.
TEST_F(FatSave, DeletedFilesDoNotReadEachOthersClusters) {
    FatBuilder b({FatKind::Fat16});
    const uint32_t cb = b.clusterBytes();
    // "around" begun at 10:00, appended at 10:05 behind "between" (10:01, deleted) and a
    // live file.
    const std::vector<uint8_t> around = pattern(4 * cb - 9, 11);
    b.addFile(FatBuilder::kRoot, "around.bin", around, made(10, 0, 5).at({400, 404, 405, 406}));
    const std::vector<uint8_t> between = pattern(2 * cb, 12);
    b.addFile(FatBuilder::kRoot, "between.bin", between, made(10, 1, 1).at({401, 402}));
    b.addFile(FatBuilder::kRoot, "live.bin", pattern(cb, 13), FatEntryOptions().at({403}));
    // "reused" was made (9:00) and deleted before "taker" (11:00) took its cluster.
    b.addFile(FatBuilder::kRoot, "reused.bin", pattern(cb, 14), made(9, 0, 0).at({502}));
    const std::vector<uint8_t> taker = pattern(3 * cb, 15);
    b.addFile(FatBuilder::kRoot, "taker.bin", taker, made(11, 0, 2).at({501, 502, 503}));
    // At the end of the volume nothing else is free: the claimed cluster is read all the same.
    const uint32_t last = b.clusterCount() + 1;
    const std::vector<uint8_t> atEnd = pattern(2 * cb, 16);
    b.addFile(FatBuilder::kRoot, "at-end.bin", atEnd, made(12, 0, 5).at({last - 1, last}));
    const std::vector<uint8_t> inside = pattern(cb, 17);
    b.addFile(FatBuilder::kRoot, "inside.bin", inside, made(12, 1, 1).at({last}));

    scan(b, FatKind::Fat16);
    EXPECT_EQ(save("around.bin"), around) << "401 and 402 are the other file's";
    EXPECT_EQ(save("between.bin"), between);
    EXPECT_EQ(save("taker.bin"), taker) << "502 was taken after its first file was deleted";
    std::vector<uint8_t> asBefore(atEnd.begin(), atEnd.begin() + cb);
    asBefore.insert(asBefore.end(), inside.begin(), inside.end());
    EXPECT_EQ(save("at-end.bin"), asBefore);
}

// The same when the other deleted file was removed with its folder (rm -r, mdeltree): its
// entry, in the deleted folder's cluster, claims its clusters all the same.
TEST_F(FatSave, ClaimsOfFilesInDeletedFoldersCount) {
    FatBuilder b({FatKind::Fat16});
    const uint32_t cb = b.clusterBytes();
    const std::vector<uint8_t> around = pattern(4 * cb - 9, 21);
    b.addFile(FatBuilder::kRoot, "around.bin", around, made(10, 0, 5).at({400, 404, 405, 406}));
    const int gone = b.addFolder(FatBuilder::kRoot, "gone", made(10, 1, 1).at({300}));
    const std::vector<uint8_t> between = pattern(2 * cb, 22);
    b.addFile(gone, "between.bin", between, made(10, 1, 1).at({401, 402}));
    b.addFile(FatBuilder::kRoot, "live.bin", pattern(cb, 23), FatEntryOptions().at({403}));

    scan(b, FatKind::Fat16);
    EXPECT_EQ(save("around.bin"), around) << "401 and 402 are the other file's";
    EXPECT_EQ(save("gone/between.bin"), between);
}

TEST_F(FatSave, ChainsEndAtMarksLoopsAndClustersOutsideTheVolume) {
    struct Case {
        FatKind kind;
        uint32_t secondNext;  // FAT entry of the file's second cluster
        size_t clusters;      // clusters the saved file holds
    };
    const Case cases[] = {
        {FatKind::Fat12, 0xFF7, 2},      {FatKind::Fat12, 0xFF8, 2},
        {FatKind::Fat16, 0xFFF7, 2},     {FatKind::Fat16, 0xFFF8, 2},
        {FatKind::Fat16, 0, 2},          {FatKind::Fat16, 1, 2},
        {FatKind::Fat16, 40, 2},      // back to the first cluster: a loop
        {FatKind::Fat16, 0xFFF0, 2},  // beyond the last cluster
        {FatKind::Fat32, 0x0FFFFFF7, 2}, {FatKind::Fat32, 0x0FFFFFF8, 2},
        {FatKind::Fat32, 0xF000002A, 3},  // the top four bits are not part of the entry
        {FatKind::Fat32, 0x1000002A, 3},
    };
    for (const Case& c : cases) {
        FatBuilder b({c.kind});
        const size_t cb = b.clusterBytes();
        std::vector<uint8_t> data = pattern(3 * cb, 8);
        b.addFile(FatBuilder::kRoot, "F.BIN", data, FatEntryOptions().at({40, 41, 42}));
        b.patchFat(41, c.secondNext);
        scan(b, c.kind);
        // The chain's clusters, then zeros for what it no longer reaches: a damaged file.
        std::vector<uint8_t> expected(data.begin(),
                                      data.begin() + static_cast<ptrdiff_t>(c.clusters * cb));
        expected.resize(data.size(), 0);
        EXPECT_EQ(save("F.BIN"), expected) << std::hex << c.secondNext;
        EXPECT_EQ(lost_, (3 - c.clusters) * cb) << std::hex << c.secondNext;
    }
}

TEST_F(FatSave, AChainLoopingOverEveryClusterGivesEachClusterOnceAndNoMoreThanTheSize) {
    // Every FAT entry names the next cluster and the last one the first: one cycle over
    // the whole data area. The files' size fields claim up to 4 GiB.
    FatBuilder b({FatKind::Fat16});
    const size_t cb = b.clusterBytes();
    const uint32_t last = b.clusterCount() + 1;
    const uint64_t dataArea = uint64_t{b.clusterCount()} * cb;
    std::vector<uint8_t> data = pattern(3 * cb, 9);
    b.addFile(FatBuilder::kRoot, "HUGE.BIN", data,
              FatEntryOptions().at({40, 41, 42}).withSize(0xFFFFFFFE));
    b.addFile(FatBuilder::kRoot, "SMALL.BIN", data, FatEntryOptions().at({100, 101, 102}));
    for (uint32_t c = 2; c <= last; ++c)
        b.patchFat(c, c == last ? 2 : c + 1);
    scan(b, FatKind::Fat16);

    const EntryId huge = findPath(parser(), "HUGE.BIN");
    EXPECT_EQ(parser().sizeBytes(huge), dataArea);
    std::vector<uint8_t> saved = save("HUGE.BIN");
    // From cluster 40 round to cluster 39: every cluster once, the data area's size.
    ASSERT_EQ(saved.size(), dataArea);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), saved.begin()));
    EXPECT_EQ(save("SMALL.BIN"), data);
}

TEST_F(FatSave, LiveFilesWhoseChainsMeetAreDamagedAndTheOneThatRanIntoTheOtherLosesTheShare) {
    FatBuilder b({FatKind::Fat16});
    const size_t cb = b.clusterBytes();
    const std::vector<uint8_t> first = pattern(3 * cb, 3);
    const std::vector<uint8_t> second = pattern(2 * cb, 5);
    b.addFile(FatBuilder::kRoot, "FIRST.BIN", first, FatEntryOptions().at({40, 41, 42}));
    b.addFile(FatBuilder::kRoot, "SECOND.BIN", second, FatEntryOptions().at({50, 51}));
    b.addFile(FatBuilder::kRoot, "ALONE.BIN", second, FatEntryOptions().at({60, 61}));
    b.patchFat(50, 41);  // SECOND's chain runs into FIRST's second cluster
    scan(b, FatKind::Fat16);

    for (const char* name : {"FIRST.BIN", "SECOND.BIN"})
        EXPECT_TRUE(parser().isDamaged(findPath(parser(), name))) << name;
    EXPECT_FALSE(parser().isDamaged(findPath(parser(), "ALONE.BIN")));
    // FIRST keeps its clusters; SECOND gives its share up as lost bytes.
    EXPECT_EQ(save("FIRST.BIN"), first);
    EXPECT_EQ(lost_, 0u);
    std::vector<uint8_t> expected(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(cb));
    expected.resize(2 * cb, 0);
    EXPECT_EQ(save("SECOND.BIN"), expected);
    EXPECT_EQ(lost_, cb);
    EXPECT_EQ(parser().unreadableBytes(findPath(parser(), "SECOND.BIN")), cb);
}

TEST_F(FatSave, EntriesThatNameNoDataFailAndUnreadableOrMissingClustersAreZeros) {
    FatBuilder b({FatKind::Fat16});
    b.addSlot(FatBuilder::kRoot, b.rawSlot("NOCLUST BIN", 0x20, 0, 500));
    b.addSlot(FatBuilder::kRoot, b.rawSlot("FARAWAY BIN", 0x20, 60000, 500));
    b.addSlot(FatBuilder::kRoot, b.rawSlot("ONE     BIN", 0x20, 1, 500));
    b.addFolder(FatBuilder::kRoot, "DIR");
    // On a cut image a file whose clusters are not all on the device is saved with zeros
    // in their place, whether the device ends within a cluster or before it, and counted.
    const uint32_t last = b.clusterCount() + 1;
    const size_t cb = b.clusterBytes();
    std::vector<uint8_t> data = pattern(2 * cb, 9);
    b.addFile(FatBuilder::kRoot, "PART.BIN", data, FatEntryOptions().at({40, last - 1}));
    b.addFile(FatBuilder::kRoot, "CUT.BIN", data, FatEntryOptions().at({41, last}));
    std::vector<uint8_t> image = b.build();
    image.resize(b.clusterOffset(last - 1) + 512);
    volume_ = testing::scanFat(image, false);
    ASSERT_TRUE(volume_->scanned);

    EXPECT_TRUE(save("NOCLUST.BIN", false).empty());
    EXPECT_TRUE(save("FARAWAY.BIN", false).empty());
    EXPECT_TRUE(save("ONE.BIN", false).empty());
    BytesSink none;
    EXPECT_FALSE(parser().SaveEntry(findPath(parser(), "DIR"), none));
    EXPECT_FALSE(parser().SaveEntry(0, none));  // DUMMY ENTRY
    EXPECT_FALSE(parser().SaveEntry(999, none));
    EXPECT_TRUE(none.bytes.empty());
    for (const char* name : {"PART.BIN", "CUT.BIN"}) {
        std::vector<uint8_t> written = save(name);
        const size_t kept = std::string_view(name) == "PART.BIN" ? cb + 512 : cb;
        std::vector<uint8_t> expected(data.begin(), data.begin() + static_cast<ptrdiff_t>(kept));
        expected.resize(data.size(), 0);
        EXPECT_EQ(written, expected) << name;
        EXPECT_EQ(lost_, data.size() - kept) << name;
    }

    // The sink refuses the data (a full output disk).
    BytesSink full(cb / 2);
    EXPECT_FALSE(parser().SaveEntry(findPath(parser(), "PART.BIN"), full));

    // The device cannot read the first sector of PART.BIN's second cluster: zeros there.
    testing::FaultyReader failing(image, {{b.clusterOffset(last - 1), 1}});
    auto p = testing::makeFatParser(failing, false);
    testing::RecordingReporter reporter;
    JobControl control;
    ASSERT_TRUE(p->scan(ScanRequest{}, reporter, control));
    BytesSink damaged;
    EXPECT_TRUE(p->SaveEntry(findPath(*p, "PART.BIN"), damaged));
    std::vector<uint8_t> expected(data.begin(), data.begin() + static_cast<ptrdiff_t>(cb));
    expected.resize(data.size(), 0);
    EXPECT_EQ(damaged.bytes, expected);
    EXPECT_EQ(damaged.lostBytes(), cb);
}

TEST_F(FatSave, FolderSaveMirrorsTheTreeUnderSafeNamesWithTheFilesTimes) {
    FatBuilder b({FatKind::Fat32});
    int hidden = b.addFolder(FatBuilder::kRoot, "Hidden", FatEntryOptions().withAttributes(0x12));
    std::vector<uint8_t> inner = pattern(1500, 10);
    b.addFile(hidden, "inner.dat", inner);
    int sub = b.addFolder(hidden, "..");  // a long name that would climb out
    b.addFile(sub, "a/b.txt", {'x'});
    b.addFile(FatBuilder::kRoot, "gone.txt", {'g'}, FatEntryOptions().markDeleted());
    b.addFile(FatBuilder::kRoot, "empty.txt", {});
    scan(b, FatKind::Fat32);
    testing::TempFolder out;
    JobControl control;
    SaveTotals totals =
        saveSelectedFolder(parser(), kRootEntry, out.path(), volume_->reporter, control);
    EXPECT_EQ(totals.saved, 4u);
    EXPECT_EQ(totals.failed, 0u);

    // The times are looked at before anything reads the files (a read may move the access
    // time). FAT keeps the access date alone: it comes back as that day's midnight.
    const Timestamp modified =
        *dosTimestamp(testing::dosDate(2010, 1, 2), testing::dosTime(13, 5, 20));
    const Timestamp accessed = *dosTimestamp(testing::dosDate(2009, 6, 16), 0);
    for (const char* name : {"Hidden/inner.dat", "empty.txt"}) {
        struct stat st {};
        ASSERT_EQ(::stat((out.path() / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mtim.tv_sec, modified.seconds) << name;
        EXPECT_EQ(st.st_atim.tv_sec, accessed.seconds) << name;
    }
    EXPECT_EQ(fileBytes(out.path() / "Hidden" / "inner.dat"), inner);
    EXPECT_EQ(fileBytes(out.path() / "Hidden" / "_.." / "a_b.txt"), std::vector<uint8_t>{'x'});
    EXPECT_EQ(fileBytes(out.path() / "gone.txt"), std::vector<uint8_t>{'g'});
    EXPECT_TRUE(fileBytes(out.path() / "empty.txt").empty());
}

}  // namespace
}  // namespace lazarine
