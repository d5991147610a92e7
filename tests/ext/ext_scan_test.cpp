// The ext parser over volumes built in memory: naming, deletion marks, the tree's order,
// unused inode tables, times, and saving holes, links and deleted files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/ext/ext.h"
#include "support/bytes_sink.h"
#include "support/ext_builder.h"
#include "support/sector_builders.h"

namespace lazarine {
namespace {

using testing::ExtBuilder;
using testing::ExtBuilderOptions;
using testing::put16;
using testing::put32;

using testing::BytesSink;

struct Scanned {
    MemoryReader reader;
    std::unique_ptr<ext2Class> parser;
    std::map<std::string, EntryId> byPath;

    explicit Scanned(std::vector<uint8_t> bytes) : reader(std::move(bytes)) {
        VolumeRow row;
        row.fileSystem = "extX";
        parser = std::make_unique<ext2Class>(Volume(reader, row));
        NullReporter reporter;
        JobControl control;
        EXPECT_TRUE(parser->scan(ScanRequest{}, reporter, control));
        std::vector<std::pair<EntryId, std::string>> pending{{kRootEntry, ""}};
        while (!pending.empty()) {
            auto [id, path] = pending.back();
            pending.pop_back();
            for (EntryId child : parser->children(id)) {
                std::string p =
                    path.empty() ? parser->name(child) : path + "/" + parser->name(child);
                byPath[p] = child;
                if (parser->descendInto(child))
                    pending.push_back({child, p});
            }
        }
    }
    std::vector<std::string> childNames(EntryId folder) const {
        std::vector<std::string> out;
        for (EntryId c : parser->children(folder))
            out.push_back(parser->name(c));
        return out;
    }
    std::vector<uint8_t> save(const std::string& path, uint64_t* skipped = nullptr) {
        BytesSink sink;
        EXPECT_TRUE(parser->SaveEntry(byPath.at(path), sink)) << path;
        if (skipped)
            *skipped = sink.skipped;
        return sink.bytes;
    }
};

std::vector<uint8_t> filled(size_t n, uint8_t v) {
    return std::vector<uint8_t>(n, v);
}

// Root with a.txt (12), b (13, folder with c.txt 14 and a removed gone.txt 15), a sparse
// file (16), a fast link (17), a slow link (18) and a removed file (19) whose inode keeps
// its blocks and a deletion time.
std::vector<uint8_t> sampleVolume() {
    ExtBuilder b;
    const uint32_t bs = b.blockSize();
    ExtBuilder::DirBlock rootEntries = b.directory(2, 2);
    rootEntries.add(12, "a.txt", 1);
    rootEntries.add(13, "b", 2);
    rootEntries.add(16, "sparse.bin", 1);
    rootEntries.add(17, "fast", 7);
    const size_t slow = rootEntries.add(18, "slow", 7);
    const size_t removed = rootEntries.add(19, "removed.bin", 1);
    rootEntries.finish();
    rootEntries.removeInto(slow, removed);

    const uint64_t a = b.alloc();
    std::memset(b.block(a), 'A', bs);
    b.setInode(12, 0x81A4, 700, 1700000000, 123456789);
    b.setPointer(12, 0, static_cast<uint32_t>(a));

    ExtBuilder::DirBlock d = b.directory(13, 2);
    const size_t c = d.add(14, "c.txt", 1);
    const size_t gone = d.add(15, "gone.txt", 1);
    d.finish();
    d.removeInto(c, gone);
    const uint64_t cb = b.alloc();
    std::memset(b.block(cb), 'C', bs);
    b.setInode(14, 0x8180, 10);
    b.setPointer(14, 0, static_cast<uint32_t>(cb));
    const uint64_t gb = b.alloc();
    std::memset(b.block(gb), 'G', bs);
    b.setInode(15, 0x81A4, 20, 1700000000, 0, 0, 1700000500);
    b.setPointer(15, 0, static_cast<uint32_t>(gb));

    // Sparse: block 0 and block 14 (through the single indirect block), zeros between.
    const uint64_t s0 = b.alloc(), s14 = b.alloc(), ind = b.alloc();
    std::memset(b.block(s0), 'S', bs);
    std::memset(b.block(s14), 'T', bs);
    put32(b.block(ind) + 8, static_cast<uint32_t>(s14));
    b.setInode(16, 0x81A4, 14 * bs + 100);
    b.setPointer(16, 0, static_cast<uint32_t>(s0));
    b.setPointer(16, 12, static_cast<uint32_t>(ind));

    uint8_t* fast = b.setInode(17, 0xA1FF, 5);
    std::memcpy(fast + 40, "a.txt", 5);
    const std::string target(80, 'p');
    const uint64_t lb = b.alloc();
    std::memcpy(b.block(lb), target.data(), target.size());
    uint8_t* slowLink = b.setInode(18, 0xA1FF, target.size());
    put32(slowLink + 28, bs / 512);
    b.setPointer(18, 0, static_cast<uint32_t>(lb));

    const uint64_t rb = b.alloc();
    std::memset(b.block(rb), 'R', bs);
    b.setInode(19, 0x81A4, 30, 1700000000, 0, 0, 1700000600);
    b.setPointer(19, 0, static_cast<uint32_t>(rb));
    return b.finish();
}

TEST(ExtScan, NamesInodesFromLiveEntriesAndSlackInDescendingInodeOrder) {
    Scanned s(sampleVolume());
    // Descending inode order, the root's own "." last.
    EXPECT_EQ(
        s.childNames(kRootEntry),
        (std::vector<std::string>{"removed.bin", "slow", "fast", "sparse.bin", "b", "a.txt", "."}));
    ASSERT_TRUE(s.byPath.count("b/gone.txt"));
    EXPECT_TRUE(s.parser->isDeleted(s.byPath.at("b/gone.txt")));
    EXPECT_TRUE(s.parser->isDeleted(s.byPath.at("removed.bin")));
    EXPECT_FALSE(s.parser->isDeleted(s.byPath.at("b/c.txt")));
    EXPECT_FALSE(s.parser->isDeleted(s.byPath.at("a.txt")));
    EXPECT_TRUE(s.parser->isFolder(s.byPath.at("b")));
    EXPECT_FALSE(s.parser->descendInto(s.byPath.at(".")));
    EXPECT_EQ(s.parser->columns(s.byPath.at("a.txt")).attributes, "-OR-GR-UW-UR");
    EXPECT_EQ(s.parser->columns(s.byPath.at("b/c.txt")).attributes, "-UW-UR");

    // Exact instants: nanoseconds from the extra field, creation from i_crtime.
    FileTimes t = s.parser->times(s.byPath.at("a.txt"));
    ASSERT_TRUE(t.modified && t.created && t.accessed);
    EXPECT_EQ(*t.modified, (Timestamp{1700000000, 123456789}));
    EXPECT_EQ(t.created->seconds, 1700000000 - 100);
    EXPECT_EQ(t.accessed->seconds, 1700000010);
}

TEST(ExtScan, SavesHolesAsSkipsLinksAsTheirTargetAndDeletedFilesFromTheirBlocks) {
    Scanned s(sampleVolume());
    EXPECT_EQ(s.save("a.txt"), filled(700, 'A'));
    EXPECT_EQ(s.save("b/gone.txt"), filled(20, 'G'));
    EXPECT_EQ(s.save("removed.bin"), filled(30, 'R'));

    uint64_t skipped = 0;
    std::vector<uint8_t> sparse = s.save("sparse.bin", &skipped);
    ASSERT_EQ(sparse.size(), 14u * 1024 + 100);
    std::vector<uint8_t> want = filled(1024, 'S');
    want.resize(14 * 1024, 0);
    std::vector<uint8_t> tail = filled(100, 'T');
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(sparse, want);
    EXPECT_EQ(skipped, 13u * 1024);

    const std::vector<uint8_t> fast = s.save("fast");
    EXPECT_EQ(std::string(fast.begin(), fast.end()), "a.txt");
    const std::vector<uint8_t> slow = s.save("slow");
    EXPECT_EQ(std::string(slow.begin(), slow.end()), std::string(80, 'p'));
}

TEST(ExtScan, ASizeNoVolumeCouldBackWritesOnlyTheMappedBlocks) {
    // A stray high size word makes a 6-byte file claim 16 GiB of an 8 MiB volume: the
    // tail past its one block is not written as a hole (on output media without sparse
    // files it would be 16 GiB of real zeros).
    ExtBuilderOptions o;
    o.largeFile = true;
    ExtBuilder b(o);
    ExtBuilder::DirBlock r = b.directory(2, 2);
    r.add(12, "six.txt", 1);
    r.finish();
    const uint64_t data = b.alloc();
    std::memcpy(b.block(data), "sixsix", 6);
    b.setInode(12, 0x81A4, 0xFFFFFFFF00000006ULL);
    b.setPointer(12, 0, static_cast<uint32_t>(data));
    Scanned s(b.finish());
    uint64_t skipped = 0;
    const std::vector<uint8_t> saved = s.save("six.txt", &skipped);
    ASSERT_EQ(saved.size(), b.blockSize());
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 6), "sixsix");
    EXPECT_EQ(skipped, 0u);
}

