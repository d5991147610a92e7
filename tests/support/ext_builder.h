#pragma once
// A small ext2/ext4 volume built in memory: a superblock, 32- or 64-byte group
// descriptors, one inode table per group, and helpers to write inodes, directory blocks,
// block maps and extent nodes by hand. Header-only: tests and the benchmark include it.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sector_builders.h"

namespace lazarine::testing {

struct ExtBuilderOptions {
    uint32_t blockSize = 1024;
    uint64_t blocks = 2048;
    uint32_t blocksPerGroup = 8192;
    uint32_t inodesPerGroup = 64;
    uint16_t inodeSize = 256;
    bool is64Bit = false;
    bool fileType = true;
    bool gdtCsum = false;    // descriptors say which inodes are in use
    bool largeFile = false;  // sizes keep a high word
};

class ExtBuilder {
public:
    explicit ExtBuilder(ExtBuilderOptions o = {}) : o_(o), bytes_(o.blocks * o.blockSize) {
        firstDataBlock_ = o.blockSize == 1024 ? 1 : 0;
        groups_ = (o.blocks - firstDataBlock_ + o.blocksPerGroup - 1) / o.blocksPerGroup;
        descSize_ = o.is64Bit ? 64 : 32;
        next_ = firstDataBlock_ + 1;
        next_ += (groups_ * descSize_ + o.blockSize - 1) / o.blockSize;
        const uint64_t tableBlocks =
            (uint64_t{o.inodesPerGroup} * o.inodeSize + o.blockSize - 1) / o.blockSize;
        for (uint64_t g = 0; g < groups_; ++g) {
            tables_.push_back(next_);
            next_ += tableBlocks;
        }
        groupFlags_.assign(groups_, 0);
        itableUnused_.assign(groups_, 0);
    }

    uint32_t blockSize() const { return o_.blockSize; }
    uint32_t inodesCount() const { return static_cast<uint32_t>(groups_ * o_.inodesPerGroup); }
    uint64_t groups() const { return groups_; }

    uint64_t alloc(uint64_t count = 1) {
        const uint64_t b = next_;
        next_ += count;
        return b;
    }
    uint8_t* block(uint64_t b) { return bytes_.data() + b * o_.blockSize; }
    uint8_t* inode(uint32_t ino) {
        const uint64_t g = (ino - 1) / o_.inodesPerGroup, i = (ino - 1) % o_.inodesPerGroup;
        return bytes_.data() + tables_[g] * o_.blockSize + i * o_.inodeSize;
    }
    void setGroupFlags(uint64_t g, uint16_t flags, uint32_t itableUnused) {
        groupFlags_[g] = flags;
        itableUnused_[g] = itableUnused;
    }

    // An inode with `mode`, `size` and times (mtime = `mtime`, ns in the extra field when
    // the inode is large).
    uint8_t* setInode(uint32_t ino, uint16_t mode, uint64_t size, int64_t mtime = 1700000000,
                      uint32_t mtimeNs = 0, uint16_t links = 1, uint32_t dtime = 0,
                      uint32_t flags = 0) {
        uint8_t* p = inode(ino);
        std::memset(p, 0, o_.inodeSize);
        put16(p + 0, mode);
        put32(p + 4, static_cast<uint32_t>(size));
        put32(p + 108, static_cast<uint32_t>(size >> 32));
        put32(p + 8, static_cast<uint32_t>(mtime + 10));
        put32(p + 12, static_cast<uint32_t>(mtime + 20));
        put32(p + 16, static_cast<uint32_t>(mtime));
        put32(p + 20, dtime);
        put16(p + 26, links);
        put32(p + 32, flags);
        if (o_.inodeSize > 128) {
            put16(p + 128, 32);
            put32(p + 136, (mtimeNs << 2) | static_cast<uint32_t>((mtime >> 32) & 3));
            put32(p + 144, static_cast<uint32_t>(mtime - 100));  // crtime
        }
        return p;
    }
    // Word `index` of the block area (a block pointer of the classic map).
    void setPointer(uint32_t ino, int index, uint32_t block) {
        put32(inode(ino) + 40 + 4 * index, block);
    }

    // An extent node at `at` (the inode's block area or a block) of `capacity` entries.
    static void extentHeader(uint8_t* at, uint16_t entries, uint16_t capacity, uint16_t depth) {
        put16(at, 0xF30A);
        put16(at + 2, entries);
        put16(at + 4, capacity);
        put16(at + 6, depth);
        put32(at + 8, 0);
    }
    static void extentLeaf(uint8_t* node, int i, uint32_t logical, uint16_t length,
                           uint64_t start) {
        uint8_t* e = node + 12 + 12 * i;
        put32(e, logical);
        put16(e + 4, length);
        put16(e + 6, static_cast<uint16_t>(start >> 32));
        put32(e + 8, static_cast<uint32_t>(start));
    }
    static void extentIndex(uint8_t* node, int i, uint32_t logical, uint64_t child) {
        uint8_t* e = node + 12 + 12 * i;
        put32(e, logical);
        put32(e + 4, static_cast<uint32_t>(child));
        put16(e + 8, static_cast<uint16_t>(child >> 32));
        put16(e + 10, 0);
    }

