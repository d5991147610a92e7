#pragma once
// The on-disk records of ext2, ext3 and ext4, decoded by offset from byte spans: the
// superblock, the group descriptors, the inodes, directory entries and extent nodes.
// Nothing here reads the disk; every value comes from the bytes passed in and every length
// is checked against them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/times.h"
#include "disk/volume_probe.h"

namespace lazarine {

inline constexpr uint64_t kExtSuperblockOffset = 1024;
inline constexpr size_t kExtSuperblockBytes = 1024;
inline constexpr uint16_t kExtMagic = 0xEF53;
inline constexpr uint32_t kExtRootInode = 2;
// Inodes below it are the file system's own (the journal, the resize inode).
inline constexpr uint32_t kExtFirstUserInode = 11;
// The Attribute column of a deleted file whose journal copy maps blocks in use again.
inline constexpr const char* kExtOverwrittenText = "overwritten";
inline constexpr uint32_t kExtCompatHasJournal = 0x4;
// The folder of deleted files that no name reaches any more, each listed as "#INODE".
inline constexpr const char* kExtOrphanEntryName = "ORPHAN_ENTRY";
inline constexpr size_t kExtBlockAreaBytes = 60;  // i_block: 15 pointers or an extent root

// Feature bits the parser acts on.
inline constexpr uint32_t kExtIncompatFileType = 0x2;
inline constexpr uint32_t kExtIncompatMetaBg = 0x10;
inline constexpr uint32_t kExtIncompat64Bit = 0x80;
inline constexpr uint32_t kExtIncompatFlexBg = 0x200;
inline constexpr uint32_t kExtRoCompatSparseSuper = 0x1;
inline constexpr uint32_t kExtRoCompatLargeFile = 0x2;
inline constexpr uint32_t kExtRoCompatGdtCsum = 0x10;
inline constexpr uint32_t kExtRoCompatMetadataCsum = 0x400;

// Inode flags.
inline constexpr uint32_t kExtIndexFlag = 0x1000;     // hashed directory
inline constexpr uint32_t kExtExtentsFlag = 0x80000;  // i_block holds an extent tree
inline constexpr uint32_t kExtInlineDataFlag = 0x10000000;

// Mode types (the high four bits of i_mode).
inline constexpr uint16_t kExtTypeMask = 0xF000;
inline constexpr uint16_t kExtTypeFifo = 0x1000;
inline constexpr uint16_t kExtTypeCharDevice = 0x2000;
inline constexpr uint16_t kExtTypeDirectory = 0x4000;
inline constexpr uint16_t kExtTypeBlockDevice = 0x6000;
inline constexpr uint16_t kExtTypeRegular = 0x8000;
inline constexpr uint16_t kExtTypeSymlink = 0xA000;
inline constexpr uint16_t kExtTypeSocket = 0xC000;

// Partition discovery's test of the sector at byte 1024: the magic 0xEF53 at 56, sane
// geometry, and block group 0 (a backup copy is no volume start). Size from the block
// count and block size; the label is the superblock's volume name.
extern const VolumeProbe kExtProbe;

struct ExtSuperblock {
    uint32_t inodesCount = 0;
    uint64_t blocksCount = 0;
    uint32_t firstDataBlock = 0;
    uint32_t blockSize = 0;
    uint32_t blocksPerGroup = 0;
    uint32_t inodesPerGroup = 0;
    uint16_t inodeSize = 0;
    uint32_t featureCompat = 0;
    uint32_t journalInode = 0;  // s_journal_inum, with the has_journal feature
    uint32_t featureIncompat = 0;
    uint32_t featureRoCompat = 0;
    uint16_t descSize = 0;  // bytes per group descriptor as used (32, or s_desc_size)
    uint32_t firstMetaBg = 0;
    uint64_t groupCount = 0;  // rounded up: a last, partial group holds inodes too
    uint8_t logGroupsPerFlex = 0;

