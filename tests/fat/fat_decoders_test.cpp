// The FAT decoders on bytes: boot sector and geometry, FAT entries of the three widths,
// short names, long-name sets and DOS times.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fs/fat/fat_boot_sector.h"
#include "fs/fat/fat_directory_entry.h"
#include "fs/fat/long_name_entry.h"
#include "fs/fat_family/fat_table.h"
#include "support/fat_builder.h"
#include "support/test_bytes.h"

namespace lazarine {
namespace {

using testing::fatBootSector;
using testing::put16;
using testing::put32;
using testing::Sector;

// ---------------------------------------------------------------------------------------
// Boot sector

// 40,960 sectors, 8 per cluster, 20 sectors per FAT: FAT16 by its cluster count.
Sector fat16Boot() {
    return fatBootSector(40960, 8, 20, false);
}
// 140,000 sectors, one per cluster, 1,100 sectors per FAT, in the FAT32 layout. The tests below
// read 32 reserved sectors, two FATs and a root directory at cluster 2 from it.
Sector fat32Boot() {
    return fatBootSector(140000, 1, 1100, true);
}

// Bytes 3 to 10 hold the OEM name. Overwriting them with each name, the blank one included, must
// change neither the acceptance nor the type of either layout.
TEST(FatBootSector, AcceptsAnyValidParameterBlockWhateverTheOemName) {
    for (const char* oem : {"MSDOS5.0", "mkfs.fat", "BSD  4.4", "EOS_DIGI", "        "}) {
        Sector s = fat16Boot();
        std::memcpy(s.data() + 3, oem, 8);
        auto g = geometryFromBootSector(decodeFatBootSector(s));
        ASSERT_TRUE(g) << oem;
        EXPECT_EQ(g->type, FatType::Fat16) << oem;
        s = fat32Boot();
        std::memcpy(s.data() + 3, oem, 8);
        g = geometryFromBootSector(decodeFatBootSector(s));
        ASSERT_TRUE(g) << oem;
        EXPECT_EQ(g->type, FatType::Fat32) << oem;
    }
}

TEST(FatBootSector, RejectsAnInvalidField) {
    struct Case {
        const char* what;
        std::function<void(Sector&)> corrupt;
    };
    // Each case corrupts one field of a valid FAT16 sector at its offset: 0 jump, 11 bytes per
    // sector, 13 sectors per cluster, 14 reserved sectors, 16 FAT count, 19 16-bit total, 22
    // 16-bit FAT size, 510 signature. Neither 300 nor 3 is a power of two, and two FATs of 40,000
    // sectors overrun the 40,960-sector volume.
    const Case cases[] = {
        {"no jump", [](Sector& s) { s[0] = 0; }},
        {"no 0xAA55", [](Sector& s) { put16(s.data() + 510, 0); }},
        {"bytes per sector 0", [](Sector& s) { put16(s.data() + 11, 0); }},
        {"bytes per sector 300", [](Sector& s) { put16(s.data() + 11, 300); }},
        {"bytes per sector 8192", [](Sector& s) { put16(s.data() + 11, 8192); }},
        {"sectors per cluster 0", [](Sector& s) { s[13] = 0; }},
        {"sectors per cluster 3", [](Sector& s) { s[13] = 3; }},
        {"no reserved sector", [](Sector& s) { put16(s.data() + 14, 0); }},
        {"no FAT", [](Sector& s) { s[16] = 0; }},
        {"no total sectors", [](Sector& s) { put16(s.data() + 19, 0); }},
        {"FAT size 0 in both fields", [](Sector& s) { put16(s.data() + 22, 0); }},
        {"metadata beyond the volume", [](Sector& s) { put16(s.data() + 22, 40000); }},
        {"short sector", nullptr},
    };
    for (const Case& c : cases) {
        Sector s = fat16Boot();
        // Checked on every pass before corrupting, so a rejection below comes from the one changed
        // field alone.
        ASSERT_TRUE(geometryFromBootSector(decodeFatBootSector(s)));
        // The span views s rather than copying it, so the corruption applied after this line is
        // what gets decoded. A null corrupt instead cuts the view to 300 bytes, short of the
        // signature at 510.
        std::span<const uint8_t> bytes(s);
        if (c.corrupt)
            c.corrupt(s);
        else
            bytes = bytes.first(300);
        EXPECT_FALSE(geometryFromBootSector(decodeFatBootSector(bytes))) << c.what;
    }
}

TEST(FatBootSector, Fat16Geometry) {
    // 4 reserved sectors, 2 FATs of 256 sectors, 512 root entries, 512-byte sectors.
    Sector s = fatBootSector(200000 & 0xFFFF, 4, 256, false);
    put16(s.data() + 14, 4);
    put16(s.data() + 19, 0);
    put32(s.data() + 32, 200000);
    auto g = geometryFromBootSector(decodeFatBootSector(s));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->type, FatType::Fat16);
    // fatOffset = 4 reserved × 512 = 2,048, and each FAT is 256 × 512 = 131,072. The root follows
    // both FATs at 2,048 + 262,144 = 264,192 and takes 512 × 32 = 16,384 bytes.
    EXPECT_EQ(g->fatOffset, 2048u);
    EXPECT_EQ(g->fatBytes, 131072u);
    EXPECT_EQ(g->rootOffset, 264192u);
    EXPECT_EQ(g->rootBytes, 16384u);
    EXPECT_EQ(g->dataOffset, 280576u);
    EXPECT_EQ(g->clusterOffset(2), 280576u);
    EXPECT_EQ(g->clusterBytes, 2048u);
    // 548 metadata sectors = 4 reserved + 512 FAT + 32 root, and (200,000 − 548) / 4 = 49,863
    // clusters.
    EXPECT_EQ(g->clusterCount, (200000u - 548) / 4);

