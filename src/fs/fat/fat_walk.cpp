// The directory walk: the root directory, then every folder entry's directory, depth
// first, each slot turned into a FatEntryRecord.

#include <algorithm>

#include "fs/fat/fat.h"

namespace lazarine {

namespace {
// Adjacent directory clusters are read together up to this much.
constexpr uint32_t kMergeBytes = 64 * 1024;
// Folders nested deeper are recorded but not read: no real volume nests this far, and each
// level holds its directory's bytes while the levels below it are read.
constexpr unsigned kMaxDepth = 512;
// A bound on the records of one scan (each costs about 100 bytes of memory).
constexpr size_t kMaxRecords = size_t{1} << 24;
}  // namespace

bool FatParser::canAppend() const { return entryList_.size() < kMaxRecords; }

uint32_t FatParser::appendRecord(FatEntryRecord record) {
    const uint32_t index = static_cast<uint32_t>(entryList_.size());
    record.selfIndex = index;
    entryList_.push_back(std::move(record));
    return index;
}

bool FatParser::markDirectoryCluster(uint32_t cluster) {
    if (!geometry_.isDataCluster(cluster)) return false;
    if (visitedDirClusters_.size() != size_t{geometry_.maxCluster()} + 1)
        visitedDirClusters_.assign(size_t{geometry_.maxCluster()} + 1, false);
    if (visitedDirClusters_[cluster]) return false;
    visitedDirClusters_[cluster] = true;
    return true;
}

// The clusters of a directory's chain from `first` (already marked), as extents. The chain
// ends at the first value that is not a data cluster and at a cluster already read as a
// directory, which stops loops and chains that run into another directory.
std::vector<DirectoryExtent> FatParser::chainExtents(uint32_t first, uint32_t maxFurther) {
    std::vector<DirectoryExtent> out;
    const uint32_t cb = geometry_.clusterBytes;
    auto add = [&](uint32_t cluster) {
        const uint64_t at = geometry_.clusterOffset(cluster);
        if (!out.empty() && out.back().offset + out.back().bytes == at &&
            out.back().bytes + cb <= kMergeBytes) {
            out.back().bytes += cb;
        } else {
            out.push_back({at, cb});
        }
    };
    add(first);
    uint32_t cluster = first;
    for (uint32_t further = 0; further < maxFurther; ++further) {
        const uint32_t next = NextCluster(cluster);
        if (!continuesChain(next) || !markDirectoryCluster(next)) break;
        add(next);
        cluster = next;
    }
    return out;
}

void FatParser::LoadRootDirectory() {
    DirectoryFrame root;
    root.isRoot = true;
    if (geometry_.type != FatType::Fat32) {
        // The fixed root area holds at most 65,535 entries.
        if (geometry_.rootBytes > 0)
            root.extents.push_back({geometry_.rootOffset, static_cast<uint32_t>(geometry_.rootBytes)});
    } else if (markDirectoryCluster(geometry_.rootCluster)) {
        root.extents = chainExtents(geometry_.rootCluster, UINT32_MAX);
    }
    rootFrame_ = std::move(root);
}

bool FatParser::loadExtent(DirectoryFrame& frame) {
    const DirectoryExtent& e = frame.extents[frame.extent];
    frame.buffer.assign(e.bytes, 0);
    frame.offset = 0;
    frame.loaded = true;
    // An unreadable stretch reads as free slots.
    return readBytes(e.offset, frame.buffer.data(), frame.buffer.size());
}

void FatParser::skipToNextCluster(DirectoryFrame& frame, size_t slotStart) {
    // The fixed root area is one unit; extents of a chain begin at cluster boundaries.
    size_t unit = frame.isRoot && geometry_.type != FatType::Fat32 ? frame.buffer.size()
                                                                    : geometry_.clusterBytes;
    if (unit == 0) unit = frame.buffer.size();
    frame.offset = std::min(frame.buffer.size(), (slotStart / unit + 1) * unit);
}

std::optional<DirectoryFrame> FatParser::openDirectory(uint32_t folderIndex, uint32_t firstCluster,
                                                       unsigned depth) {
    if (!markDirectoryCluster(firstCluster)) return std::nullopt;
    DirectoryFrame frame;
    frame.folderIndex = folderIndex;
    frame.depth = depth;
    frame.extents.push_back({geometry_.clusterOffset(firstCluster), geometry_.clusterBytes});
    loadExtent(frame);
    // A directory begins with its "." entry; a cluster that does not holds something else
    // now (a deleted folder's cluster reused for file data), and its chain is not followed.
    if (frame.buffer.empty() || frame.buffer[0] != '.') return std::nullopt;
    frame.extents = chainExtents(firstCluster, descend_.maxFurtherClusters);
    if (frame.extents.front().bytes != frame.buffer.size()) loadExtent(frame);
    return frame;
}

void FatParser::recordFolder(DirectoryFrame& frame, FatEntryRecord record,
                             std::optional<DirectoryFrame>& descend) {
    const uint32_t first = firstClusterOf(record);
    if (geometry_.isDataCluster(first)) {
        auto claimed = frame.claims.find(first);
        if (claimed != frame.claims.end()) {
            // Two folder entries of one directory naming the same cluster: a folder deleted
            // and made again in the same place. One record stands for the directory; it
            // shows the live entry's name when there is one.
            FatEntryRecord& earlier = entryList_[claimed->second];
            if (earlier.deleted || !record.deleted) {
                earlier.name = std::move(record.name);
                earlier.deleted = record.deleted;
            }
            return;
        }
    }
    const uint32_t index = appendRecord(std::move(record));
    if (!geometry_.isDataCluster(first)) return;
    frame.claims.emplace(first, index);
    if (frame.depth + 1 < kMaxDepth) descend = openDirectory(index, first, frame.depth + 1);
}

std::optional<DirectoryFrame> FatParser::ParseDirectoryCluster(DirectoryFrame& frame) {
    if (frame.finished()) return std::nullopt;
    if (!frame.loaded) loadExtent(frame);
    const uint64_t base = frame.extents[frame.extent].offset;
    std::optional<DirectoryFrame> descend;
    while (frame.offset + kDirEntryBytes <= frame.buffer.size() && !descend) {
        const size_t slotStart = frame.offset;
        if (descend_.acceptSlot && !descend_.acceptSlot(base + slotStart)) {
            skipToNextCluster(frame, slotStart);
            continue;
        }
        if (!canAppend()) {
            frame.offset = frame.buffer.size();
            frame.extent = frame.extents.size() - 1;
            break;
        }
        std::span<const uint8_t> slot(frame.buffer.data() + slotStart, kDirEntryBytes);
        frame.offset += kDirEntryBytes;

        if (slot[0] == kSlotFree) {
            // Free and never used. FAT32 subdirectories are read no further in this
            // cluster; elsewhere the following slots are still looked at.
            frame.longName.reset();
            if (geometry_.type == FatType::Fat32 && !frame.isRoot)
                skipToNextCluster(frame, slotStart);
            continue;
        }
        const FatDirectoryEntry entry = decodeDirectoryEntry(slot);
        if (entry.isLongName()) {
            frame.longName.add(decodeLongNameEntry(slot));
            continue;
        }
        if (entry.shortName[0] == '.') {
            // The "." and ".." entries point at this directory and its parent.
            frame.longName.reset();
            continue;
        }
        FatEntryRecord record = FatEntryRecord::fromEntry(entry, base + slotStart);
        std::optional<std::string> longName = frame.longName.nameFor(entry.shortName);
        record.name = longName ? std::move(*longName) : shortNameText(entry);
        record.parentIndex = frame.folderIndex;
        frame.longName.reset();
        if (isFolderAttribute(entry.attributes))
            recordFolder(frame, std::move(record), descend);
        else
            appendRecord(std::move(record));
    }
    if (descend) return descend;
    // This extent is done; the next one is read on the next call.
    ++frame.extent;
    frame.loaded = false;
    frame.buffer.clear();
    frame.buffer.shrink_to_fit();
    return std::nullopt;
}

void FatParser::walk(DirectoryFrame first) {
    std::vector<DirectoryFrame> stack;
    stack.push_back(std::move(first));
    while (!stack.empty()) {
        if (stopping()) return;
        if (stack.back().finished()) {
            stack.pop_back();
            continue;
        }
        std::optional<DirectoryFrame> below = ParseDirectoryCluster(stack.back());
        if (below) stack.push_back(std::move(*below));
    }
}

void FatParser::CollectEntries() {
    entryList_.clear();
    rootItems_.clear();
    if (!rootFrame_) LoadRootDirectory();

    // Record 0 stands for the root directory; it keeps the fields of the root's first slot.
    FatEntryRecord root;
    if (!rootFrame_->extents.empty()) {
        uint8_t slot[kDirEntryBytes] = {};
        const uint64_t at = rootFrame_->extents.front().offset;
        readBytes(at, slot, sizeof slot);
        root = FatEntryRecord::fromEntry(decodeDirectoryEntry(slot), at);
    }
    root.name = kDummyEntryName;
    root.deleted = 0;
    root.parentIndex = 0;
    appendRecord(std::move(root));

    DirectoryFrame frame = std::move(*rootFrame_);
    rootFrame_.reset();
    walk(std::move(frame));
}

void FatParser::DescendFolder(uint32_t folderIndex, uint32_t firstCluster,
                              const DescendOptions& options) {
    descend_ = options;
    if (std::optional<DirectoryFrame> frame = openDirectory(folderIndex, firstCluster, 1))
        walk(std::move(*frame));
    descend_ = {};
}

}  // namespace lazarine