TEST(ExtScan, LiveNamesWinOverSlackAndUnusedTablesAreNotRead) {
    ExtBuilderOptions o;
    o.blocks = 8192 + 1 + 100;  // a second, partial group: its inodes count
    o.gdtCsum = true;
    ExtBuilder b(o);
    ExtBuilder::DirBlock r = b.directory(2, 2);
    const size_t moved = r.add(12, "new-name", 1);
    const size_t old = r.add(12, "old-name", 1);  // a rename left the old name in slack
    r.add(65, "in-group-two", 1);                 // inode 65: first of the partial group
    r.add(66, "unused", 1);                       // beyond the group's used inodes
    r.finish();
    r.removeInto(moved, old);
    b.setInode(12, 0x81A4, 1);
    b.setInode(65, 0x81A4, 2);
    b.setInode(66, 0x81A4, 3);
    b.setGroupFlags(0, 0, 64 - 12);
    b.setGroupFlags(1, 0, 63);  // only inode 65 is in use
    Scanned s(b.finish());
    EXPECT_EQ(s.childNames(kRootEntry),
              (std::vector<std::string>{"unused", "in-group-two", "new-name", "."}));
    EXPECT_EQ(s.parser->sizeBytes(s.byPath.at("in-group-two")), 2u);
    // The unused inode's table slot is not read: the name stands alone.
    EXPECT_EQ(s.parser->sizeBytes(s.byPath.at("unused")), 0u);
    EXPECT_FALSE(s.parser->isDeleted(s.byPath.at("new-name")));

    // A group marked INODE_UNINIT is skipped whole.
    ExtBuilder u(o);
    ExtBuilder::DirBlock r2 = u.directory(2, 2);
    r2.add(65, "in-group-two", 1);
    r2.finish();
    u.setInode(65, 0x81A4, 2);
    u.setGroupFlags(1, 1, 0);
    Scanned t(u.finish());
    EXPECT_EQ(t.parser->sizeBytes(t.byPath.at("in-group-two")), 0u);
}

