#include "disk/reader.h"
#include "disk/rescue_map.h"
#include "disk/volume.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "support/faulty_reader.h"
#include "support/recording_reporter.h"

namespace lazarine {
namespace {

std::string writeTempFile(size_t size) {
    char name[] = "/tmp/lazarine-reader-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    for (size_t i = 0; i < size; ++i) {
        auto b = static_cast<unsigned char>(i * 7 + 3);
        EXPECT_EQ(write(fd, &b, 1), 1);
    }
    close(fd);
    return name;
}

TEST(FileReadSeek, SizesAFileByItsLengthAndDropsTheRemainder) {
    std::string path = writeTempFile(512 * 3 + 300);
    FileReadSeek reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(reader.sizeBytes(), 512u * 3 + 300);
    EXPECT_EQ(reader.deviceSectorCount(), 3u);
    std::remove(path.c_str());
}

TEST(FileReadSeek, ShortReadIsZeroPaddedAndReportedAsFailure) {
    std::string path = writeTempFile(512 + 300);
    FileReadSeek reader;
    ASSERT_TRUE(reader.Open(path));
    std::array<uint8_t, 512> buffer;
    buffer.fill(0xAA);
    ASSERT_TRUE(reader.Seek(512, 0));
    EXPECT_FALSE(reader.Read(buffer.data(), 512));
    EXPECT_EQ(buffer[0], static_cast<uint8_t>(512 * 7 + 3));
    EXPECT_EQ(buffer[299], static_cast<uint8_t>(811 * 7 + 3));
    for (size_t i = 300; i < 512; ++i)
        ASSERT_EQ(buffer[i], 0) << i;
    EXPECT_NE(reader.lastError(), 0);
    EXPECT_FALSE(reader.lastErrorText().empty());

    // A read of nothing at all leaves the buffer as it was.
    buffer.fill(0xAA);
    ASSERT_TRUE(reader.Seek(4096, 0));
    EXPECT_FALSE(reader.Read(buffer.data(), 512));
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(buffer[511], 0xAA);
    std::remove(path.c_str());
}

TEST(FileReadSeek, OpenFailureReportsInvalidHandleWithTheReason) {
    testing::RecordingReporter reporter;
    FileReadSeek reader(&reporter);
    EXPECT_FALSE(reader.Open("/nonexistent/lazarine-image"));
    ASSERT_EQ(reporter.messages.size(), 1u);
    EXPECT_EQ(reporter.messages[0], "invalid handle ...\nNo such file or directory");
    EXPECT_FALSE(reader.Open("/tmp"));  // a folder is not a device
}

TEST(FileReadSeek, NeverOpensForWriting) {
    std::string path = writeTempFile(1024);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    FileReadSeek reader;
    // Root may open a read-only file for writing; the reader must not need to.
    EXPECT_TRUE(reader.Open(path));
    std::remove(path.c_str());
}

TEST(MemoryReader, BaseOffsetIsAddedToEverySeekAndBulkRead) {
    std::vector<uint8_t> bytes(4096 * 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i / 512);
    MemoryReader reader(bytes);
    reader.baseOffset = 2 * 512;
    ASSERT_TRUE(reader.Seek(0, 0));
    EXPECT_EQ(reader.position(), 1024);
    uint8_t b = 0;
    ASSERT_TRUE(reader.Read(&b, 1));
    EXPECT_EQ(b, 2);
    ASSERT_TRUE(reader.ReadExact(512, &b, 1));
    EXPECT_EQ(b, 3);
    EXPECT_EQ(reader.position(), 1025);  // the bulk path leaves the position alone

    reader.baseOffset = 0;
    EXPECT_FALSE(reader.Seek(-1, 0));
    EXPECT_FALSE(reader.ReadExact(-512, &b, 1));
    EXPECT_FALSE(reader.ReadExact(INT64_MAX, &b, 1));
    EXPECT_EQ(reader.ReadAt(static_cast<int64_t>(bytes.size()) - 1, &b, 8), 1u);
}

TEST(MemoryReader, ReadsOfNothingTouchNoBuffer) {
    // Callers pass the data of an empty vector, a null pointer, for a read of nothing.
    for (size_t size : {size_t{0}, size_t{1024}}) {
        MemoryReader reader{std::vector<uint8_t>(size)};
        EXPECT_EQ(reader.ReadAt(0, nullptr, 0), 0u) << size;
        EXPECT_EQ(reader.lastError(), 0) << size;
        EXPECT_TRUE(reader.Read(nullptr, 0)) << size;
    }
}

}  // namespace
}  // namespace lazarine

