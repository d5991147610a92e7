/*
 * Tests for the format table and ScanJob. findFormat looks up a row by file system name, ignoring
 * case, and systemVolumeName gives the name that partition discovery shows for a kernel type and
 * version. treatNames and treatedFileSystem map the "Treat file system as:" choices to rows.
 * ScanJob must have prepare succeed before run. prepare checks the file system and the reader,
 * while run walks the volume, then calls the given top-level callback, then restores recycled
 * names, then reports the end.
 */
#include "scan/scan_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "disk/partition.h"
#include "scan/formats.h"
#include "support/fake_parser.h"
#include "support/fixture.h"
#include "support/recording_reporter.h"

namespace lazarine {
namespace {

using testing::RecordingReporter;

TEST(Dispatch, MatchesFileSystemNamesWithoutCase) {
    struct Case {
        const char* name;
        const char* row;  // the first name of the row it finds; nullptr: none
    };
    // Names must match whole: "FAT" finds the fat16 row and "exFAT" finds fat64, while "ext4" and
    // a trailing blank find nothing.
    const Case cases[] = {
        {"NTFS", "ntfs"},   {"ntfs", "ntfs"},   {"FAT32", "fat32"}, {"FAT16", "fat16"},
        {"FAT", "fat16"},   {"extX", "extX"},   {"EXTX", "extX"},   {"exFAT", "fat64"},
        {"FAT64", "fat64"}, {"HFS+", "HFS+"},   {"FAT12", "fat12"}, {"ext4", nullptr},
        {"", nullptr},      {"NTFS ", nullptr},
    };
    for (const Case& c : cases) {
        const FormatRow* row = findFormat(c.name);
        if (c.row == nullptr) {
            EXPECT_EQ(row, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(row, nullptr) << c.name;
        // names[0] is the row's first name, which the cases use to identify the row.
        EXPECT_STREQ(row->names[0], c.row) << c.name;
    }
    // FAT12 volumes are read by the FAT16 parser.
    EXPECT_EQ(findFormat("FAT12")->create, findFormat("FAT16")->create);
}

TEST(FormatTable, NamesTheSystemsVolumesAndTheTreatAsEntries) {
    struct Case {
        const char* type;
        const char* version;
        const char* name;
    } cases[] = {
        {"ntfs", "", "NTFS"},        {"ntfs3", "", "NTFS"},     {"vfat", "FAT32", "FAT32"},
        {"msdos", "FAT32", "FAT32"}, {"vfat", "FAT16", "FAT"},  {"vfat", "FAT12", "FAT"},
        {"vfat", "", "FAT"},         {"exfat", "1.0", "exFAT"}, {"ext2", "1.0", "extX"},
        {"ext3", "1.0", "extX"},     {"ext4", "1.0", "extX"},   {"ext4dev", "", "extX"},
        {"hfsplus", "", "HFS+"},     {"swap", "", "swap"},      {"squashfs", "", "squashfs"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(systemVolumeName(c.type, c.version), c.name) << c.type << " " << c.version;
    }

    // "Treat file system as:" stands for the row it names, in any case; a row added later
    // adds its entry behind these.
    const std::vector<std::string> treat = treatNames();
    // These six must come first and in this order; the comparison only covers that prefix.
    const std::vector<std::string> first = {"NTFS", "FAT32", "FAT16", "EXTX", "FAT64", "HFS+"};
    ASSERT_GE(treat.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), treat.begin()));
    EXPECT_EQ(treatedFileSystem("extx"), "extX");
    // The lookup ignores case and returns the row's first name; an unlisted name gives an empty
    // string.
    EXPECT_EQ(treatedFileSystem("FAT64"), "fat64");
    EXPECT_EQ(treatedFileSystem("RAW"), "");

    // Whatever name partition discovery gives a recognised volume leads back to its row.
    for (const FormatRow& row : formatTable()) {
        EXPECT_EQ(findFormat(row.probe->listName), &row) << row.names[0];
    }
}

TEST(ScanJob, RefusesUnknownFileSystemsAndAMissingReader) {
    MemoryReader reader(std::vector<uint8_t>(4096, 0));
    // RAW has no row and ext4 is not a listed name, so both are refused with the same message and
    // status.
    for (const char* fs : {"RAW", "ext4"}) {
        RecordingReporter unknown;
        ScanJob raw(&reader, ScanSelection{VolumeRow{fs, "", "0", "1", 0, 0}, 1}, {});
        EXPECT_FALSE(raw.prepare(unknown)) << fs;
        EXPECT_EQ(unknown.messages, std::vector<std::string>{"not a valid drive."}) << fs;
        EXPECT_EQ(unknown.statuses, std::vector<std::string>{"Not a valid Drive .Go back"}) << fs;
    }

    RecordingReporter noReader;
    // With a null reader, prepare first shows the selected-partition status and then fails with
    // the restart message.
    ScanJob ntfs(nullptr, ScanSelection{VolumeRow{"NTFS", "", "0", "1", 0, 0}, 1}, {});
    EXPECT_FALSE(ntfs.prepare(noReader));
    EXPECT_EQ(noReader.statuses, std::vector<std::string>{"ntfs partition selected...."});
    EXPECT_EQ(noReader.messages,
              std::vector<std::string>{"Please Restart the program to re begin necessary "
                                       "initialization..."});
}

// A volume picked from the first page reaches the scan with its reader still unopened, also
// in the FAT-family Advanced modes.
TEST(ScanJob, OpensAVolumeChosenOnTheFirstPageOnItsOwnDevice) {
    // A 4096-byte zeroed image file that the reader has not opened yet.
    std::filesystem::path image = testing::fixtureTempDir() / "selected-volume.img";
    std::ofstream(image, std::ios::binary) << std::string(4096, '\0');
    for (const char* fs : {"NTFS", "FAT32", "FAT", "exFAT"}) {
        for (int mode : {1, 2}) {
            FileReadSeek reader;
            ScanJob job(&reader, ScanSelection{VolumeRow{fs, "", image.string(), "1", 0, 0}, mode},
                        {}, true);
            job.adoptParser(std::make_unique<testing::FakeParser>());
            RecordingReporter reporter;
            EXPECT_TRUE(job.prepare(reporter)) << fs << " mode " << mode;
            // prepare must have opened the device path given in the row, for every family and both
            // modes.
            EXPECT_EQ(reader.path(), image.string()) << fs << " mode " << mode;
        }
    }
}

}  // namespace
}  // namespace lazarine

namespace lazarine {
namespace {

TEST(ScanJob, EndsWithTheTopLevelThenRecycledNamesThenTheCompletionText) {
    MemoryReader reader(std::vector<uint8_t>(4096, 0));
    auto parser = std::make_unique<testing::FakeParser>();
    EntryId bin = parser->folder(kRootEntry, "$RECYCLE.BIN");
    EntryId user = parser->folder(bin, "S-1");
    // The record: a fixed header, then the path C:\a.txt as two-byte units, zero-padded to 544
    // bytes.
    std::string info = std::string("\x01\0\0\0\0\0\0\0", 8) + std::string(16, '\0');
    for (char c : std::string("C:\\a.txt"))
        info += std::string{c, '\0'};
    info.resize(544, '\0');
    parser->file(user, "$I1.txt", info);
    EntryId data = parser->file(user, "$R1.txt", "data");
    testing::FakeParser* fake = parser.get();

    ScanJob job(&reader, ScanSelection{VolumeRow{"NTFS", "", "0", "1", 8, 0}, 1}, {});
    job.adoptParser(std::move(parser));
    testing::RecordingReporter reporter;
    ASSERT_TRUE(job.prepare(reporter));
    std::string nameAtTopLevel;
    JobControl control;
    // The callback runs before recycled names are restored, so it still sees $R1.txt.
    ASSERT_TRUE(job.run(reporter, control, [&](FileSystemParser& p) {
        nameAtTopLevel = p.name(data);
        reporter.setStatus("top level built");
    }));
    EXPECT_EQ(nameAtTopLevel, "$R1.txt");
    // After run, the data file carries the name taken from the record's path.
    EXPECT_EQ(fake->name(data), "a.txt");
    std::vector<std::string> tail(reporter.events.end() - 2, reporter.events.end());
    // The callback's status must be the last event before the scan's end event.
    EXPECT_EQ(tail, (std::vector<std::string>{"status: top level built", "ended: scan"}));
}

}  // namespace
}  // namespace lazarine

namespace lazarine {
namespace {

// The HFS+ job shows no message box: its status line ends with "Work Done." or, when the
// volume cannot be read, "Work Aborted....".
TEST(ScanJob, HfsPlusEndsWithItsOwnStatusTextAndNoMessage) {
    {
        // An all-zero 64 KiB HFS+ volume passes prepare but fails in run, with only status lines
        // and no message.
        MemoryReader zeros(std::vector<uint8_t>(1 << 16, 0));
        ScanJob job(&zeros, ScanSelection{VolumeRow{"HFS+", "", "0", "1", 0, 0}, 1}, {});
        RecordingReporter reporter;
        JobControl control;
        ASSERT_TRUE(job.prepare(reporter));
        EXPECT_FALSE(job.run(reporter, control));
        EXPECT_EQ(reporter.statuses,
                  (std::vector<std::string>{"HFS+ partition selected....", "Work Aborted...."}));
        EXPECT_TRUE(reporter.messages.empty());
    }
    // The fixture's first partition gives the start sector and sector count for the row.
    const nlohmann::json& partition = testing::manifestImage("hfsplus-512.img").at("partitions")[0];
    FileReadSeek reader;
    ASSERT_TRUE(reader.Open(testing::fixtureImage("hfsplus-512.img").string()));
    VolumeRow row{"HFS+",
                  "",
                  "1",
                  "1",
                  partition.at("startSector").get<int64_t>(),
                  partition.at("sectorCount").get<uint64_t>()};
    // Both modes must finish with "Work Done." on the status line and no message.
    for (int mode : {1, 3}) {
        ScanJob job(&reader, ScanSelection{row, mode}, {});
        RecordingReporter reporter;
        JobControl control;
        ASSERT_TRUE(job.prepare(reporter));
        EXPECT_TRUE(job.run(reporter, control)) << mode;
        EXPECT_EQ(reporter.statuses.back(), "Work Done.") << mode;
        EXPECT_TRUE(reporter.messages.empty()) << mode;
    }
}

}  // namespace
}  // namespace lazarine
