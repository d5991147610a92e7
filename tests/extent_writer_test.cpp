#include "core/extent_writer.h"
#include "core/file_extents.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/bytes_sink.h"

namespace lazarine {
namespace {

using testing::BytesSink;

// A 4 MiB volume whose byte at i is i mod 251; bytes in [badFrom, badTo) cannot be read.
struct FakeVolume {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(4u << 20);
    uint64_t badFrom = 0, badTo = 0;
    std::vector<std::pair<uint64_t, size_t>> reads;
    FakeVolume() {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i % 251);
    }
    ExtentWriter::Read reader() {
        return [this](uint64_t at, uint8_t* into, size_t n) {
            reads.emplace_back(at, n);
            std::memcpy(into, bytes.data() + at, n);
            uint64_t lost = 0;
            for (uint64_t i = at; i < at + n; ++i) {
                if (i >= badFrom && i < badTo)
                    into[i - at] = 0, ++lost;
            }
            return lost;
        };
    }
    std::vector<uint8_t> at(uint64_t from, size_t n) const {
        return {bytes.begin() + static_cast<ptrdiff_t>(from),
                bytes.begin() + static_cast<ptrdiff_t>(from + n)};
    }
};

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ExtentWriter, CutsAtTheSizeMergesNeighboursAndWritesHolesAndHeldBytes) {
    FakeVolume v;
    BytesSink sink;
    FileExtents file(10000);
    const std::vector<uint8_t> held = {'a', 'b', 'c'};
    file.stored(4096, 1000);
    file.stored(5096, 1000);  // continues the run: one extent, one read
    file.hole(500);
    file.bytes(held);
    file.stored(100000, 1u << 30);  // cut at the size
    EXPECT_TRUE(file.full());
    file.stored(3u << 30, 4096);  // past the size: ignored, even past the volume
    file.finish(FileExtents::Tail::Missing);
    EXPECT_EQ(file.extents().size(), 4u);
    ExtentWriter out(10000, v.bytes.size(), v.reader(), sink);
    EXPECT_TRUE(out.write(file));

    EXPECT_EQ(v.reads, (std::vector<std::pair<uint64_t, size_t>>{{4096, 2000}, {100000, 7497}}));
    EXPECT_EQ(sink.bytes,
              join({v.at(4096, 2000), std::vector<uint8_t>(500), held, v.at(100000, 7497)}));
    EXPECT_EQ(sink.skipped, 500u);
    EXPECT_EQ(out.missingBytes(), 0u);
    EXPECT_EQ(out.unreadableBytes(), 0u);
}

TEST(ExtentWriter, ALongRunIsReadInChunksOfBoundedSize) {
    FakeVolume v;
    BytesSink sink;
    FileExtents file(3u << 20);
    file.stored(0, 3u << 20);
    EXPECT_TRUE(ExtentWriter(3u << 20, v.bytes.size(), v.reader(), sink).write(file));
    EXPECT_EQ(sink.bytes, v.at(0, 3u << 20));
    for (const auto& [at, n] : v.reads)
        EXPECT_LE(n, 1u << 20);
}

