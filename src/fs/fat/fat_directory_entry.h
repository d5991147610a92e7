#pragma once
// The 32-byte short directory entry, shared by FAT12, FAT16 and FAT32:
//
//   0x00  11 bytes  short name: 8 name bytes, then 3 extension bytes, space-padded, in the
//                   OEM code page. Byte 0 is also the slot's state: 0x00 free and never
//                   used after, 0xE5 deleted, 0x05 a name whose first byte really is 0xE5,
//                   '.' the "." and ".." entries of a subdirectory
//   0x0B  u8        attributes: 0x01 read-only, 0x02 hidden, 0x04 system, 0x08 volume
//                   label, 0x10 directory, 0x20 archive; exactly 0x0F is a long-name entry
//   0x0C  u8        case flags: 0x08 the name part, 0x10 the extension is lower case
//   0x0D  u8        creation time, 10 ms units (0-199)
//   0x0E  u16       creation time
//   0x10  u16       creation date
//   0x12  u16       last access date
//   0x14  u16       first cluster, high word (FAT32; reserved on FAT12/16)
//   0x16  u16       last write time
//   0x18  u16       last write date
//   0x1A  u16       first cluster, low word
//   0x1C  u32       file size in bytes (0 for a directory)
//
// DOS time: bits 15-11 hour, 10-5 minute, 4-0 seconds / 2. DOS date: bits 15-9 year -
// 1980, 8-5 month, 4-0 day. Both are local wall-clock values of the writing system.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/parser.h"

namespace lazarine {

inline constexpr size_t kDirEntryBytes = 32;
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolumeLabel = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrLongName = 0x0F;
inline constexpr uint8_t kCaseLowerBase = 0x08;
inline constexpr uint8_t kCaseLowerExtension = 0x10;
inline constexpr uint8_t kSlotFree = 0x00;
inline constexpr uint8_t kSlotDeleted = 0xE5;
inline constexpr uint8_t kSlotLeadE5 = 0x05;

struct FatDirectoryEntry {
    std::array<uint8_t, 11> shortName{};
    uint8_t attributes = 0;
    uint8_t caseFlags = 0;
    uint8_t createTimeTenths = 0;
    uint16_t createTime = 0;
    uint16_t createDate = 0;
    uint16_t accessDate = 0;
    uint16_t firstClusterHigh = 0;
    uint16_t writeTime = 0;
    uint16_t writeDate = 0;
    uint16_t firstClusterLow = 0;
    uint32_t fileSize = 0;

    bool isDeleted() const { return shortName[0] == kSlotDeleted; }
    bool isLongName() const { return attributes == kAttrLongName; }
    bool isVolumeLabel() const { return !isLongName() && (attributes & kAttrVolumeLabel) != 0; }
};

// Decodes one slot; `slot` must hold at least 32 bytes (a shorter one decodes as zeros).
FatDirectoryEntry decodeDirectoryEntry(std::span<const uint8_t> slot);

// Folders are exactly the attribute values 0x10 to 0x16 and 0x30. Other values with the
// directory bit (0x17, 0x31, ...) combine it with the volume-label bit or unused bits and
// are not taken as folders.
bool isFolderAttribute(uint8_t attributes);

// The short name as text: each byte through code page 437, the space padding of name and
// extension dropped, "NAME.EXT" or "NAME" without an extension, the case flags applied;
// a deleted entry's lost first character shown as '_'; a leading 0x05 shown as the 0xE5
// character it stands for. A volume label is its eleven characters without a dot.
std::string shortNameText(const FatDirectoryEntry& entry);
// True when `name`, given to a deleted entry, is its short name: the first character is
// then only a stand-in ('_'), not what the disk held.
bool namedByLostShortName(const FatDirectoryEntry& entry, const std::string& name);

// The checksum each long-name entry keeps of the short name it belongs to.
uint8_t shortNameChecksum(std::span<const uint8_t, 11> shortName);

// True for a slot that can be a directory entry, live or deleted: a long-name entry with
// its type and cluster fields zero, or a short entry with no reserved attribute bit (0x40,
// 0x80) and no control character in its name (0x05 stands first for 0xE5). A free slot
// (first byte 0) is neither; see slotIsFree.
bool slotCanBeEntry(std::span<const uint8_t> slot);
inline bool slotIsFree(std::span<const uint8_t> slot) {
    return !slot.empty() && slot[0] == kSlotFree;
}

// True when `bytes` (whole slots) read as directory entries: at most half of the slots in
// use are ones no directory holds. File data that a damaged chain or root size leads the
// walk into fails this (most of its slots have reserved attribute bits or control bytes
// in the name); a directory with a few damaged slots passes.
bool looksLikeDirectory(std::span<const uint8_t> bytes);

}  // namespace lazarine
