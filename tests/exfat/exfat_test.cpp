// The exFAT parser over volumes built in memory: boot sector, entry-set decoding, times,
// the directory walk and saving, each with the damage a real volume can carry.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/display_format.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/exfat/exfat.h"
#include "fs/fat_family/fat_starts.h"
#include "support/bytes_sink.h"
#include "support/exfat_builder.h"
#include "support/recording_reporter.h"

namespace lazarine {
namespace {

using testing::BytesSink;
using testing::concat;
using testing::ExfatBuilder;
using testing::exfatEntrySet;
using testing::ExfatSetSpec;
using testing::ExfatSlot;
using testing::exfatStamp;

// Keeps one scan's reader, parser and reporter together on the heap; the reader is filled before
// the parser's Volume is built over it, and ok holds scan()'s result.
struct Scanned {
    MemoryReader reader;
    std::unique_ptr<Fat64Class> parser;
    testing::RecordingReporter reporter;
    bool ok = false;
};

// Runs one full scan with a default ScanRequest unless one is given. A refusal is only stored in
// ok and the parser's failureText, so each test decides whether it is expected.
std::unique_ptr<Scanned> scanImage(std::vector<uint8_t> image, const ScanRequest& request = {}) {
    auto s = std::make_unique<Scanned>();
    s->reader = MemoryReader(std::move(image));
    s->parser = std::make_unique<Fat64Class>(Volume(s->reader, VolumeRow{}));
    JobControl control;
    s->ok = s->parser->scan(request, s->reporter, control);
    return s;
}

// Resolves a slash-separated path one level at a time from rootEntries, taking the last entry
// whose name matches; kRootEntry doubles as "not found". For "folder/inner 11" the first pass
// matches "folder" and moves to its children. The second pass matches "inner 11" and sets at past
// the end, which ends the loop.
EntryId findPath(const FileSystemParser& p, const std::string& path) {
    std::span<const EntryId> level = p.rootEntries();
    EntryId found = kRootEntry;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(at, slash - at);
        found = kRootEntry;
        for (EntryId id : level)
            if (p.name(id) == part)
                found = id;
        if (found == kRootEntry)
            return kRootEntry;
        level = p.children(found);
        at = slash + 1;
    }
    return found;
}

// Keeps the order of ids, so comparisons check a folder's listing order as well as its names.
std::vector<std::string> names(const FileSystemParser& p, std::span<const EntryId> ids) {
    std::vector<std::string> out;
    for (EntryId id : ids)
        out.push_back(p.name(id));
    return out;
}

// Makes each 512-byte sector differ so a cluster read from the wrong place shows up. 512 * 7 =
// 3584 is a multiple of 256, so without the i / 512 term byte 512 would equal byte 0; with it,
// byte 512 is seed + 1.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7 + i / 512);
    return v;
}

// Saves the entry at path into a BytesSink and returns what was written; ok receives SaveEntry's
// result and lost the sink's lost-byte count. A missing path records a failure and skips
// SaveEntry, returning no bytes.
std::vector<uint8_t> saved(Scanned& s, const std::string& path, bool* ok = nullptr,
                           uint64_t* lost = nullptr) {
    BytesSink sink;
    const EntryId id = findPath(*s.parser, path);
    EXPECT_NE(id, kRootEntry) << path;
    const bool result = id != kRootEntry && s.parser->SaveEntry(id, sink);
    if (ok)
        *ok = result;
    if (lost)
        *lost = sink.lostBytes();
    return sink.bytes;
}

// ---------------------------------------------------------------------------------------
// Decoders

