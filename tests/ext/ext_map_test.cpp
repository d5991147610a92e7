// Byte-level decoding of ext records: superblocks (32- and 64-bit), group descriptors,
// extent trees of several depths, classic block maps with holes, names in directory slack.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "fs/ext/ext.h"
#include "fs/ext/ext_format.h"
#include "support/ext_builder.h"
#include "support/sector_builders.h"

namespace lazarine {
namespace {

using testing::ExtBuilder;
using testing::put16;
using testing::put32;

// Builds a 1024-byte superblock with 128 inodes per group, 256-byte inodes and 512 inodes in all;
// 512 fits exactly in four groups of 128, so the inode count is sound only when the block count
// gives at least four groups.
std::vector<uint8_t> superblockBytes(uint32_t blocks, uint32_t perGroup, uint32_t incompat,
                                     uint16_t descSize, uint32_t blocksHigh = 0,
                                     uint32_t logBlock = 2) {
    std::vector<uint8_t> sb(1024, 0);
    put32(sb.data() + 0, 4 * 128);
    put32(sb.data() + 4, blocks);
    // The block size is 1024 shifted left by this field: the default 2 gives the 4096 the first
    // case expects, and 7 gives the refused 128 KiB.
    put32(sb.data() + 24, logBlock);
    put32(sb.data() + 32, perGroup);
    put32(sb.data() + 40, 128);
    put16(sb.data() + 56, 0xEF53);
    put32(sb.data() + 76, 1);
    put16(sb.data() + 88, 256);
    put32(sb.data() + 96, incompat);
    put16(sb.data() + 0xFE, descSize);
    put32(sb.data() + 0x150, blocksHigh);
    return sb;
}

TEST(ExtSuperblock, DecodesGeometryRoundsTheGroupCountUpAndRejectsUnsafeValues) {
    // 100,000 blocks of 32,768 per group: the fourth, partial group counts.
    auto plain = decodeExtSuperblock(superblockBytes(100000, 32768, 0x2, 0));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->blockSize, 4096u);
    // 100,000 / 32,768 is about 3.05, so rounding up gives 4 groups, whose 4 × 128 = 512 inodes
    // match the inode count exactly.
    EXPECT_EQ(plain->groupCount, 4u);
    // Without the 64-bit flag a zero descriptor size field still yields 32-byte descriptors.
    EXPECT_EQ(plain->descSize, 32u);
    // Incompat 0x2 is the bit hasFileType reports.
    EXPECT_TRUE(plain->hasFileType());

    // 64-bit: the descriptor size field and the blocks count's high half are read.
    auto wide = decodeExtSuperblock(superblockBytes(0, 32768, 0x82, 64, 1));
    ASSERT_TRUE(wide);
    // The low blocks word is 0 and the high word at 0x150 is 1, giving exactly 2^32.
    EXPECT_EQ(wide->blocksCount, uint64_t{1} << 32);
    EXPECT_EQ(wide->descSize, 64u);
    // 2^32 / 32,768 = 131,072 divides evenly, so no partial group is added.
    EXPECT_EQ(wide->groupCount, (uint64_t{1} << 32) / 32768);