    bool hasFileType() const { return (featureIncompat & kExtIncompatFileType) != 0; }
    bool is64Bit() const { return (featureIncompat & kExtIncompat64Bit) != 0; }
    bool metaBg() const { return (featureIncompat & kExtIncompatMetaBg) != 0; }
    // Group descriptors say how much of the inode table is in use.
    bool tracksUnusedInodes() const {
        return (featureRoCompat & (kExtRoCompatGdtCsum | kExtRoCompatMetadataCsum)) != 0;
    }
};

// More block groups than any volume the parser reads holds.
inline constexpr uint64_t kExtMaxGroups = uint64_t{1} << 24;

// A superblock whose geometry can be read safely, or nothing: wrong magic, a block size
// outside 1 KiB..64 KiB, group sizes no bitmap block can describe, an inode size that is
// not a power of two between 128 and the block size, a 64-bit descriptor size outside
// 64..1024, an inode count the groups cannot hold, or a first meta group beyond the
// descriptor blocks. When the magic is right but a check fails, `problem` (if given) says
// which, as a phrase ("0 inodes per group").
std::optional<ExtSuperblock> decodeExtSuperblock(std::span<const uint8_t> bytes,
                                                 std::string* problem = nullptr);

inline constexpr uint16_t kExtGroupInodeUninit = 0x1;  // bg_flags: inode table not in use
inline constexpr uint16_t kExtGroupBlockUninit = 0x2;  // bg_flags: block bitmap not in use

struct ExtGroupDescriptor {
    uint64_t blockBitmap = 0;
    uint64_t inodeTable = 0;
    uint16_t flags = 0;
    uint32_t itableUnused = 0;
    bool inodeUninit() const { return (flags & kExtGroupInodeUninit) != 0; }
};

// One descriptor of `sb.descSize` bytes; the high halves only when the descriptor is at
// least 64 bytes long (the 64-bit feature).
ExtGroupDescriptor decodeExtGroupDescriptor(std::span<const uint8_t> bytes,
                                            const ExtSuperblock& sb);

struct ExtInode {
    uint16_t mode = 0;
    uint16_t links = 0;
    uint64_t size = 0;
    uint32_t dtime = 0;
    uint32_t flags = 0;
    uint64_t sectors = 0;  // i_blocks in 512-byte units (the huge_file scaling is ignored)
    uint32_t fileAcl = 0;
    std::optional<Timestamp> accessed;
    std::optional<Timestamp> changed;
    std::optional<Timestamp> modified;
    std::optional<Timestamp> created;  // i_crtime, only in large inodes
    uint8_t block[kExtBlockAreaBytes] = {};