// A file with two hard links is listed in both folders and saved from each; a name that a
// removal left in slack is not listed beside its live names.
TEST(ExtScan, AHardLinkedFileIsListedUnderEachOfItsNames) {
    ExtBuilder b;
    ExtBuilder::DirBlock r = b.directory(2, 2);
    const size_t kept = r.add(12, "report.txt", 1);
    const size_t removed = r.add(12, "old copy.txt", 1);
    r.add(13, "archive", 2);
    r.finish();
    r.removeInto(kept, removed);
    ExtBuilder::DirBlock a = b.directory(13, 2);
    a.add(12, "report-2023.txt", 1);
    a.finish();
    const uint64_t data = b.alloc();
    std::memset(b.block(data), 'H', b.blockSize());
    uint8_t* inode = b.setInode(12, 0x81A4, 500);
    put16(inode + 26, 2);  // two links
    b.setPointer(12, 0, static_cast<uint32_t>(data));
    Scanned s(b.finish());
    EXPECT_EQ(s.childNames(kRootEntry), (std::vector<std::string>{"archive", "report.txt", "."}));
    EXPECT_EQ(s.save("report.txt"), filled(500, 'H'));
    EXPECT_EQ(s.save("archive/report-2023.txt"), filled(500, 'H'));
    EXPECT_FALSE(s.parser->isDeleted(s.byPath.at("archive/report-2023.txt")));
}