TEST(ExfatDecode, BootSectorGeometryAndRefusals) {
    // In the exFAT boot sector, offsets 80, 84, 88, 92 and 96 hold the FAT offset, FAT length,
    // heap offset, cluster count and root cluster. Here the FAT takes sectors 128 to 191 and the
    // heap starts at sector 1024.
    testing::Sector s = testing::exfatBootSector(1 << 20);
    testing::put32(s.data() + 80, 128);
    testing::put32(s.data() + 84, 64);
    testing::put32(s.data() + 88, 1024);
    testing::put32(s.data() + 92, 1000);
    testing::put32(s.data() + 96, 5);
    std::optional<ExfatGeometry> g = decodeExfatBootSector(s);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->clusterBytes, 4096u);
    // A heap at sector 1024 with 512-byte sectors begins at byte 524288; cluster 5 is the fourth
    // heap cluster (numbering starts at 2), so 524288 + 3 * 4096 = 536576.
    EXPECT_EQ(g->clusterOffset(5), 536576u);

    // Each refusal changes one field of a copy of the good sector, so a failure points at that
    // field alone.
    auto refused = [&](auto change) {
        testing::Sector bad = s;
        change(bad);
        return !decodeExfatBootSector(bad);
    };
    // Offset 3 starts the file-system name, and bytes 510 and 511 are the boot signature checked
    // at the end.
    EXPECT_TRUE(refused([](testing::Sector& b) { b[3] = 'N'; }));
    EXPECT_TRUE(refused([](testing::Sector& b) { b[108] = 13; }));  // sector > 4 KiB
    EXPECT_TRUE(refused([](testing::Sector& b) { b[109] = 17; }));  // cluster > 32 MiB
    EXPECT_TRUE(
        refused([](testing::Sector& b) { testing::put32(b.data() + 88, 150); }));  // heap in FAT
    EXPECT_TRUE(refused([](testing::Sector& b) { testing::put32(b.data() + 92, 0x10000000); }));
    // Heap clusters are numbered from 2, so a root directory at cluster 1 cannot exist.
    EXPECT_TRUE(refused([](testing::Sector& b) { testing::put32(b.data() + 96, 1); }));
    EXPECT_TRUE(refused([](testing::Sector& b) { b[510] = 0; }));
}