namespace lazarine {
namespace {

TEST(Volume, ReadsFromItsOwnStartWhateverTheReaderBaseSays) {
    std::vector<uint8_t> bytes(8 * 512 + 16, 0);
    bytes[8 * 512] = 0xAB;
    MemoryReader reader(bytes);
    reader.baseOffset = 3;  // left over by someone else: a volume does not use it
    Volume volume(reader, VolumeRow{"NTFS", "", "0", "1", 8, 1});
    uint8_t first = 0;
    ASSERT_TRUE(volume.readExact(0, &first, 1));
    EXPECT_EQ(first, 0xAB);
    EXPECT_EQ(volume.offset(), 8u * 512);
    EXPECT_EQ(volume.length(), 512u);
    EXPECT_EQ(volume.availableBytes(), 16u);
    uint8_t pastEnd[32];
    EXPECT_EQ(volume.read(0, pastEnd, sizeof pastEnd), 16u);
}

// A container that keeps its payload backwards in 1 KiB units: a source whose bytes are
// not a byte range of the one below it.
class ReversedUnits final : public ByteSource {
public:
    ReversedUnits(ByteSource& below, uint64_t units) : below_(below), units_(units) {}
    uint64_t sizeBytes() const override { return units_ * kUnit; }
    size_t read(uint64_t at, void* out, size_t count) override {
        std::vector<ByteRange> lost;
        const size_t got = readAround(at, out, count, &lost);
        return lost.empty() ? got : static_cast<size_t>(lost.front().offset - at);
    }
    size_t readAround(uint64_t at, void* out, size_t count,
                      std::vector<ByteRange>* unreadable) override {
        size_t done = 0;
        while (done < count && at + done < sizeBytes()) {
            const uint64_t unit = (at + done) / kUnit;
            const uint64_t within = (at + done) % kUnit;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kUnit - within, count - done));
            std::vector<ByteRange> lost;
            below_.readAround((units_ - 1 - unit) * kUnit + within,
                              static_cast<uint8_t*>(out) + done, n, &lost);
            for (const ByteRange& r : lost) {
                const uint64_t from = unit * kUnit + (r.offset - (units_ - 1 - unit) * kUnit);
                if (unreadable != nullptr)
                    unreadable->push_back({from, r.length});
            }
            done += n;
        }
        return done;
    }

private:
    static constexpr uint64_t kUnit = 1024;
    ByteSource& below_;
    uint64_t units_;
};

TEST(Volume, ReadsThroughItsParentChainAndReportsLostBytesAsItsOwn) {
    using testing::FaultyReader;
    // The disk: a partition at sector 16 holding a 32 KiB container; sector 20 is bad.
    FaultyReader disk(64 * 1024, {{20 * 512, 512}});
    disk.setRetries(0);
    auto partition = std::make_shared<ParentSource>();
    partition->name = "partition";
    partition->open = [](ByteSource& below) {
        return std::make_unique<SourceWindow>(below, 16 * 512, 32 * 1024);
    };
    auto container = std::make_shared<ParentSource>();
    container->name = "vg/lv";
    container->below = partition;
    container->open = [](ByteSource& below) { return std::make_unique<ReversedUnits>(below, 32); };
    VolumeRow row;
    row.startSector = 2;  // the volume begins 1 KiB into the container
    row.parent = container;
    Volume volume(disk, row);

    EXPECT_EQ(volume.availableBytes(), 31u * 1024);
    // Volume byte 0 is container unit 1, which lies in the partition's unit 30, disk byte
    // 16 * 512 + 30 * 1024.
    std::array<uint8_t, 4> head{};
    ASSERT_TRUE(volume.readExact(0, head.data(), head.size()));
    EXPECT_EQ(head[0], disk.expected(16 * 512 + 30 * 1024));
    // Disk sector 20 is partition byte 2048 (its unit 2), container unit 29, volume unit 28.
    std::vector<uint8_t> all(31 * 1024);
    std::vector<ByteRange> lost;
    EXPECT_EQ(volume.readAround(0, all.data(), all.size(), &lost), 512u);
    EXPECT_EQ(lost, (std::vector<ByteRange>{{28 * 1024, 512}}));
    EXPECT_EQ(all[28 * 1024], 0);

    // A container that cannot be opened holds nothing, and says so by every read.
    container->open = nullptr;
    Volume closed(disk, row);
    EXPECT_EQ(closed.availableBytes(), 0u);
    EXPECT_EQ(closed.read(0, head.data(), head.size()), 0u);
}