// A removed file whose inode still maps its data but whose name is gone is listed by its
// inode number under ORPHAN_ENTRY and saved; a removed file that slack still names is not
// listed twice, and an inode in use that no folder names is not a removed file.
TEST(ExtScan, RemovedFilesWithoutANameAreListedByTheirInode) {
    ExtBuilder b;
    ExtBuilder::DirBlock r = b.directory(2, 2);
    const size_t kept = r.add(12, "kept.txt", 1);
    const size_t gone = r.add(13, "named in slack.txt", 1);
    r.finish();
    r.removeInto(kept, gone);
    b.setInode(12, 0x81A4, 1);
    for (uint32_t ino : {13u, 20u, 21u}) {
        const uint64_t data = b.alloc();
        std::memset(b.block(data), static_cast<int>('a' + ino - 13), b.blockSize());
        const bool removed = ino != 21;
        b.setInode(ino, 0x81A4, 300, 1700000000, 0, removed ? 0 : 1, removed ? 1700000500 : 0);
        b.setPointer(ino, 0, static_cast<uint32_t>(data));
    }
    Scanned s(b.finish());
    EXPECT_EQ(
        s.childNames(kRootEntry),
        (std::vector<std::string>{kExtOrphanEntryName, "named in slack.txt", "kept.txt", "."}));
    EXPECT_EQ(s.childNames(s.byPath.at(kExtOrphanEntryName)), std::vector<std::string>{"#20"});
    EXPECT_EQ(s.save(std::string(kExtOrphanEntryName) + "/#20"), filled(300, 'h'));
    EXPECT_TRUE(s.parser->isDeleted(s.byPath.at(std::string(kExtOrphanEntryName) + "/#20")));
}

TEST(ExtScan, Reads64BitDescriptorsAndExtentFilesWithUnwrittenExtents) {
    ExtBuilderOptions o;
    o.blockSize = 4096;
    o.blocks = 512;
    o.is64Bit = true;
    ExtBuilder b(o);
    ExtBuilder::DirBlock r = b.directory(2, 2);
    r.add(12, "tree.bin", 1);
    r.finish();
    const uint64_t d0 = b.alloc(), d2 = b.alloc(), leaf = b.alloc();
    std::memset(b.block(d0), 'x', 4096);
    std::memset(b.block(d2), 'y', 4096);
    uint8_t* ino = b.setInode(12, 0x81A4, 3 * 4096 + 10, 1700000000, 0, 1, 0, 0x80000);
    ExtBuilder::extentHeader(ino + 40, 1, 4, 1);
    ExtBuilder::extentIndex(ino + 40, 0, 0, leaf);
    ExtBuilder::extentHeader(b.block(leaf), 3, 340, 0);
    ExtBuilder::extentLeaf(b.block(leaf), 0, 0, 1, d0);
    ExtBuilder::extentLeaf(b.block(leaf), 1, 1, 32768 + 1, d0);  // unwritten: zeros
    ExtBuilder::extentLeaf(b.block(leaf), 2, 3, 1, d2);
    Scanned s(b.finish());
    std::vector<uint8_t> want = filled(4096, 'x');
    want.resize(3 * 4096, 0);
    std::vector<uint8_t> tail = filled(10, 'y');
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(s.save("tree.bin"), want);
}

