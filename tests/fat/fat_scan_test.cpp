// FAT scans: the status texts in order, the refusal of the other layout and of damaged
// boot sectors, a partition that starts inside a disk, stop, and recycle-bin names on
// FAT32.

#include <gtest/gtest.h>

#include "fat/scanned_fat.h"
#include "scan/scan_job.h"
#include "support/test_bytes.h"

namespace lazarine {
namespace {

using testing::FatBuilder;
using testing::FatEntryOptions;
using testing::FatKind;
using testing::RecordingReporter;

// Builds a volume of the given kind with two one-byte files in the root: ONE.TXT holds '1' and
// TWO.TXT holds '2'. The job tests expect exactly these two root names, in this order.
std::vector<uint8_t> twoFiles(FatKind kind) {
    FatBuilder b({kind});
    b.addFile(FatBuilder::kRoot, "ONE.TXT", {'1'});
    b.addFile(FatBuilder::kRoot, "TWO.TXT", {'2'});
    return b.build();
}

// Keeps everything one job run needs alive together. The job is built with the reader's address,
// so runJob hands the struct out through unique_ptr and it is never moved after that.
struct JobRun {
    MemoryReader reader;
    std::unique_ptr<ScanJob> job;
    bool prepared = false;
    bool ran = false;
    RecordingReporter reporter;
    std::vector<std::string> rootNames;
};

// Calls prepare, and calls run only if prepare succeeds. startSector is where the volume row
// begins, in sectors. stop requests a stop before run is called. rootNames stays empty unless run
// returns true.
std::unique_ptr<JobRun> runJob(std::vector<uint8_t> disk, const char* fileSystem,
                               int64_t startSector = 0, bool stop = false) {
    auto r = std::make_unique<JobRun>();
    r->reader = MemoryReader(std::move(disk));
    r->job = std::make_unique<ScanJob>(
        &r->reader, ScanSelection{VolumeRow{fileSystem, "", "0", "40", startSector, 0}, 1},
        ScanRequest{});
    r->prepared = r->job->prepare(r->reporter);
    if (!r->prepared)
        return r;
    JobControl control;
    // The stop is requested before run starts, so the job already sees it at its first check.
    if (stop)
        control.requestStop();
    r->ran = r->job->run(r->reporter, control);
    // The parser's root entries are read only after a successful run, so a refused scan leaves
    // rootNames empty.
    if (r->ran)
        r->rootNames = testing::entryNames(*r->job->parser(), r->job->parser()->rootEntries());
    return r;
}

// The FAT16 job must report these texts, progress ranges and its end event in exactly this order,
// with the wording and spacing kept as shown. Only the first and last per-entry "filling" statuses
// appear. With two files the last one carries 2, the entry count, as the 300-file test below also
// shows.
TEST(FatScanJob, Fat16StatusTextsAndProgressInOrder) {
    auto r = runJob(twoFiles(FatKind::Fat16), "FAT16");
    ASSERT_TRUE(r->ran);
    EXPECT_EQ(r->rootNames, (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));
    EXPECT_EQ(r->reporter.events,
              (std::vector<std::string>{
                  "status: Finding Fat16 File And Directory entries recursively....",
                  "status: maintaining tree Structure in vector...",
                  "range: 0-1000",
                  "status: Creating Tree Structure....",
                  "status: filling entry =0 in tree ",
                  "status: filling entry =2 in tree ",
                  "status: Tree Structure Created.",
                  "range: 0-100",
                  "ended: scan",
              }));
    // Progress positions follow the two ranges above: 0, then the top of the 0–1000 range, then
    // 100.
    EXPECT_EQ(r->reporter.positions, (std::vector<uint32_t>{0, 1000, 100}));
}

// The FAT32 volume sits behind 2048 zero sectors, which is 1 MiB, and the row starts at sector
// 2048. The scan can only find the two root files if it adds that offset to its reads. Unlike
// FAT16, no progress ranges are expected here.
TEST(FatScanJob, Fat32StatusTextsOnAPartitionInsideADisk) {
    std::vector<uint8_t> disk(2048 * 512, 0);
    std::vector<uint8_t> volume = twoFiles(FatKind::Fat32);
    disk.insert(disk.end(), volume.begin(), volume.end());
    auto r = runJob(std::move(disk), "FAT32", 2048);
    ASSERT_TRUE(r->ran);
    EXPECT_EQ(r->rootNames, (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));
    EXPECT_EQ(r->reporter.events,
              (std::vector<std::string>{
                  "status: Finding Fat32 File And Directory entries recursively....",
                  "status: maintaining tree Structure in vector...",
                  "status: Creating Tree Structure....",
                  "status: filling entry =0 in tree ",
                  "status: filling entry =2 in tree ",
                  "status: Tree Structure Created.",
                  "ended: scan",
              }));
}

// Refusal shows up in run, not in prepare: prepare still returns true, run returns false, and
// exactly one message is recorded. The row type "FAT" goes to the FAT16 parser, as the message for
// the all-zero 1 MiB image shows. A 100-byte image, too short for a boot sector, gets the FAT32
// refusal.
TEST(FatScanJob, EachParserRefusesTheOtherLayout) {
    struct Case {
        std::vector<uint8_t> image;
        const char* fileSystem;
        const char* message;
    };
    const Case cases[] = {
        {twoFiles(FatKind::Fat32), "FAT16", "Selected Drive is not in Fat16 Format"},
        {twoFiles(FatKind::Fat16), "FAT32", "Selected Drive is not in Fat32 Format"},
        {std::vector<uint8_t>(1 << 20, 0), "FAT", "Selected Drive is not in Fat16 Format"},
        {std::vector<uint8_t>(100, 0), "FAT32", "Selected Drive is not in Fat32 Format"},
    };
    for (const Case& c : cases) {
        auto r = runJob(c.image, c.fileSystem);
        ASSERT_TRUE(r->prepared) << c.fileSystem;
        EXPECT_FALSE(r->ran) << c.fileSystem;
        EXPECT_EQ(r->reporter.messages, std::vector<std::string>{c.message});
    }
    // FAT12 volumes go to the FAT12/16 parser.
    auto fat12 = runJob(twoFiles(FatKind::Fat12), "FAT12");
    EXPECT_TRUE(fat12->ran);
    EXPECT_EQ(fat12->rootNames, (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));
}

// A stop requested before run still lets run return true, but the walk yields no root entries. The
// job reports a single end, ScanStopped.
TEST(FatScanJob, StopEndsTheWalkThroughTheNormalPath) {
    auto r = runJob(twoFiles(FatKind::Fat16), "FAT16", 0, true);
    ASSERT_TRUE(r->ran);
    EXPECT_TRUE(r->rootNames.empty());
    // It ends as a stopped scan, not a finished one.
    EXPECT_EQ(r->reporter.ends, std::vector<JobEnd>{JobEnd::ScanStopped});
}

// A 32 MiB FAT16 volume full of file data, with 512 root entries.
struct FullVolume {
    std::vector<uint8_t> image;
    // The bytes of DATA.BIN, kept so that a recovered copy can be compared against them.
    std::vector<uint8_t> data;
};

// 65536 sectors of 512 bytes make 32 MiB. The two 8 MiB files use different pattern arguments, so
// a recovered DATA.BIN cannot pass by matching MORE.BIN.
FullVolume fullFat16Volume() {
    testing::FatVolumeOptions o;
    o.kind = FatKind::Fat16;
    o.totalSectors = 65536;
    FatBuilder b(o);
    FullVolume v;
    v.data = testing::pattern(8 << 20, 21);
    b.addFile(FatBuilder::kRoot, "DATA.BIN", v.data);
    b.addFile(FatBuilder::kRoot, "MORE.BIN", testing::pattern(8 << 20, 22));
    v.image = b.build();
    return v;
}

// Each of the three damages must make a Normal-mode FAT16 scan fail with the refusal text and
// leave no root entries. The second loop then shows that Advanced mode still recovers the files
// from the root-count damage.
TEST(FatScan, BootSectorsWhoseAreasDoNotFitAreDamaged) {
    const FullVolume full = fullFat16Volume();
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        uint64_t rowSectors;  // the partition row's length; 0: not known
    };
    // Offset 0x11 holds the root entry count. 65,535 × 32 bytes is 2,097,120 bytes, which is
    // 4095.94 sectors.
    std::vector<uint8_t> rootCount = full.image;
    // 65,535 root entries: a root area of 2 MiB that is not a whole number of sectors; read
    // as stated it runs over the file data and makes entries of it.
    testing::put16(rootCount.data() + 0x11, 0xFFFF);
    // 16 sectors of 512 bytes is 8 KiB.
    std::vector<uint8_t> cut = full.image;
    cut.resize(16 * 512);  // the device ends inside the FATs
    const Case cases[] = {
        {"root entry count 0xFFFF", rootCount, 0},
        {"the device ends inside the FATs", cut, 0},
        {"the partition ends inside the FATs", full.image, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryReader reader(c.image);
        VolumeRow row;
        row.sectorCount = c.rowSectors;
        auto parser = testing::makeFatParser(reader, false, row);
        RecordingReporter reporter;
        JobControl control;
        EXPECT_FALSE(parser->scan(ScanRequest{}, reporter, control));
        EXPECT_EQ(parser->failureText(), "Selected Drive is not in Fat16 Format");
        EXPECT_TRUE(parser->rootEntries().empty());
    }
    // The intact volume, and the same damage read in Advanced mode, which takes the layout
    // from the FAT copies: the two files and nothing else.
    const std::vector<uint8_t>* images[] = {&full.image, &rootCount};
    for (const std::vector<uint8_t>* image : images) {
        ScanRequest request;
        // Mode 1 is used for the intact image and mode 2 for the damaged one. Both scans are given
        // 8 sectors per cluster.
        request.recoveryMode = image == &rootCount ? 2 : 1;
        request.sectorsPerCluster = 8;
        auto v = testing::scanFat(*image, false, request);
        ASSERT_TRUE(v->scanned);
        std::vector<std::string> expected{"DATA.BIN", "MORE.BIN"};
        // Mode 2 lists an extra "ORPHAN ENTRY" ahead of the two files.
        if (request.recoveryMode == 2)
            expected.insert(expected.begin(), "ORPHAN ENTRY");
        EXPECT_EQ(testing::entryNames(*v->parser, v->parser->rootEntries()), expected);
        testing::BytesSink sink;
        // DATA.BIN must come back byte for byte in both modes, so its cluster chain is found
        // correctly even without the stated root area.
        EXPECT_TRUE(v->parser->SaveEntry(testing::findPath(*v->parser, "DATA.BIN"), sink));
        EXPECT_EQ(sink.bytes, full.data);
    }
}

// With 300 files only two per-entry statuses are emitted, and the last carries 300, not 299.
TEST(FatScan, PerEntryStatusesAreTheFirstAndTheLast) {
    FatBuilder b({FatKind::Fat16});
    for (int i = 0; i < 300; ++i)
        b.addFile(FatBuilder::kRoot, "F" + std::to_string(i) + ".TXT", {'x'});
    auto v = testing::scanBuilt(b, FatKind::Fat16);
    std::vector<std::string> filling;
    // rfind with position 0 works as a prefix test.
    for (const std::string& s : v->reporter.statuses)
        if (s.rfind("filling entry", 0) == 0)
            filling.push_back(s);
    EXPECT_EQ(filling, (std::vector<std::string>{"filling entry =0 in tree ",
                                                 "filling entry =300 in tree "}));
}

// A recycle-bin information file (version 1): the original path at byte 24.
std::vector<uint8_t> infoFile(const std::string& path) {
    // Byte 0 holds version 1 and the rest of the 24-byte header stays zero. Each path character is
    // widened to a UTF-16LE unit by adding a zero high byte. The result is padded to 544 bytes,
    // which is 24 + 260 × 2.
    std::vector<uint8_t> info(24, 0);
    info[0] = 1;
    for (char c : path) {
        info.push_back(static_cast<uint8_t>(c));
        info.push_back(0);
    }
    info.resize(544, 0);
    return info;
}

TEST(FatScanJob, Fat32RestoresRecycledNames) {
    for (FatKind kind : {FatKind::Fat32, FatKind::Fat16}) {
        FatBuilder b({kind});
        int bin =
            b.addFolder(FatBuilder::kRoot, "$RECYCLE.BIN", FatEntryOptions().withAttributes(0x16));
        b.addFile(bin, "$IAB12CD.txt", infoFile("C:\\Users\\me\\report.txt"));
        b.addFile(bin, "$RAB12CD.txt", {'d', 'a', 't', 'a'});
        auto r = runJob(b.build(), kind == FatKind::Fat32 ? "FAT32" : "FAT16");
        ASSERT_TRUE(r->ran);
        ASSERT_EQ(r->rootNames, std::vector<std::string>{"$RECYCLE.BIN"});
        FileSystemParser& p = *r->job->parser();
        // These are the children of the single root entry, $RECYCLE.BIN.
        std::vector<std::string> names =
            testing::entryNames(p, p.children(p.rootEntries().front()));
        if (kind == FatKind::Fat32)
            EXPECT_EQ(names, (std::vector<std::string>{"$IAB12CD.txt", "report.txt"}));
        else
            EXPECT_EQ(names, (std::vector<std::string>{"$IAB12CD.txt", "$RAB12CD.txt"}));
    }
}

}  // namespace
}  // namespace lazarine
