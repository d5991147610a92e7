// The Advanced scan's searches on raw bytes: FAT starts and directory-slot candidates.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/fat/fat_search.h"
#include "support/recording_reporter.h"
#include "support/sector_builders.h"

namespace lazarine {
namespace {

using testing::put16;
using testing::put32;
using testing::RecordingReporter;

using Bytes = std::vector<uint8_t>;

// Each 8-byte start is padded to a 512-byte sector and checked once per entry width. One sector
// can pass as more than one width, so every width is pinned separately.
TEST(FatSearch, FatStartFormsByEntryWidth) {
    struct Case {
        Bytes start;
        bool fat12, fat16, fat32;
    };
    // All FAT12 passes begin F8 or F0 followed by FF FF, the three bytes that hold FAT12 entries 0
    // and 1. FAT16 accepts entry 1 (bytes 2–3) here only as 0xFFFF or 0x7FFF. The FAT32 rows read
    // 0x0FFF there, so they fail FAT16. FAT32 reads entries 0 and 1 as 32-bit values from bytes
    // 0–7, and entry 1 = 0x00000003 fails. An all-FF sector fails every width because byte 0 is no
    // media byte.
    const Case cases[] = {
        // FAT16 as formatted: media 0xF8, entry 1 0xFFFF.
        {{0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true, true, false},
        // FAT12: byte 3 is the low byte of entry 2, here a chain to cluster 3.
        {{0xF8, 0xFF, 0xFF, 0x03, 0x40, 0, 0, 0}, true, false, false},
        // FAT16 mounted unclean: entry 1 lost its clean-shutdown bit.
        {{0xF8, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, true, true, false},
        // Removable media.
        {{0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true, true, false},
        // A run of end-of-chain marks inside a FAT is no start.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, false, false},
        {{0xF8, 0xFF, 0x00, 0x00, 0, 0, 0, 0}, false, false, false},
        {{0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0}, false, false, false},
        // FAT32, entry 1 as one tool writes it (0xFFFFFFFF) and as another (0x0FFFFFFF).
        {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF}, true, false, true},
        {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, true, false, true},
        // FAT32 mounted unclean (bit 27 of entry 1 cleared).
        {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x07}, true, false, true},
        // Entry 0 with its reserved top bits set: a FAT16 start followed by end marks.
        {{0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, true, false},
        // Entry 1 of FAT32 that is not all ones.
        {{0xF8, 0xFF, 0xFF, 0x0F, 0x03, 0x00, 0x00, 0x00}, true, false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Bytes sector = cases[i].start;
        sector.resize(512, 0);
        EXPECT_EQ(looksLikeFatStart(sector, 12), cases[i].fat12) << "case " << i;
        EXPECT_EQ(looksLikeFatStart(sector, 16), cases[i].fat16) << "case " << i;
        EXPECT_EQ(looksLikeFatStart(sector, 32), cases[i].fat32) << "case " << i;
    }
    // Three bytes hold a whole FAT12 start, yet they are refused. The check needs more than those
    // bytes before it accepts anything.
    EXPECT_FALSE(looksLikeFatStart(Bytes{0xF8, 0xFF, 0xFF}, 12));  // too short to test
}

constexpr uint64_t kMiB = 1024 * 1024;

// Writes a FAT16-form start (media F8, entry 1 0xFFFF). Callers use sector-aligned offsets, except
// 40000, which is 78.125 sectors.
void putFatStart(Bytes& volume, uint64_t offset) {
    const uint8_t start[] = {0xF8, 0xFF, 0xFF, 0xFF};
    std::memcpy(volume.data() + offset, start, sizeof start);
}

// Stops the job at the first find it is told of.
class StopAtFirstFind final : public Reporter {
public:
    explicit StopAtFirstFind(JobControl& control) : control_(control) {}
    // Requests a stop at the first status beginning "found fat entry", the prefix the search uses
    // when it reports a find.
    void setStatus(std::string_view text) override {
        if (text.rfind("found fat entry", 0) == 0)
            control_.requestStop();
    }
    void setProgressRange(uint32_t, uint32_t) override {}
    void setProgressPosition(uint32_t) override {}
    void message(std::string_view) override {}
    // Answers yes to every question, so no question holds the search up.
    bool ask(std::string_view) override { return true; }
    void jobEnded(JobEnd) override {}

private:
    JobControl& control_;
};

// 512 × 64 is 32768, so the five starts lie at 32 KiB, 64 KiB, 10 MiB, 10 MiB + 4 KiB and 11 MiB.
// With a maximum of 3, the first three come back in disk order even though they lie megabytes
// apart.
TEST(FatSearch, FindFatStartsKeepsDiskOrderAcrossChunksAndStopsAtTheMaximum) {
    Bytes volume(12 * kMiB, 0);
    const uint64_t starts[] = {32768, 32768 + 512 * 64, 10 * kMiB, 10 * kMiB + 4096, 11 * kMiB};
    for (uint64_t s : starts)
        putFatStart(volume, s);
    // A FAT-like pattern that is not at a sector start is not a find.
    putFatStart(volume, 40000);
    MemoryReader reader(volume);

    RecordingReporter reporter;
    JobControl control;
    std::vector<int64_t> three =
        FindFatStarts(Volume(reader, VolumeRow{}), volume.size(), 3, 16, reporter, control);
    EXPECT_EQ(three, (std::vector<int64_t>{32768, 32768 + 512 * 64, 10 * kMiB}));
    // The status for the third find has two spaces before the number and one after it. Progress
    // uses the range 0–1000 and ends at 1000.
    EXPECT_EQ(reporter.statuses.back(), "found fat entry  3 ");
    EXPECT_EQ(reporter.events.front(), "range: 0-1000");
    EXPECT_EQ(reporter.positions.back(), 1000u);

    // A maximum of 0 or less means 3.
    EXPECT_EQ(
        FindFatStarts(Volume(reader, VolumeRow{}), volume.size(), 0, 16, reporter, control).size(),
        3u);
    // A maximum of 10 returns all five starts. When the size is cut to 10 MiB only two remain, so
    // a start lying exactly at the size is outside the search.
    EXPECT_EQ(
        FindFatStarts(Volume(reader, VolumeRow{}), volume.size(), 10, 16, reporter, control).size(),
        5u);
    // The search ends at the volume's end even when a later sector would match.
    EXPECT_EQ(
        FindFatStarts(Volume(reader, VolumeRow{}), 10 * kMiB, 10, 16, reporter, control).size(),
        2u);
}

// The reporter requests a stop at the first find, 4096. The start at 10 MiB + 4096 is never
// reached, and the find made before the stop is still returned.
TEST(FatSearch, FindFatStartsStopsAtTheNextChunkAndKeepsWhatItFound) {
    Bytes volume(12 * kMiB, 0);
    putFatStart(volume, 4096);
    putFatStart(volume, 10 * kMiB + 4096);
    MemoryReader reader(volume);
    JobControl control;
    StopAtFirstFind reporter(control);
    EXPECT_EQ(FindFatStarts(Volume(reader, VolumeRow{}), volume.size(), 5, 16, reporter, control),
              std::vector<int64_t>{4096});
}

// The device holds 1 MiB while the size claims 2^40 bytes. The search ends at the device's end,
// yet still finds the start in its last sector, at 1,048,064.
TEST(FatSearch, FindFatStartsReadsNoFurtherThanTheDevice) {
    Bytes volume(kMiB, 0);
    putFatStart(volume, kMiB - 512);
    MemoryReader reader(volume);
    RecordingReporter reporter;
    JobControl control;
    // A size field that claims a terabyte: the search ends with the device.
    std::vector<int64_t> finds =
        FindFatStarts(Volume(reader, VolumeRow{}), uint64_t{1} << 40, 3, 16, reporter, control);
    EXPECT_EQ(finds, std::vector<int64_t>{static_cast<int64_t>(kMiB - 512)});
    // Behind a partition start only what lies behind it is searched.
    VolumeRow partition;
    // Sector 1024 is 512 KiB. The same start is then reported relative to the partition: 1,048,064
    // − 524,288 = 523,776.
    partition.startSector = kMiB / 2 / 512;
    finds = FindFatStarts(Volume(reader, partition), kMiB, 3, 16, reporter, control);
    EXPECT_EQ(finds, std::vector<int64_t>{static_cast<int64_t>(kMiB / 2 - 512)});
}

// A FAT32-form start at 16384 is searched with width 32. The first status gives position 0 and the
// size both in bytes and as "1.00 MB".
TEST(FatSearch, Fat32SearchShowsWhereItReads) {
    Bytes volume(kMiB, 0);
    const uint8_t start[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    std::memcpy(volume.data() + 16384, start, sizeof start);
    MemoryReader reader(volume);
    RecordingReporter reporter;
    JobControl control;
    EXPECT_EQ(FindFatStarts(Volume(reader, VolumeRow{}), volume.size(), 3, 32, reporter, control),
              std::vector<int64_t>{16384});
    EXPECT_EQ(reporter.statuses.front(),
              "Parsing Disk Currently at position 0 bytes (0 Bytes) of the disk of size 1048576 "
              "bytes (1.00 MB)");
}

using Slot = std::array<uint8_t, 32>;

// The year counts from 1980 in bits 9–15, the month is in bits 5–8 and the day in bits 0–4. For
// example 2021-03-14 gives (41<<9)|(3<<5)|14 = 21102.
constexpr uint16_t dosDate(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are stored halved. For example 10:30:20 gives (10<<11)|(30<<5)|10 = 21450, so odd
// seconds cannot be stored.
constexpr uint16_t dosTime(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// A short entry with every time set, as a current system writes it.
Slot shortSlot(const char (&name)[12], uint8_t attributes, uint32_t cluster, uint32_t size) {
    // Only the 11 name bytes are copied, not the terminator. Offsets 14/16 are creation time and
    // date, 18 is the access date, 20 and 26 are the high and low cluster words, 22/24 are write
    // time and date, and 28 is the size.
    Slot s{};
    std::memcpy(s.data(), name, 11);
    s[11] = attributes;
    put16(s.data() + 14, dosTime(10, 30, 20));
    put16(s.data() + 16, dosDate(2021, 3, 14));
    put16(s.data() + 18, dosDate(2021, 3, 15));
    put16(s.data() + 20, static_cast<uint16_t>(cluster >> 16));
    put16(s.data() + 22, dosTime(11, 45, 58));
    put16(s.data() + 24, dosDate(2021, 3, 14));
    put16(s.data() + 26, static_cast<uint16_t>(cluster));
    put32(s.data() + 28, size);
    return s;
}

Slot longNameSlot(uint8_t sequence, char16_t first) {
    // Bytes 12 and 26 stay zero, and the cases below show that setting either one makes the slot a
    // non-candidate. Attribute 0x0F marks a long-name slot.
    Slot s{};
    s[0] = sequence;
    put16(s.data() + 1, static_cast<uint16_t>(first));
    s[11] = 0x0F;
    s[13] = 0x5A;  // checksum
    return s;
}

template <typename Change>
Slot with(Slot s, Change change) {
    change(s);
    return s;
}

TEST(FatSearch, CandidateSlotTest) {
    // With 1000 clusters, first cluster 1000 is refused as beyond the volume, while clusters 7 and
    // 9 are accepted.
    const uint64_t clusters = 1000;
    const Slot file = shortSlot("README  TXT", 0x20, 7, 1234);
    const Slot folder = shortSlot("DOCS       ", 0x10, 9, 0);
    struct Case {
        const char* what;
        Slot slot;
        SlotKind fat16, fat32;
    };
    // Byte 12 accepts flags 0x08 and 0x10 but refuses 0x04. A folder beginning with '_' is a
    // candidate only on FAT32. A long name beginning with '_' passes only while it is live, not
    // once deleted.
    const Case cases[] = {
        {"live file", file, SlotKind::File, SlotKind::File},
        {"deleted file", with(file, [](Slot& s) { s[0] = 0xE5; }), SlotKind::File, SlotKind::File},
        {"archive+hidden+system file", with(file, [](Slot& s) { s[11] = 0x26; }), SlotKind::File,
         SlotKind::File},
        {"lower-case base and extension", with(file, [](Slot& s) { s[12] = 0x18; }), SlotKind::File,
         SlotKind::File},
        {"lower-case base only", with(file, [](Slot& s) { s[12] = 0x08; }), SlotKind::File,
         SlotKind::File},
        {"unknown flag in byte 12", with(file, [](Slot& s) { s[12] = 0x04; }), SlotKind::None,
         SlotKind::None},
        {"name begins with '-'", with(file, [](Slot& s) { s[0] = '-'; }), SlotKind::None,
         SlotKind::None},
        {"second byte not a name byte", with(file, [](Slot& s) { s[1] = 0x01; }), SlotKind::None,
         SlotKind::None},
        {"first cluster beyond the volume", with(file, [](Slot& s) { put16(s.data() + 26, 1000); }),
         SlotKind::None, SlotKind::None},
        {"high word set: other data on FAT12/16, beyond the volume on FAT32",
         with(file, [](Slot& s) { put16(s.data() + 20, 1); }), SlotKind::File, SlotKind::None},
        {"write month 13", with(file, [](Slot& s) { put16(s.data() + 24, 0x01A1); }),
         SlotKind::None, SlotKind::None},
        {"write date 0", with(file, [](Slot& s) { put16(s.data() + 24, 0); }), SlotKind::None,
         SlotKind::None},
        {"write minute 60", with(file, [](Slot& s) { put16(s.data() + 22, 60 << 5); }),
         SlotKind::None, SlotKind::None},
        {"creation day 0 of a set date",
         with(file, [](Slot& s) { put16(s.data() + 16, dosDate(2021, 3, 1) - 1); }), SlotKind::None,
         SlotKind::None},
        {"creation and access not recorded",
         with(file,
              [](Slot& s) {
                  // Zero creation time, creation date and access date count as not recorded and
                  // are accepted, whereas a zero write date is refused.
                  put16(s.data() + 14, 0);
                  put16(s.data() + 16, 0);
                  put16(s.data() + 18, 0);
              }),
         SlotKind::File, SlotKind::File},
        {"volume label", with(file, [](Slot& s) { s[11] = 0x08; }), SlotKind::None, SlotKind::None},
        {"attribute 0x13", with(folder, [](Slot& s) { s[11] = 0x13; }), SlotKind::None,
         SlotKind::None},
        {"attribute 0x17", with(folder, [](Slot& s) { s[11] = 0x17; }), SlotKind::None,
         SlotKind::None},
        {"dot entry", shortSlot(".          ", 0x10, 9, 0), SlotKind::None, SlotKind::None},
        {"live folder", folder, SlotKind::Folder, SlotKind::Folder},
        {"read-only system folder", with(folder, [](Slot& s) { s[11] = 0x15; }), SlotKind::Folder,
         SlotKind::Folder},
        {"live folder with a size", with(folder, [](Slot& s) { put32(s.data() + 28, 512); }),
         SlotKind::None, SlotKind::None},
        {"live folder at cluster 0", with(folder, [](Slot& s) { put16(s.data() + 26, 0); }),
         SlotKind::None, SlotKind::None},
        {"deleted folder, cluster and size not checked",
         with(folder,
              [](Slot& s) {
                  // A deleted folder skips the cluster-0 and size checks that a live folder fails.
                  // Its dates are still checked, as the next case shows.
                  s[0] = 0xE5;
                  put16(s.data() + 26, 0);
                  put32(s.data() + 28, 99);
              }),
         SlotKind::Folder, SlotKind::Folder},
        {"deleted folder written in month 13",
         with(folder,
              [](Slot& s) {
                  // 0x01A1 decodes to year 1980, month 13, day 1.
                  s[0] = 0xE5;
                  put16(s.data() + 24, 0x01A1);
              }),
         SlotKind::None, SlotKind::None},
        {"recycle-bin folder", shortSlot("$RECYCLEBIN", 0x16, 5, 0), SlotKind::Folder,
         SlotKind::Folder},
        {"folder beginning with '_'", shortSlot("_TMP       ", 0x10, 5, 0), SlotKind::None,
         SlotKind::Folder},
        {"long name", longNameSlot(0x41, u'r'), SlotKind::LongName, SlotKind::LongName},
        {"deleted long name", longNameSlot(0xE5, u'R'), SlotKind::LongName, SlotKind::LongName},
        {"long name beginning with '_'", longNameSlot(0x41, u'_'), SlotKind::LongName,
         SlotKind::LongName},
        {"deleted long name beginning with '_'", longNameSlot(0xE5, u'_'), SlotKind::None,
         SlotKind::None},
        {"long name with a type byte", with(longNameSlot(0x41, u'r'), [](Slot& s) { s[12] = 1; }),
         SlotKind::None, SlotKind::None},
        {"long name with a cluster", with(longNameSlot(0x41, u'r'), [](Slot& s) { s[26] = 1; }),
         SlotKind::None, SlotKind::None},
        {"empty slot", Slot{}, SlotKind::None, SlotKind::None},
    };
    // The third argument picks FAT32. There the word at offset 20 joins the first cluster, so a
    // value of 1 there gives 0x00010007 = 65543, which is beyond 1000. On FAT12/16 that word is
    // other data, and the slot stays a file.
    for (const Case& c : cases) {
        EXPECT_EQ(candidateSlotKind(c.slot, clusters, false), c.fat16) << c.what;
        EXPECT_EQ(candidateSlotKind(c.slot, clusters, true), c.fat32) << c.what;
    }
}

// A volume label with cluster 0 and size 0, or the recycle-bin folder, marks a root directory. An
// ordinary folder does not. A label stops counting once it has a nonzero size byte, flag 0x40 in
// byte 12, or a blank first byte.
TEST(FatSearch, RootDirectoryMarkers) {
    Slot label = shortSlot("BACKUP     ", 0x08, 0, 0);
    EXPECT_TRUE(marksRootDirectory(label));
    EXPECT_TRUE(marksRootDirectory(shortSlot("$RECYCLEBIN", 0x16, 5, 0)));
    EXPECT_FALSE(marksRootDirectory(shortSlot("DOCS       ", 0x10, 5, 0)));
    EXPECT_FALSE(marksRootDirectory(with(label, [](Slot& s) { s[28] = 1; })));
    EXPECT_FALSE(marksRootDirectory(with(label, [](Slot& s) { s[12] = 0x40; })));
    EXPECT_FALSE(marksRootDirectory(with(label, [](Slot& s) { s[0] = ' '; })));
}

}  // namespace
}  // namespace lazarine