// Inline data: `bytes` go to the inode's block area (after `areaSkip` bytes), and what
// does not fit into its `system.data` attribute, behind i_extra_isize 32 of a 256-byte
// inode.
void setInlineData(ExtBuilder& b, uint32_t ino, const std::vector<uint8_t>& bytes,
                   size_t areaSkip = 0) {
    uint8_t* p = b.inode(ino);
    put32(p + 32, 0x10000000);
    const size_t inArea = std::min(bytes.size(), 60 - areaSkip);
    std::memcpy(p + 40 + areaSkip, bytes.data(), inArea);
    const size_t rest = bytes.size() - inArea;
    put32(p + 160, 0xEA020000);
    uint8_t* e = p + 164;  // first entry; values are placed from here
    e[0] = 4;
    e[1] = 7;          // the "system." names
    put16(e + 2, 24);  // behind this entry and the terminating zero word
    put32(e + 8, static_cast<uint32_t>(rest));
    std::memcpy(e + 16, "data", 4);
    std::memcpy(e + 24, bytes.data() + inArea, rest);
}

std::vector<uint8_t> pattern(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + i % 23);
    return v;
}

TEST(ExtScan, ReadsInlineFilesAndWalksInlineDirectoriesWithTheirSlack) {
    ExtBuilder b;
    ExtBuilder::DirBlock r = b.directory(2, 2);
    r.add(12, "inline.txt", 1);
    r.add(13, "idir", 2);
    r.add(17, "long.txt", 1);
    r.finish();
    const std::vector<uint8_t> inlineBytes = pattern(110, 'a');
    b.setInode(12, 0x81A4, inlineBytes.size());
    setInlineData(b, 12, inlineBytes);
    // A size beyond what the inode holds: the rest reads as zeros.
    const std::vector<uint8_t> longBytes = pattern(70, 'k');
    b.setInode(17, 0x81A4, 300);
    setInlineData(b, 17, longBytes);

    // The folder: parent 2, then x.txt whose record covers the removed y.txt, then z.txt
    // in the attribute.
    b.setInode(13, 0x41ED, 60 + 16, 1700000000, 0, 2);
    std::vector<uint8_t> dir(60 - 4 + 16, 0);
    auto entry = [&](size_t at, uint32_t ino, uint16_t recLen, const std::string& name) {
        put32(dir.data() + at, ino);
        put16(dir.data() + at + 4, recLen);
        dir[at + 6] = static_cast<uint8_t>(name.size());
        dir[at + 7] = 1;
        std::memcpy(dir.data() + at + 8, name.data(), name.size());
    };
    entry(0, 14, 56, "x.txt");
    entry(16, 15, 40, "y.txt");
    entry(56, 16, 16, "z.txt");
    setInlineData(b, 13, dir, 4);
    put32(b.inode(13) + 40, 2);
    const std::vector<uint8_t> x = pattern(10, 'X'), y = pattern(20, 'Y'), z = pattern(75, 'Z');
    b.setInode(14, 0x81A4, x.size());
    setInlineData(b, 14, x);
    b.setInode(15, 0x81A4, y.size(), 1700000000, 0, 0, 1700000900);
    setInlineData(b, 15, y);
    b.setInode(16, 0x81A4, z.size());
    setInlineData(b, 16, z);

    Scanned s(b.finish());
    EXPECT_EQ(s.childNames(s.byPath.at("idir")),
              (std::vector<std::string>{"z.txt", "y.txt", "x.txt"}));
    EXPECT_TRUE(s.parser->isDeleted(s.byPath.at("idir/y.txt")));
    EXPECT_FALSE(s.parser->isDeleted(s.byPath.at("idir/x.txt")));
    EXPECT_EQ(s.save("inline.txt"), inlineBytes);
    EXPECT_EQ(s.save("idir/x.txt"), x);
    EXPECT_EQ(s.save("idir/y.txt"), y);
    EXPECT_EQ(s.save("idir/z.txt"), z);
    uint64_t skipped = 0;
    std::vector<uint8_t> want = longBytes;
    want.resize(300, 0);
    EXPECT_EQ(s.save("long.txt", &skipped), want);
    EXPECT_EQ(skipped, 300u - 70u);
}