TEST(ExtentWriter, EndsTheFileAsItsMapSaysAndGivesZerosForWhatCannotBeHad) {
    struct Case {
        const char* what;
        uint64_t badFrom, badTo;  // unreadable bytes of the volume
        uint64_t secondAt;        // where the second run lies
        FileExtents::Tail tail;
        uint64_t unreadable, missing;
    } cases[] = {
        {"a sparse tail is a hole", 0, 0, 8192, FileExtents::Tail::Sparse, 0, 0},
        {"an unknown tail is zeros, counted missing", 0, 0, 8192, FileExtents::Tail::Missing, 0,
         1000},
        {"unreadable bytes are zeros, counted", 8192, 8200, 8192, FileExtents::Tail::Sparse, 8, 0},
        {"a run past the volume is read up to its end", 0, 0, (4u << 20) - 10,
         FileExtents::Tail::Sparse, 990, 0},
    };
    for (const Case& c : cases) {
        FakeVolume v;
        v.badFrom = c.badFrom;
        v.badTo = c.badTo;
        BytesSink sink;
        FileExtents file(3000);
        file.stored(0, 1000);
        file.stored(c.secondAt, 1000);
        file.finish(c.tail);
        ExtentWriter out(3000, v.bytes.size(), v.reader(), sink);
        EXPECT_TRUE(out.write(file)) << c.what;
        // Every byte is there, the ones that could be read as they are on the volume.
        std::vector<uint8_t> expected = v.at(0, 1000);
        for (uint64_t i = c.secondAt; i < c.secondAt + 1000; ++i) {
            const bool readable = i < v.bytes.size() && !(i >= c.badFrom && i < c.badTo);
            expected.push_back(readable ? v.bytes[i] : 0);
        }
        expected.resize(3000, 0);
        EXPECT_EQ(sink.bytes, expected) << c.what;
        EXPECT_EQ(out.unreadableBytes(), c.unreadable) << c.what;
        EXPECT_EQ(out.missingBytes(), c.missing) << c.what;
        EXPECT_EQ(sink.lostBytes(), c.unreadable + c.missing) << c.what;
        EXPECT_EQ(out.damaged(), c.unreadable + c.missing != 0) << c.what;
    }

    // A size larger than the volume is a damaged size: its unknown tail is not written.
    FakeVolume v;
    BytesSink sink;
    FileExtents hugeFile(1ULL << 40);
    hugeFile.stored(0, 1000);
    EXPECT_TRUE(ExtentWriter(1ULL << 40, v.bytes.size(), v.reader(), sink).write(hugeFile));
    EXPECT_EQ(sink.bytes.size(), 1000u);
    EXPECT_EQ(sink.lostBytes(), (1ULL << 40) - 1000);

    // A sink that refuses ends the file.
    BytesSink full(10);
    FileExtents refused(3000);
    refused.stored(0, 100);
    refused.hole(100);
    refused.finish(FileExtents::Tail::Sparse);
    EXPECT_FALSE(ExtentWriter(3000, v.bytes.size(), v.reader(), full).write(refused));
}

// Compressed units: a unit whose clusters are all on disk is written as stored; any other
// is decoded from its pieces (zeros where it has no cluster); a unit with a piece that
// cannot be read is lost whole, and the next unit stays at its offset.
TEST(ExtentWriter, DecodesCompressedUnitsFromTheirPiecesAndLosesUnreadableOnesWhole) {
    constexpr UnitDecoder kReverse = [](std::span<const uint8_t> in, std::span<uint8_t> out) {
        for (size_t i = 0; i < in.size() && i < out.size(); ++i)
            out[i] = in[in.size() - 1 - i];
    };
    FakeVolume v;
    v.badFrom = 20000;
    v.badTo = 20001;
    const UnitPiece full[] = {{4096, 1024, false}, {8192, 1024, false}};
    const UnitPiece sparse[] = {{4096, 512, false}, {0, 512, true}};
    const UnitPiece unreadable[] = {{19968, 512, false}};
    FileExtents file(4 * 2048 - 100);
    file.compressed(full, 2048, kReverse);
    file.compressed(sparse, 2048, kReverse);
    file.compressed(unreadable, 2048, kReverse);
    file.compressed(full, 2048, kReverse);  // cut at the size
    file.finish(FileExtents::Tail::Missing);
    BytesSink sink;
    ExtentWriter out(file.size(), v.bytes.size(), v.reader(), sink);
    ASSERT_TRUE(out.write(file));

    std::vector<uint8_t> decoded(2048, 0);
    std::vector<uint8_t> stored = join({v.at(4096, 512), std::vector<uint8_t>(512)});
    for (size_t i = 0; i < stored.size(); ++i)
        decoded[i] = stored[stored.size() - 1 - i];
    const std::vector<uint8_t> asStored = join({v.at(4096, 1024), v.at(8192, 1024)});
    std::vector<uint8_t> expected = join({asStored, decoded, std::vector<uint8_t>(2048), asStored});
    expected.resize(file.size());
    EXPECT_EQ(sink.bytes, expected);
    EXPECT_EQ(out.unreadableBytes(), 2048u);
}

}  // namespace
}  // namespace lazarine