    uint16_t type() const { return mode & kExtTypeMask; }
    bool empty() const;
    // A symbolic link whose target text sits in the block area.
    bool isFastSymlink(uint32_t blockSize) const;
};

// `bytes` is one on-disk inode (the superblock's inode size, at least 128 bytes).
ExtInode decodeExtInode(std::span<const uint8_t> bytes);

// Whether an inode's block area still locates data: an extent tree with entries, a block
// map with a pointer, or data kept in the inode itself.
bool extInodeMapsData(const ExtInode& inode);

// The size an inode's file can really have on volume `sb`: the high size word counts only
// with the large_file feature; a classic block map reaches 12 + p + p^2 + p^3 blocks (p
// pointers a block), an extent tree 2^32 blocks, inline data no more than the inode holds,
// and a symbolic link's target fits in one block. A larger stated size is damage, and the
// part beyond these bounds is neither listed nor written out as a hole.
uint64_t extFileSize(const ExtInode& inode, const ExtSuperblock& sb);

// The value of the `system.data` extended attribute in the inode's own extra space, where
// a file or directory with inline data keeps what does not fit in its 60-byte block area.
// Empty when the inode has no such attribute; the span lies within `bytes`.
std::span<const uint8_t> extInlineDataValue(std::span<const uint8_t> bytes);

// An inline directory's block area: the parent's inode number, then entries in the
// remaining 56 bytes (there are no "." and ".." entries).
inline constexpr size_t kExtInlineParentBytes = 4;

// "-OE-OW-OR-GE-GW-GR-UE-UW-UR", each part present when its permission bit is set.
std::string extPermissionText(uint16_t mode);

// A directory entry's fixed part (8 bytes) read at `at` of `block`; no checks.
struct ExtDirEntry {
    uint32_t inode = 0;
    uint32_t recLen = 0;
    uint32_t nameLen = 0;
    uint8_t fileType = 0;
};
ExtDirEntry readExtDirEntry(std::span<const uint8_t> block, size_t at, bool hasFileType);
// The bytes an entry with a name of `nameLen` bytes needs: 8 + name, rounded up to 4.
inline uint32_t extMinimalRecLen(uint32_t nameLen) {
    return (8 + nameLen + 3) & ~3u;
}

// Whether a block read where no known folder points is a folder's block: record lengths
// that chain exactly to its end, each entry long enough for its name, names without NUL
// or '/', inode numbers within the volume, known file types, and at least one live name.
// Returns the inode of its "." entry (a folder's first block names itself), 0 when it has
// none, or nothing when it is not a folder block.
std::optional<uint32_t> extFolderBlockOwner(std::span<const uint8_t> block, bool hasFileType,
                                            uint32_t inodesCount);

// A name found in one directory block.
struct ExtDirName {
    uint32_t inode = 0;  // 0: the entry's inode field was cleared
    std::string name;    // raw bytes
    uint8_t fileType = 0;
    bool fromSlack = false;  // read from the slack behind a live entry: a removed file
};

// The names of one directory block: live entries by the chain of record lengths, and
// the entries a removal merged into the slack behind them when `readSlack` is set.
// "." and ".." are left out. `inodesCount` bounds the inode numbers taken from slack.
template <typename Sink>
void forEachExtDirName(std::span<const uint8_t> block, bool hasFileType, bool readSlack,
                       uint32_t inodesCount, Sink&& sink);

// One node of an extent tree: its header, checked against the node's byte length.
struct ExtExtentHeader {
    uint16_t entries = 0;
    uint16_t depth = 0;
};
std::optional<ExtExtentHeader> decodeExtExtentHeader(std::span<const uint8_t> node);

// Turns raw name bytes into the UTF-8 text shown; invalid sequences become U+FFFD.
std::string extDisplayName(std::string_view raw);

// -------------------------------------------------------------------------------------
// Template body.

bool extSlackEntryValid(std::span<const uint8_t> block, size_t at, bool hasFileType,
                        uint32_t inodesCount);

template <typename Sink>
void forEachExtDirName(std::span<const uint8_t> block, bool hasFileType, bool readSlack,
                       uint32_t inodesCount, Sink&& sink) {
    const size_t size = block.size();
    size_t at = 0;
    auto nameAt = [&](size_t pos, uint32_t len) {
        return std::string(reinterpret_cast<const char*>(block.data() + pos + 8), len);
    };
    auto isDotName = [](const std::string& n) { return n == "." || n == ".."; };
    while (at + 8 <= size) {
        const ExtDirEntry e = readExtDirEntry(block, at, hasFileType);
        if (e.recLen < 8 || e.recLen % 4 != 0 || e.recLen > size - at)
            return;
        if (e.nameLen > 255 || 8 + e.nameLen > e.recLen)
            return;
        if (e.nameLen > 0) {
            std::string name = nameAt(at, e.nameLen);
            if (!isDotName(name)) {
                ExtDirName found;
                found.inode = e.inode <= inodesCount ? e.inode : 0;
                found.name = std::move(name);
                found.fileType = e.fileType;
                // An entry whose inode field is 0 is one a removal emptied in place (the
                // first of its block): the name stays, the inode is lost.
                found.fromSlack = e.inode == 0;
                sink(std::move(found));
            }
        }
        if (readSlack) {
            const size_t end = at + e.recLen;
            size_t s = at + extMinimalRecLen(e.nameLen);
            while (s + 8 <= end) {
                if (!extSlackEntryValid(block.subspan(0, end), s, hasFileType, inodesCount)) {
                    s += 4;
                    continue;
                }
                const ExtDirEntry d = readExtDirEntry(block, s, hasFileType);
                std::string name = nameAt(s, d.nameLen);
                if (!isDotName(name)) {
                    ExtDirName found;
                    found.inode = d.inode;
                    found.name = std::move(name);
                    found.fileType = d.fileType;
                    found.fromSlack = true;
                    sink(std::move(found));
                }
                s += extMinimalRecLen(d.nameLen);
            }
        }
        at += e.recLen;
    }
}

}  // namespace lazarine