// The scan of `bytes`: false with the failure text, or true with "".
std::pair<bool, std::string> scanOutcome(std::vector<uint8_t> bytes) {
    MemoryReader reader(std::move(bytes));
    VolumeRow row;
    row.fileSystem = "extX";
    ext2Class parser(Volume(reader, row));
    NullReporter reporter;
    JobControl control;
    const bool ok = parser.scan(ScanRequest{}, reporter, control);
    EXPECT_EQ(ok, parser.failureText().empty());
    if (!ok) {
        EXPECT_TRUE(parser.entries().children(kRootEntry).empty());
    }
    return {ok, parser.failureText()};
}

TEST(ExtScan, AVolumeThatFailsItsChecksEndsTheScanWithTheCheckItFailed) {
    const std::vector<uint8_t> sound = sampleVolume();
    ASSERT_TRUE(scanOutcome(sound).first);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string text;
    };
    auto sb = [](std::vector<uint8_t>& v) { return v.data() + 1024; };
    const std::string at1024 = "The ext superblock at byte 1024 cannot be read: it gives ";
    const std::vector<Case> cases = {
        {"no magic", [&](auto& v) { put16(sb(v) + 56, 0); }, kExtNoSuperblock.text},
        {"all zeros", [](auto& v) { std::fill(v.begin(), v.end(), 0); }, kExtNoSuperblock.text},
        {"block size field", [&](auto& v) { put32(sb(v) + 24, 7); },
         at1024 + "a block size field of 7 (at most 6, for 64 KiB blocks)."},
        {"zero inodes per group", [&](auto& v) { put32(sb(v) + 40, 0); },
         at1024 + "0 inodes per group."},
        {"inodes per group beyond a bitmap", [&](auto& v) { put32(sb(v) + 40, 8193); },
         at1024 + "8193 inodes per group (a group of 1024-byte blocks holds at most 8192)."},
        {"blocks per group", [&](auto& v) { put32(sb(v) + 32, 4); },
         at1024 + "4 blocks per group (a group of 1024-byte blocks holds 8 to 8192)."},
        {"inode size", [&](auto& v) { put16(sb(v) + 88, 100); },
         at1024 + "an inode size of 100 bytes (a power of two from 128 to the block size, 1024)."},
        {"no blocks", [&](auto& v) { put32(sb(v) + 4, 0); },
         at1024 + "a first data block (1) not below its block count (0)."},
        {"no inodes", [&](auto& v) { put32(sb(v) + 0, 0); }, at1024 + "an inode count of 0."},
        {"more inodes than the groups hold", [&](auto& v) { put32(sb(v) + 0, 65); },
         at1024 + "65 inodes, more than the 64 its groups hold."},
        {"64-bit descriptor size",
         [&](auto& v) {
             put32(sb(v) + 96, 0x82);
             put16(sb(v) + 0xFE, 48);
         },
         at1024 + "a group descriptor size of 48 bytes (64-bit volumes use 64 to 1024)."},
        {"first meta group",
         [&](auto& v) {
             put32(sb(v) + 96, 0x12);
             put32(sb(v) + 0x104, 5);
         },
         at1024 + "a first meta group (5) beyond its descriptor blocks (1)."},
        // The volume ends inside the superblock's block: no descriptors behind it.
        {"descriptors cut off", [](auto& v) { v.resize(2048); }, kExtDescriptorsUnreadable.text},
        // A copy that starts 512 bytes late is searched past the first candidate; its
        // damage is reported at the byte it was found at.
        {"damaged copy found later",
         [&](auto& v) {
             put32(sb(v) + 40, 0);
             v.insert(v.begin(), 512, 0);
         },
         "The ext superblock at byte 1536 cannot be read: it gives 0 inodes per group."},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = sound;
        c.damage(bytes);
        const auto [ok, text] = scanOutcome(std::move(bytes));
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
    }

    // A sound volume 512 bytes late is still read.
    std::vector<uint8_t> late = sound;
    late.insert(late.begin(), 512, 0);
    EXPECT_TRUE(scanOutcome(std::move(late)).first);
}

