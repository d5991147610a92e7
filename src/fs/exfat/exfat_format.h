#pragma once
// exFAT on-disk structures, decoded from byte spans.
//
// Boot sector (sector 0; a backup copy starts at sector 12), little-endian:
//   3    8 bytes  "EXFAT   "
//   64   64-bit   partition offset (not used)
//   72   64-bit   volume length, in sectors
//   80   32-bit   FAT offset, in sectors
//   84   32-bit   FAT length, in sectors
//   88   32-bit   cluster heap offset, in sectors
//   92   32-bit   cluster count
//   96   32-bit   first cluster of the root directory
//   108  8-bit    bytes-per-sector shift (9..12)
//   109  8-bit    sectors-per-cluster shift (cluster at most 32 MiB)
//   110  8-bit    number of FATs (1 or 2; only the first is read)
//   510  0x55 0xAA
//
// The FAT holds one 32-bit entry per cluster: the next cluster of the chain, 0 for free
// (though exFAT marks allocation in the bitmap, not here), 0xFFFFFFF7 bad, 0xFFFFFFFF end.
// Cluster n (n >= 2) begins at heap offset + (n - 2) * cluster bytes.
//
// Directories are arrays of 32-byte entries. Bit 0x80 of the type byte is the in-use bit:
// deletion clears it and leaves the rest. Type 0x00 ends the directory. A file is an entry
// set: a file entry (0x85), then `secondaryCount` entries, the first a stream extension
// (0xC0), then file name entries (0xC1) of 15 UTF-16 units each.
//   file entry:   1 secondary count; 4-5 attributes; 8/12/16 created/modified/accessed
//                 timestamps (DOS time low 16 bits, DOS date high 16 bits); 20/21 created/
//                 modified 10-ms increments (0..199); 22/23/24 created/modified/accessed
//                 UTC offsets (bit 7 valid, bits 0-6 signed 15-minute units)
//   stream:       1 general secondary flags (bit 0 allocation possible, bit 1 no FAT
//                 chain: the data is one contiguous run); 3 name length (UTF-16 units);
//                 8-15 valid data length; 20-23 first cluster; 24-31 data length
//   name:         2-31 fifteen UTF-16 units
//   bitmap (0x81, root only): 1 flags (bit 0: which FAT's bitmap); 20 first cluster;
//                 24 data length

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/times.h"
#include "disk/volume_probe.h"

namespace lazarine {

inline constexpr size_t kExfatEntryBytes = 32;
inline constexpr uint8_t kExfatInUse = 0x80;
inline constexpr uint8_t kExfatEndOfDirectory = 0x00;
inline constexpr uint8_t kExfatBitmapType = 0x81;
inline constexpr uint8_t kExfatFileType = 0x85;
inline constexpr uint8_t kExfatStreamType = 0xC0;
inline constexpr uint8_t kExfatNameType = 0xC1;
inline constexpr uint16_t kExfatAttrDirectory = 0x10;
inline constexpr uint32_t kExfatEndOfChain = 0xFFFFFFFFu;
// A name is at most 255 UTF-16 units: 17 name entries.
inline constexpr unsigned kExfatMaxNameEntries = 17;

struct ExfatGeometry {
    uint32_t bytesPerSector = 0;
    uint32_t clusterBytes = 0;
    uint64_t volumeBytes = 0;
    uint64_t fatOffset = 0;
    uint64_t fatBytes = 0;
    uint64_t heapOffset = 0;
    uint32_t clusterCount = 0;
    uint32_t rootCluster = 0;

    bool isDataCluster(uint64_t c) const { return c >= 2 && c < uint64_t{clusterCount} + 2; }
    uint64_t clusterOffset(uint32_t c) const { return heapOffset + uint64_t{c - 2} * clusterBytes; }
    uint64_t heapBytes() const { return uint64_t{clusterCount} * clusterBytes; }
};

// The geometry a boot sector describes, or nothing when it is not a sound exFAT boot
// sector (name, signature, shifts, areas in order and within the stated volume length).
std::optional<ExfatGeometry> decodeExfatBootSector(std::span<const uint8_t> sector);

// Partition discovery's test: jump 0xEB 0x3C/0x58/0x76 and "EXFA" at offset 3. Size: the
// 64-bit volume length, in units of 2^(byte 108) bytes. The label lives in the root folder.
extern const VolumeProbe kExfatProbe;

// One entry set as decoded from a directory.
struct ExfatEntrySet {
    bool deleted = false;
    uint16_t attributes = 0;
    FileTimes times;
    uint8_t flags = 0;  // stream's general secondary flags
    uint64_t validDataLength = 0;
    uint64_t dataLength = 0;
    uint32_t firstCluster = 0;
    std::string name;
    size_t entryCount = 1;  // directory entries the set takes, file entry included

    bool isFolder() const { return (attributes & kExfatAttrDirectory) != 0; }
    bool noFatChain() const { return (flags & 0x02) != 0; }
};

// Decodes the set whose file entry is the first entry of `entries` (0x85, or 0x05 for a
// deleted set). The set is bounded by its secondary count and by the end of `entries`; its
// stream and name entries must carry the file entry's in-use state, so that a deleted set
// never takes in the entries of a set written over its tail. The name holds at most the
// stream's name length in units. Nothing when no stream entry follows.
std::optional<ExfatEntrySet> decodeExfatEntrySet(std::span<const uint8_t> entries);

// The Advanced scan's test of an entry set found anywhere on the volume: a file entry
// (0x85 or 0x05) with only defined attribute bits, zero reserved bytes, a secondary count
// that holds the stream and name entries, and a valid last-modified timestamp; then a stream
// entry of the same in-use state with zero reserved bytes, only the two defined flags and a
// name of at least one unit; then the name entries that length needs. `slots` begins at the
// file entry; a set that runs past its end is refused.
bool looksLikeEntrySet(std::span<const uint8_t> slots);

// A volume-label entry (0x83) whose reserved bytes are zero: the mark of a root directory.
bool looksLikeVolumeLabel(std::span<const uint8_t> slot);

}  // namespace lazarine