    // 128 sectors per cluster: the byte is unsigned.
    s[13] = 128;
    g = geometryFromBootSector(decodeFatBootSector(s));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->clusterBytes, 65536u);
    EXPECT_EQ(g->type, FatType::Fat12);  // 1,558 clusters

    // A root entry count that does not fill its last sector: data starts at the next one.
    put16(s.data() + 17, 100);
    g = geometryFromBootSector(decodeFatBootSector(s));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->rootBytes, 3200u);
    EXPECT_EQ(g->dataOffset, 264192u + 3584u);
}

TEST(FatBootSector, TypeComesFromLayoutAndClusterCount) {
    auto type = [](Sector s) { return geometryFromBootSector(decodeFatBootSector(s))->type; };
    EXPECT_EQ(type(fatBootSector(2048, 1, 6, false)), FatType::Fat12);
    EXPECT_EQ(type(fat16Boot()), FatType::Fat16);
    EXPECT_EQ(type(fat32Boot()), FatType::Fat32);
    auto g32 = geometryFromBootSector(decodeFatBootSector(fat32Boot()));
    EXPECT_EQ(g32->rootCluster, 2u);
    // The FAT32 layout has no fixed root region, so data starts right after 32 reserved sectors
    // and two FATs.
    EXPECT_EQ(g32->dataOffset, (32u + 2 * 1100) * 512);
    EXPECT_EQ(g32->fatBytes, 1100u * 512);
    // The cluster count never exceeds what the FAT can describe.
    Sector small = fatBootSector(140000, 1, 300, true);
    EXPECT_EQ(geometryFromBootSector(decodeFatBootSector(small))->clusterCount, 300u * 128 - 2);
}

// ---------------------------------------------------------------------------------------
// FAT entries

TEST(FatEntries, DecodesEachWidth) {
    // FAT12: entries 2..5 = 0x003, 0xFFF, 0x123, 0xFF7, packed in pairs of three bytes.
    const std::vector<uint8_t> fat12 = {0xF8, 0xFF, 0xFF, 0x03, 0xF0, 0xFF, 0x23, 0x71, 0xFF};
    // Even entry n takes byte 3n/2 and the low nibble of the next byte; odd n takes the high
    // nibble and the next byte shifted up four. Bytes 0x23, 0x71 give entry 4 = 0x123, and 0x71,
    // 0xFF give entry 5 = 0xFF7.
    EXPECT_EQ(fatEntryAt(fat12, FatType::Fat12, 0), 0xFF8u);
    EXPECT_EQ(fatEntryAt(fat12, FatType::Fat12, 1), 0xFFFu);
    EXPECT_EQ(fatEntryAt(fat12, FatType::Fat12, 2), 0x003u);
    EXPECT_EQ(fatEntryAt(fat12, FatType::Fat12, 3), 0xFFFu);
    EXPECT_EQ(fatEntryAt(fat12, FatType::Fat12, 4), 0x123u);
    EXPECT_EQ(fatEntryAt(fat12, FatType::Fat12, 5), 0xFF7u);
    // Entry 6 would start at byte 9, past the nine-byte table, and reads as 0.
    EXPECT_EQ(fatEntryAt(fat12, FatType::Fat12, 6), 0u) << "beyond the FAT";

    // Little-endian 16-bit words: bytes 0x03 0x00 give 3, and 0xF7 0xFF give 0xFFF7.
    const std::vector<uint8_t> fat16 = {0xF8, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0xF7, 0xFF};
    EXPECT_EQ(fatEntryAt(fat16, FatType::Fat16, 2), 3u);
    EXPECT_EQ(fatEntryAt(fat16, FatType::Fat16, 3), 0xFFF7u);

    // FAT32 keeps its top four bits for other uses.
    std::vector<uint8_t> fat32(16, 0);
    put32(fat32.data() + 8, 0xF0000003);
    put32(fat32.data() + 12, 0xFFFFFFFF);
    // Masking with 0x0FFFFFFF turns 0xF0000003 into 3 and 0xFFFFFFFF into the end mark 0x0FFFFFFF.
    EXPECT_EQ(fatEntryAt(fat32, FatType::Fat32, 2), 3u);
    EXPECT_EQ(fatEntryAt(fat32, FatType::Fat32, 3), 0x0FFFFFFFu);
}

