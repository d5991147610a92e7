/*
 * Decodes the ext on-disk structures from byte spans: the superblock with its consistency checks,
 * group descriptors, inodes, directory records and extent headers, plus the inline-data attribute
 * inside an inode. Each decoder reads little-endian fields at fixed offsets and either returns
 * nothing or returns a zeroed default when its input is too short or fails a check. The superblock
 * decoder's results feed the others: `descSize` selects the descriptor layout and
 * `featureRoCompat` caps file sizes. Display helpers turn mode bits and raw name bytes into text.
 */
#include "fs/ext/ext_format.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "core/display_format.h"

namespace lazarine {

namespace {

// Clearing the lowest set bit leaves zero only for powers of two, as in 64 & 63 == 0; zero itself
// is excluded first.
bool powerOfTwo(uint64_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

}  // namespace

// A short span or a wrong magic returns nothing without setting `problem`, so data that is not ext
// gives no reason text. Every later check that fails writes its reason there when a pointer was
// given.
std::optional<ExtSuperblock> decodeExtSuperblock(std::span<const uint8_t> b, std::string* problem) {
    if (b.size() < kExtSuperblockBytes)
        return std::nullopt;
    const uint8_t* p = b.data();
    if (le16(p + 56) != kExtMagic)
        return std::nullopt;
    auto fail = [&](std::string why) -> std::optional<ExtSuperblock> {
        if (problem)
            *problem = std::move(why);
        return std::nullopt;
    };
    ExtSuperblock sb;
    const uint32_t logBlock = le32(p + 24);
    // Shift 6 gives 1024 << 6 = 65536-byte blocks; anything larger is refused before the shift is
    // used.
    if (logBlock > 6)
        return fail(
            printfText("a block size field of %u (at most 6, for 64 KiB blocks)", logBlock));
    sb.blockSize = 1024u << logBlock;
    sb.inodesCount = le32(p + 0);
    sb.firstDataBlock = le32(p + 20);
    sb.blocksPerGroup = le32(p + 32);
    sb.inodesPerGroup = le32(p + 40);
    sb.featureCompat = le32(p + 92);
    // The journal inode is taken only when the has-journal compat bit is set; otherwise it keeps
    // its default.
    if (sb.featureCompat & kExtCompatHasJournal)
        sb.journalInode = le32(p + 0xE0);
    sb.featureIncompat = le32(p + 96);
    // flex_bg: groups share their metadata and fill their data in runs of 2^this groups.
    sb.logGroupsPerFlex =
        (sb.featureIncompat & kExtIncompatFlexBg) != 0 ? std::min<uint8_t>(p[0x174], 31) : 0;
    sb.featureRoCompat = le32(p + 100);
    const uint32_t revLevel = le32(p + 76);
    // Revision 0 volumes have fixed 128-byte inodes; later revisions state the size, which is
    // checked below.
    sb.inodeSize = revLevel == 0 ? 128 : le16(p + 88);
    sb.blocksCount = le32(p + 4);
    sb.descSize = 32;
    // Only 64-bit volumes add the high half of the block count and state their own descriptor
    // size; all others use 32-byte descriptors.
    if (sb.is64Bit()) {
        sb.blocksCount |= uint64_t{le32(p + 0x150)} << 32;
        sb.descSize = le16(p + 0xFE);
        if (sb.descSize < 64 || sb.descSize > 1024 || !powerOfTwo(sb.descSize))
            return fail(
                printfText("a group descriptor size of %u bytes (64-bit volumes use 64 to 1024)",
                           unsigned{sb.descSize}));
    }
    sb.firstMetaBg = le32(p + 0x104);
    // A bitmap block describes 8 bits per byte: no group can hold more blocks or inodes.
    const uint64_t bitmapBits = uint64_t{sb.blockSize} * 8;
    // With 4096-byte blocks, one bitmap block covers 32768 bits, so a group holds between 8 and
    // 32768 blocks.
    if (sb.blocksPerGroup < 8 || sb.blocksPerGroup > bitmapBits)
        return fail(printfText("%u blocks per group (a group of %u-byte blocks holds 8 to %llu)",
                               sb.blocksPerGroup, sb.blockSize,
                               static_cast<unsigned long long>(bitmapBits)));
    if (sb.inodesPerGroup == 0)
        return fail("0 inodes per group");
    if (sb.inodesPerGroup > bitmapBits)
        return fail(printfText("%u inodes per group (a group of %u-byte blocks holds at most %llu)",
                               sb.inodesPerGroup, sb.blockSize,
                               static_cast<unsigned long long>(bitmapBits)));
    if (sb.inodeSize < 128 || sb.inodeSize > sb.blockSize || !powerOfTwo(sb.inodeSize))
        return fail(
            printfText("an inode size of %u bytes (a power of two from 128 to the block size, %u)",
                       unsigned{sb.inodeSize}, sb.blockSize));
    if (sb.inodesCount == 0)
        return fail("an inode count of 0");
    // This check also keeps the subtraction in the group count below from wrapping.
    if (sb.firstDataBlock >= sb.blocksCount)
        return fail(printfText("a first data block (%u) not below its block count (%llu)",
                               sb.firstDataBlock, static_cast<unsigned long long>(sb.blocksCount)));
    // Ceiling division over the blocks after the first data block. For 100000 blocks, first data
    // block 1 and 8192 per group: (99999 + 8191) / 8192 = 13 groups.
    sb.groupCount =
        (sb.blocksCount - sb.firstDataBlock + sb.blocksPerGroup - 1) / sb.blocksPerGroup;
    if (sb.groupCount > kExtMaxGroups)
        return fail(printfText("%llu block groups (at most %llu are read)",
                               static_cast<unsigned long long>(sb.groupCount),
                               static_cast<unsigned long long>(kExtMaxGroups)));
    // The inode count is the groups' inodes; a count beyond them is damage.
    const uint64_t groupInodes = sb.groupCount * sb.inodesPerGroup;
    if (groupInodes < sb.inodesCount)
        return fail(printfText("%u inodes, more than the %llu its groups hold", sb.inodesCount,
                               static_cast<unsigned long long>(groupInodes)));
    if (sb.metaBg()) {
        // Groups before the first meta group keep their descriptors in the blocks after
        // the superblock: there are no more of those blocks than the groups need.
        const uint64_t perBlock = sb.blockSize / sb.descSize;
        const uint64_t descBlocks = (sb.groupCount + perBlock - 1) / perBlock;
        if (sb.firstMetaBg > descBlocks)
            return fail(printfText("a first meta group (%u) beyond its descriptor blocks (%llu)",
                                   sb.firstMetaBg, static_cast<unsigned long long>(descBlocks)));
    }
    return sb;
}

// Walks every record of a candidate folder block. Any malformed record rejects the whole block.
// The owner is the inode of a "." record at offset 0. A result of 0 means the block names entries
// but does not say which folder it belongs to.
std::optional<uint32_t> extFolderBlockOwner(std::span<const uint8_t> block, bool hasFileType,
                                            uint32_t inodesCount) {
    const size_t size = block.size();
    size_t at = 0;
    uint32_t owner = 0;
    bool named = false;
    while (at < size) {
        if (size - at < 8)
            return std::nullopt;
        const ExtDirEntry e = readExtDirEntry(block, at, hasFileType);
        if (e.recLen < 8 || e.recLen % 4 != 0 || e.recLen > size - at)
            return std::nullopt;
        // The checksum tail of a leaf block: no inode, no name, file type 0xDE.
        const bool tail = e.inode == 0 && e.nameLen == 0 && e.recLen == 12 && at + 12 == size;
        if (!tail) {
            if (e.nameLen > 255 || extMinimalRecLen(e.nameLen) > e.recLen)
                return std::nullopt;
            if (e.inode > inodesCount || (hasFileType && e.fileType > 7))
                return std::nullopt;
            // A live inode with an empty name is not a valid record.
            if (e.inode != 0 && e.nameLen == 0)
                return std::nullopt;
            const uint8_t* name = block.data() + at + 8;
            if (std::any_of(name, name + e.nameLen, [](uint8_t c) { return c == 0 || c == '/'; }))
                return std::nullopt;
            const bool dot = e.nameLen == 1 && name[0] == '.';
            const bool dotDot = e.nameLen == 2 && name[0] == '.' && name[1] == '.';
            if (at == 0 && dot)
                owner = e.inode;
            if (e.inode != 0 && !dot && !dotDot)
                named = true;
        }
        at += e.recLen;
    }
    // A block with no "." and no live names, such as one full of cleared records, is not accepted
    // as a folder block.
    if (!named && owner == 0)
        return std::nullopt;
    return owner;
}

// Spans under 32 bytes yield an all-zero descriptor, which names no inode table. The high halves
// are added only when the volume uses descriptors of 64 bytes or more and the span actually holds
// 64 bytes.
ExtGroupDescriptor decodeExtGroupDescriptor(std::span<const uint8_t> b, const ExtSuperblock& sb) {
    ExtGroupDescriptor d;
    if (b.size() < 32)
        return d;
    const uint8_t* p = b.data();
    d.blockBitmap = le32(p + 0);
    d.inodeTable = le32(p + 8);
    d.flags = le16(p + 0x12);
    d.itableUnused = le16(p + 0x1C);
    if (sb.descSize >= 64 && b.size() >= 64) {
        d.blockBitmap |= uint64_t{le32(p + 0x20)} << 32;
        d.inodeTable |= uint64_t{le32(p + 0x28)} << 32;
        d.itableUnused |= uint32_t{le16(p + 0x32)} << 16;
    }
    return d;
}

// All five fields must be clear, including the absence of a modification time.
bool ExtInode::empty() const {
    return mode == 0 && links == 0 && dtime == 0 && size == 0 && !modified;
}

// The link target fits in the block area. Its sector count may cover only an extended-attribute
// block: with 4096-byte blocks and an ACL, up to 8 sectors are allowed, and none are allowed
// without an ACL.
bool ExtInode::isFastSymlink(uint32_t blockSize) const {
    if (type() != kExtTypeSymlink || size >= kExtBlockAreaBytes)
        return false;
    if (flags & (kExtExtentsFlag | kExtInlineDataFlag))
        return false;
    // An extended-attribute block is the only block a fast link may own.
    const uint64_t aclSectors = fileAcl != 0 ? blockSize / 512 : 0;
    return sectors <= aclSectors;
}

// Without large_file, the high 32 bits of the size are dropped. Symlinks are capped at one block.
// The size is then capped at what the mapping can address.
uint64_t extFileSize(const ExtInode& inode, const ExtSuperblock& sb) {
    uint64_t size = inode.size;
    if (!(sb.featureRoCompat & kExtRoCompatLargeFile))
        size &= 0xFFFFFFFFu;
    const uint64_t bs = sb.blockSize;
    if (inode.type() == kExtTypeSymlink)
        size = std::min(size, bs);
    uint64_t limit = 0;
    if (inode.flags & kExtInlineDataFlag) {
        limit = kExtBlockAreaBytes + uint64_t{sb.inodeSize};
    } else if (inode.flags & kExtExtentsFlag) {
        limit = (uint64_t{1} << 32) * bs;
    } else {
        const uint64_t p = bs / 4;
        // Block-map limit: 12 direct blocks plus single, double and triple indirect blocks. With
        // 4096-byte blocks p is 1024, giving (12 + 1024 + 1024² + 1024³) blocks.
        limit = (12 + p + p * p + p * p * p) * bs;
    }
    return std::min(size, limit);
}

// Inline data counts when the size is nonzero. Extents count when the header magic is present with
// at least one entry. A classic map counts when any of its 15 pointers is nonzero.
bool extInodeMapsData(const ExtInode& n) {
    if (n.flags & kExtInlineDataFlag)
        return n.size > 0;
    if (n.flags & kExtExtentsFlag)
        return le16(n.block) == 0xF30A && le16(n.block + 2) > 0;
    for (size_t i = 0; i < 15; ++i) {
        if (le32(n.block + 4 * i) != 0)
            return true;
    }
    return false;
}

ExtInode decodeExtInode(std::span<const uint8_t> b) {
    ExtInode n;
    // Inodes shorter than the 128-byte base come back as the default.
    if (b.size() < 128)
        return n;
    const uint8_t* p = b.data();
    n.mode = le16(p + 0);
    n.size = le32(p + 4) | (uint64_t{le32(p + 108)} << 32);
    n.links = le16(p + 26);
    n.dtime = le32(p + 20);
    // The sector count joins 32 low bits with 16 high bits stored at offset 116.
    n.sectors = le32(p + 28) | (uint64_t{le16(p + 116)} << 32);
    n.flags = le32(p + 32);
    n.fileAcl = le32(p + 104);
    for (size_t i = 0; i < kExtBlockAreaBytes; ++i)
        n.block[i] = p[40 + i];
    // The extra fields exist when the inode is larger than 128 bytes and its
    // i_extra_isize covers them.
    const size_t extraEnd = b.size() > 128 ? 128 + size_t{le16(p + 128)} : 128;
    auto extra = [&](size_t offset) -> std::optional<uint32_t> {
        if (offset + 4 > extraEnd || offset + 4 > b.size())
            return std::nullopt;
        return le32(p + offset);
    };
    auto timeAt = [&](size_t offset, size_t extraOffset) -> std::optional<Timestamp> {
        const uint32_t seconds = le32(p + offset);
        std::optional<uint32_t> x = extra(extraOffset);
        // A zero seconds field with no nonzero extra word means the timestamp is unset, not the
        // epoch.
        if (seconds == 0 && (!x || *x == 0))
            return std::nullopt;
        return extTimestamp(seconds, x);
    };
    n.accessed = timeAt(8, 140);
    n.changed = timeAt(12, 132);
    n.modified = timeAt(16, 136);
    // The creation time exists only when its seconds field lies inside the extra area.
    if (extra(144))
        n.created = timeAt(144, 148);
    return n;
}

// Returns the value of the "system.data" attribute (index 7, name "data") stored inside the inode.
// It returns an empty span when there is no extra area, the magic is wrong, no entry matches or
// the value falls out of bounds.
std::span<const uint8_t> extInlineDataValue(std::span<const uint8_t> b) {
    // The extended attributes in the inode's extra space: a 4-byte magic, then entries of
    // 16 bytes and a name, padded to 4, ending at a zero word; values are placed by their
    // offset from the first entry.
    constexpr uint32_t kXattrMagic = 0xEA020000;
    constexpr uint8_t kSystemIndex = 7;
    if (b.size() <= 128 + 4)
        return {};
    const size_t start = 128 + size_t{le16(b.data() + 128)};
    if (start % 4 != 0 || start + 4 > b.size() || le32(b.data() + start) != kXattrMagic)
        return {};
    const size_t first = start + 4;
    const size_t end = b.size();
    for (size_t at = first; at + 16 <= end;) {
        const uint8_t* e = b.data() + at;
        if (le32(e) == 0)
            break;
        const uint8_t nameLen = e[0];
        // Entries are padded to 4 bytes: a 4-byte name gives (16 + 4 + 3) & ~3 = 20.
        const size_t entryLen = (16 + size_t{nameLen} + 3) & ~size_t{3};
        if (at + entryLen > end)
            break;
        const uint16_t valueOffset = le16(e + 2);
        const uint32_t valueInode = le32(e + 4);
        const uint32_t valueSize = le32(e + 8);
        if (e[1] == kSystemIndex && nameLen == 4 && std::memcmp(e + 16, "data", 4) == 0 &&
            valueInode == 0) {
            // The bounds are compared by subtraction so that offset plus size cannot wrap.
            if (valueOffset > end - first || valueSize > end - first - valueOffset)
                return {};
            return b.subspan(first + valueOffset, valueSize);
        }
        at += entryLen;
    }
    return {};
}

// The labels follow bit order from bit 0 upward. Mode 0644 sets bits 2, 5, 7 and 8, giving
// "-OR-GR-UW-UR".
std::string extPermissionText(uint16_t mode) {
    static constexpr const char* kParts[9] = {"-OE", "-OW", "-OR", "-GE", "-GW",
                                              "-GR", "-UE", "-UW", "-UR"};
    std::string text;
    for (int bit = 0; bit < 9; ++bit) {
        if (mode & (1u << bit))
            text += kParts[bit];
    }
    return text;
}

// Reads the 8-byte record header without a bounds check, so callers must ensure 8 bytes remain at
// `at`. Without the file-type feature, the name length takes 16 bits.
ExtDirEntry readExtDirEntry(std::span<const uint8_t> block, size_t at, bool hasFileType) {
    ExtDirEntry e;
    const uint8_t* p = block.data() + at;
    e.inode = le32(p);
    e.recLen = le16(p + 4);
    if (hasFileType) {
        e.nameLen = p[6];
        e.fileType = p[7];
    } else {
        e.nameLen = le16(p + 6);
    }
    return e;
}

// Stricter than the live-record checks: a slack record needs a nonzero inode, a nonempty name and,
// where file types exist, a type from 1 to 7.
bool extSlackEntryValid(std::span<const uint8_t> block, size_t at, bool hasFileType,
                        uint32_t inodesCount) {
    if (at + 8 > block.size())
        return false;
    const ExtDirEntry e = readExtDirEntry(block, at, hasFileType);
    if (e.inode == 0 || e.inode > inodesCount)
        return false;
    if (e.nameLen == 0 || e.nameLen > 255)
        return false;
    if (e.recLen % 4 != 0 || e.recLen < extMinimalRecLen(e.nameLen))
        return false;
    if (e.recLen > block.size() - at)
        return false;
    if (hasFileType && (e.fileType < 1 || e.fileType > 7))
        return false;
    // A name never holds a slash or a NUL: bytes that do are not a name.
    for (uint32_t i = 0; i < e.nameLen; ++i) {
        const uint8_t c = block[at + 8 + i];
        if (c == 0 || c == '/')
            return false;
    }
    return true;
}

// Accepts a 12-byte header with the extent magic, no more entries than its stated maximum, entries
// that fit the node, and a depth of 5 or less.
std::optional<ExtExtentHeader> decodeExtExtentHeader(std::span<const uint8_t> node) {
    if (node.size() < 12)
        return std::nullopt;
    const uint8_t* p = node.data();
    if (le16(p) != 0xF30A)
        return std::nullopt;
    ExtExtentHeader h;
    h.entries = le16(p + 2);
    const uint16_t max = le16(p + 4);
    h.depth = le16(p + 6);
    if (h.entries > max)
        return std::nullopt;
    if (12 + size_t{h.entries} * 12 > node.size())
        return std::nullopt;
    if (h.depth > 5)
        return std::nullopt;  // the deepest tree ext4 builds
    return h;
}

// An overlong form is rejected: C0 80 decodes to 0, below the minimum 0x80, so each byte becomes
// U+FFFD. Surrogates and values above 0x10FFFF are rejected the same way.
std::string extDisplayName(std::string_view raw) {
    // Valid UTF-8 passes unchanged; each byte of an invalid sequence becomes U+FFFD.
    std::string out;
    out.reserve(raw.size());
    size_t i = 0;
    const size_t n = raw.size();
    while (i < n) {
        const uint8_t c = static_cast<uint8_t>(raw[i]);
        size_t len = 0;
        uint32_t min = 0;
        if (c < 0x80)
            len = 1;
        else if ((c & 0xE0) == 0xC0)
            len = 2, min = 0x80;
        else if ((c & 0xF0) == 0xE0)
            len = 3, min = 0x800;
        else if ((c & 0xF8) == 0xF0)
            len = 4, min = 0x10000;
        // A truncated sequence, such as a lone C3 at the end, fails here and replaces just that
        // one byte.
        bool ok = len != 0 && i + len <= n;
        uint32_t cp = len == 1 ? c : (len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07);
        for (size_t k = 1; ok && k < len; ++k) {
            const uint8_t cc = static_cast<uint8_t>(raw[i + k]);
            if ((cc & 0xC0) != 0x80)
                ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok && len > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(raw.substr(i, len));
            i += len;
        } else {
            // Only one byte is skipped after a bad lead byte, so the following bytes are decoded
            // again on their own.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace lazarine
