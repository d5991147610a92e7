#pragma once
// Checks the partition list applies to its rows: volumes that run past the end of the
// device, and the rows "Filter Entries" keeps.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disk/volume_row.h"

namespace lazarine {

// The sectors of the row's volume that lie past the end of a device of `deviceBytes`
// bytes; 0 when the volume fits, or when the device does not say its size (0).
uint64_t sectorsPastDeviceEnd(const VolumeRow& row, uint64_t deviceBytes);

// One line for a volume that runs past the end of the device (a cut-short image, or a
// damaged size field): "volume 0 (NTFS) runs past the end of the device: it ends at
// sector 67583, the device has 16384 sectors; files beyond sector 16383 cannot be read".
// Empty when the volume fits.
std::string pastDeviceEndWarning(const VolumeRow& row, uint64_t deviceBytes);

// "Filter Entries": the indices, in ascending order, of the rows worth listing. Kept are
// every row that starts exactly one sector after the row before it, and every row that
// looks like a volume of its own: a known file system, at least one megabyte, and a start
// that lies neither inside a volume kept at an earlier sector (a boot sector's copy, or a
// volume image stored in a file), nor on the sector right after a volume of the same file
// system and size (where NTFS keeps its boot sector's copy), nor on the start of an
// earlier row.
std::vector<size_t> filterVolumeRows(const std::vector<VolumeRow>& rows);

}  // namespace lazarine
