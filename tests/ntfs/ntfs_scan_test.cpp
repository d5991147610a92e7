// The scan job over built volumes: the three modes, their status texts and the records
// they find, and volumes whose boot sector or MFT is damaged.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "fs/ntfs/ntfs.h"
#include "ntfs/scanned_volume.h"
#include "support/ntfs_builder.h"
#include "support/recording_reporter.h"

namespace lazarine {
namespace {

using testing::NtfsBuilder;
using testing::RecordingReporter;

using Scanned = testing::ScannedVolume;

// Runs a scan that is expected to succeed, through testing::scanVolume; mode 1 is the Standard
// scan, 2 the Advanced and 3 the Deep one, as the tests below use them, and an empty VolumeRow
// gives the parser no device size.
std::unique_ptr<Scanned> scanImage(std::vector<uint8_t> image, int mode = 1,
                                   VolumeRow volume = {}) {
    return testing::scanVolume(std::move(image), mode, std::move(volume));
}

// Turns entry ids into their displayed names, in the order given, so whole folder listings can be
// compared with one EXPECT_EQ.
std::vector<std::string> names(const ntfs& p, std::span<const EntryId> ids) {
    return testing::entryNames(p, ids);
}

// Scans without expecting success; `failure` receives the failure text.
std::unique_ptr<Scanned> tryScan(std::vector<uint8_t> image, int mode = 1,
                                 const VolumeRow& row = {}) {
    // Built by hand so the scan's result lands in `scanned` instead of being asserted; the reader
    // is stored in the heap-allocated Scanned before the parser is made over it, so it stays at
    // one address when `s` is returned.
    auto s = std::make_unique<Scanned>();
    s->reader = MemoryReader(std::move(image));
    s->parser = testing::ntfsOver(s->reader, row);
    // A fresh JobControl has no stop request, so the scan runs to its end.
    JobControl control;
    ScanRequest request;
    request.recoveryMode = mode;
    s->scanned = s->parser->scan(request, s->reporter, control);
    return s;
}

TEST(NtfsScan, StandardModeFindsTheTreeWithItsStatusTexts) {
    NtfsBuilder b;
    uint64_t docs = b.addDirectory("docs", NtfsBuilder::kRoot);
    b.addFile("a.txt", docs, {'h', 'i'});
    b.addFile("b.txt", NtfsBuilder::kRoot, {'x'}, testing::NtfsFileOptions().markDeleted());
    auto s = scanImage(b.build());
    ntfs& p = *s->parser;

    // Records are added from 16 on, so docs is 16, a.txt 17 and b.txt 18; the top level holds the
    // system files, docs, b.txt and ORPHAN_ENTRY last.
    std::vector<std::string> top = names(p, p.rootEntries());
    ASSERT_GE(top.size(), 3u);
    EXPECT_EQ(top.front(), "$MFTMirr");  // record 0 is never linked
    EXPECT_EQ(top.back(), "ORPHAN_ENTRY");
    EXPECT_NE(std::find(top.begin(), top.end(), "docs"), top.end());
    EXPECT_EQ(names(p, p.children(docs)), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(p.isFolder(docs));
    // docs + 2 is b.txt, the file marked deleted; docs + 1 is a.txt, which is live.
    EXPECT_TRUE(p.isDeleted(docs + 2));
    EXPECT_FALSE(p.isDeleted(docs + 1));

    const auto& st = s->reporter.statuses;
    ASSERT_GE(st.size(), 4u);
    EXPECT_EQ(st[0], " ParsingBasedOnMFT is going on....");
    EXPECT_EQ(st[1], "boot sector is fine.Getting run of mft entry...");
    EXPECT_EQ(st[2], "Got run...");
    // The default builder's MFT run is four clusters long, and the status reports that count
    // before any record is parsed.
    EXPECT_EQ(st[3], "parsing 4 cluster of MFT run.");
    EXPECT_EQ(st[4], "parsing MFT entry 0...");
    // entries() holds one entry per MFT record plus ORPHAN_ENTRY, so with records 0 to N-1 its
    // size is N + 1 and the last record parsed is N - 1, that is size - 2.
    EXPECT_EQ(st.back(), "parsing MFT entry " + std::to_string(p.entries().size() - 2) + "...");
    EXPECT_LT(st.size(), 20u) << "the per-record status is shown a few times a second";
}

// Describes the image as a volume row: the size text in whole MiB (a 12 MiB image gives "12") and
// the count of 512-byte sectors. Scans that search the device without a usable boot sector take
// their bounds from it.
VolumeRow sizedRow(const std::vector<uint8_t>& image) {
    VolumeRow row;
    row.fileSystem = "NTFS";
    row.sizeText = std::to_string(image.size() >> 20);
    row.sectorCount = image.size() / 512;
    return row;
}

// The shared layout: docs takes record 16, a.txt record 17 and the deleted b.txt record 18, which
// is why tests below look at children(16).
NtfsBuilder sampleVolume(NtfsBuilder::Options o = {}) {
    NtfsBuilder b(o);
    uint64_t docs = b.addDirectory("docs", NtfsBuilder::kRoot);
    b.addFile("a.txt", docs, {'a'});
    b.addFile("b.txt", docs, {'b'}, testing::NtfsFileOptions().markDeleted());
    return b;
}

TEST(NtfsScan, FragmentedMftWithSmallClustersKeepsRecordNumbers) {
    NtfsBuilder::Options o;
    o.clusterSize = 512;
    o.fragmentMft = true;
    o.spareRecords = 40;
    NtfsBuilder b = sampleVolume(o);
    uint64_t last = b.addFile("last", NtfsBuilder::kRoot, {'z'});
    auto s = scanImage(b.build());
    ntfs& p = *s->parser;
    // With fragmentMft the MFT is split in two, so record 0's $DATA has two runs; 512-byte
    // clusters make each 1024-byte record span two clusters.
    EXPECT_EQ(p.mftRuns().size(), 2u);
    EXPECT_EQ(p.name(last), "last");
    EXPECT_EQ(p.name(7), "$Boot");
    // One entry per record plus ORPHAN_ENTRY; a lost or doubled record across the gap would change
    // the count.
    EXPECT_EQ(p.entries().size(), b.recordCount() + 1);
    EXPECT_EQ(names(p, p.children(16)), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// A fragmented MFT whose record 0 maps only its first part: the $ATTRIBUTE_LIST there
// names record 12, which holds the extent of the rest. Records in that rest are found.
TEST(NtfsScan, AnMftWithAnAttributeListIsReadThroughItsExtensionRecord) {
    NtfsBuilder::Options o;
    o.fragmentMft = true;
    o.spareRecords = 8;
    NtfsBuilder b = sampleVolume(o);
    for (int i = 0; i < 20; ++i)
        b.addFile("filler " + std::to_string(i), NtfsBuilder::kRoot, {'f'});
    uint64_t last = b.addFile("last", NtfsBuilder::kRoot, {'z'});
    std::vector<uint8_t> image = b.build();
    const uint64_t cs = b.clusterSize(), rs = b.recordSize();
    // Finds the first record that does not sit right after the one before it; that record opens
    // the second part of the MFT.
    uint64_t split = 1;
    while (b.recordOffset(split) == b.recordOffset(split - 1) + rs)
        ++split;
    ASSERT_LT(split, last) << "the file lies in the second part";
    // Clusters in the first part: with 1024-byte records, 4096-byte clusters and a split at 16
    // this is 16 * 1024 / 4096 = 4.
    const uint64_t firstPart = split * rs / cs;
    // All records rounded up to whole clusters, less the first part; 48 records give 49152 bytes,
    // which is 12 clusters, minus 4 leaves 8.
    const uint64_t secondPart = (b.recordCount() * rs + cs - 1) / cs - firstPart;
    const int64_t firstLcn = static_cast<int64_t>(b.recordOffset(0) / cs);
    const int64_t secondLcn = static_cast<int64_t>(b.recordOffset(split) / cs);
    // Record 12 has to lie in the first part, since the scan can only read it through the run that
    // record 0 maps itself.
    ASSERT_GT(split, 12u);

    std::vector<uint8_t> list;
    // Two $ATTRIBUTE_LIST entries for $DATA: VCN 0 lives in record 0 and VCN firstPart in record
    // 12; each file reference carries sequence number 1 in its top 16 bits.
    for (auto [vcn, record] : {std::pair<uint64_t, uint64_t>{0, 0}, {firstPart, 12}}) {
        std::vector<uint8_t> e(0x20, 0);
        testing::put32(e.data(), 0x80);
        testing::put16(e.data() + 4, 0x20);
        // Byte 6, the name length, stays 0, and byte 7 puts the empty name at 0x1A.
        e[7] = 0x1A;
        testing::put64(e.data() + 8, vcn);
        testing::put64(e.data() + 0x10, record | (uint64_t{1} << 48));
        list.insert(list.end(), e.begin(), e.end());
    }
    // The new record 0 maps only the first part, while its real size covers both parts; the rest
    // can only come from record 12.
    auto record0 = testing::makeRecord(
        1024, 1,
        {testing::residentAttribute(0x30, testing::fileNameContent("$MFT", 5, 3, 6)),
         testing::residentAttribute(0x20, list),
         testing::nonResidentAttribute(0x80, {{firstLcn, firstPart}}, 0,
                                       (firstPart + secondPart) * cs, cs)});
    // Record 12 holds the $DATA extent that starts at VCN firstPart and maps the second part.
    auto record12 =
        testing::makeRecord(1024, 1,
                            {testing::nonResidentAttribute(0x80, {{secondLcn, secondPart}},
                                                           firstPart, 0, cs, 0, 0, false)},
                            uint64_t{1} << 48, 12);
    std::copy(record0.begin(), record0.end(),
              image.begin() + static_cast<ptrdiff_t>(b.recordOffset(0)));
    std::copy(record12.begin(), record12.end(),
              image.begin() + static_cast<ptrdiff_t>(b.recordOffset(12)));

    auto s = scanImage(image);
    ntfs& p = *s->parser;
    // The runs are joined in VCN order: the first part from record 0, then the extent from record
    // 12.
    EXPECT_EQ(p.mftRuns(), (std::vector<ClusterRun>{{firstLcn, firstPart, false},
                                                    {secondLcn, secondPart, false}}));
    EXPECT_EQ(p.name(last), "last");
    EXPECT_EQ(p.entries().size(), b.recordCount() + 1);
    EXPECT_EQ(names(p, p.children(16)), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(NtfsScan, DamagedBootSectorIsSearchedForTheMft) {
    NtfsBuilder b = sampleVolume();
    std::vector<uint8_t> image = b.build();
    // Zeroing the first sector destroys the boot sector, so the scan has to search the device for
    // record 0; sizedRow supplies the device size that search needs.
    std::fill(image.begin(), image.begin() + 512, 0);
    auto s = scanImage(image, 1, sizedRow(image));
    ntfs& p = *s->parser;
    const auto& st = s->reporter.statuses;
    ASSERT_GE(st.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(st.begin(), st.begin() + 5),
              (std::vector<std::string>{" ParsingBasedOnMFT is going on....",
                                        "boot sector corrupt.Scanning for first mft entry...",
                                        "found mft entry.getting its run ...", "got run ...",
                                        "parsing 4 cluster of MFT run."}));
    EXPECT_EQ(p.name(16), "docs");
    EXPECT_EQ(names(p, p.children(16)), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(NtfsScan, AdvancedModeUsesTheChosenCandidate) {
    NtfsBuilder b = sampleVolume();
    std::vector<uint8_t> image = b.build();
    auto standard = scanImage(image);
    // Advanced mode lists the MFT candidates it finds and scans the chosen one; the builder leaves
    // exactly one, at record 0.
    auto s = scanImage(image, 2, sizedRow(image));
    ntfs& p = *s->parser;
    EXPECT_EQ(p.candidateTexts(), std::vector<std::string>{"MFT_ENTRY:0"});
    EXPECT_EQ(p.mftCandidates()[0].recordOffset, b.recordOffset(0));
    EXPECT_EQ(names(p, p.rootEntries()), names(*standard->parser, standard->parser->rootEntries()));
    const auto& st = s->reporter.statuses;
    EXPECT_NE(std::find(st.begin(), st.end(), "MFT ENTRY 8 Found.Parsing it ..."), st.end());

    // A choice beyond the list leaves nothing to show.
    auto none = std::make_unique<Scanned>();
    none->reader = MemoryReader(image);
    none->parser = testing::ntfsOver(none->reader, sizedRow(image));
    JobControl control;
    ScanRequest request;
    request.recoveryMode = 2;
    // The candidate list holds one item, so index 3 is out of range: the scan still reports
    // success but builds no tree.
    request.candidate = 3;
    EXPECT_TRUE(none->parser->scan(request, none->reporter, control));
    EXPECT_TRUE(none->parser->rootEntries().empty());
}

TEST(NtfsScan, DeepModeStatusTexts) {
    auto s = scanImage(sampleVolume().build(), 3);
    const auto& st = s->reporter.statuses;
    ASSERT_GE(st.size(), 2u);
    EXPECT_EQ(st[0], " scanning for mft entries in deep mode ....");
    EXPECT_EQ(st[1], "MFT ENTRY 1 Found.Parsing it ..");
    EXPECT_EQ(s->parser->name(s->parser->rootEntries().back()), "ORPHAN_ENTRY");
}

// Records that lie about their sizes, in every mode: the scan ends, and the good records
// around them are still found.
TEST(NtfsScan, MalformedRecordsGiveNothingOrLittle) {
    using testing::fileNameContent;
    using testing::makeRecord;
    using testing::residentAttribute;
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back([] {
        std::vector<uint8_t> r(1024, 0xFF);
        std::memcpy(r.data(), "FILE", 4);
        return r;
    }());
    bad.push_back([] {
        auto r = makeRecord(1024, 1, {});
        // The first-attribute offset at 0x14 becomes 0x03FF, which is 1023, the last byte of the
        // 1024-byte record.
        r[0x14] = 0xFF;
        r[0x15] = 0x03;
        return r;
    }());
    bad.push_back([] {
        auto r = makeRecord(1024, 1, {residentAttribute(0x30, fileNameContent("x", 5, 1, 0))});
        // The first attribute starts at 0x38, so this is its length field; 0xFFFFFFFF reaches far
        // past the record.
        testing::put32(r.data() + 0x3C, 0xFFFFFFFF);  // the attribute's length
        return r;
    }());
    bad.push_back([] {
        auto fn = fileNameContent("short", 5, 1, 0);
        fn[0x40] = 255;  // the name runs past the content
        return makeRecord(1024, 1, {residentAttribute(0x30, fn)});
    }());
    bad.push_back([] {
        auto r = makeRecord(1024, 1, {});
        // Bytes 6 and 7 hold the update sequence count, here 0xFFFF, far more entries than a
        // record can hold.
        r[6] = 0xFF;
        r[7] = 0xFF;
        return r;
    }());
    bad.push_back([] {
        // A non-resident $DATA of 2^40 clusters and a real size of 2^60 bytes.
        return makeRecord(1024, 1,
                          {residentAttribute(0x30, fileNameContent("huge", 5, 1, 0)),
                           testing::nonResidentAttribute(0x80, {{-1, uint64_t{1} << 40}}, 0,
                                                         uint64_t{1} << 60, 4096)});
    }());
    // The six bad records take records 16 to 21; "good" comes after them at 22.
    NtfsBuilder b;
    for (auto& r : bad)
        b.addRawRecord(r);
    uint64_t good = b.addFile("good", NtfsBuilder::kRoot, {'g'});
    std::vector<uint8_t> image = b.build();
    for (int mode : {1, 2, 3}) {
        auto s = scanImage(image, mode, sizedRow(image));
        ntfs& p = *s->parser;
        if (mode != 3) {
            EXPECT_EQ(p.name(good), "good") << mode;
            // Record 16 is the all-0xFF record and yields no name.
            EXPECT_EQ(p.name(16), "") << mode;
            EXPECT_TRUE(p.isValid(21));
            // Its real size says 2^60 bytes; its run list maps 2^40 sparse clusters, which
            // is what a save delivers: a hole, and not a byte written.
            EXPECT_EQ(p.sizeBytes(21), uint64_t{1} << 52);
            testing::MemorySink sink(0);
            EXPECT_TRUE(p.SaveEntry(21, sink));
            EXPECT_EQ(sink.written, 0u);
            // The sink is told the full length but receives no written byte, because every mapped
            // cluster is sparse.
            EXPECT_EQ(sink.total(), p.sizeBytes(21));
        }
        // Every entry's columns and size text are built in every mode, so a record that breaks
        // them fails here.
        for (EntryId id = 0; id < p.entries().size(); ++id) {
            p.columns(id);
            p.sizeText(id);
        }
    }
}

TEST(NtfsScan, BoundsFromTheBootSectorAreNotTrusted) {
    // An MFT beyond the device, and a volume size of 2^60 bytes in Deep mode.
    std::vector<uint8_t> image = sampleVolume().build();
    std::vector<uint8_t> far = image;
    // Offset 0x30 of the boot sector holds the MFT's starting cluster; 2^50 lies far past the
    // image.
    testing::put64(far.data() + 0x30, uint64_t{1} << 50);
    auto s = tryScan(far);
    EXPECT_FALSE(s->scanned);
    EXPECT_EQ(s->parser->failure().kind, &kMftUnreadable);
    EXPECT_TRUE(s->parser->rootEntries().empty());

    std::vector<uint8_t> huge = image;
    // Offset 0x28 holds the sector count; 2^51 sectors of 512 bytes make 2^60 bytes. The Deep
    // search has to keep to the device's real size to finish in time and find the same records.
    testing::put64(huge.data() + 0x28, uint64_t{1} << 51);
    auto start = std::chrono::steady_clock::now();
    auto d = scanImage(huge, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(d->parser->rootEntries().size(), scanImage(image, 3)->parser->rootEntries().size());

    // The MFT's own run list claims 2^40 clusters: enumeration stops at the device's end.
    NtfsBuilder b = sampleVolume();
    std::vector<uint8_t> big = b.build();
    auto mft = testing::makeRecord(
        1024, 1,
        {testing::residentAttribute(0x30, testing::fileNameContent("$MFT", 5, 3, 6)),
         testing::nonResidentAttribute(0x80, {{4, uint64_t{1} << 40}}, 0, uint64_t{1} << 52,
                                       4096)});
    std::copy(mft.begin(), mft.end(), big.begin() + static_cast<ptrdiff_t>(b.recordOffset(0)));
    auto m = scanImage(big);
    // No more than one entry for each 1024 bytes of the image, plus ORPHAN_ENTRY.
    EXPECT_LE(m->parser->entries().size(), big.size() / 1024 + 1);
    EXPECT_EQ(m->parser->name(16), "docs");
}

// A volume whose MFT gives no record fails the Standard scan with a text that points to
// Deep mode, instead of showing an empty ROOT; Deep mode then finds the records.
TEST(NtfsScan, AnUnreadableMftFailsTheScanAndDeepModeFindsTheRecords) {
    NtfsBuilder b = sampleVolume();
    const std::vector<uint8_t> image = b.build();
    const uint64_t clusters = image.size() / b.clusterSize();
    // Writes a $MFT record whose $DATA uses the given runs and claims eight 4096-byte clusters.
    auto mftRecord = [&](const std::vector<testing::BuilderRun>& runs) {
        return testing::makeRecord(
            1024, 1,
            {testing::residentAttribute(0x30, testing::fileNameContent("$MFT", 5, 3, 6)),
             testing::nonResidentAttribute(0x80, runs, 0, 8 * 4096, 4096)});
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"the run list points past the volume",
         [&](std::vector<uint8_t>& v) {
             // Cluster 2^30 starts at byte 2^42, beyond any test image.
             auto r = mftRecord({{int64_t{1} << 30, 8}});
             std::copy(r.begin(), r.end(), v.begin() + static_cast<ptrdiff_t>(b.recordOffset(0)));
         }},
        {"the run list points at clusters without records",
         [&](std::vector<uint8_t>& v) {
             // The last four clusters of the volume are inside the device but hold no records.
             auto r = mftRecord({{static_cast<int64_t>(clusters) - 4, 2}});
             std::copy(r.begin(), r.end(), v.begin() + static_cast<ptrdiff_t>(b.recordOffset(0)));
         }},
        {"record 0 is not a record",
         [&](std::vector<uint8_t>& v) {
             std::fill_n(v.begin() + static_cast<ptrdiff_t>(b.recordOffset(0)), 1024, 0);
         }},
        {"no $MFT record is found behind a damaged boot sector",
         [&](std::vector<uint8_t>& v) {
             std::fill_n(v.begin(), 512, 0);
             std::fill_n(v.begin() + static_cast<ptrdiff_t>(b.recordOffset(0)), 1024, 0);
         }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> damaged = image;
        c.damage(damaged);
        auto s = tryScan(damaged, 1, sizedRow(damaged));
        EXPECT_FALSE(s->scanned) << c.what;
        EXPECT_EQ(s->parser->failure().kind, &kMftUnreadable) << c.what;
        EXPECT_TRUE(s->parser->rootEntries().empty()) << c.what;

        // Deep mode ignores the damaged run list and searches the whole device for records.
        auto deep = tryScan(damaged, 3, sizedRow(damaged));
        ASSERT_TRUE(deep->scanned) << c.what;
        ntfs& p = *deep->parser;
        std::vector<std::string> found;
        for (EntryId dir : p.rootEntries())
            if (p.name(dir) == "docs")
                found = names(p, p.children(dir));
        // Deep mode lists a folder's files newest first, so b.txt comes before a.txt.
        EXPECT_EQ(found, (std::vector<std::string>{"b.txt", "a.txt"})) << c.what;
    }
}

TEST(NtfsScan, StopBeforeTheStartLeavesNothing) {
    MemoryReader reader(sampleVolume().build());
    ntfs p(Volume(reader, VolumeRow{}));
    RecordingReporter reporter;
    JobControl control;
    // The stop is requested before the scan starts, so it parses nothing yet still returns true.
    control.requestStop();
    EXPECT_TRUE(p.scan(ScanRequest{}, reporter, control));
    EXPECT_EQ(p.entries().size(), 1u);  // ORPHAN_ENTRY only
    EXPECT_TRUE(p.rootEntries().empty());
}

// Counts the device reads and fails those that start inside [failFrom, failTo).
class CountingReader final : public MemoryReader {
public:
    using MemoryReader::MemoryReader;
    // Counts every call, including the ones made to fail.
    uint64_t reads = 0;
    uint64_t failFrom = 0, failTo = 0;

protected:
    size_t readRaw(uint64_t offset, void* buffer, size_t count) override {
        ++reads;
        // Only a read's start offset is checked: a read that begins before failFrom and runs into
        // the range still succeeds. Returning 0 reports that nothing was read.
        if (offset >= failFrom && offset < failTo)
            return 0;
        return MemoryReader::readRaw(offset, buffer, count);
    }
};

TEST(NtfsScan, ReadsInLargeBlocks) {
    NtfsBuilder b;
    uint64_t dir = b.addDirectory("d", NtfsBuilder::kRoot);
    for (int i = 0; i < 3000; ++i)
        b.addFile("f" + std::to_string(i), dir, {'x'});
    // 4 MiB of data is 1024 clusters of 4096 bytes, stored non-resident.
    std::vector<uint8_t> data(4 << 20, 'y');
    uint64_t large = b.addFile("large", dir, data, testing::NtfsFileOptions().nonResident());
    CountingReader reader(b.build());
    ntfs p(Volume(reader, VolumeRow{}));
    NullReporter reporter;
    JobControl control;
    p.scan(ScanRequest{}, reporter, control);
    ASSERT_EQ(p.children(dir).size(), 3001u);
    // At one read per record, more than 3000 reads would be needed.
    EXPECT_LT(reader.reads, 20u) << "the MFT of 3000+ records is enumerated and parsed in bulk";

    // Reset so that only the reads of the save are counted.
    reader.reads = 0;
    testing::MemorySink sink;
    EXPECT_TRUE(p.SaveEntry(large, sink));
    EXPECT_EQ(sink.bytes, data);
    EXPECT_LT(reader.reads, 10u) << "1024 clusters are not read one by one";
}

TEST(NtfsScan, AnUnreadableChunkIsPassedOver) {
    NtfsBuilder::Options o;
    // Cluster 3000 times 4096 bytes puts the MFT at byte 12,288,000, past the first 10 MiB.
    o.mftCluster = 3000;  // 12 MiB in: the second 10 MiB chunk
    NtfsBuilder b(o);
    b.addFile("beyond", NtfsBuilder::kRoot, {'b'});
    std::vector<uint8_t> image = b.build();
    std::fill(image.begin(), image.begin() + 512, 0);  // damaged boot sector: search
    for (int mode : {1, 3}) {
        CountingReader reader(image);
        reader.failFrom = 0;
        // Every read that starts in the first 10 MiB (10,485,760 bytes) fails; the search has to
        // pass over that chunk and go on instead of ending.
        reader.failTo = 10u << 20;
        ntfs p(Volume(reader, sizedRow(image)));
        NullReporter reporter;
        JobControl control;
        ScanRequest request;
        request.recoveryMode = mode;
        p.scan(request, reporter, control);
        bool found = false;
        // The whole entry list is searched by name, with no record number assumed.
        for (const Entry& e : p.entries().entries())
            found |= e.name == "beyond";
        EXPECT_TRUE(found) << mode;
    }
}

}  // namespace
}  // namespace lazarine