TEST(FatEntries, ClassifiesMarks) {
    struct Case {
        FatType type;
        uint32_t value;
        FatEntryKind kind;
    };
    // The highest cluster number the classifier takes as a link. A value above it but below the
    // width's bad mark, such as 4001 or FAT16's 0xFFF0, is Reserved rather than Next.
    const uint32_t max = 4000;
    const Case cases[] = {
        {FatType::Fat12, 0, FatEntryKind::Free},
        {FatType::Fat12, 1, FatEntryKind::Reserved},
        {FatType::Fat12, 2, FatEntryKind::Next},
        {FatType::Fat12, 4000, FatEntryKind::Next},
        {FatType::Fat12, 4001, FatEntryKind::Reserved},
        {FatType::Fat12, 0xFF7, FatEntryKind::Bad},
        {FatType::Fat12, 0xFF8, FatEntryKind::End},
        {FatType::Fat12, 0xFFF, FatEntryKind::End},
        {FatType::Fat16, 0xFFF7, FatEntryKind::Bad},
        {FatType::Fat16, 0xFFF8, FatEntryKind::End},
        {FatType::Fat16, 0xFFFF, FatEntryKind::End},
        {FatType::Fat16, 0xFFF0, FatEntryKind::Reserved},
        {FatType::Fat32, 0x0FFFFFF7, FatEntryKind::Bad},
        {FatType::Fat32, 0x0FFFFFF8, FatEntryKind::End},
        {FatType::Fat32, 0x0FFFFFFF, FatEntryKind::End},
        {FatType::Fat32, 3, FatEntryKind::Next},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyFatEntry(c.type, c.value, max), c.kind) << std::hex << c.value;
}

// ---------------------------------------------------------------------------------------
// Directory entries and names

std::array<uint8_t, 32> slot(const std::string& name11, uint8_t attributes, uint8_t caseFlags = 0) {
    // Zero-filled 32-byte entry: 11 name bytes, the attribute byte at 11 and the case flags at 12.
    std::array<uint8_t, 32> s{};
    std::memcpy(s.data(), name11.data(), 11);
    s[11] = attributes;
    s[12] = caseFlags;
    return s;
}

TEST(FatNames, ShortNameText) {
    struct Case {
        std::string stored;
        uint8_t attributes;
        uint8_t caseFlags;
        std::string text;
    };
    // Name and extension are split after 8 bytes and right-trimmed, with no dot for a blank
    // extension. A leading 0xE5 shows as '_', and a leading 0x05 as the character 0xE5 stands for.
    // Case flag 0x08 lowers the name and 0x10 the extension, and the bytes are decoded as CP437
    // into UTF-8. A volume label (0x08) stays one 11-byte name.
    const Case cases[] = {
        {"README  TXT", 0x20, 0, "README.TXT"},
        {"NOTES      ", 0x20, 0, "NOTES"},
        {"DOCS       ", 0x10, 0, "DOCS"},
        {"A B     C  ", 0x20, 0, "A B.C"},
        {"\xE5OTES   TXT", 0x20, 0, "_OTES.TXT"},
        {"\xE5"
         "A      DIR",
         0x10, 0, "_A.DIR"},
        {"\x05"
         "ABC    TXT",
         0x20, 0,
         "\xCF\x83"
         "ABC.TXT"},  // 0x05 stands for 0xE5 (sigma)
        {"README  TXT", 0x20, 0x08, "readme.TXT"},
        {"README  TXT", 0x20, 0x10, "README.txt"},
        {"README  TXT", 0x20, 0x18, "readme.txt"},
        {"M\x81"
         "LLER  TXT",
         0x20, 0x18, "m\xC3\xBCller.txt"},  // CP437 0x81 is u-umlaut
        {"MY VOLUME  ", 0x08, 0, "MY VOLUME"},
        {"$RECYCLEBIN", 0x16, 0, "$RECYCLE.BIN"},
    };
    for (const Case& c : cases) {
        auto s = slot(c.stored, c.attributes, c.caseFlags);
        EXPECT_EQ(shortNameText(decodeDirectoryEntry(s)), c.text) << c.stored;
    }
}