    // Each case changes one value of an otherwise sound superblock; for blocks per group, 65,536
    // exceeds the 4096 × 8 = 32,768 bits a one-block bitmap of 4096-byte blocks holds.
    struct Bad {
        const char* why;
        std::vector<uint8_t> bytes;
    } bad[] = {
        {"64-bit with 32-byte descriptors", superblockBytes(100000, 32768, 0x82, 32)},
        {"block size of 128 KiB", superblockBytes(100000, 32768, 0, 0, 0, 7)},
        {"more blocks per group than a bitmap holds", superblockBytes(100000, 32768 * 2, 0, 0)},
        {"inodes beyond the groups", superblockBytes(100, 32768, 0, 0)},
    };
    // The last case: one group of 128 inodes, 512 claimed.
    for (const Bad& b : bad)
        EXPECT_FALSE(decodeExtSuperblock(b.bytes)) << b.why;
    // Clearing byte 56 zeroes the low byte of the 0xEF53 magic.
    std::vector<uint8_t> noMagic = superblockBytes(100000, 32768, 0, 0);
    noMagic[56] = 0;
    EXPECT_FALSE(decodeExtSuperblock(noMagic));
}

// One 64-byte buffer read two ways: inode table low word at 8 and high at 0x28, flags at 0x12,
// unused-inode count low at 0x1C and high at 0x32.
TEST(ExtGroupDescriptor, ReadsTheHighHalvesOnlyFromLongDescriptors) {
    std::vector<uint8_t> d(64, 0);
    put32(d.data() + 8, 0x1234);
    // Flag value 1 is what inodeUninit reports.
    put16(d.data() + 0x12, 1);
    put16(d.data() + 0x1C, 7);
    put32(d.data() + 0x28, 2);
    put16(d.data() + 0x32, 1);
    ExtSuperblock narrow;
    narrow.descSize = 32;
    ExtSuperblock wide;
    wide.descSize = 64;
    // Only the first 32 bytes are passed, so the high words cannot reach the result: 0x1234 and 7.
    ExtGroupDescriptor a = decodeExtGroupDescriptor(std::span<const uint8_t>(d).first(32), narrow);
    EXPECT_EQ(a.inodeTable, 0x1234u);
    EXPECT_EQ(a.itableUnused, 7u);
    EXPECT_TRUE(a.inodeUninit());
    ExtGroupDescriptor b = decodeExtGroupDescriptor(d, wide);
    EXPECT_EQ(b.inodeTable, (uint64_t{2} << 32) | 0x1234);
    // High half 1 at 0x32 over low half 7 gives 0x10007.
    EXPECT_EQ(b.itableUnused, 0x10007u);
}

// Blocks by number, for the mapping code.
class FakeBlocks final : public ExtBlockSource {
public:
    explicit FakeBlocks(uint32_t blockSize) : size_(blockSize) {}
    // Creates the block on first use and sizes it to the block size, zero-filling new bytes and
    // keeping written ones, so tests can fill any block before the mapper reads it.
    std::vector<uint8_t>& at(uint64_t b) {
        auto& v = blocks_[b];
        v.resize(size_);
        return v;
    }
    // Every call counts, misses included; a block never made through at reads as a failure, which
    // the tests use as an unreadable block.
    bool readBlock(uint64_t b, uint8_t* into) override {
        ++reads;
        auto it = blocks_.find(b);
        if (it == blocks_.end())
            return false;
        std::copy(it->second.begin(), it->second.end(), into);
        return true;
    }
    int reads = 0;

private:
    uint32_t size_;
    std::map<uint64_t, std::vector<uint8_t>> blocks_;
};

// A volume of 2^40 blocks keeps the volume bound from cutting runs unless a test lowers it;
// logicalBlocks is the file's length in blocks and bounds the runs.
ExtMapLimits limits(uint64_t logicalBlocks) {
    ExtMapLimits l;
    l.blockSize = 1024;
    l.blocksCount = uint64_t{1} << 40;
    l.logicalBlocks = logicalBlocks;
    return l;
}

// Runs must match position by position in all four fields, so order matters.
bool sameRuns(const std::vector<ExtRun>& got, const std::vector<ExtRun>& want) {
    if (got.size() != want.size())
        return false;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].logical != want[i].logical || got[i].physical != want[i].physical ||
            got[i].count != want[i].count || got[i].unwritten != want[i].unwritten)
            return false;
    }
    return true;
}

