// Decoding the HFS+ structures: B-tree node records, forks, catalog records and folder
// threads, and the attribute text of a file mode.

#include "fs/hfsplus/hfsplus_format.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/bytes.h"
#include "fs/hfsplus/hfs_unicode.h"

namespace lazarine {

bool powerOfTwo(uint32_t v) {
    // Clearing the lowest set bit leaves zero only for a single set bit: 4096 & 4095 is 0, but
    // 4097 & 4096 is not. Zero is ruled out first.
    return v != 0 && (v & (v - 1)) == 0;
}

std::vector<uint16_t> recordOffsets(std::span<const uint8_t> node) {
    size_t size = node.size();
    uint16_t count = be16(node.data() + 10);
    // The count plus one two-byte offsets at the node's end must not reach the descriptor. A
    // 512-byte node holds 249 of them, so at most 248 records.
    if (kNodeDescriptor + 2 * (size_t{count} + 1) > size)
        return {};
    std::vector<uint16_t> offsets(size_t{count} + 1);
    for (size_t i = 0; i <= count; ++i)
        offsets[i] = be16(node.data() + size - 2 * (i + 1));
    return offsets;
}

std::string hfsModeText(uint16_t mode) {
    static constexpr std::pair<uint16_t, const char*> kBits[] = {
        {0x40, "-Owner:X"}, {0x80, "-Owner:W"}, {0x100, "-Owner:R"}, {0x1, "-OX"},  {0x2, "-OW"},
        {0x4, "-OR"},       {0x8, "-GX"},       {0x10, "-GW"},       {0x20, "-GR"},
    };
    std::string text;
    // Labels follow the table's order, not bit order: mode 0x1A4 gives "-Owner:W-Owner:R-OR-GR".
    for (auto [bit, label] : kBits) {
        if (mode & bit)
            text += label;
    }
    return text;
}

HfsFork parseHfsFork(const uint8_t* p) {
    HfsFork fork;
    fork.logicalSize = be64(p);
    // The eight extents follow from byte 16, each a big-endian start block and block count, 80
    // bytes in all.
    fork.totalBlocks = be32(p + 12);
    for (size_t i = 0; i < 8; ++i) {
        fork.extents[i] = {be32(p + 16 + 8 * i), be32(p + 20 + 8 * i)};
    }
    return fork;
}

std::optional<HfsRecord> parseCatalogRecord(std::span<const uint8_t> node, size_t at, size_t end) {
    // Clamping end keeps every later check inside the node, whatever bound the caller passes.
    end = std::min(end, node.size());
    if (at + 8 > end)
        return std::nullopt;
    const uint8_t* k = node.data() + at;
    uint16_t keyLength = be16(k);
    uint16_t nameLength = be16(k + 6);
    // Leaf keys are stored at their full length: parent ID, name length, name.
    if (nameLength == 0 || nameLength > 255 || keyLength != 6 + 2 * size_t{nameLength}) {
        return std::nullopt;
    }
    size_t r = at + 2 + keyLength;
    if (r + 2 > end)
        return std::nullopt;
    const uint8_t* p = node.data() + r;
    HfsRecord rec;
    rec.type = be16(p);
    rec.parent = be32(k + 2);
    // The type's full size is checked before any later field is read; the last field a file record
    // reads, the resource size, ends at byte 176.
    if (rec.type == kFolderRecord) {
        if (r + kFolderRecordSize > end)
            return std::nullopt;
    } else if (rec.type == kFileRecord) {
        if (r + kFileRecordSize > end)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    rec.cnid = be32(p + 8);
    if (rec.cnid == 0)
        return std::nullopt;
    rec.name = hfsNameToUtf8(std::span<const uint8_t>(k + 8, 2 * size_t{nameLength}), nameLength);
    rec.createDate = be32(p + 12);
    rec.modifyDate = be32(p + 16);
    rec.accessDate = be32(p + 24);
    rec.mode = be16(p + 42);
    rec.special = be32(p + 44);
    if (rec.type == kFileRecord) {
        rec.hardLink = std::memcmp(p + 48, "hlnk", 4) == 0 && std::memcmp(p + 52, "hfs+", 4) == 0;
        rec.data = parseHfsFork(p + 88);
        rec.resourceSize = be64(p + 168);
    }
    return rec;
}

std::optional<HfsFolderThread> parseFolderThread(std::span<const uint8_t> node, size_t at,
                                                 size_t end) {
    end = std::min(end, node.size());
    // Key: length 6, the folder's CNID, an empty name; record: type 3, reserved, parent
    // ID, name length, name.
    if (at + 18 > end)
        return std::nullopt;
    const uint8_t* p = node.data() + at;
    if (be16(p) != 6 || be16(p + 6) != 0 || be16(p + 8) != 3 || be16(p + 10) != 0)
        return std::nullopt;
    HfsFolderThread t;
    t.cnid = be32(p + 2);
    t.parent = be32(p + 12);
    uint16_t nameLength = be16(p + 16);
    // A CNID below the first user ID, or a parent below the root, means these bytes are not a user
    // folder's thread.
    if (t.cnid < kFirstUserId || t.parent < kRootFolderId || nameLength == 0 || nameLength > 255) {
        return std::nullopt;
    }
    // Eight key bytes, then ten record bytes before the name, then two per name unit: a 4-unit
    // name gives 26.
    t.length = 18 + 2 * size_t{nameLength};
    if (at + t.length > end)
        return std::nullopt;
    t.name = hfsNameToUtf8(std::span<const uint8_t>(p + 18, 2 * size_t{nameLength}), nameLength);
    return t;
}

}  // namespace lazarine