TEST(FailingDisk, ReadsAroundBadSectorsOnceAndNeverAsksForThemAgain) {
    using testing::FaultyReader;
    for (unsigned retries : {0u, 1u, 3u}) {
        SCOPED_TRACE(retries);
        // Two bad sectors inside a 128 KiB read, and a bad 4 KiB page further on.
        FaultyReader reader(1u << 20, {{10 * 512, 1024}, {200 * 512, 4096}});
        reader.setRetries(retries);
        std::vector<uint8_t> buffer(256 * 512, 0xAA);
        std::vector<ByteRange> lost;
        ASSERT_EQ(reader.ReadAround(512, buffer.data(), buffer.size(), &lost), buffer.size());
        EXPECT_EQ(lost, (std::vector<ByteRange>{{10 * 512, 1024}, {200 * 512, 4096}}));
        for (size_t i = 0; i < buffer.size(); ++i) {
            const uint64_t at = 512 + i;
            ASSERT_EQ(buffer[i], reader.isBad(at) ? 0 : reader.expected(at)) << at;
        }
        EXPECT_EQ(reader.mostReadsOfOneSector(), retries + 1);
        EXPECT_EQ(reader.unreadableSectors().sectors(), 10u);

        // Read again, the map answers for the bad sectors; the bulk path stops at them.
        const uint64_t failed = reader.failedReads();
        lost.clear();
        reader.ReadAround(0, buffer.data(), buffer.size(), &lost);
        EXPECT_EQ(reader.failedReads(), failed);
        EXPECT_EQ(reader.ReadAt(0, buffer.data(), 64 * 512), 10u * 512);
        EXPECT_EQ(reader.lastError(), EIO);
        EXPECT_EQ(reader.ReadAt(12 * 512, buffer.data(), 512), 512u);
        EXPECT_EQ(reader.lastError(), 0);
        EXPECT_EQ(reader.failedReads(), failed);
        EXPECT_LE(reader.mostReadsOfOneSector(), retries + 1 + 2);  // good sectors read again
    }
}

TEST(FailingDisk, ADeadZoneCostsAFewReadsAndLosesLittleBesideIt) {
    using testing::FaultyReader;
    // 1 GiB with 64 MiB that cannot be read, read through in 1 MiB steps.
    constexpr uint64_t kSize = 1ULL << 30;
    constexpr uint64_t kZone = 512ULL << 20;
    constexpr uint64_t kZoneBytes = 64ULL << 20;
    FaultyReader reader(kSize, {{kZone, kZoneBytes}});
    std::vector<uint8_t> buffer(1u << 20);
    uint64_t lostBytes = 0;
    for (uint64_t at = 0; at < kSize; at += buffer.size()) {
        std::vector<ByteRange> lost;
        ASSERT_EQ(reader.ReadAround(at, buffer.data(), buffer.size(), &lost), buffer.size());
        for (const ByteRange& r : lost) {
            lostBytes += r.length;
            EXPECT_GE(r.offset, kZone);
        }
        if (at < kZone) {
            EXPECT_TRUE(lost.empty());
        }
    }
    EXPECT_LE(reader.mostReadsOfOneSector(), 2u);
    // 64 failing sectors in a row, then steps doubling to 1 MiB: about 140 sectors tried,
    // each twice, where one read per sector would be 131,072.
    EXPECT_LT(reader.failedReads(), 300u);
    EXPECT_GE(lostBytes, kZoneBytes);
    EXPECT_LE(lostBytes, kZoneBytes + (1u << 20));  // a skip may overshoot by one step
}

TEST(RescueMap, UnfinishedAreasAreReadAsUnreadableAndMalformedMapsAreRefused) {
    const char* map =
        "# Mapfile. Created by a rescue tool\n"
        "# current_pos  current_status  current_pass\n"
        "0x00120000     ?               1\n"
        "#      pos        size  status\n"
        "0x00000000  0x00001000  +\n"
        "0x00001000  0x00000200  -\n"
        "0x00001200  0x00000200  /\n"
        "0x00001400  0x00000C00  +\n"
        "0x00002000  0x0000E000  ?\n";
    std::string error;
    std::optional<std::vector<ByteRange>> areas = unfinishedAreas(map, error);
    ASSERT_TRUE(areas) << error;
    EXPECT_EQ(*areas, (std::vector<ByteRange>{{0x1000, 0x400}, {0x2000, 0xE000}}));

    struct Bad {
        const char* text;
        const char* why;
    } bad[] = {
        {"", "the map is empty"},
        {"hello world again\n", "line 1 is not the map's status line"},
        {"0 +\n0x0 0x10 x\n", "line 2 is not an area (position, size, status)"},
        {"0 +\n0xFFFFFFFFFFFFFFFF 0x10 -\n", "line 2 is not an area (position, size, status)"},
        {"0 x\n0x0 0x10 +\n", "line 1 is not the map's status line"},
        {"0 +\n0x0 0x10 +\n0x8 0x10 -\n", "line 3 overlaps the area before it"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(unfinishedAreas(b.text, error)) << b.text;
        EXPECT_EQ(error, b.why) << b.text;
    }

    // A reader told of the areas never asks the device for them.
    testing::FaultyReader reader(64 * 1024, {});
    for (const ByteRange& area : *areas)
        reader.markUnreadable(area);
    std::vector<uint8_t> buffer(0x2000);
    std::vector<ByteRange> lost;
    reader.ReadAround(0, buffer.data(), buffer.size(), &lost);
    EXPECT_EQ(lost, (std::vector<ByteRange>{{0x1000, 0x400}}));
    EXPECT_EQ(buffer[0x1000], 0);
    EXPECT_EQ(buffer[0x1400], testing::FaultyReader::patternByte(0x1400));
}

}  // namespace
}  // namespace lazarine
