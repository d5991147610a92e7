#pragma once
// Finding a FAT volume's structures without trusting its boot sector, for the Advanced
// scan of damaged or re-formatted volumes: the sectors where a FAT begins, and the
// 32-byte slots anywhere on the volume that look like directory entries.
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
//
// A directory slot (32 bytes):
//
//   0x00  11 bytes  short name; byte 0 is 0xE5 for a deleted entry
//   0x0B  u8        attributes (0x0F: a long-name slot)
//   0x0C  u8        case flags (0x08 lower-case base, 0x10 lower-case extension);
//                   long-name slot: type, always 0
//   0x0E  u16       creation time       0x10  u16  creation date
//   0x12  u16       last access date    0x14  u16  first cluster, high word
//   0x16  u16       last write time     0x18  u16  last write date
//   0x1A  u16       first cluster, low word (long-name slot: always 0)
//   0x1C  u32       file size

#include <cstdint>
#include <span>
#include <vector>

namespace lazarine {

class Volume;
class Reporter;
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

// What the Advanced scan makes of one 32-byte slot found anywhere on the volume.
enum class SlotKind : uint8_t { None, LongName, Folder, File };

// The candidate test: a slot whose attribute byte, name characters, size, first cluster
// and dates together look like a real directory entry. The first cluster must be below
// `clusterLimit`; on FAT12/16 it is the low word alone (the high word may hold other
// data there). The FAT32 search also admits '_' and '`' in a folder's name bytes.
SlotKind candidateSlotKind(std::span<const uint8_t> slot, uint64_t clusterLimit, bool fat32);

// The first cluster a slot names, read as candidateSlotKind reads it.
uint32_t slotFirstCluster(std::span<const uint8_t> slot, bool fat32);

// A file or folder slot found by the candidate test.
struct EntryCandidate {
    uint64_t offset = 0;  // byte offset of the slot within the volume
    uint32_t firstCluster = 0;
    SlotKind kind = SlotKind::None;
    bool visited = false;  // turned into an entry, or read as part of a directory
};

// The date-time part of the candidate test: the last write date and time form a valid
// calendar value, and the creation date and time and the last access date either do or
// are zero (not recorded).
bool slotTimesPlausible(std::span<const uint8_t> slot);

// FAT32: a slot that marks the root directory: the volume label, or the entry of the
// recycle-bin folder "$RECYCLE.BIN", with a plausible name, no case flags other than
// the two defined ones and a size that is a multiple of 256 (0 for both).
bool marksRootDirectory(std::span<const uint8_t> slot);

}  // namespace lazarine
