/*
 * Checks the rescue copy of a faulty source into an image file plus a map file in the rescue
 * tool's format. rescueCopy reads the source into the image and records each area's outcome in an
 * AreaMap, which it writes to mapPath. The tests read that map back with unfinishedAreas or
 * parseRescueMap, and load it into a new AreaMap to take the copy up again. startRescueCopy opens
 * the image and the map together, and refuses an image that does not match its map. Each run
 * closes the image before its bytes are read back with fileBytes.
 */
#include "disk/rescue_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/fake_parser.h"
#include "support/faulty_reader.h"
#include "support/recording_reporter.h"
#include "support/test_bytes.h"

namespace lazarine {
namespace {

namespace fs = std::filesystem;

using testing::fileBytes;

// The bad areas are one sector at 2560 and 8192 bytes at 2 MiB + 4096, so unreadableBytes is 512 +
// 8192 = 8704 whatever the retry count.
TEST(RescueCopy, CopiesWhatReadsRetriesTheRestOnceAndGoesOnFromItsMap) {
    constexpr uint64_t kSize = 3u << 20;
    const std::vector<ByteRange> bad = {{5 * 512, 512}, {(2u << 20) + 4096, 8192}};
    testing::TempFolder folder;
    const std::string imagePath = (folder.path() / "copy.img").string();
    const std::string mapPath = imagePath + ".map";
    for (unsigned retries : {0u, 2u}) {
        SCOPED_TRACE(retries);
        // Opening with false starts a fresh image and fails if one exists (see the last check), so
        // each pass removes the image from the pass before.
        fs::remove(imagePath);
        testing::FaultyReader source(kSize, bad);
        std::string error;
        std::optional<platform::ImageFile> image =
            platform::ImageFile::open(imagePath, false, error);
        ASSERT_TRUE(image) << error;
        AreaMap map(kSize);
        testing::RecordingReporter reporter;
        JobControl control;
        RescueCopyTotals totals =
            rescueCopy(source, *image, map, mapPath, retries, reporter, control);
        ASSERT_TRUE(image->close());
        EXPECT_EQ(totals.error, "");
        EXPECT_EQ(totals.unreadableBytes, 512u + 8192u);
        // Each bad sector is tried once and then retried `retries` times, never more: 1 read with
        // 0 retries, 3 with 2.
        EXPECT_EQ(source.mostReadsOfOneSector(), retries + 1);
        const std::vector<uint8_t> copy = fileBytes(imagePath);
        ASSERT_EQ(copy.size(), kSize);
        // Unreadable bytes are left as zeros in the image; every other byte must match the source.
        for (uint64_t at = 0; at < kSize; ++at)
            ASSERT_EQ(copy[at], source.isBad(at) ? 0 : source.expected(at)) << at;
        // The map says what is missing, in the rescue tool's format.
        std::optional<std::vector<ByteRange>> missing =
            unfinishedAreas(std::string(reinterpret_cast<const char*>(fileBytes(mapPath).data()),
                                        fileBytes(mapPath).size()),
                            error);
        ASSERT_TRUE(missing) << error;
        // The map lists exactly the bad areas as unfinished, and the finished areas not at all.
        EXPECT_EQ(*missing, bad);
    }

    // Taken up again with its map, the copy reads only what the map lacks: the bad areas,
    // which now read.
    testing::FaultyReader healed(kSize, {});
    std::string error;
    // Opening with true keeps the existing image's bytes so that the resumed copy can fill in only
    // the missing areas.
    std::optional<platform::ImageFile> image = platform::ImageFile::open(imagePath, true, error);
    ASSERT_TRUE(image) << error;
    std::optional<std::vector<MapArea>> areas =
        parseRescueMap(std::string(reinterpret_cast<const char*>(fileBytes(mapPath).data()),
                                   fileBytes(mapPath).size()),
                       error);
    ASSERT_TRUE(areas);
    // The AreaMap is rebuilt from every parsed area's status; this is what lets rescueCopy skip
    // the areas already copied.
    AreaMap map(kSize);
    for (const MapArea& a : *areas)
        map.set(a.offset, a.length, a.status);
    testing::RecordingReporter reporter;
    JobControl control;
    RescueCopyTotals totals = rescueCopy(healed, *image, map, mapPath, 1, reporter, control);
    ASSERT_TRUE(image->close());
    // The healed source has no bad areas, so the retried areas now read and nothing fails.
    EXPECT_EQ(totals.unreadableBytes, 0u);
    EXPECT_EQ(healed.failedReads(), 0u);
    const std::vector<uint8_t> copy = fileBytes(imagePath);
    for (uint64_t at = 0; at < kSize; ++at)
        ASSERT_EQ(copy[at], healed.expected(at)) << at;
    // An image that exists is written into only when the copy is taken up again.
    EXPECT_FALSE(platform::ImageFile::open(imagePath, false, error));
}

// A copy stopped at once keeps its map of what it did not try, counts it apart from what
// could not be read, and a second run with the same map finishes it.
TEST(RescueCopy, AStoppedCopyCountsWhatItDidNotTryAndGoesOnFromItsMap) {
    // With 2 MiB and a stop requested before the copy starts, nothing is read: untriedBytes is all
    // 2,097,152 bytes, which the summary shows as "2.00 MB not tried yet".
    constexpr uint64_t kSize = 2u << 20;
    testing::TempFolder folder;
    const std::string imagePath = (folder.path() / "copy.img").string();
    const std::string mapPath = imagePath + ".map";
    testing::FaultyReader source(kSize, {});
    std::string error;
    RescueStartError kind = RescueStartError::None;
    {
        // The source path is only passed along here; the bytes come from the FaultyReader handed
        // to rescueCopy.
        std::optional<RescueCopyStart> start =
            startRescueCopy("/nonexistent-source", kSize, imagePath, mapPath, error, kind);
        ASSERT_TRUE(start) << error;
        testing::RecordingReporter reporter;
        JobControl control;
        control.requestStop();
        RescueCopyTotals totals =
            rescueCopy(source, *start->image, start->map, mapPath, 1, reporter, control);
        ASSERT_TRUE(start->image->close());
        EXPECT_TRUE(totals.stopped);
        EXPECT_EQ(totals.unreadableBytes, 0u);
        EXPECT_EQ(totals.untriedBytes, kSize);
        EXPECT_NE(
            rescueCopySummary(totals, kSize, imagePath, mapPath).find("2.00 MB not tried yet"),
            std::string::npos);
    }
    std::optional<RescueCopyStart> again =
        startRescueCopy("/nonexistent-source", kSize, imagePath, mapPath, error, kind);
    ASSERT_TRUE(again) << error;
    // The map left by the stopped run exists, so this start takes the copy up again instead of
    // starting fresh.
    EXPECT_TRUE(again->resumed);
    testing::RecordingReporter reporter;
    JobControl control;
    RescueCopyTotals totals =
        rescueCopy(source, *again->image, again->map, mapPath, 1, reporter, control);
    ASSERT_TRUE(again->image->close());
    EXPECT_FALSE(totals.stopped);
    EXPECT_EQ(totals.copiedBytes, kSize);
    EXPECT_EQ(totals.untriedBytes, 0u);
    const std::vector<uint8_t> copy = fileBytes(imagePath);
    ASSERT_EQ(copy.size(), kSize);
    // Only one byte in each 4096 is checked, which is enough to show the whole range was written.
    for (uint64_t at = 0; at < kSize; at += 4096)
        ASSERT_EQ(copy[at], source.expected(at)) << at;
}

TEST(RescueCopy, AMapIsTakenUpOnlyWithTheImageItDescribes) {
    constexpr uint64_t kSize = 1u << 20;
    testing::TempFolder folder;
    const std::string imagePath = (folder.path() / "copy.img").string();
    const std::string mapPath = imagePath + ".map";
    // The map's status line and one area say that all 1 MiB (0x100000) is finished.
    std::ofstream(mapPath) << "0x00100000 +\n0x00000000 0x00100000 +\n";
    std::string error;
    RescueStartError kind = RescueStartError::None;
    // The map says all was copied; an image missing or shorter than that holds zeros there.
    EXPECT_FALSE(startRescueCopy("/nonexistent-source", kSize, imagePath, mapPath, error, kind));
    EXPECT_NE(error.find("copy.img is missing, though its map"), std::string::npos) << error;
    // An empty image now exists, so the refusal moves from a missing image to one that is too
    // short.
    std::ofstream(imagePath).close();
    EXPECT_FALSE(startRescueCopy("/nonexistent-source", kSize, imagePath, mapPath, error, kind));
    EXPECT_NE(error.find("copy.img holds 0 bytes, though its map"), std::string::npos) << error;
    EXPECT_EQ(kind, RescueStartError::Request);
    // A longer image is cut to the source's size.
    fs::resize_file(imagePath, kSize + 4096);
    std::optional<RescueCopyStart> start =
        startRescueCopy("/nonexistent-source", kSize, imagePath, mapPath, error, kind);
    ASSERT_TRUE(start) << error;
    ASSERT_TRUE(start->image->close());
    EXPECT_EQ(fs::file_size(imagePath), kSize);
}

}  // namespace
}  // namespace lazarine