TEST(ExtScan, EndsDirectoryCycles) {
    // Folders 12 and 13 name each other and nothing names them from the root.
    ExtBuilder b;
    ExtBuilder::DirBlock r = b.directory(2, 2);
    r.add(14, "shown", 2);
    r.finish();
    for (uint32_t ino : {12u, 13u}) {
        ExtBuilder::DirBlock d = b.directory(ino, ino);
        d.add(ino == 12 ? 13 : 12, "loop", 2);
        d.finish();
    }
    const uint64_t shown = b.makeDirectory(14, 2);
    ExtBuilder::DirBlock sd(b, shown);
    sd.add(14, ".", 2);
    sd.add(2, "..", 2);
    sd.finish();
    Scanned s(b.finish());
    EXPECT_EQ(s.childNames(kRootEntry), (std::vector<std::string>{"shown", "."}));
}

// A reader that counts the reads that cover one byte.
class CountingReader final : public MemoryReader {
public:
    CountingReader(std::vector<uint8_t> bytes, uint64_t watched)
        : MemoryReader(std::move(bytes)), watched_(watched) {}
    int reads = 0;

protected:
    size_t readRaw(uint64_t offset, void* buffer, size_t count) override {
        if (offset <= watched_ && watched_ - offset < count)
            ++reads;
        return MemoryReader::readRaw(offset, buffer, count);
    }

private:
    uint64_t watched_;
};

TEST(ExtScan, ReadsADirectoryBlockThatManyFoldersClaimOnce) {
    // Folders 12 to 31 all map the one block of folder 12, as a damaged volume's may.
    ExtBuilder b;
    ExtBuilder::DirBlock r = b.directory(2, 2);
    for (uint32_t ino = 12; ino < 32; ++ino)
        r.add(ino, "d" + std::to_string(ino), 2);
    r.finish();
    const uint64_t shared = b.makeDirectory(12, 2);
    ExtBuilder::DirBlock d(b, shared);
    d.add(12, ".", 2);
    d.add(2, "..", 2);
    d.add(40, "only.txt", 1);
    d.finish();
    b.setInode(40, 0x81A4, 0);
    for (uint32_t ino = 13; ino < 32; ++ino) {
        b.setInode(ino, 0x41ED, b.blockSize(), 1700000000, 0, 2);
        b.setPointer(ino, 0, static_cast<uint32_t>(shared));
    }
    CountingReader reader(b.finish(), shared * b.blockSize());
    VolumeRow row;
    row.fileSystem = "extX";
    ext2Class parser(Volume(reader, row));
    NullReporter reporter;
    JobControl control;
    ASSERT_TRUE(parser.scan(ScanRequest{}, reporter, control));
    EXPECT_EQ(reader.reads, 1);
    int named = 0;
    for (EntryId id = 0; parser.isValid(id); ++id)
        named += parser.name(id) == "only.txt";
    EXPECT_EQ(named, 1);
}

}  // namespace
}  // namespace lazarine