TEST(ExtExtents, FollowsTreesOfEveryDepthToTheirLogicalPositions) {
    // Depth 0: two extents with a hole between them, one unwritten, one with a 48-bit start.
    {
        uint8_t area[60] = {};
        // The 60-byte area holds a 12-byte header and four 12-byte entries, hence capacity 4.
        ExtBuilder::extentHeader(area, 3, 4, 0);
        ExtBuilder::extentLeaf(area, 0, 0, 2, 100);
        // A length above 32,768 marks the extent unwritten: 32,771 gives the 3-block run {5, 200,
        // 3, true}.
        ExtBuilder::extentLeaf(area, 1, 5, 32768 + 3, 200);  // unwritten
        ExtBuilder::extentLeaf(area, 2, 10, 1, (uint64_t{3} << 32) | 7);
        FakeBlocks blocks(1024);
        std::vector<ExtRun> runs;
        EXPECT_TRUE(mapExtExtents(area, blocks, limits(20), runs));
        EXPECT_TRUE(sameRuns(
            runs,
            {{0, 100, 2, false}, {5, 200, 3, true}, {10, (uint64_t{3} << 32) | 7, 1, false}}));
    }
    // Depth 2: root index -> index block -> two leaves, in order.
    {
        uint8_t area[60] = {};
        ExtBuilder::extentHeader(area, 1, 4, 2);
        ExtBuilder::extentIndex(area, 0, 0, 50);
        FakeBlocks blocks(1024);
        // 84 is (1024 − 12) / 12, the entries a 1024-byte node holds.
        ExtBuilder::extentHeader(blocks.at(50).data(), 2, 84, 1);
        ExtBuilder::extentIndex(blocks.at(50).data(), 0, 0, 60);
        ExtBuilder::extentIndex(blocks.at(50).data(), 1, 100, 61);
        ExtBuilder::extentHeader(blocks.at(60).data(), 1, 84, 0);
        ExtBuilder::extentLeaf(blocks.at(60).data(), 0, 0, 4, 1000);
        ExtBuilder::extentHeader(blocks.at(61).data(), 1, 84, 0);
        ExtBuilder::extentLeaf(blocks.at(61).data(), 0, 100, 4, 2000);
        std::vector<ExtRun> runs;
        EXPECT_TRUE(mapExtExtents(area, blocks, limits(104), runs));
        EXPECT_TRUE(sameRuns(runs, {{0, 1000, 4, false}, {100, 2000, 4, false}}));
        // The size bounds the file: blocks past it are not mapped.
        EXPECT_TRUE(mapExtExtents(area, blocks, limits(102), runs));
        EXPECT_TRUE(sameRuns(runs, {{0, 1000, 4, false}, {100, 2000, 2, false}}));
    }
}

