/*
 * Tests the volume recognisers against sectors made by the shared builders: classifyBootSector on
 * FAT, NTFS and exFAT boot sectors, probeVolume choosing between sector 0 and the sector at byte
 * 1024, and the ext and HFS+ header classifiers. Each test starts from a valid sector and changes
 * single fields at fixed byte offsets with put16, put32 or memcpy. It then checks the kind, and
 * the size counted in 512-byte sectors. Table-driven cases stream their description, so a failure
 * names its case.
 */
#include "disk/boot_sector.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/sector_builders.h"

namespace lazarine {
namespace {

using testing::Sector;

TEST(ClassifyBootSector, TellsFatKindsApartByLayoutAndClusterCount) {
    // One boot sector with the kind and the size in sectors it must be classified as; `what`
    // labels failures.
    struct Case {
        const char* what;
        Sector sector;
        VolumeKind kind;
        uint64_t size;
    } cases[] = {
        // 8 MiB, 4 KiB clusters: about 2000 clusters.
        {"FAT12", testing::fatBootSector(16384, 8, 6, false), VolumeKind::Fat12, 16384},
        // 16 MiB, 2 KiB clusters, a FAT of 32 sectors (not one of 128/200/256).
        {"FAT16", testing::fatBootSector(32768, 4, 32, false), VolumeKind::Fat16, 32768},
        // FAT16 volume with 243 sectors per FAT is still FAT16.
        {"FAT16/243", testing::fatBootSector(204800, 4, 243, false), VolumeKind::Fat16, 204800},
        {"FAT32", testing::fatBootSector(81920, 1, 630, true), VolumeKind::Fat32, 81920},
        // The FAT32 layout on a small volume (about 8000 clusters) stays FAT32, and the
        // 16-bit layout never becomes FAT32, whatever its cluster count.
        {"small FAT32", testing::fatBootSector(65536, 8, 63, true), VolumeKind::Fat32, 65536},
        {"large FAT16", testing::fatBootSector(1048576, 1, 256, false), VolumeKind::Fat16, 1048576},
    };
    // Every case passes true as the second argument, the setting under which the NTFS test below
    // shows the OEM text is required.
    for (const Case& c : cases) {
        VolumeMatch m = classifyBootSector(c.sector, true);
        EXPECT_EQ(m.kind, c.kind) << c.what;
        EXPECT_EQ(m.sizeSectors, c.size) << c.what;
    }
}

TEST(ClassifyBootSector, AcceptsAnyOemNameButRejectsBadParameterBlocks) {
    Sector good = testing::fatBootSector(81920, 1, 630, true);
    // The OEM field is the 8 bytes from offset 3; any text there, even all spaces, keeps the FAT32
    // result.
    for (const char* oem : {"MSDOS5.0", "BSD  4.4", "mkfs.fat", "        "}) {
        Sector s = good;
        std::memcpy(s.data() + 3, oem, 8);
        EXPECT_EQ(classifyBootSector(s, true).kind, VolumeKind::Fat32) << oem;
    }
    // Each corruption changes one field of the good sector. A broken parameter block still gives
    // FatUnknown, while losing the jump or 0x55AA gives None.
    struct Corruption {
        const char* what;
        std::function<void(Sector&)> apply;
        VolumeKind kind;
    } corruptions[] = {
        {"bytes per sector 0", [](Sector& s) { testing::put16(s.data() + 11, 0); }, VolumeKind::FatUnknown},
        {"bytes per sector 520", [](Sector& s) { testing::put16(s.data() + 11, 520); }, VolumeKind::FatUnknown},
        {"sectors per cluster 3", [](Sector& s) { s[13] = 3; }, VolumeKind::FatUnknown},
        {"no reserved sectors", [](Sector& s) { testing::put16(s.data() + 14, 0); }, VolumeKind::FatUnknown},
        {"no FATs", [](Sector& s) { s[16] = 0; }, VolumeKind::FatUnknown},
        {"FATs larger than the volume", [](Sector& s) { testing::put32(s.data() + 36, 50000); }, VolumeKind::FatUnknown},
        {"no 0x55AA", [](Sector& s) { s[510] = 0; }, VolumeKind::None},
        {"no jump", [](Sector& s) { s[0] = 0x00; }, VolumeKind::None},
    };
    for (const Corruption& c : corruptions) {
        // A fresh copy for each case, so the corruptions never add up.
        Sector s = good;
        c.apply(s);
        EXPECT_EQ(classifyBootSector(s, true).kind, c.kind) << c.what;
    }
    // A larger logical sector size counts in 512-byte sectors.
    Sector big = good;
    // 4096-byte sectors are 8 of 512 bytes each, so 81920 logical sectors count as 655360.
    testing::put16(big.data() + 11, 4096);
    EXPECT_EQ(classifyBootSector(big, true).sizeSectors, 81920u * 8);
}

TEST(ProbeVolume, ABootSectorWinsElseTheHeaderAtByte1024AndAnEmptyBpbOnlyLast) {
    Sector fat = testing::fatBootSector(81920, 1, 630, true);
    Sector noBpb = fat;
    testing::put16(noBpb.data() + 11, 0);  // a jump and 0x55AA, but no parameter block
    Sector ext = testing::extSuperblock(4096);
    Sector hfs = testing::hfsPlusHeader(4096, 256);
    Sector zero{};
    // sector0 is the boot sector and sector2 holds byte 1024 (1024 / 512 = 2). The references let
    // every case share the sectors built above.
    struct Case {
        const char* what;
        const Sector& sector0;
        const Sector& sector2;
        VolumeKind kind;
    } cases[] = {
        {"a FAT boot sector", fat, ext, VolumeKind::Fat32},
        {"ext behind a boot sector without a parameter block", noBpb, ext, VolumeKind::Ext},
        {"HFS+ behind a boot sector without a parameter block", noBpb, hfs, VolumeKind::HfsPlus},
        {"HFS+ behind zeros", zero, hfs, VolumeKind::HfsPlus},
        {"ext behind zeros", zero, ext, VolumeKind::Ext},
        {"nothing behind a boot sector without a parameter block", noBpb, zero,
         VolumeKind::FatUnknown},
        {"nothing at all", zero, zero, VolumeKind::None},
    };
    // A full FAT boot sector wins over an ext header. FatUnknown comes only when the header sector
    // holds nothing recognisable either.
    for (const Case& c : cases) EXPECT_EQ(probeVolume(c.sector0, c.sector2, true).kind, c.kind) << c.what;
    // The header sector may be missing (unreadable, or past the end).
    EXPECT_EQ(probeVolume(fat, {}, true).kind, VolumeKind::Fat32);
    // With nothing in sector 0 and no header sector, the result is None, not FatUnknown.
    EXPECT_EQ(probeVolume(zero, {}, true).kind, VolumeKind::None);
}

TEST(ClassifyBootSector, NtfsNeedsItsOemTextOnlyInTheDiskSearch) {
    Sector s = testing::ntfsBootSector(209715200);
    EXPECT_EQ(classifyBootSector(s, true).kind, VolumeKind::Ntfs);
    EXPECT_EQ(classifyBootSector(s, true).sizeSectors, 209715200u);
    // Changing the OEM text hides NTFS when the second argument is true but not when it is false.
    // The 4096 written into the bytes-per-sector field afterwards rejects it even with false.
    std::memcpy(s.data() + 3, "XXXX", 4);
    EXPECT_NE(classifyBootSector(s, true).kind, VolumeKind::Ntfs);
    EXPECT_EQ(classifyBootSector(s, false).kind, VolumeKind::Ntfs);
    testing::put16(s.data() + 11, 4096);
    EXPECT_NE(classifyBootSector(s, false).kind, VolumeKind::Ntfs);
}

TEST(ClassifyBootSector, ExfatLengthCountsInItsOwnSectorSize) {
    EXPECT_EQ(classifyBootSector(testing::exfatBootSector(65536), true).sizeSectors, 65536u);
    // With 12 the sectors are 2^12 = 4096 bytes, 8 of 512 each, so 65536 of them count as 524288.
    VolumeMatch m = classifyBootSector(testing::exfatBootSector(65536, 12), true);
    EXPECT_EQ(m.kind, VolumeKind::ExFat);
    EXPECT_EQ(m.sizeSectors, 65536u * 8);
}

TEST(ClassifyHeaders, ExtSuperblockIsCheckedBeyondItsMagic) {
    // 2048 blocks of 1024 << 2 = 4096 bytes make 16384 sectors of 512.
    VolumeMatch m = classifyExtSuperblock(testing::extSuperblock(2048, 2));  // 8 MiB
    EXPECT_EQ(m.kind, VolumeKind::Ext);
    EXPECT_EQ(m.sizeSectors, 16384u);

    Sector backup = testing::extSuperblock(2048);
    testing::put16(backup.data() + 90, 1);  // a backup copy in group 1 is no volume start
    EXPECT_EQ(classifyExtSuperblock(backup).kind, VolumeKind::None);
    // Only the magic at offset 56 is set; every other field is zero, so the checks beyond the
    // magic refuse it.
    Sector magicOnly{};
    testing::put16(magicOnly.data() + 56, 0xEF53);
    EXPECT_EQ(classifyExtSuperblock(magicOnly).kind, VolumeKind::None);

    Sector big = testing::extSuperblock(0x1000, 2);
    testing::put32(big.data() + 96, 0x80);     // 64-bit block numbers
    testing::put32(big.data() + 0x150, 1);     // high half of the block count
    // A high half of 1 adds 2^32 blocks to the 0x1000 blocks, and each 4096-byte block is 8
    // sectors.
    EXPECT_EQ(classifyExtSuperblock(big).sizeSectors, ((1ULL << 32) + 0x1000) * 8);
}

TEST(ClassifyHeaders, HfsPlusSizeIsBlockSizeTimesBlocks) {
    VolumeMatch m = classifyHfsPlusHeader(testing::hfsPlusHeader(4096, 25600));
    EXPECT_EQ(m.kind, VolumeKind::HfsPlus);
    // 4096-byte blocks are 8 sectors each, so 25600 blocks give 204800.
    EXPECT_EQ(m.sizeSectors, 25600u * 8);
    EXPECT_EQ(classifyHfsPlusHeader(testing::hfsPlusHeader(3000, 25600)).kind, VolumeKind::None);
}

}  // namespace
}  // namespace lazarine