TEST(FatNames, FolderAttributes) {
    for (int a = 0; a < 256; ++a) {
        // Only 0x10 through 0x16 and 0x30 count as folders; 0x17, 0x08 and every other byte do
        // not.
        bool folder = (a >= 0x10 && a <= 0x16) || a == 0x30;
        EXPECT_EQ(isFolderAttribute(static_cast<uint8_t>(a)), folder) << a;
    }
}

TEST(FatNames, EntryFields) {
    // Offsets as written: tenths at 13, create time 14, create date 16, access date 18, cluster
    // high 20, write time 22, write date 24, cluster low 26, size 28. The date and time words come
    // back raw, undecoded.
    std::array<uint8_t, 32> s = slot("FILE    BIN", 0x21);
    s[13] = 150;
    put16(s.data() + 14, 0x6405);
    put16(s.data() + 16, 0x3ACF);
    put16(s.data() + 18, 0x3AD0);
    put16(s.data() + 20, 0x0012);
    put16(s.data() + 22, 0x6806);
    put16(s.data() + 24, 0x3AD1);
    put16(s.data() + 26, 0x3456);
    put32(s.data() + 28, 123456);
    FatDirectoryEntry e = decodeDirectoryEntry(s);
    EXPECT_EQ(e.attributes, 0x21);
    EXPECT_EQ(e.createTimeTenths, 150);
    EXPECT_EQ(e.createTime, 0x6405);
    EXPECT_EQ(e.createDate, 0x3ACF);
    EXPECT_EQ(e.accessDate, 0x3AD0);
    EXPECT_EQ(e.firstClusterHigh, 0x12);
    EXPECT_EQ(e.writeTime, 0x6806);
    EXPECT_EQ(e.writeDate, 0x3AD1);
    EXPECT_EQ(e.firstClusterLow, 0x3456);
    EXPECT_EQ(e.fileSize, 123456u);
}

// Runs a set of slots through LongNameRun and names the short entry that ends them.
std::optional<std::string> longName(const std::vector<std::array<uint8_t, 32>>& slots) {
    LongNameRun run;
    // Every slot but the last is a long-name entry, fed in stored order; the last supplies the 11
    // short-name bytes the run is checked against.
    for (size_t i = 0; i + 1 < slots.size(); ++i)
        run.add(decodeLongNameEntry(slots[i]));
    std::array<uint8_t, 11> name;
    std::memcpy(name.data(), slots.back().data(), 11);
    return run.nameFor(name);
}

std::vector<std::array<uint8_t, 32>> nameSet(const std::string& name, const std::string& short11,
                                             bool deleted = false, int checksumDelta = 0) {
    auto s = slot(short11, 0x20);
    // The checksum is taken before a deleted set's short name gets 0xE5, so it is the live name's.
    // checksumDelta shifts it to make a set that does not match.
    uint8_t sum = static_cast<uint8_t>(testing::fatNameChecksum(s.data()) + checksumDelta);
    auto set = testing::longNameSlots(name, sum, deleted);
    if (deleted)
        s[0] = 0xE5;
    set.push_back(s);
    return set;
}

TEST(FatLongNames, WholeNamesOfEveryLength) {
    const std::string thirteen = "exactly13.txt";
    // Thirteen characters fill one long-name entry exactly, so no terminator or padding follows.
    EXPECT_EQ(longName(nameSet(thirteen, "EXACTL~1TXT")), thirteen);
    EXPECT_EQ(testing::longNameSlots(thirteen, 0).size(), 1u) << "no terminator in the entry";
    const std::string longest(255, 'x');
    auto set = nameSet(longest, "XXXXXX~1   ");
    // 255 characters need ceil(255 / 13) = 20 long-name entries, plus the short one.
    EXPECT_EQ(set.size(), 21u);
    EXPECT_EQ(longName(set), longest);
    EXPECT_EQ(longName(nameSet("Grüße – 日本語 😀.txt", "GRE~1   TXT")), "Grüße – 日本語 😀.txt");
}