TEST(ExtExtents, RefusesDamagedNodesAndEndsLoops) {
    struct Case {
        const char* why;
        void (*damage)(FakeBlocks&);
    } cases[] = {
        {"bad magic", [](FakeBlocks& b) { b.at(50)[0] = 0; }},
        {"depth not one less", [](FakeBlocks& b) { put16(b.at(50).data() + 6, 1); }},
        {"more entries than the block holds",
         [](FakeBlocks& b) {
             // Offset 2 is the entry count and 4 the capacity; 200 is beyond the 84 a 1024-byte
             // node holds.
             put16(b.at(50).data() + 2, 200);
             put16(b.at(50).data() + 4, 200);
         }},
        {"unreadable", [](FakeBlocks& b) { (void)b; }},
    };
    for (const Case& c : cases) {
        uint8_t area[60] = {};
        // The root indexes block 50 for logical 0 and block 51 for logical 10; each case harms
        // only block 50, so the call fails while block 51's extent is still returned.
        ExtBuilder::extentHeader(area, 2, 4, 1);
        ExtBuilder::extentIndex(area, 0, 0, 50);
        ExtBuilder::extentIndex(area, 1, 10, 51);
        FakeBlocks blocks(1024);
        // In the unreadable case block 50 is never created, so readBlock fails on it.
        if (std::string(c.why) != "unreadable") {
            ExtBuilder::extentHeader(blocks.at(50).data(), 1, 84, 0);
            ExtBuilder::extentLeaf(blocks.at(50).data(), 0, 0, 1, 900);
        }
        ExtBuilder::extentHeader(blocks.at(51).data(), 1, 84, 0);
        ExtBuilder::extentLeaf(blocks.at(51).data(), 0, 10, 1, 901);
        c.damage(blocks);
        std::vector<ExtRun> runs;
        EXPECT_FALSE(mapExtExtents(area, blocks, limits(11), runs)) << c.why;
        // The sound leaf still counts.
        EXPECT_TRUE(sameRuns(runs, {{10, 901, 1, false}})) << c.why;
    }
    // An index node that names itself at every depth: each block is read once.
    uint8_t area[60] = {};
    // Four root entries name block 70, which names itself 84 times; one read in all shows block 70
    // is fetched only once despite every reference to it.
    ExtBuilder::extentHeader(area, 4, 4, 5);
    for (int i = 0; i < 4; ++i)
        ExtBuilder::extentIndex(area, i, 0, 70);
    FakeBlocks blocks(1024);
    ExtBuilder::extentHeader(blocks.at(70).data(), 84, 84, 4);
    for (int i = 0; i < 84; ++i)
        ExtBuilder::extentIndex(blocks.at(70).data(), i, 0, 70);
    std::vector<ExtRun> runs;
    EXPECT_FALSE(mapExtExtents(area, blocks, limits(1000), runs));
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(blocks.reads, 1);
    // A bad root.
    area[0] = 0;
    EXPECT_FALSE(mapExtExtents(area, blocks, limits(1000), runs));
}

// The area holds 15 pointers: 12 direct, then single, double and triple indirect in slots 12 to
// 14; a 1024-byte block holds 256 pointers.
TEST(ExtBlockMap, PlacesDirectAndIndirectBlocksAndLeavesZeroPointersAsHoles) {
    uint8_t area[60] = {};
    put32(area + 0, 500);
    put32(area + 4, 501);
    // 2..11 zero: a hole.
    put32(area + 4 * 11, 600);
    put32(area + 4 * 12, 700);  // single indirect: logical 12..267
    put32(area + 4 * 13, 800);  // double indirect: logical 268..
    FakeBlocks blocks(1024);
    // Entry 0 maps logical 12 and entry 255 maps 12 + 255 = 267.
    put32(blocks.at(700).data() + 0, 701);
    put32(blocks.at(700).data() + 4 * 255, 702);
    put32(blocks.at(800).data() + 4 * 1, 810);  // second level-1 block: logical 268 + 256
    // Entry 3 of that block is logical 268 + 256 + 3 = 527.
    put32(blocks.at(810).data() + 4 * 3, 811);
    std::vector<ExtRun> runs;
    EXPECT_TRUE(mapExtBlockMap(area, blocks, limits(1000), runs));
    // Physical 500 and 501 sit at logical 0 and 1, so they merge into one run of 2.
    EXPECT_TRUE(sameRuns(runs, {{0, 500, 2, false},
                                {11, 600, 1, false},
                                {12, 701, 1, false},
                                {267, 702, 1, false},
                                {268 + 256 + 3, 811, 1, false}}));
    // A file of 12 blocks never reads its indirect blocks.
    blocks.reads = 0;
    EXPECT_TRUE(mapExtBlockMap(area, blocks, limits(12), runs));
    EXPECT_EQ(blocks.reads, 0);
    // A triple-indirect pointer reaches past 12 + 256 + 65536 blocks.
    uint8_t triple[60] = {};
    put32(triple + 4 * 14, 900);
    put32(blocks.at(900).data(), 901);
    put32(blocks.at(901).data(), 902);
    // Offset 8 is entry 2: triple entry 0, double entry 0, single entry 2 give logical 12 + 256 +
    // 65,536 + 2 = 65,806, inside the 70,000-block file.
    put32(blocks.at(902).data() + 8, 903);
    EXPECT_TRUE(mapExtBlockMap(triple, blocks, limits(70000), runs));
    EXPECT_TRUE(sameRuns(runs, {{12 + 256 + 65536 + 2, 903, 1, false}}));
}