    // Directory entries written one after another into `block`; the last one written
    // gets the rest of the block when finish() is called.
    class DirBlock {
    public:
        DirBlock(ExtBuilder& b, uint64_t block) : b_(b), p_(b.block(block)) {}
        // An entry; `recLen` 0 means the minimal size.
        size_t add(uint32_t ino, const std::string& name, uint8_t type, uint32_t recLen = 0) {
            const uint32_t minimal = (8 + static_cast<uint32_t>(name.size()) + 3) & ~3u;
            if (recLen == 0)
                recLen = minimal;
            const size_t at = at_;
            put32(p_ + at, ino);
            put16(p_ + at + 4, static_cast<uint16_t>(recLen));
            if (b_.o_.fileType) {
                p_[at + 6] = static_cast<uint8_t>(name.size());
                p_[at + 7] = type;
            } else {
                put16(p_ + at + 6, static_cast<uint16_t>(name.size()));
            }
            std::memcpy(p_ + at + 8, name.data(), name.size());
            last_ = at;
            at_ += recLen;
            return at;
        }
        // Removes the entry at `at` the way ext drivers do: merged into the entry before it.
        void removeInto(size_t before, size_t at) {
            put16(p_ + before + 4,
                  static_cast<uint16_t>(le16v(p_ + before + 4) + le16v(p_ + at + 4)));
        }
        void finish() { put16(p_ + last_ + 4, static_cast<uint16_t>(b_.o_.blockSize - last_)); }

    private:
        static uint16_t le16v(const uint8_t* p) {
            return static_cast<uint16_t>(p[0] | (p[1] << 8));
        }
        ExtBuilder& b_;
        uint8_t* p_;
        size_t at_ = 0;
        size_t last_ = 0;
    };

    // A directory inode of one block holding "." and ".." (callers add the rest).
    uint64_t makeDirectory(uint32_t ino, uint32_t parent) {
        const uint64_t b = alloc();
        setInode(ino, 0x41ED, o_.blockSize, 1700000000, 0, 2);
        setPointer(ino, 0, static_cast<uint32_t>(b));
        DirBlock d(*this, b);
        d.add(ino, ".", 2);
        d.add(parent, "..", 2);
        return b;
    }

    // A directory of one block, ready for entries after its "." and "..".
    DirBlock directory(uint32_t ino, uint32_t parent) {
        DirBlock d(*this, makeDirectory(ino, parent));
        d.add(ino, ".", 2);
        d.add(parent, "..", 2);
        return d;
    }

    // Writes the superblock and the descriptors; returns the volume's bytes.
    std::vector<uint8_t> finish() {
        uint8_t* sb = bytes_.data() + 1024;
        std::memset(sb, 0, 1024);
        put32(sb + 0, inodesCount());
        put32(sb + 4, static_cast<uint32_t>(o_.blocks));
        put32(sb + 20, firstDataBlock_);
        uint32_t log = 0;
        while ((1024u << log) < o_.blockSize)
            ++log;
        put32(sb + 24, log);
        put32(sb + 32, o_.blocksPerGroup);
        put32(sb + 40, o_.inodesPerGroup);
        put16(sb + 56, 0xEF53);
        put32(sb + 76, 1);
        put16(sb + 88, o_.inodeSize);
        uint32_t incompat = o_.fileType ? 0x2 : 0;
        if (o_.is64Bit) {
            incompat |= 0x80;
            put16(sb + 0xFE, descSize_);
            put32(sb + 0x150, static_cast<uint32_t>(o_.blocks >> 32));
        }
        put32(sb + 96, incompat);
        put32(sb + 100, (o_.gdtCsum ? 0x10 : 0) | (o_.largeFile ? 0x2 : 0));
        uint8_t* gd = bytes_.data() + (firstDataBlock_ + 1) * uint64_t{o_.blockSize};
        for (uint64_t g = 0; g < groups_; ++g) {
            uint8_t* d = gd + g * descSize_;
            put32(d + 8, static_cast<uint32_t>(tables_[g]));
            put16(d + 0x12, groupFlags_[g]);
            put16(d + 0x1C, static_cast<uint16_t>(itableUnused_[g]));
            if (o_.is64Bit)
                put32(d + 0x28, static_cast<uint32_t>(tables_[g] >> 32));
        }
        return bytes_;
    }

private:
    ExtBuilderOptions o_;
    std::vector<uint8_t> bytes_;
    uint32_t firstDataBlock_ = 0;
    uint64_t groups_ = 0;
    uint16_t descSize_ = 32;
    uint64_t next_ = 0;
    std::vector<uint64_t> tables_;
    std::vector<uint16_t> groupFlags_;
    std::vector<uint32_t> itableUnused_;
};

}  // namespace lazarine::testing
