#pragma once
// Finding a FAT volume's directory entries without trusting its boot sector, for the
// Advanced scan of damaged or re-formatted volumes: the 32-byte slots anywhere on the
// volume that look like directory entries. (The sectors where a FAT begins are found by
// fs/fat_family/fat_starts.h.)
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

#include "fs/fat_family/fat_starts.h"

namespace lazarine {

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