TEST(ExtFileSize, AStatedSizeIsBoundedByWhatTheInodeCanHold) {
    ExtSuperblock sb;
    sb.blockSize = 1024;
    sb.inodeSize = 256;
    sb.featureRoCompat = kExtRoCompatLargeFile;
    ExtSuperblock old = sb;
    old.featureRoCompat = 0;
    // 12 + 256 + 65,536 + 16,777,216 = 16,843,020 blocks of 1024 bytes: 17,247,252,480 bytes.
    const uint64_t blockMapBytes = (12 + 256 + 256 * 256 + uint64_t{256} * 256 * 256) * 1024;
    // Mode 0x81A4 is a regular file with 0644 and 0xA1FF a symbolic link with 0777;
    // 0xFFFFFFFF00000006 has low word 6 and an all-ones high word. The inline bound is the 60-byte
    // block area plus the 256-byte inode, 316.
    struct Case {
        const char* what;
        uint16_t mode;
        uint32_t flags;
        uint64_t size;
        const ExtSuperblock& volume;
        uint64_t want;
    } cases[] = {
        {"a plain file", 0x81A4, 0, 6, sb, 6},
        {"a sparse file within the block map's reach", 0x81A4, 0, uint64_t{1} << 33, sb,
         uint64_t{1} << 33},
        {"a high size word beyond the block map's reach", 0x81A4, 0, 0xFFFFFFFF00000006ULL, sb,
         blockMapBytes},
        {"an extent file reaches 2^32 blocks", 0x81A4, kExtExtentsFlag, 0xFFFFFFFF00000006ULL, sb,
         (uint64_t{1} << 32) * 1024},
        {"without large_file the high word is not a size", 0x81A4, kExtExtentsFlag,
         0xFFFFFFFF00000006ULL, old, 6},
        {"a link's target fits in a block", 0xA1FF, 0, 0xFFFFFFFF, sb, 1024},
        {"inline data fits in the inode", 0x81A4, kExtInlineDataFlag, 100000, sb, 60 + 256},
    };
    for (const Case& c : cases) {
        ExtInode inode;
        inode.mode = c.mode;
        inode.flags = c.flags;
        inode.size = c.size;
        EXPECT_EQ(extFileSize(inode, c.volume), c.want) << c.what;
    }
}

TEST(ExtBlockMap, AMapThatPointsBackIntoItselfEndsAndCannotOutgrowTheVolume) {
    // A triple-indirect block whose pointers all name itself: the second visit ends the
    // map instead of reading the same block 256^3 times.
    FakeBlocks blocks(1024);
    uint8_t area[60] = {};
    put32(area + 4 * 14, 900);
    for (int i = 0; i < 256; ++i)
        put32(blocks.at(900).data() + 4 * i, 900);
    std::vector<ExtRun> runs;
    // The file may span 2^32 blocks, yet block 900 is read at most twice before the call fails.
    EXPECT_FALSE(mapExtBlockMap(area, blocks, limits(uint64_t{1} << 32), runs));
    EXPECT_LE(blocks.reads, 2);

    // A single indirect block naming one data block 256 times, on a volume of 100
    // blocks: the map stops at the volume's size.
    uint8_t repeat[60] = {};
    put32(repeat + 4 * 12, 6);
    for (int i = 0; i < 256; ++i)
        put32(blocks.at(6).data() + 4 * i, 5);
    ExtMapLimits small = limits(268);
    small.blocksCount = 100;
    // Logical 268 covers 12 direct and 256 single-indirect blocks; all 256 entries name block 5 on
    // a 100-block volume, so the call fails and the runs total at most 100 blocks.
    EXPECT_FALSE(mapExtBlockMap(repeat, blocks, small, runs));
    uint64_t mapped = 0;
    for (const ExtRun& r : runs)
        mapped += r.count;
    EXPECT_LE(mapped, 100u);
}

