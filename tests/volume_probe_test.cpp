/*
 * Tests how a volume's file system is recognised through volumeProbes(): classifyBootSector judges
 * a boot sector, classifyHeader judges the header sector at byte 1024, and probeVolume reads a
 * byte source and weighs both. Each test builds sectors with the support builders, overwrites
 * chosen bytes and checks the recognised list name, the size in 512-byte sectors and the label. An
 * empty name means nothing was recognised. "UNKNOWN" marks a sector that has a jump and 0x55AA but
 * whose parameter block fails.
 */
#include "disk/volume_probe.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "scan/formats.h"
#include "support/sector_builders.h"

namespace lazarine {
namespace {

using testing::Sector;

// The partition list's name of what was recognised, "" for nothing.
std::string found(const VolumeMatch& m) {
    // A match that converts to false has no probe to name, so it maps to the empty string that the
    // expectations compare against.
    return m ? m.probe->listName : "";
}

// strict is passed straight through; the NTFS test shows it decides whether the OEM text is
// required.
VolumeMatch boot(std::span<const uint8_t> s, bool strict) {
    return classifyBootSector(volumeProbes(), s, strict);
}

VolumeMatch header(std::span<const uint8_t> s) {
    return classifyHeader(volumeProbes(), kByte1024Read, s);
}

// A volume whose sector 0 and sector 2 hold `sector0` and `sector2` (empty: the volume
// ends before it).
VolumeMatch probeSectors(std::span<const uint8_t> sector0, std::span<const uint8_t> sector2) {
    // Resizing to 1024 pads sector 0 with zeros, so sector2 lands at byte 1024, which is 512-byte
    // sector 2. An empty sector2 leaves a 1024-byte volume that ends before the header.
    std::vector<uint8_t> bytes(sector0.begin(), sector0.end());
    bytes.resize(1024);
    bytes.insert(bytes.end(), sector2.begin(), sector2.end());
    SpanSource volume(bytes);
    return probeVolume(volumeProbes(), volume, true);
}

TEST(ClassifyBootSector, TellsFatKindsApartByLayoutAndClusterCount) {
    struct Case {
        const char* what;
        Sector sector;
        const char* kind;
        uint64_t size;
    } cases[] = {
        // 8 MiB, 4 KiB clusters: about 2000 clusters.
        {"FAT12", testing::fatBootSector(16384, 8, 6, false), "FAT12", 16384},
        // 16 MiB, 2 KiB clusters, a FAT of 32 sectors (not one of 128/200/256).
        {"FAT16", testing::fatBootSector(32768, 4, 32, false), "FAT16", 32768},
        // FAT16 volume with 243 sectors per FAT is still FAT16.
        {"FAT16/243", testing::fatBootSector(204800, 4, 243, false), "FAT16", 204800},
        {"FAT32", testing::fatBootSector(81920, 1, 630, true), "FAT32", 81920},
        // The FAT32 layout on a small volume (about 8000 clusters) stays FAT32, and the
        // 16-bit layout never becomes FAT32, whatever its cluster count.
        {"small FAT32", testing::fatBootSector(65536, 8, 63, true), "FAT32", 65536},
        {"large FAT16", testing::fatBootSector(1048576, 1, 256, false), "FAT16", 1048576},
    };
    // Each case checks both the kind and the length, which for 512-byte sectors equals the sector
    // count given to the builder.
    for (const Case& c : cases) {
        VolumeMatch m = boot(c.sector, true);
        EXPECT_EQ(found(m), c.kind) << c.what;
        EXPECT_EQ(m.sizeSectors, c.size) << c.what;
    }
}

// Bytes 3 to 10 hold the OEM name; even eight blanks must still give FAT32.
TEST(ClassifyBootSector, AcceptsAnyOemNameButRejectsBadParameterBlocks) {
    Sector good = testing::fatBootSector(81920, 1, 630, true);
    for (const char* oem : {"MSDOS5.0", "BSD  4.4", "mkfs.fat", "        "}) {
        Sector s = good;
        std::memcpy(s.data() + 3, oem, 8);
        EXPECT_EQ(found(boot(s, true)), "FAT32") << oem;
    }
    struct Corruption {
        const char* what;
        std::function<void(Sector&)> apply;
        const char* kind;
    } corruptions[] = {
        {"bytes per sector 0", [](Sector& s) { testing::put16(s.data() + 11, 0); }, "UNKNOWN"},
        {"bytes per sector 520", [](Sector& s) { testing::put16(s.data() + 11, 520); }, "UNKNOWN"},
        {"sectors per cluster 3", [](Sector& s) { s[13] = 3; }, "UNKNOWN"},
        {"no reserved sectors", [](Sector& s) { testing::put16(s.data() + 14, 0); }, "UNKNOWN"},
        {"no FATs", [](Sector& s) { s[16] = 0; }, "UNKNOWN"},
        {"FATs larger than the volume", [](Sector& s) { testing::put32(s.data() + 36, 50000); },
         "UNKNOWN"},
        {"no 0x55AA", [](Sector& s) { s[510] = 0; }, ""},
        {"no jump", [](Sector& s) { s[0] = 0x00; }, ""},
    };
    // Broken parameter-block fields still give "UNKNOWN", but a missing jump or 0x55AA gives "":
    // the sector is not taken as a boot sector at all.
    for (const Corruption& c : corruptions) {
        Sector s = good;
        c.apply(s);
        EXPECT_EQ(found(boot(s, true)), c.kind) << c.what;
    }
    // A larger logical sector size counts in 512-byte sectors.
    Sector big = good;
    // With 4096-byte sectors the same count becomes 81920 × 4096 / 512 = 655360 sectors of 512
    // bytes.
    testing::put16(big.data() + 11, 4096);
    EXPECT_EQ(boot(big, true).sizeSectors, 81920u * 8);
}

// The order tested: a valid boot sector wins over any header, and a boot sector without a
// parameter block gives way to a header. "UNKNOWN" is reported only when no header matches either,
// and all zeros give "".
TEST(ProbeVolume, ABootSectorWinsElseTheHeaderAtByte1024AndAnEmptyBpbOnlyLast) {
    Sector fat = testing::fatBootSector(81920, 1, 630, true);
    Sector noBpb = fat;
    testing::put16(noBpb.data() + 11, 0);  // a jump and 0x55AA, but no parameter block
    Sector ext = testing::extSuperblock(4096);
    Sector hfs = testing::hfsPlusHeader(4096, 256);
    Sector zero{};
    struct Case {
        const char* what;
        // The cases hold references to the local sectors, which outlive the loop.
        const Sector& sector0;
        const Sector& sector2;
        const char* kind;
    } cases[] = {
        {"a FAT boot sector", fat, ext, "FAT32"},
        {"ext behind a boot sector without a parameter block", noBpb, ext, "extX"},
        {"HFS+ behind a boot sector without a parameter block", noBpb, hfs, "HFS+"},
        {"HFS+ behind zeros", zero, hfs, "HFS+"},
        {"ext behind zeros", zero, ext, "extX"},
        {"nothing behind a boot sector without a parameter block", noBpb, zero, "UNKNOWN"},
        {"nothing at all", zero, zero, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(found(probeSectors(c.sector0, c.sector2)), c.kind) << c.what;
    // The header sector may be missing (unreadable, or past the end).
    EXPECT_EQ(found(probeSectors(fat, {})), "FAT32");
    EXPECT_EQ(found(probeSectors(zero, {})), "");
}

TEST(ClassifyBootSector, NtfsNeedsItsOemTextOnlyInTheDiskSearch) {
    Sector s = testing::ntfsBootSector(209715200);
    EXPECT_EQ(found(boot(s, true)), "NTFS");
    EXPECT_EQ(boot(s, true).sizeSectors, 209715200u);
    // Overwriting the OEM text makes the strict check fail, while the non-strict check still
    // accepts it. A 4096-byte sector size then fails even the non-strict check.
    std::memcpy(s.data() + 3, "XXXX", 4);
    EXPECT_NE(found(boot(s, true)), "NTFS");
    EXPECT_EQ(found(boot(s, false)), "NTFS");
    testing::put16(s.data() + 11, 4096);
    EXPECT_NE(found(boot(s, false)), "NTFS");
}

TEST(ClassifyBootSector, ExfatLengthCountsInItsOwnSectorSize) {
    // For the same 65536-sector length, the second builder argument of 12 makes it count as 65536
    // × 8 512-byte sectors.
    EXPECT_EQ(boot(testing::exfatBootSector(65536), true).sizeSectors, 65536u);
    VolumeMatch m = boot(testing::exfatBootSector(65536, 12), true);
    EXPECT_EQ(found(m), "FAT64");
    EXPECT_EQ(m.sizeSectors, 65536u * 8);
}

TEST(ClassifyHeaders, ExtSuperblockIsCheckedBeyondItsMagic) {
    // 2048 blocks making 8 MiB means 4 KiB blocks, so 16384 sectors of 512 bytes.
    VolumeMatch m = header(testing::extSuperblock(2048, 2));  // 8 MiB
    EXPECT_EQ(found(m), "extX");
    EXPECT_EQ(m.sizeSectors, 16384u);

    Sector backup = testing::extSuperblock(2048);
    testing::put16(backup.data() + 90, 1);  // a backup copy in group 1 is no volume start
    EXPECT_EQ(found(header(backup)), "");
    // A superblock of zeros that has only the magic is rejected.
    Sector magicOnly{};
    testing::put16(magicOnly.data() + 56, 0xEF53);
    EXPECT_EQ(found(header(magicOnly)), "");

    // The block count is 0x1000 in the low half plus 1 in the high half, which is 2^32 + 4096
    // blocks. Each 4 KiB block is 8 sectors.
    Sector big = testing::extSuperblock(0x1000, 2);
    testing::put32(big.data() + 96, 0x80);  // 64-bit block numbers
    testing::put32(big.data() + 0x150, 1);  // high half of the block count
    EXPECT_EQ(header(big).sizeSectors, ((1ULL << 32) + 0x1000) * 8);
}

TEST(ClassifyHeaders, HfsPlusSizeIsBlockSizeTimesBlocks) {
    // 25600 blocks of 4096 bytes are 25600 × 8 sectors; a block size of 3000 is rejected.
    VolumeMatch m = header(testing::hfsPlusHeader(4096, 25600));
    EXPECT_EQ(found(m), "HFS+");
    EXPECT_EQ(m.sizeSectors, 25600u * 8);
    EXPECT_EQ(found(header(testing::hfsPlusHeader(3000, 25600))), "");
}

TEST(ProbeVolume, ReadsTheLabelTheHeaderHolds) {
    auto fatLabelled = [](bool fat32, uint8_t signature, const char* label) {
        Sector s = fat32 ? testing::fatBootSector(81920, 1, 630, true)
                         : testing::fatBootSector(32768, 4, 32, false);
        // The extended parameter block's signature sits at 0x26 in the 16-bit layout and 0x42 in
        // FAT32. The 11-byte label starts five bytes after it.
        const size_t at = fat32 ? 0x42 : 0x26;
        s[at] = signature;
        std::memcpy(s.data() + at + 5, label, 11);
        return s;
    };
    Sector ext = testing::extSuperblock(2048, 2);
    // The seven bytes end in control byte 0x01, and the bytes after stay zero.
    std::memcpy(ext.data() + 0x78, "backup\x01", 7);
    struct Case {
        const char* what;
        Sector sector;
        bool header;
        const char* label;
    } cases[] = {
        {"FAT16", fatLabelled(false, 0x29, "PHOTOS     "), false, "PHOTOS"},
        {"FAT32", fatLabelled(true, 0x29, "CARD 2     "), false, "CARD 2"},
        {"the formatter's 'none'", fatLabelled(true, 0x29, "NO NAME    "), false, ""},
        {"no extended parameter block", fatLabelled(false, 0x00, "PHOTOS     "), false, ""},
        {"ext, a control byte shown as '?'", ext, true, "backup?"},
    };
    for (const Case& c : cases) {
        // FAT labels come from the boot sector and the ext label from the header. Trailing blanks
        // are trimmed, and "NO NAME" or a zero signature gives no label.
        const VolumeMatch m = c.header ? header(c.sector) : boot(c.sector, true);
        ASSERT_TRUE(m) << c.what;
        EXPECT_EQ(m.label, c.label) << c.what;
    }
}

}  // namespace
}  // namespace lazarine
