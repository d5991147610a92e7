#pragma once
// A small HFS+ volume built byte by byte in memory for the parser tests: the volume
// header, B-tree nodes (descriptor, records, offset table), header records with their map,
// catalog keys and file and folder records, extents-overflow records. Everything is
// big-endian and placed where the test says, so that each test states its own layout.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/data_sink.h"

namespace lazarine::testing {

using Bytes = std::vector<uint8_t>;
using Extents = std::vector<std::pair<uint32_t, uint32_t>>;  // (start block, block count)

inline void putBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void putBe32At(uint8_t* p, uint32_t v) {
    putBe16(p, static_cast<uint16_t>(v >> 16));
    putBe16(p + 2, static_cast<uint16_t>(v));
}
inline void putBe64(uint8_t* p, uint64_t v) {
    putBe32At(p, static_cast<uint32_t>(v >> 32));
    putBe32At(p + 4, static_cast<uint32_t>(v));
}

// The 80-byte fork data: logical size, total blocks, up to eight extents.
inline void putFork(uint8_t* p, uint64_t size, uint32_t totalBlocks, const Extents& extents) {
    putBe64(p, size);
    putBe32At(p + 12, totalBlocks);
    for (size_t i = 0; i < extents.size() && i < 8; ++i) {
        putBe32At(p + 16 + 8 * i, extents[i].first);
        putBe32At(p + 20 + 8 * i, extents[i].second);
    }
}

// A catalog key: key length, parent ID, name length, UTF-16BE name.
inline Bytes catalogKey(uint32_t parent, const std::u16string& name) {
    Bytes k(8 + 2 * name.size());
    putBe16(k.data(), static_cast<uint16_t>(6 + 2 * name.size()));
    putBe32At(k.data() + 2, parent);
    putBe16(k.data() + 6, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i)
        putBe16(k.data() + 8 + 2 * i, name[i]);
    return k;
}

inline Bytes folderRecord(uint32_t parent, const std::u16string& name, uint32_t cnid) {
    Bytes r = catalogKey(parent, name);
    size_t at = r.size();
    r.resize(at + 88);
    putBe16(r.data() + at, 1);
    putBe32At(r.data() + at + 8, cnid);
    return r;
}

// A folder thread record: key (the folder's CNID, empty name), then its parent and name.
inline Bytes folderThread(uint32_t cnid, uint32_t parent, const std::u16string& name) {
    Bytes r = catalogKey(cnid, u"");
    size_t at = r.size();
    r.resize(at + 10 + 2 * name.size());
    putBe16(r.data() + at, 3);
    putBe32At(r.data() + at + 4, parent);
    putBe16(r.data() + at + 8, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i)
        putBe16(r.data() + at + 10 + 2 * i, name[i]);
    return r;
}

struct HfsFileOptions {
    uint64_t size = 0;
    Extents extents;
    uint32_t totalBlocks = 0;  // 0: the sum of the extents
    uint32_t createDate = 0, modifyDate = 0, accessDate = 0;
    uint16_t mode = 0100644;
    bool hardLink = false;
    uint32_t inode = 0;
    Extents resource;
};

inline Bytes fileRecord(uint32_t parent, const std::u16string& name, uint32_t cnid,
                        const HfsFileOptions& o) {
    Bytes r = catalogKey(parent, name);
    size_t at = r.size();
    r.resize(at + 248);
    uint8_t* p = r.data() + at;
    putBe16(p, 2);
    putBe32At(p + 8, cnid);
    putBe32At(p + 12, o.createDate);
    putBe32At(p + 16, o.modifyDate);
    putBe32At(p + 20, o.modifyDate);
    putBe32At(p + 24, o.accessDate);
    putBe16(p + 42, o.mode);
    putBe32At(p + 44, o.inode);
    if (o.hardLink) {
        std::memcpy(p + 48, "hlnk", 4);
        std::memcpy(p + 52, "hfs+", 4);
    }
    uint32_t blocks = o.totalBlocks;
    if (blocks == 0) {
        for (auto [start, count] : o.extents)
            blocks += count;
    }
    putFork(p + 88, o.size, blocks, o.extents);
    uint32_t resourceBlocks = 0;
    for (auto [start, count] : o.resource)
        resourceBlocks += count;
    putFork(p + 168, uint64_t{resourceBlocks} * 512, resourceBlocks, o.resource);
    return r;
}

// An extents-overflow leaf record: key (fork type, file ID, first block), eight extents.
inline Bytes extentRecord(uint8_t forkType, uint32_t fileId, uint32_t startBlock,
                          const Extents& extents) {
    Bytes r(76);
    putBe16(r.data(), 10);
    r[2] = forkType;
    putBe32At(r.data() + 4, fileId);
    putBe32At(r.data() + 8, startBlock);
    for (size_t i = 0; i < extents.size() && i < 8; ++i) {
        putBe32At(r.data() + 12 + 8 * i, extents[i].first);
        putBe32At(r.data() + 16 + 8 * i, extents[i].second);
    }
    return r;
}

// Writes a node at `at`: descriptor, the records one after another from byte 14, the
// offset table at the end (with the free-space offset), and `freeSpace` written right
// after the last record (bytes a removal left behind).
inline void putNode(Bytes& image, uint64_t at, uint32_t nodeSize, int8_t kind, uint8_t height,
                    const std::vector<Bytes>& records, uint32_t fLink = 0, uint32_t bLink = 0,
                    const Bytes& freeSpace = {}) {
    uint8_t* n = image.data() + at;
    std::memset(n, 0, nodeSize);
    putBe32At(n, fLink);
    putBe32At(n + 4, bLink);
    n[8] = static_cast<uint8_t>(kind);
    n[9] = height;
    putBe16(n + 10, static_cast<uint16_t>(records.size()));
    size_t offset = 14;
    for (size_t i = 0; i < records.size(); ++i) {
        std::memcpy(n + offset, records[i].data(), records[i].size());
        putBe16(n + nodeSize - 2 * (i + 1), static_cast<uint16_t>(offset));
        offset += records[i].size();
    }
    putBe16(n + nodeSize - 2 * (records.size() + 1), static_cast<uint16_t>(offset));
    if (!freeSpace.empty())
        std::memcpy(n + offset, freeSpace.data(), freeSpace.size());
}

// The header node's three records: header record, user data record, map (bits for the
// nodes in `used`).
inline std::vector<Bytes> headerRecords(uint32_t nodeSize, uint32_t totalNodes, uint32_t firstLeaf,
                                        uint32_t lastLeaf, const std::vector<uint32_t>& used) {
    Bytes header(106);
    putBe16(header.data(), 1);
    putBe32At(header.data() + 2, firstLeaf);
    putBe32At(header.data() + 10, firstLeaf);
    putBe32At(header.data() + 14, lastLeaf);
    putBe16(header.data() + 18, static_cast<uint16_t>(nodeSize));
    putBe32At(header.data() + 22, totalNodes);
    Bytes map(nodeSize - 14 - 106 - 128 - 8);
    for (uint32_t n : used)
        map[n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
    return {header, Bytes(128), map};
}

// The volume header at byte 1024: signature, version, block size, total blocks, the
// extents-overflow and catalog forks.
inline void putVolumeHeader(Bytes& image, uint32_t blockSize, uint32_t totalBlocks,
                            const uint8_t* extentsFork, const uint8_t* catalogFork,
                            bool hfsx = false) {
    uint8_t* h = image.data() + 1024;
    h[0] = 'H';
    h[1] = hfsx ? 'X' : '+';
    putBe16(h + 2, hfsx ? 5 : 4);
    putBe32At(h + 40, blockSize);
    putBe32At(h + 44, totalBlocks);
    std::memcpy(h + 192, extentsFork, 80);
    std::memcpy(h + 272, catalogFork, 80);
}

// Keeps everything written to it.
class HfsBytesSink final : public DataSink {
public:
    bool write(std::span<const uint8_t> bytes) override {
        data.insert(data.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool skip(uint64_t count) override {
        data.insert(data.end(), count, 0);
        return true;
    }
    Bytes data;
};

}  // namespace lazarine::testing
