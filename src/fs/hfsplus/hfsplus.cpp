#include "fs/hfsplus/hfsplus.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "core/display_format.h"
#include "fs/hfsplus/hfs_unicode.h"

namespace lazarine {

// A B-tree file: where its nodes lie, how large they are, which ones its map marks in
// use and which leaf nodes its leaf chain passes.
struct HFSP::Tree {
    std::vector<HfsExtent> extents;
    uint32_t nodeSize = 0;
    uint32_t totalNodes = 0;
    uint32_t firstLeaf = 0;
    std::vector<bool> used;
    std::vector<bool> onChain;
    bool open = false;
};

HFSP::HFSP(const Volume& volume) : FileSystemParser(ColumnStyle{true, false}), volume_(volume) {}

bool HFSP::readHeader() {
    uint8_t h[512];
    auto sound = [&h] {
        const uint16_t signature = be16(h);
        const uint16_t version = be16(h + 2);
        return (signature == kSignaturePlus && version == 4) ||
               (signature == kSignatureX && version == 5);
    };
    // The volume header at byte 1024; when it cannot be read, or is not one, the alternate
    // copy 1024 bytes before the volume's end.
    if (!volume_.readExact(1024, h, sizeof h) || !sound()) {
        const uint64_t length = volume_.knownBytes();
        if (length < 2048 + sizeof h || !volume_.readExact(length - 1024, h, sizeof h) || !sound())
            return false;
    }
    blockSize_ = be32(h + 40);
    totalBlocks_ = be32(h + 44);
    if (!powerOfTwo(blockSize_) || blockSize_ < 512 || blockSize_ > kMaxBlockSize) {
        blockSize_ = 0;
        return false;
    }
    // The header's block count is the disk's word; the blocks the device holds bound every
    // extent, so that a fork cannot send a walk through billions of unreadable nodes.
    uint64_t length = volume_.length() != 0 ? std::min(volume_.length(), volume_.availableBytes())
                                            : volume_.availableBytes();
    totalBlocks_ = static_cast<uint32_t>(std::min<uint64_t>(totalBlocks_, length / blockSize_));
    extentsFork_ = parseHfsFork(h + 192);
    catalogFork_ = parseHfsFork(h + 272);
    return true;
}

bool HFSP::readFork(const std::vector<HfsExtent>& extents, uint64_t at, uint8_t* buffer,
                    size_t count) const {
    uint64_t forkBlock = 0;  // fork block where the current extent begins
    for (const HfsExtent& e : extents) {
        uint64_t extentBytes = uint64_t{e.count} * blockSize_;
        uint64_t extentStart = forkBlock * blockSize_;
        forkBlock += e.count;
        if (count == 0)
            return true;
        if (at >= extentStart + extentBytes)
            continue;
        uint64_t within = at - extentStart;
        size_t n = static_cast<size_t>(std::min<uint64_t>(count, extentBytes - within));
        if (!volume_.readExact(uint64_t{e.start} * blockSize_ + within, buffer, n))
            return false;
        buffer += n;
        at += n;
        count -= n;
    }
    return count == 0;
}

bool HFSP::readNode(const Tree& tree, uint32_t node, std::vector<uint8_t>& out) const {
    out.resize(tree.nodeSize);
    return readFork(tree.extents, uint64_t{node} * tree.nodeSize, out.data(), out.size());
}

bool HFSP::openTree(Tree& tree, const HfsFork& fork, uint32_t fileId) {
    tree = Tree{};
    uint64_t blocks = 0;
    for (const HfsExtent& e : fork.extents) {
        if (e.count == 0)
            break;
        tree.extents.push_back(e);
        blocks += e.count;
    }
    // Only the part of the fork that lies on the volume is read.
    auto readableBlocks = [&] {
        uint64_t n = 0;
        for (const HfsExtent& e : tree.extents) {
            if (e.start < totalBlocks_)
                n += std::min<uint64_t>(e.count, totalBlocks_ - e.start);
        }
        return n;
    };
    // The catalog may continue in the extents-overflow file; the overflow file itself
    // cannot.
    for (size_t guard = 0; blocks < fork.totalBlocks && guard < kMaxOverflowChain; ++guard) {
        auto it = overflow_.find({fileId, 0, static_cast<uint32_t>(blocks)});
        if (it == overflow_.end())
            break;
        uint64_t before = blocks;
        for (const HfsExtent& e : it->second) {
            if (e.count == 0 || tree.extents.size() >= kMaxForkExtents)
                break;
            tree.extents.push_back(e);
            blocks += e.count;
        }
        if (blocks == before)
            break;
    }
    if (tree.extents.empty())
        return false;

    uint8_t first[kNodeDescriptor + 106];
    if (!readFork(tree.extents, 0, first, sizeof first))
        return false;
    if (static_cast<int8_t>(first[8]) != kHeaderNode)
        return false;
    const uint8_t* hr = first + kNodeDescriptor;
    tree.firstLeaf = be32(hr + 10);
    tree.nodeSize = be16(hr + 18);
    tree.totalNodes = be32(hr + 22);
    if (!powerOfTwo(tree.nodeSize) || tree.nodeSize < kMinNodeSize ||
        tree.nodeSize > kMaxNodeSize) {
        return false;
    }
    // No more nodes than the fork holds on the volume.
    uint64_t forkNodes = std::min(blocks, readableBlocks()) * blockSize_ / tree.nodeSize;
    tree.totalNodes = static_cast<uint32_t>(std::min<uint64_t>(tree.totalNodes, forkNodes));
    tree.used.assign(tree.totalNodes, false);
    tree.onChain.assign(tree.totalNodes, false);

    // The map: the header node's third record, continued in map nodes along the links.
    std::vector<uint8_t> node;
    if (!readNode(tree, 0, node))
        return false;
    size_t bit = 0;
    auto takeMap = [&](std::span<const uint8_t> n, size_t recordIndex) {
        std::vector<uint16_t> offsets = recordOffsets(n);
        if (offsets.size() < recordIndex + 2)
            return;
        size_t from = offsets[recordIndex];
        size_t to = std::min<size_t>(offsets[recordIndex + 1], n.size() - 2 * offsets.size());
        for (size_t i = from; i < to && bit < tree.totalNodes; ++i) {
            for (int b = 7; b >= 0 && bit < tree.totalNodes; --b, ++bit) {
                tree.used[bit] = ((n[i] >> b) & 1) != 0;
            }
        }
    };
    takeMap(node, 2);
    uint32_t next = be32(node.data());
    for (uint32_t hops = 0;
         bit < tree.totalNodes && next != 0 && next < tree.totalNodes && hops < tree.totalNodes;
         ++hops) {
        std::vector<uint8_t> mapNode;
        if (!readNode(tree, next, mapNode) || static_cast<int8_t>(mapNode[8]) != kMapNode)
            break;
        takeMap(mapNode, 0);
        next = be32(mapNode.data());
    }

    // The leaf chain; each node is passed once, so a looping link ends it.
    uint32_t leaf = tree.firstLeaf;
    while (leaf != 0 && leaf < tree.totalNodes && !tree.onChain[leaf]) {
        if (!readNode(tree, leaf, node)) {
            // A leaf that cannot be read hides the links behind it: the map alone then
            // says which nodes are in use, so that the records behind it stay live.
            for (uint32_t n = 0; n < tree.totalNodes; ++n)
                tree.onChain[n] = tree.onChain[n] || tree.used[n];
            break;
        }
        if (static_cast<int8_t>(node[8]) != kLeafNode)
            break;
        tree.onChain[leaf] = true;
        leaf = be32(node.data());
    }
    tree.open = true;
    return true;
}

void HFSP::readOverflow(const Tree& tree) {
    std::vector<uint8_t> node;
    for (uint32_t n = 1; n < tree.totalNodes; ++n) {
        if (!tree.used[n] || !readNode(tree, n, node))
            continue;
        if (static_cast<int8_t>(node[8]) != kLeafNode)
            continue;
        std::vector<uint16_t> offsets = recordOffsets(node);
        if (offsets.empty())
            continue;
        size_t tableStart = node.size() - 2 * offsets.size();
        for (size_t i = 0; i + 1 < offsets.size(); ++i) {
            size_t at = offsets[i];
            // Key: length (10), fork type, pad, file ID, first block; then eight extents.
            if (at < kNodeDescriptor || at + 76 > tableStart)
                continue;
            const uint8_t* p = node.data() + at;
            if (be16(p) != 10)
                continue;
            std::array<HfsExtent, 8> extents{};
            for (size_t e = 0; e < 8; ++e)
                extents[e] = {be32(p + 12 + 8 * e), be32(p + 16 + 8 * e)};
            if (overflow_.size() >= kMaxOverflowRecords)
                return;
            overflow_.try_emplace({be32(p + 4), p[2], be32(p + 8)}, extents);
        }
    }
}

void HFSP::addFound(HfsRecord&& record, bool deleted) {
    if (deepMode_)
        deleted = liveCnids_.count(record.cnid) == 0;
    // The key is taken before the record is moved into the map.
    const uint32_t cnid = record.cnid;
    auto it = found_.find(cnid);
    if (it == found_.end()) {
        found_.emplace(cnid, Found{std::move(record), deleted});
    } else if (it->second.deleted && !deleted) {
        // A stale copy read first never stands in for the live record.
        it->second = Found{std::move(record), false};
    }
}

void HFSP::collectNode(std::span<const uint8_t> node, bool liveNode, bool readFreeSpace) {
    std::vector<uint16_t> offsets = recordOffsets(node);
    if (offsets.empty())
        return;
    size_t tableStart = node.size() - 2 * offsets.size();
    size_t count = offsets.size() - 1;
    size_t freeStart = kNodeDescriptor;
    for (size_t i = 0; i < count; ++i) {
        size_t at = offsets[i];
        size_t end =
            offsets[i + 1] > at && offsets[i + 1] <= tableStart ? offsets[i + 1] : tableStart;
        if (at < kNodeDescriptor || at >= tableStart)
            continue;
        freeStart = std::max(freeStart, end);
        if (auto rec = parseCatalogRecord(node, at, end)) {
            addFound(std::move(*rec), !liveNode);
        } else if (auto thread = parseFolderThread(node, at, end)) {
            threads_.try_emplace(thread->cnid, std::move(*thread));
        }
    }
    if (offsets[count] >= kNodeDescriptor && offsets[count] <= tableStart) {
        freeStart = std::max<size_t>(freeStart, offsets[count]);
    }
    if (!readFreeSpace)
        return;
    // A removal moves the records after it down and lowers the count, leaving the old
    // bytes behind the last record: whole records of removed files often survive there.
    // Records start on even offsets; one that parses and whose fork lies inside the
    // volume is taken.
    for (size_t at = (freeStart + 1) & ~size_t{1}; at + 8 <= tableStart;) {
        std::optional<HfsRecord> rec = parseCatalogRecord(node, at, tableStart);
        bool plausible = rec && rec->cnid >= kFirstUserId && rec->parent >= kRootParentId;
        if (plausible && rec->type == kFileRecord) {
            uint64_t blocks = 0;
            for (const HfsExtent& e : rec->data.extents) {
                if (uint64_t{e.start} + e.count > totalBlocks_)
                    plausible = false;
                blocks += e.count;
            }
            if (blocks > rec->data.totalBlocks ||
                rec->data.logicalSize > uint64_t{rec->data.totalBlocks} * blockSize_) {
                plausible = false;
            }
        }
        if (!plausible) {
            if (auto thread = parseFolderThread(node, at, tableStart)) {
                size_t length = thread->length;
                threads_.try_emplace(thread->cnid, std::move(*thread));
                at += length;
            } else {
                at += 2;
            }
            continue;
        }
        size_t length = 2 + be16(node.data() + at) +
                        (rec->type == kFileRecord ? kFileRecordSize : kFolderRecordSize);
        addFound(std::move(*rec), true);
        at += length;
    }
}

bool HFSP::walkCatalog(bool reportProgress) {
    Tree catalog;
    if (!openTree(catalog, catalogFork_, kCatalogFileId))
        return false;
    catalogNodeSize_ = catalog.nodeSize;
    if (reportProgress)
        reporter_->setProgressRange(0, catalog.totalNodes);
    std::vector<uint8_t> node;
    for (uint32_t n = 1; n < catalog.totalNodes; ++n) {
        if (control_->shouldStop())
            break;
        if (reportProgress && (n & 255) == 0)
            reporter_->setProgressPosition(n);
        if (!readNode(catalog, n, node))
            continue;
        if (static_cast<int8_t>(node[8]) != kLeafNode || be16(node.data() + 10) == 0)
            continue;
        collectNode(node, catalog.used[n] && catalog.onChain[n], true);
    }
    return true;
}

bool HFSP::searchVolume() {
    uint32_t nodeSize = catalogNodeSize_ != 0 ? catalogNodeSize_ : 4096;
    uint32_t step = std::min(blockSize_, nodeSize);
    uint64_t length = volume_.length() != 0 ? volume_.length() : volume_.availableBytes();
    length = std::min(length, uint64_t{totalBlocks_} * blockSize_);
    if (step == 0 || length < nodeSize) {
        report(kHfsBlockSize);
        return false;
    }
    uint64_t positions = (length - nodeSize) / step + 1;
    reporter_->setProgressRange(0,
                                static_cast<uint32_t>(std::min<uint64_t>(positions, UINT32_MAX)));
    // Windows overlap by one node, so that a node across a window's end is read whole.
    const size_t windowStep = static_cast<size_t>(std::min<uint64_t>(kSearchWindow, length));
    std::vector<uint8_t> window(windowStep + nodeSize);
    for (uint64_t base = 0; base + nodeSize <= length; base += windowStep) {
        if (control_->shouldStop())
            break;
        reporter_->setProgressPosition(static_cast<uint32_t>(base / step));
        size_t want = static_cast<size_t>(std::min<uint64_t>(window.size(), length - base));
        size_t got = volume_.read(base, window.data(), want);
        for (size_t at = 0; at < windowStep && at + nodeSize <= got; at += step) {
            const uint8_t* n = window.data() + at;
            uint16_t records = be16(n + 10);
            if (n[8] != 0xFF || n[9] == 0 || records == 0 || records > 999)
                continue;
            if (be16(n + nodeSize - 2) != kNodeDescriptor)
                continue;
            collectNode(std::span<const uint8_t>(n, nodeSize), false, true);
        }
    }
    return true;
}

bool HFSP::scan(const ScanRequest& request, Reporter& reporter, JobControl& control) {
    reporter_ = &reporter;
    control_ = &control;
    entries_.clear();
    dropScanState();
    deepMode_ = false;
    clearFailure();
    if (!readHeader()) {
        if (request.recoveryMode != 1 && blockSize_ == 0)
            report(kHfsBlockSize);
        return false;
    }
    Tree extents;
    if (openTree(extents, extentsFork_, kExtentsFileId))
        readOverflow(extents);
    if (request.recoveryMode == 1) {
        // A catalog that gives not one record (a header of 0 nodes, a fork beyond the
        // volume) leaves nothing to list: even an empty volume has its root folder.
        if ((!walkCatalog(true) || found_.empty()) && !control.shouldStop()) {
            fail(kHfsCatalogUnreadable);
            return false;
        }
    } else {
        // The live tree, read first, tells which CNIDs the search finds only in stale
        // nodes; the search itself does not need it.
        walkCatalog(false);
        for (auto& [cnid, f] : found_) {
            if (!f.deleted)
                liveCnids_.insert(cnid);
        }
        found_.clear();
        deepMode_ = true;
        if (!searchVolume())
            return false;
    }
    buildTree();
    dropScanState();
    return true;
}

void HFSP::dropScanState() {
    found_.clear();
    inodes_.clear();
    liveCnids_.clear();
    threads_.clear();
    overflow_.clear();
}

std::unique_ptr<FileSystemParser> createHfsPlusParser(const Volume& volume) {
    return std::make_unique<HFSP>(volume);
}

}  // namespace lazarine
