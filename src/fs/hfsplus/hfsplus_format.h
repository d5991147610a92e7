#pragma once
// The HFS+ on-disk structures the parser reads: the volume header's and the catalog's
// constants, B-tree nodes, forks and their extents, catalog file, folder and thread
// records.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lazarine {

inline constexpr uint16_t kSignaturePlus = 0x482B;  // "H+"
inline constexpr uint16_t kSignatureX = 0x4858;     // "HX", case-sensitive names
inline constexpr uint32_t kMaxBlockSize = 1u << 20;
inline constexpr uint32_t kMinNodeSize = 512;
inline constexpr uint32_t kMaxNodeSize = 32768;
inline constexpr size_t kNodeDescriptor = 14;
inline constexpr int8_t kLeafNode = -1;
inline constexpr int8_t kHeaderNode = 1;
inline constexpr int8_t kMapNode = 2;
inline constexpr uint16_t kFolderRecord = 1;
inline constexpr uint16_t kFileRecord = 2;
inline constexpr size_t kFolderRecordSize = 88;
inline constexpr size_t kFileRecordSize = 248;
inline constexpr uint32_t kRootParentId = 1;
inline constexpr uint32_t kRootFolderId = 2;
inline constexpr uint32_t kExtentsFileId = 3;
inline constexpr uint32_t kCatalogFileId = 4;
inline constexpr uint32_t kFirstUserId = 16;
// Extents-overflow records chained for one fork, and records kept in all.
inline constexpr size_t kMaxOverflowChain = 1u << 16;
inline constexpr size_t kMaxOverflowRecords = 1u << 20;
inline constexpr size_t kMaxForkExtents = 1u << 16;
// The volume search reads this much at a time.
inline constexpr size_t kSearchWindow = 8u << 20;
inline constexpr const char* kPrivateDataFolder = "HFS+ Private Data";

// Whether `v` is a power of two (block and node sizes).
bool powerOfTwo(uint32_t v);

// The offsets of a node's records, first record first, plus the start of its free space
// as the last element; empty when the node's record count does not fit it.
std::vector<uint16_t> recordOffsets(std::span<const uint8_t> node);

// The attribute text of a BSD file mode: "-Owner:X", "-Owner:W", ... for its bits.
std::string hfsModeText(uint16_t mode);

struct HfsExtent {
    uint32_t start = 0;
    uint32_t count = 0;
};

// A fork as the volume header and catalog file records describe it.
struct HfsFork {
    uint64_t logicalSize = 0;
    uint32_t totalBlocks = 0;
    std::array<HfsExtent, 8> extents{};
};
// The 80-byte fork data structure at `p`.
HfsFork parseHfsFork(const uint8_t* p);

// One catalog file or folder record, as read from a leaf node.
struct HfsRecord {
    uint16_t type = 0;  // 1 folder, 2 file
    uint32_t parent = 0;
    uint32_t cnid = 0;
    std::string name;
    uint32_t createDate = 0, modifyDate = 0, accessDate = 0;
    uint16_t mode = 0;
    uint32_t special = 0;   // a hard link's inode number
    bool hardLink = false;  // file type 'hlnk', creator 'hfs+'
    HfsFork data;
    uint64_t resourceSize = 0;
};
// Parses the record whose key begins at `at` in `node` (limited to `end`); nothing when
// the key or the record does not fit or is not a file or folder record.
std::optional<HfsRecord> parseCatalogRecord(std::span<const uint8_t> node, size_t at, size_t end);

// A folder thread record (key: the folder's CNID and an empty name): the folder's parent
// and name. Nothing when the bytes at `at` are not one.
struct HfsFolderThread {
    uint32_t cnid = 0;
    uint32_t parent = 0;
    std::string name;
    size_t length = 0;  // key and record, in bytes
};
std::optional<HfsFolderThread> parseFolderThread(std::span<const uint8_t> node, size_t at,
                                                 size_t end);

}  // namespace lazarine