// One directory block: "." and "..", a live entry whose slack holds a removed one, an
// entry emptied in place, and bytes that only look like entries.
TEST(ExtDirectorySlack, FindsRemovedNamesBehindLiveEntriesAndRejectsNoise) {
    ExtBuilder b;
    const uint64_t blockNo = b.alloc();
    ExtBuilder::DirBlock d(b, blockNo);
    d.add(2, ".", 2);
    d.add(2, "..", 2);
    // add returns the entry's byte offset, used below to edit its inode word at +0 and its
    // file-type byte at +7.
    const size_t keep = d.add(12, "keep.txt", 1);
    const size_t gone = d.add(13, "gone.txt", 1);
    const size_t alsoGone = d.add(14, "also-gone", 2);
    d.add(15, "last", 1);
    d.finish();
    d.removeInto(keep, gone);
    d.removeInto(keep, alsoGone);
    std::span<const uint8_t> block(b.block(blockNo), b.blockSize());

    struct Found {
        uint32_t inode;
        std::string name;
        bool slack;
    };
    auto names = [&](std::span<const uint8_t> bytes, uint32_t inodes) {
        std::vector<Found> out;
        forEachExtDirName(bytes, true, true, inodes, [&](ExtDirName&& n) {
            out.push_back({n.inode, n.name, n.fromSlack});
        });
        return out;
    };
    // "." and ".." reach no callback, so four names come back, the removed ones in block order
    // after keep.txt.
    std::vector<Found> got = names(block, 64);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].name, "keep.txt");
    EXPECT_FALSE(got[0].slack);
    EXPECT_EQ(got[1].name, "gone.txt");
    EXPECT_EQ(got[1].inode, 13u);
    EXPECT_TRUE(got[1].slack);
    EXPECT_EQ(got[2].name, "also-gone");
    EXPECT_TRUE(got[2].slack);
    EXPECT_EQ(got[3].name, "last");

    // A removed entry whose inode is beyond the volume's, or whose file type is 0, is noise.
    std::vector<uint8_t> copy(block.begin(), block.end());
    // Inode 65 is beyond the 64 passed to names, and byte 7 is also-gone's file type, so only
    // keep.txt and last remain.
    put32(copy.data() + gone, 65);
    copy[alsoGone + 7] = 0;
    got = names(copy, 64);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].name, "last");

    // The first entry of a block emptied in place: the name, without its inode.
    ExtBuilder::DirBlock e(b, b.alloc());
    e.add(0, "first.bin", 1);
    e.finish();
    // blockNo + 1 is taken to be the block alloc returned just above.
    got = names(std::span<const uint8_t>(b.block(blockNo + 1), b.blockSize()), 64);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].inode, 0u);
    EXPECT_TRUE(got[0].slack);
}

TEST(ExtNames, ShowsRawBytesAsUtf8AndPermissionsAsText) {
    // Valid UTF-8 passes through unchanged; a stray 0xFF and a lone lead byte each become U+FFFD,
    // EF BF BD.
    EXPECT_EQ(extDisplayName("Gr\xC3\xBC\xC3\x9F"
                             "e"),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    EXPECT_EQ(extDisplayName("a\xFF"
                             "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(extDisplayName("\xC3"), "\xEF\xBF\xBD");
    // Each set permission bit, lowest first, adds a dash, the class letter O, G or U, then E, W or
    // R; file-type bits add nothing, so 0100000 gives "".
    EXPECT_EQ(extPermissionText(0100644), "-OR-GR-UW-UR");
    EXPECT_EQ(extPermissionText(0040755), "-OE-OR-GE-GR-UE-UW-UR");
    EXPECT_EQ(extPermissionText(0100600), "-UW-UR");
    EXPECT_EQ(extPermissionText(0100000), "");
}

}  // namespace
}  // namespace lazarine
