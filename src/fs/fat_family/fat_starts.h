#pragma once
// The sectors where a FAT begins, found without trusting a boot sector: the Advanced scans
// of damaged or re-formatted FAT12/16/32 and exFAT volumes start from them.
//
// The first sector of a FAT holds the two reserved entries:
//
//   FAT12  F8 FF FF      entry 0 = 0xF00 | media, entry 1 = 0xFFF (byte 3 is entry 2)
//   FAT16  F8 FF FF FF   entry 0 = 0xFF00 | media, entry 1 = 0xFFFF
//   FAT32  F8 FF FF 0F  FF FF FF xF   entry 0 = 0x0FFFFF00 | media, entry 1 = 0x0FFFFFFF
//   exFAT  F8 FF FF FF  FF FF FF FF   entry 0 = 0xFFFFFFF8, entry 1 = 0xFFFFFFFF
//
// where F8 is the media descriptor of the boot sector (0xF8 fixed disks, 0xF0 removable
// media, 0xF9-0xFE old floppy formats). The top four bits of a FAT32 entry are reserved:
// one formatting tool writes entry 1 as 0xFFFFFFFF, another as 0x0FFFFFFF. The two
// flag bits at the top of entry 1 (clean shutdown, no disk error; bits 15 and 14 on
// FAT16, 27 and 26 on FAT32) may be cleared by the system that mounted the volume.

#include <cstdint>
#include <span>
#include <vector>

#include "core/scan_event.h"

namespace lazarine {

class Volume;
class Reporter;

// What the search for FAT starts reports.
inline constexpr EventKind kFatSearchPosition{
    "fat.search-position",
    "Parsing Disk Currently at position {1} bytes ({1:size}) of the disk of size {2} bytes "
    "({2:size})"};
inline constexpr EventKind kFatStartFound{"fat.start-found", "found fat entry  {1} "};
class JobControl;

// The search reads the volume in chunks of this size.
inline constexpr uint64_t kFatSearchChunkBytes = 10 * 1024 * 1024;

// True when `sector` (at least its first 8 bytes) begins like the first sector of a FAT
// with entries of `fatBits` bits (12, 16 or 32; 64 stands for exFAT's FAT). The FAT12 form
// (three bytes) also matches every FAT16 start; it is the one to use when the width is not
// known.
bool looksLikeFatStart(std::span<const uint8_t> sector, int fatBits);

// Searches the first `volumeBytes` of the volume (no further than the device reaches),
// sector by sector, for the starts of FATs of `fatBits` bits, and returns their
// byte offsets in disk order. Ends after `maxFinds` finds (3 when it is 0 or less, 4096 at
// most), at the end of the volume or on a stop. Reports progress as 0 to 1000 and the
// status "found fat entry  %d " at every find; the FAT32 search also shows the position it
// reads.
std::vector<int64_t> FindFatStarts(const Volume& volume, uint64_t volumeBytes, int maxFinds,
                                   int fatBits, Reporter& reporter, JobControl& control);

}  // namespace lazarine