// Joins the 32-byte slots of an entry set into the flat byte run the decoders read.
std::vector<uint8_t> bytesOf(const std::vector<ExfatSlot>& slots) {
    std::vector<uint8_t> out;
    for (const ExfatSlot& s : slots)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

TEST(ExfatDecode, NamesAreBoundedByTheSetAndTheStreamsLength) {
    struct Case {
        const char* what;
        std::vector<ExfatSlot> slots;
        std::string name;
        size_t entries;
    };
    ExfatSetSpec base{.name = "report.txt"};
    ExfatSetSpec fifteen{.name = "exactly15chars!"};
    ExfatSetSpec emoji{.name = "fourteen chars😀.txt"};  // the pair straddles two entries
    ExfatSetSpec shortLength = base;
    shortLength.nameLength = 6;
    // A deleted set whose tail a live set overwrote: the live name entry is not taken.
    ExfatSetSpec deletedLong{.name = "a deleted file with a long name", .deleted = true};
    std::vector<ExfatSlot> overwritten = exfatEntrySet(deletedLong);
    // Slot 3 is the deleted set's second name entry; giving it a live type ends the deleted name
    // after its first 15 units.
    overwritten[3][0] = 0xC1;
    // A set whose count says one name entry though another follows.
    ExfatSetSpec counted{.name = "first part of a name.txt"};
    // Two secondaries are the stream and one name entry, so the 24-unit name stops at 15 units
    // although a second name entry follows.
    counted.secondaryCount = 2;
    // A name entry holds 15 UTF-16 units. "report.txt" needs one, so file, stream and name make 3
    // entries. The emoji name's 20 units need two, making 4, and a name length of 6 cuts
    // "report.txt" to "report".
    const Case cases[] = {
        {"plain", exfatEntrySet(base), "report.txt", 3},
        {"fifteen units, no zero", exfatEntrySet(fifteen), "exactly15chars!", 3},
        {"surrogate pair across entries", exfatEntrySet(emoji), "fourteen chars😀.txt", 4},
        {"name length shorter than the units", exfatEntrySet(shortLength), "report", 3},
        {"deleted set, live entry after", overwritten, "a deleted file ", 3},
        {"secondary count", exfatEntrySet(counted), "first part of a", 3},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = bytesOf(c.slots);
        std::optional<ExfatEntrySet> set = decodeExfatEntrySet(bytes);
        ASSERT_TRUE(set) << c.what;
        EXPECT_EQ(set->name, c.name) << c.what;
        EXPECT_EQ(set->entryCount, c.entries) << c.what;
    }
    // No stream entry (or one of the other in-use state): no set.
    std::vector<ExfatSlot> noStream = exfatEntrySet(base);
    // Slot 1 is the stream entry; this type byte is not one the decoder takes for a stream, so no
    // set results.
    noStream[1][0] = 0x40;
    EXPECT_FALSE(decodeExfatEntrySet(bytesOf(noStream)));
    // The first 32 bytes are the file entry alone, with nothing after it to complete the set.
    EXPECT_FALSE(
        decodeExfatEntrySet(std::span<const uint8_t>(bytesOf(exfatEntrySet(base))).first(32)));
}

// ---------------------------------------------------------------------------------------
// The walk

TEST(ExfatWalk, FollowsTheRootChainAndReadsAContiguousFolderWhole) {
    ExfatBuilder b(256);
    // A root directory of three clusters, not adjacent: 4 -> 9 -> 6.
    b.chain({4, 9, 6});
    std::vector<std::vector<ExfatSlot>> sets;
    for (int i = 0; i < 10; ++i)
        sets.push_back(exfatEntrySet({.name = "root file " + std::to_string(i)}));
    // A folder of three clusters written without a chain (its FAT entries are empty).
    sets.push_back(exfatEntrySet({.name = "folder",
                                  .attributes = 0x10,
                                  .firstCluster = 20,
                                  .dataLength = 3 * 512,
                                  .noFatChain = true}));
    std::vector<ExfatSlot> root;
    for (const auto& s : sets)
        root.insert(root.end(), s.begin(), s.end());
    // The root's sets alone take 33 slots and a 512-byte cluster holds 16, so "folder" lies in the
    // third cluster, 6. It is found only if the chain 4 -> 9 -> 6 is followed instead of reading
    // clusters 4 to 6.
    b.directory({4, 9, 6}, root, true);
    b.run(20, 3);
    std::vector<ExfatSlot> inner;
    for (int i = 0; i < 12; ++i) {
        auto s = exfatEntrySet({.name = "inner " + std::to_string(i)});
        inner.insert(inner.end(), s.begin(), s.end());
    }
    // Twelve sets take 36 slots over clusters 20 to 22, so "inner 11" at slots 33 to 35 is found
    // only if the whole 1536-byte run is read.
    b.directory({20, 21, 22}, inner);

    auto s = scanImage(b.build());
    ASSERT_TRUE(s->ok) << s->parser->failureText();
    EXPECT_EQ(s->parser->rootEntries().size(), 11u);
    EXPECT_NE(findPath(*s->parser, "root file 9"), kRootEntry);
    EXPECT_EQ(s->parser->children(findPath(*s->parser, "folder")).size(), 12u);
    EXPECT_NE(findPath(*s->parser, "folder/inner 11"), kRootEntry);
    // A standard scan's first status is this directory-walk message, unlike the advanced scan's.
    EXPECT_EQ(s->reporter.statuses.front(), "processing file and directory entries...");
}

TEST(ExfatWalk, LoopsInChainsAndFoldersEndTheWalk) {
    ExfatBuilder b(64);
    b.chain({4, 5});
    b.setFat(5, 4);  // the root's chain loops back to its first cluster
    b.directory(
        {4, 5},
        concat({
            exfatEntrySet(
                {.name = "self", .attributes = 0x10, .firstCluster = 4, .dataLength = 1024}),
            exfatEntrySet(
                {.name = "loop", .attributes = 0x10, .firstCluster = 10, .dataLength = 1 << 20}),
        }),
        true);
    b.chain({10, 11});
    b.setFat(11, 10);
    b.directory(
        {10},
        exfatEntrySet(
            {.name = "parent again", .attributes = 0x10, .firstCluster = 10, .dataLength = 512}));
    auto s = scanImage(b.build());
    // The root is listed once although its chain returns to cluster 4, and "self", whose first
    // cluster is the root's own, gets no children.
    ASSERT_TRUE(s->ok);
    EXPECT_EQ(names(*s->parser, s->parser->rootEntries()),
              (std::vector<std::string>{"self", "loop"}));
    EXPECT_TRUE(s->parser->children(findPath(*s->parser, "self")).empty());
    // "loop" claims 1 MiB but its chain 10 -> 11 -> 10 holds two clusters; its single set, which
    // points back at cluster 10, is listed once.
    EXPECT_EQ(names(*s->parser, s->parser->children(findPath(*s->parser, "loop"))),
              (std::vector<std::string>{"parent again"}));
}

TEST(ExfatWalk, ALiveFolderWithoutAClusterIsNamedDamagedAndPointsToAdvancedMode) {
    ExfatBuilder b(64);
    b.chain({4});
    b.directory({4},
                concat({
                    exfatEntrySet({.name = "unreachable",
                                   .attributes = 0x10,
                                   .firstCluster = 0xFFFFFFFF,
                                   .dataLength = 512}),
                    exfatEntrySet({.name = "kept.txt", .firstCluster = 10, .dataLength = 100}),
                }),
                true);
    b.run(10, 1);
    auto s = scanImage(b.build());
    ASSERT_TRUE(s->ok);
    // The first cluster lies outside the 64-cluster heap. The folder is flagged damaged, and a
    // status built by eventText from kExfatFolderUnreachable with its name must appear among the
    // reporter's statuses.
    EXPECT_TRUE(s->parser->isDamaged(findPath(*s->parser, "unreachable")));
    EXPECT_FALSE(s->parser->isDamaged(findPath(*s->parser, "kept.txt")));
    const std::string said = eventText({&kExfatFolderUnreachable, 0, 0, "unreachable"});
    EXPECT_NE(std::find(s->reporter.statuses.begin(), s->reporter.statuses.end(), said),
              s->reporter.statuses.end());
}

TEST(ExfatWalk, ADeletedFolderDoesNotTakeTheClustersOfALiveOne) {
    ExfatBuilder b(64);
    // The deleted folder comes first on disk; its cluster now holds the live folder.
    b.directory(
        {4},
        concat({
            exfatEntrySet({.name = "old",
                           .attributes = 0x10,
                           .firstCluster = 10,
                           .dataLength = 1024,
                           .deleted = true}),
            exfatEntrySet(
                {.name = "new", .attributes = 0x10, .firstCluster = 10, .dataLength = 1024}),
            exfatEntrySet({.name = "gone",
                           .attributes = 0x10,
                           .firstCluster = 12,
                           .dataLength = 512,
                           .deleted = true}),
        }),
        true);
    // The live folder's second cluster is not the next one on disk.
    b.chain({10, 14});
    // Each long name needs 3 name entries, so the three sets take 15 slots and kept.txt's set
    // starts at slot 15. It runs into cluster 14, which only the chain reaches, not the next
    // cluster 11.
    b.directory({10, 14},
                concat({exfatEntrySet({.name = "a file with a name long enough to fill.txt"}),
                        exfatEntrySet({.name = "a second file named long enough too.txt"}),
                        exfatEntrySet({.name = "a third file with a long name as well.txt"}),
                        exfatEntrySet({.name = "kept.txt"})}));
    // Cluster 12 is the deleted "gone" folder's contents, itself a deleted set.
    b.directory({12}, exfatEntrySet({.name = "was inside.txt", .deleted = true}));
    auto s = scanImage(b.build());
    ASSERT_TRUE(s->ok);
    // "old" is left out: its cluster 10 now belongs to the live "new", whose contents are found
    // under "new" and stay live.
    EXPECT_EQ(names(*s->parser, s->parser->rootEntries()),
              (std::vector<std::string>{"new", "gone"}));
    EXPECT_FALSE(s->parser->isDeleted(findPath(*s->parser, "new")));
    EXPECT_NE(findPath(*s->parser, "new/kept.txt"), kRootEntry);
    const EntryId inside = findPath(*s->parser, "gone/was inside.txt");
    ASSERT_NE(inside, kRootEntry);
    EXPECT_TRUE(s->parser->isDeleted(inside));
}

TEST(ExfatWalk, MainBootSectorDamagedReadsTheBackupAndOtherwiseRefuses) {
    ExfatBuilder b(64);
    b.directory({4}, exfatEntrySet({.name = "a.txt"}), true);
    std::vector<uint8_t> image = b.build();
    // Byte 3 starts the file-system name, so the main boot sector no longer decodes and the scan
    // must use the backup.
    image[3] = 'X';
    auto backup = scanImage(image);
    EXPECT_TRUE(backup->ok);
    EXPECT_NE(findPath(*backup->parser, "a.txt"), kRootEntry);
    // exFAT's backup boot region starts at sector 12, so this breaks the backup as well and the
    // scan must fail with the fixed failure text.
    image[12 * 512 + 3] = 'X';
    auto none = scanImage(image);
    EXPECT_FALSE(none->ok);
    EXPECT_EQ(none->parser->failureText(), "Selected Drive is not in exFat Format");
}

// ---------------------------------------------------------------------------------------
// Saving

TEST(ExfatSave, ZerosPastTheValidLengthChainsAndContiguousRuns) {
    ExfatBuilder b(128);
    // "chained" holds 1300 bytes in three 512-byte clusters out of order (30, 12, 31). "run" holds
    // 1500 bytes in 40 to 42 with no chain. "prealloc" has four clusters but only 700 valid bytes,
    // in 50 and 51.
    const auto chained = pattern(1300, 1), run = pattern(1500, 2), pre = pattern(700, 3);
    b.chain({30, 12, 31});
    b.fill({30, 12, 31}, chained);
    b.run(40, 3);
    b.fill({40, 41, 42}, run);
    b.chain({50, 51, 52, 53});
    b.fill({50, 51}, pre);
    b.directory(
        {4},
        concat({
            exfatEntrySet({.name = "chained", .firstCluster = 30, .dataLength = 1300}),
            exfatEntrySet(
                {.name = "run", .firstCluster = 40, .dataLength = 1500, .noFatChain = true}),
            exfatEntrySet(
                {.name = "prealloc", .firstCluster = 50, .dataLength = 2048, .validLength = 700}),
            exfatEntrySet({.name = "empty", .firstCluster = 0, .dataLength = 0}),
        }),
        true);
    auto s = scanImage(b.build());
    ASSERT_TRUE(s->ok);
    EXPECT_EQ(saved(*s, "chained"), chained);
    EXPECT_EQ(saved(*s, "run"), run);
    // "prealloc" saves as its 700 valid bytes, then 1348 zeros up to the 2048-byte length, which
    // is also what sizeBytes reports.
    std::vector<uint8_t> expected = pre;
    expected.resize(2048, 0);
    EXPECT_EQ(s->parser->sizeBytes(findPath(*s->parser, "prealloc")), 2048u);
    EXPECT_EQ(saved(*s, "prealloc"), expected);
    bool ok = false;
    // A file with no cluster and length 0 saves as nothing and still succeeds, unlike "nowhere"
    // below, which claims 100 bytes.
    EXPECT_TRUE(saved(*s, "empty", &ok).empty());
    EXPECT_TRUE(ok);
}

TEST(ExfatSave, DeletedFilesReadOnThroughFreeClustersPastLiveOnes) {
    ExfatBuilder b(128);
    // Interleaved appends: gone = 20, 22, 24, 25 (chain cleared), live = 21, 23.
    const auto gone = pattern(4 * 512, 9), live = pattern(2 * 512, 4);
    // "gone" has no chain, so its save must read on from 20 past 21 and 23, which the live chain
    // holds, giving 20, 22, 24 and 25.
    b.fill({20, 22, 24, 25}, gone);
    b.chain({21, 23});
    b.fill({21, 23}, live);
    // A deleted chained file whose FAT entries survived and still lead through free clusters.
    const auto kept = pattern(3 * 512, 5);
    b.chain({60, 70, 65}, false);
    b.fill({60, 70, 65}, kept);
    // A deleted chain that runs into a cluster a live file took: on through free clusters.
    const auto partly = pattern(3 * 512, 6);
    b.chain({80, 90, 81}, false);
    // Cluster 90 is now marked in use, so the deleted chain is not followed into it. The expected
    // data lies in 80, 81 and 82, the free clusters on from 80.
    b.setInUse(90, true);
    b.fill({80, 81, 82}, partly);
    // A deleted file written in one piece: contiguous, whatever the bitmap says.
    const auto piece = pattern(3 * 512, 7);
    b.fill({100, 101, 102}, piece);
    // Cluster 101 is marked in use, yet "piece" has no chain and must still be read as 100 to 102.
    b.setInUse(101, true);
    b.chain({4, 7});
    b.directory(
        {4, 7},
        concat({
            exfatEntrySet(
                {.name = "gone", .firstCluster = 20, .dataLength = 2048, .deleted = true}),
            exfatEntrySet({.name = "live", .firstCluster = 21, .dataLength = 1024}),
            exfatEntrySet(
                {.name = "kept", .firstCluster = 60, .dataLength = 1536, .deleted = true}),
            exfatEntrySet(
                {.name = "partly", .firstCluster = 80, .dataLength = 1536, .deleted = true}),
            exfatEntrySet({.name = "piece",
                           .firstCluster = 100,
                           .dataLength = 1536,
                           .noFatChain = true,
                           .deleted = true}),
        }),
        true);
    auto s = scanImage(b.build());
    ASSERT_TRUE(s->ok);
    EXPECT_EQ(saved(*s, "gone"), gone);
    EXPECT_EQ(saved(*s, "live"), live);
    EXPECT_EQ(saved(*s, "kept"), kept);
    EXPECT_EQ(saved(*s, "partly"), partly);
    EXPECT_EQ(saved(*s, "piece"), piece);

    // A formatted drive: every file is read on from its first cluster.
    ScanRequest formatted;
    // With driveFormatted set, each file is read contiguously from its first cluster, so "gone"
    // becomes clusters 20 to 23 as they lie on disk, the live file's 21 and 23 included.
    formatted.driveFormatted = true;
    auto f = scanImage(b.build(), formatted);
    ASSERT_TRUE(f->ok);
    // Its directories are still the ones the FAT describes.
    EXPECT_EQ(f->parser->rootEntries().size(), 5u);
    std::vector<uint8_t> contiguous(2048);
    std::vector<uint8_t> image = b.build();
    // clusterOffset gives cluster 20's byte position in the image, so these 2048 bytes are
    // clusters 20 to 23 raw.
    std::memcpy(contiguous.data(), &image[b.clusterOffset(20)], 2048);
    EXPECT_EQ(saved(*f, "gone"), contiguous);
}

TEST(ExfatSave, AChainThatEndsEarlyGivesADamagedFileAndAFileWithoutClustersFails) {
    ExfatBuilder b(64);
    b.chain({10, 11});
    b.setFat(11, 10);  // loops back
    b.fill({10, 11}, pattern(1024, 1));
    b.chain({20, 21});
    b.setFat(21, 0xFFFFFFF7);  // a bad-cluster mark inside a live chain
    b.fill({20, 21}, pattern(1024, 2));
    b.directory(
        {4},
        concat({
            exfatEntrySet({.name = "looped", .firstCluster = 10, .dataLength = 4096}),
            exfatEntrySet({.name = "badmark", .firstCluster = 20, .dataLength = 3000}),
            exfatEntrySet({.name = "nowhere", .firstCluster = 0, .dataLength = 100}),
            exfatEntrySet({.name = "huge", .firstCluster = 12, .dataLength = uint64_t{1} << 50}),
        }),
        true);
    auto s = scanImage(b.build());
    ASSERT_TRUE(s->ok);
    struct Case {
        const char* name;
        std::vector<uint8_t> readable;  // then zeros up to the size
        uint64_t size;
    } cases[] = {{"looped", pattern(1024, 1), 4096}, {"badmark", pattern(1024, 2), 3000}};
    for (const Case& c : cases) {
        bool ok = false;
        uint64_t lost = 0;
        std::vector<uint8_t> expected = c.readable;
        expected.resize(c.size, 0);
        EXPECT_EQ(saved(*s, c.name, &ok, &lost), expected) << c.name;
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(lost, c.size - c.readable.size()) << c.name;
    }
    bool ok = true;
    // "nowhere" claims 100 bytes but has no first cluster, so SaveEntry fails outright instead of
    // writing zeros.
    saved(*s, "nowhere", &ok);
    EXPECT_FALSE(ok);
    // A size beyond the heap is cut to it.
    EXPECT_LE(s->parser->sizeBytes(findPath(*s->parser, "huge")), 64u * 512);
}

TEST(ExfatSave, LiveFilesThatClaimTheSameClustersAreAllDamaged) {
    ExfatBuilder b(64);
    b.chain({4});
    b.run(10, 4);
    b.chain({20, 21, 30});
    // "first" spans 10 to 13 and "inside" starts at 12 within it, while "chained" and "joining"
    // both reach cluster 30. Only "alone" and the deleted entry share 40.
    b.chain({31, 30});  // joins the chain above at cluster 30
    b.run(40, 2);
    b.directory(
        {4},
        concat({
            exfatEntrySet(
                {.name = "first", .firstCluster = 10, .dataLength = 4 * 512, .noFatChain = true}),
            exfatEntrySet(
                {.name = "inside", .firstCluster = 12, .dataLength = 512, .noFatChain = true}),
            exfatEntrySet({.name = "chained", .firstCluster = 20, .dataLength = 3 * 512}),
            exfatEntrySet({.name = "joining", .firstCluster = 31, .dataLength = 2 * 512}),
            exfatEntrySet(
                {.name = "alone", .firstCluster = 40, .dataLength = 2 * 512, .noFatChain = true}),
            exfatEntrySet({.name = "deleted",
                           .firstCluster = 40,
                           .dataLength = 512,
                           .noFatChain = true,
                           .deleted = true}),
        }),
        true);
    auto s = scanImage(b.build());
    ASSERT_TRUE(s->ok);
    for (const char* name : {"first", "inside", "chained", "joining"})
        EXPECT_TRUE(s->parser->isDamaged(findPath(*s->parser, name))) << name;
    // A deleted file's clusters may well belong to a live one now.
    for (const char* name : {"alone", "deleted"})
        EXPECT_FALSE(s->parser->isDamaged(findPath(*s->parser, name))) << name;

    // A formatted drive's FAT is not the files': they are read, and checked, on from their
    // first clusters (20 to 22 and 31 to 32 do not meet).
    ScanRequest formatted;
    formatted.driveFormatted = true;
    auto f = scanImage(b.build(), formatted);
    ASSERT_TRUE(f->ok);
    // "inside" still falls within "first"'s run 10 to 13 however the clusters are read.
    EXPECT_TRUE(f->parser->isDamaged(findPath(*f->parser, "inside")));
    for (const char* name : {"chained", "joining"})
        EXPECT_FALSE(f->parser->isDamaged(findPath(*f->parser, name))) << name;
}

// ---------------------------------------------------------------------------------------
// Advanced scan

TEST(ExfatAdvanced, CandidateTestsOfSetsAndFatStarts) {
    // Builds a set's bytes from a spec and applies an optional damage function to them, so each
    // case differs from a valid set in one place.
    auto bytes = [](const ExfatSetSpec& spec,
                    const std::function<void(std::vector<uint8_t>&)>& damage) {
        std::vector<uint8_t> b = bytesOf(exfatEntrySet(spec));
        if (damage)
            damage(b);
        return b;
    };
    const ExfatSetSpec plain{.name = "a name of twenty unit"};  // 21 units: two name entries
    // Offsets are into the joined set: 0 to 31 are the file entry, 32 is the stream entry's type
    // and 33 its flags. Byte 25 is reserved in the file entry, and bit 0x40 of the attributes at
    // byte 4 is undefined. Bytes 14 and 15 hold the date half of the modified timestamp, so
    // zeroing them gives month and day 0. Dropping the last 32 bytes leaves one name entry where
    // the count says two.
    struct Case {
        const char* what;
        std::vector<uint8_t> set;
        bool candidate;
    } cases[] = {
        {"a live set", bytes(plain, {}), true},
        {"a deleted set", bytes({.name = "gone.txt", .deleted = true}, {}), true},
        {"read-only and hidden", bytes({.name = "ro.txt", .attributes = 0x23}, {}), true},
        {"a folder", bytes({.name = "dir", .attributes = 0x10, .firstCluster = 9}, {}), true},
        {"reserved byte 25", bytes(plain, [](auto& b) { b[25] = 1; }), false},
        {"undefined attribute bit", bytes(plain, [](auto& b) { b[4] |= 0x40; }), false},
        {"a name entry short", bytes(plain, [](auto& b) { b.resize(b.size() - 32); }), false},
        {"stream of another in-use state", bytes(plain, [](auto& b) { b[32] = 0x40; }), false},
        {"stream flag 0x04", bytes(plain, [](auto& b) { b[33] |= 0x04; }), false},
        {"impossible modified time",
         bytes(plain,
               [](auto& b) {
                   b[14] = 0;
                   b[15] = 0;
               }),
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(looksLikeEntrySet(c.set), c.candidate) << c.what;

    const uint8_t exfatFat[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t fat32Fat[8] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    EXPECT_TRUE(looksLikeFatStart(exfatFat, 64));
    EXPECT_FALSE(looksLikeFatStart(fat32Fat, 64));
}

TEST(ExfatAdvanced, EntriesOfALostFolderAreListedUnderOrphanEntryAndSaved) {
    ExfatBuilder b(256);
    const std::vector<uint8_t> inner = pattern(1300, 5);
    const std::vector<uint8_t> deep = pattern(700, 9);
    b.run(20, 1);
    b.run(21, 1);
    b.run(30, 3);
    b.chain({40, 41});
    b.fill({30, 31, 32}, inner);
    b.fill({40, 41}, deep);
    b.directory({ExfatBuilder::kRootCluster},
                concat({exfatEntrySet({.name = "kept.txt"}), exfatEntrySet({.name = "lost",
                                                                            .attributes = 0x10,
                                                                            .firstCluster = 20,
                                                                            .dataLength = 512,
                                                                            .noFatChain = true})}),
                true);
    b.directory({20}, concat({exfatEntrySet({.name = "inner.txt",
                                             .firstCluster = 30,
                                             .dataLength = inner.size(),
                                             .noFatChain = true}),
                              exfatEntrySet({.name = "deeper",
                                             .attributes = 0x10,
                                             .firstCluster = 21,
                                             .dataLength = 512,
                                             .noFatChain = true})}));
    b.directory({21},
                exfatEntrySet({.name = "deep.txt", .firstCluster = 40, .dataLength = deep.size()}));
    std::vector<uint8_t> image = b.build();
    // The folder's set is wiped from the root directory: the slots after the label, bitmap
    // and up-case entries and kept.txt's set.
    const size_t lostSet = b.clusterOffset(ExfatBuilder::kRootCluster) + 6 * 32;
    // Zeroing the folder's three slots removes the only reference to cluster 20, so the standard
    // scan below lists just kept.txt.
    std::fill(image.begin() + lostSet, image.begin() + lostSet + 3 * 32, 0);

    auto standard = scanImage(image);
    EXPECT_EQ(names(*standard->parser, standard->parser->rootEntries()),
              std::vector<std::string>{"kept.txt"});

    ScanRequest advanced;
    // The advanced scan (recoveryMode 2) must find the lost folder's sets in the heap and list
    // them under the orphan entry, ahead of kept.txt.
    advanced.recoveryMode = 2;
    auto s = scanImage(image, advanced);
    ASSERT_TRUE(s->ok) << s->parser->failureText();
    EXPECT_EQ(names(*s->parser, s->parser->rootEntries()),
              (std::vector<std::string>{kExfatOrphanEntryName, "kept.txt"}));
    // The lost folder's own sets appear directly under the orphan entry, while deep.txt is reached
    // through "deeper", so the structure below the lost folder is kept.
    EXPECT_EQ(names(*s->parser, s->parser->children(findPath(*s->parser, "ORPHAN ENTRY"))),
              (std::vector<std::string>{"deeper", "inner.txt"}));
    EXPECT_EQ(saved(*s, "ORPHAN ENTRY/inner.txt"), inner);
    // deep.txt is read through the chain 40 -> 41 and inner.txt from the run 30 to 32, both found
    // only through the advanced scan's entries.
    EXPECT_EQ(saved(*s, "ORPHAN ENTRY/deeper/deep.txt"), deep);
    EXPECT_EQ(s->reporter.statuses.front(), "Finding Fat64 entries....");
}

TEST(ExfatAdvanced, SearchOffersTheBootSectorsHeapAndShiftFirstAndEachOnce) {
    ExfatBuilder b(256, 3);
    b.directory({ExfatBuilder::kRootCluster}, exfatEntrySet({.name = "a.txt"}), true);
    std::vector<uint8_t> image = b.build();
    // A sector of eight 0xFF bytes: where a heap whose first clusters are all in use begins.
    const uint64_t heapLike = b.clusterOffset(40) + 512;
    std::fill(image.begin() + heapLike, image.begin() + heapLike + 8, 0xFF);
    MemoryReader reader(std::move(image));
    Fat64Class parser(Volume(reader, VolumeRow{}));
    testing::RecordingReporter reporter;
    JobControl control;
    std::optional<AdvancedCandidates> found =
        parser.searchCandidates(ScanRequest{}, reporter, control);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->entries, std::vector<std::string>{"FAT64_ENTRY:0"});
    // The boot sector's heap, then the find.
    EXPECT_EQ(found->startEntries,
              (std::vector<std::string>{"HEAP_OFFSET_ENTRY:0", "HEAP_OFFSET_ENTRY:1"}));
    // The boot sector's shift 3 must come first, then 8 to 11. Sorting and looking for equal
    // neighbours checks that no shift is offered twice.
    ASSERT_GE(found->clusterShifts.size(), 5u);
    EXPECT_EQ(found->clusterShifts.front(), 3);
    EXPECT_EQ(std::vector<int>(found->clusterShifts.begin() + 1, found->clusterShifts.begin() + 5),
              (std::vector<int>{8, 9, 10, 11}));
    std::vector<int> sorted = found->clusterShifts;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // A shift of 3 means 2^3 = 8 sectors per cluster, which is offered first.
    EXPECT_EQ(found->sectorsPerCluster.front(), 8);
    EXPECT_EQ(found->entryKind, "FAT64");
    EXPECT_EQ(found->entries.size(), 1u);
}

}  // namespace
}  // namespace lazarine