TEST(FatLongNames, DeletedSetKeepsItsName) {
    EXPECT_EQ(longName(nameSet("a deleted long file.txt", "ADELET~1TXT", true)),
              "a deleted long file.txt");
}

TEST(FatLongNames, SetsThatDoNotBelongGiveNoName) {
    EXPECT_FALSE(longName(nameSet("Mismatch.txt", "MISMAT~1TXT", false, 1))) << "checksum";
    // Live parts out of order.
    auto swapped = nameSet("a name of thirty characters..", "ANAMEO~1   ");
    std::swap(swapped[0], swapped[1]);
    EXPECT_FALSE(longName(swapped));
    // The last part missing: the set starts without its 0x40 entry.
    auto headless = nameSet("a name of thirty characters..", "ANAMEO~1   ");
    headless.erase(headless.begin());
    EXPECT_FALSE(longName(headless));
    // Deleted long-name entries before a live short entry that took their place.
    auto mixed = nameSet("old name.txt", "OLDNAM~1TXT", true);
    mixed.back() = slot("OLDNAM~1TXT", 0x20);
    EXPECT_FALSE(longName(mixed));
    // A run broken by an entry of another set keeps only the later part.
    auto other = nameSet("first name here.txt", "FIRSTN~1TXT");
    auto mine = nameSet("second.text", "SECOND~1TEX");
    // "second.text" fits one long-name entry, so mine is one long slot then the short one. The run
    // restarts at mine[0] and drops other[0].
    std::vector<std::array<uint8_t, 32>> joined = {other[0], mine[0], mine[1]};
    EXPECT_EQ(longName(joined), "second.text");
}

TEST(FatDirectorySlots, EntriesFreeSlotsAndData) {
    using Slot = testing::FatBuilder::Slot;
    testing::FatBuilder b;
    Slot file = b.rawSlot("README  TXT", 0x20, 5, 100);
    Slot deleted = file;
    deleted[0] = 0xE5;
    Slot lead05 = file;
    lead05[0] = 0x05;
    Slot reservedBit = file;
    reservedBit[11] = 0x60;
    Slot control = file;
    control[3] = '\n';
    Slot longEntry = testing::longNameSlots("long name.txt", 0x12).front();
    Slot longNameCluster = longEntry;
    longNameCluster[26] = 1;
    Slot freeSlot{};
    // Accepted: a live short entry, a deleted (0xE5) one, one led by 0x05, and a long-name entry.
    // Refused: attribute 0x60 with the 0x40 bit set, a newline in the name, a long-name entry with
    // a nonzero cluster field at byte 26, and an all-zero slot.
    EXPECT_TRUE(slotCanBeEntry(file));
    EXPECT_TRUE(slotCanBeEntry(deleted));
    EXPECT_TRUE(slotCanBeEntry(lead05));
    EXPECT_TRUE(slotCanBeEntry(longEntry));
    EXPECT_FALSE(slotCanBeEntry(reservedBit));
    EXPECT_FALSE(slotCanBeEntry(control));
    EXPECT_FALSE(slotCanBeEntry(longNameCluster));
    EXPECT_FALSE(slotCanBeEntry(freeSlot));

    // Half the slots in use foreign still reads as a directory; more does not.
    auto sector = [](std::initializer_list<Slot> slots) {
        std::vector<uint8_t> out;
        for (const auto& s : slots)
            out.insert(out.end(), s.begin(), s.end());
        return out;
    };
    // Two free slots read as a directory. Below, one of the two used slots is foreign and still
    // passes, two of three foreign fails, and a patterned 4,096-byte block is not a directory
    // either.
    EXPECT_TRUE(looksLikeDirectory(sector({freeSlot, freeSlot})));
    EXPECT_TRUE(looksLikeDirectory(sector({file, control, freeSlot})));
    EXPECT_FALSE(looksLikeDirectory(sector({file, control, reservedBit})));
    EXPECT_FALSE(looksLikeDirectory(testing::pattern(4096, 1)));
}

// ---------------------------------------------------------------------------------------
// Times

}  // namespace
}  // namespace lazarine
