/*
 * Tests filterVolumeRows, which returns in row order the indices of the found volume rows worth
 * listing, and the check for a volume that runs past the device's end, which gives the overhanging
 * sector count and a warning text. The rows come from a helper that fills in the file system,
 * start, length and size text.
 */
#include "disk/volume_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lazarine {
namespace {

VolumeRow row(const std::string& fileSystem, int64_t start, uint64_t sectors) {
    VolumeRow r;
    r.fileSystem = fileSystem;
    r.startSector = start;
    r.sectorCount = sectors;
    // The size counts whole MiB at 2048 sectors each, so a one-sector row shows "0   MB".
    r.sizeText = std::to_string(sectors / 2048) + "   MB";
    return r;
}

TEST(VolumeRows, FilterKeepsTheRowsOfTheListsRuleAndEveryVolumeOfItsOwn) {
    const struct {
        const char* what;
        std::vector<VolumeRow> rows;
        std::vector<size_t> kept;
    } cases[] = {
        {"rows at 63, 64 and 2048: the row one sector after the one before it; the row at 2048 "
         "lies inside it, the one at 63 holds no megabyte",
         {row("extX", 63, 1), row("extX", 64, 2048), row("extX", 2048, 4096)},
         {1}},
        {"the only volume a whole-disk search found", {row("NTFS", 2048, 65535)}, {0}},
        {"two volumes side by side", {row("FAT32", 2048, 8192), row("NTFS", 10240, 65535)}, {0, 1}},
        {"a FAT32 boot sector's copy at sector 6 and an NTFS copy right after its volume",
         {row("FAT32", 2048, 8192), row("FAT32", 2054, 8192), row("NTFS", 10240, 65535),
          row("NTFS", 75775, 65535)},
         {0, 2}},
        {"the same start twice", {row("NTFS", 2048, 65535), row("NTFS", 2048, 65535)}, {0}},
        {"unknown, custom and empty rows",
         {row("Unknown", 2048, 4096), row("CUSTOM ", 0, 0), row("extX", 8192, 0)},
         {}},
        {"nothing", {}, {}},
    };
    // Rows that start inside an earlier kept volume, a repeated start, "Unknown" or custom names,
    // and zero lengths are all dropped.
    for (const auto& c : cases)
        EXPECT_EQ(filterVolumeRows(c.rows), c.kept) << c.what;
}

TEST(VolumeRows, AVolumePastTheDevicesEndIsNamedWithItsLastSector) {
    VolumeRow r = row("NTFS", 2048, 65536);
    r.volumeText = "0";
    const uint64_t cut = 8ull << 20;  // 16384 sectors
    // 2048 + 65536 − 16384 = 51200 sectors lie beyond the 8 MiB device.
    EXPECT_EQ(sectorsPastDeviceEnd(r, cut), 2048u + 65536u - 16384u);
    EXPECT_EQ(pastDeviceEndWarning(r, cut),
              "volume 0 (NTFS) runs past the end of the device: it ends at sector 67583, the "
              "device has 16384 sectors; files beyond sector 16383 cannot be read");
    // A device of 67584 × 512 bytes holds sector 67583 exactly, so nothing overhangs; a size of 0
    // also gives no warning.
    EXPECT_EQ(pastDeviceEndWarning(r, 67584ull * 512), "") << "it ends on the last sector";
    EXPECT_EQ(pastDeviceEndWarning(r, 0), "") << "a device that does not say its size";
    // Starting at sector 20000, past the device's 16384 sectors, nothing of the volume is
    // readable.
    EXPECT_NE(pastDeviceEndWarning(row("NTFS", 20000, 2048), cut).find("none of it can be read"),
              std::string::npos);
    // A length of UINT64_MAX must still report an overhang and a warning.
    VolumeRow huge = row("NTFS", 2048, UINT64_MAX);
    EXPECT_GT(sectorsPastDeviceEnd(huge, cut), 0u);
    EXPECT_FALSE(pastDeviceEndWarning(huge, cut).empty());
}

}  // namespace
}  // namespace lazarine
