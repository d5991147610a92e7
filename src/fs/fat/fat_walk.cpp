// The directory walk: the root directory, then every folder entry's directory, depth
// first, each file and folder slot turned into an Entry.

#include <algorithm>

#include "fs/fat/fat.h"
#include "fs/fat_family/cluster_walk.h"

namespace lazarine {

namespace {
// Adjacent directory clusters are read together up to this much.
constexpr uint32_t kMergeBytes = 64 * 1024;
// Folders nested deeper are recorded but not read: no real volume nests this far, and each
// level holds its directory's bytes while the levels below it are read.
constexpr unsigned kMaxDepth = 512;
}  // namespace

bool FatParser::nextExtent(DirectoryFrame& frame) {
    if (!frame.chained || geometry_.clusterBytes == 0)
        return false;
    // The chain after the frame's last cluster, adjacent clusters together. It ends at the
    // first value that is not a data cluster and at a cluster already read as a directory,
    // which stops loops and chains that run into another directory; a cluster that does
    // not follow on disk starts the next extent.
    const uint32_t cb = geometry_.clusterBytes;
    bool pastLast = false;
    DirectoryExtent extent{0, 0};
    walkClusters(
        frame.lastCluster, geometry_.maxCluster(), 1 + std::max<uint32_t>(1, kMergeBytes / cb),
        ClusterOrder::Chain, false, [this](uint32_t c) { return NextCluster(c); },
        [](uint32_t) { return true; },
        [&](uint32_t c) {
            if (!pastLast)
                return pastLast = true;
            const bool adjacent = c == frame.lastCluster + 1;
            if ((extent.bytes != 0 && !adjacent) || !markDirectoryCluster(c))
                return false;
            if (extent.bytes == 0)
                extent.offset = geometry_.clusterOffset(c);
            extent.bytes += cb;
            frame.lastCluster = c;
            return true;
        });
    if (extent.bytes == 0)
        return false;
    frame.extent = extent;
    return true;
}

void FatParser::endDirectory(DirectoryFrame& frame, size_t from) {
    if (frame.chained && geometry_.clusterBytes != 0) {
        const uint64_t at = frame.extent.offset + from;
        const uint64_t firstUnread = (at - geometry_.dataOffset) / geometry_.clusterBytes + 2;
        for (uint64_t c = firstUnread; c <= frame.lastCluster && c < visitedDirClusters_.size();
             ++c)
            visitedDirClusters_[c] = false;
    }
    frame.done = true;
    frame.loaded = false;
    frame.buffer = {};
}

void FatParser::LoadRootDirectory() {
    DirectoryFrame root;
    root.isRoot = true;
    if (geometry_.type != FatType::Fat32) {
        // The fixed root area holds at most 65,535 entries.
        root.extent = {geometry_.rootOffset, static_cast<uint32_t>(geometry_.rootBytes)};
        root.done = geometry_.rootBytes == 0;
    } else if (markDirectoryCluster(geometry_.rootCluster)) {
        root.chained = true;
        root.lastCluster = geometry_.rootCluster;
        root.extent = {geometry_.clusterOffset(geometry_.rootCluster), geometry_.clusterBytes};
    } else {
        root.done = true;
    }
    rootFrame_ = std::move(root);
}

bool FatParser::loadExtent(DirectoryFrame& frame) {
    frame.buffer.assign(frame.extent.bytes, 0);
    frame.offset = 0;
    frame.loaded = true;
    // An unreadable stretch reads as free slots.
    return volume_.readExact(frame.extent.offset, frame.buffer.data(), frame.buffer.size());
}

void FatParser::skipToNextCluster(DirectoryFrame& frame, size_t slotStart) {
    // The fixed root area is one unit; extents of a chain begin at cluster boundaries.
    size_t unit = frame.chained ? geometry_.clusterBytes : frame.buffer.size();
    if (unit == 0)
        unit = frame.buffer.size();
    frame.offset = std::min(frame.buffer.size(), (slotStart / unit + 1) * unit);
}

std::optional<DirectoryFrame> FatParser::openDirectory(EntryId folder, uint32_t firstCluster,
                                                       unsigned depth) {
    if (!markDirectoryCluster(firstCluster))
        return std::nullopt;
    DirectoryFrame frame;
    frame.folder = folder;
    frame.depth = depth;
    frame.chained = true;
    frame.lastCluster = firstCluster;
    frame.extent = {geometry_.clusterOffset(firstCluster), geometry_.clusterBytes};
    loadExtent(frame);
    // A directory begins with its "." entry; a cluster that does not holds something else
    // now (a deleted folder's cluster reused for file data), and its chain is not followed.
    if (frame.buffer.empty() || frame.buffer[0] != '.')
        return std::nullopt;
    return frame;
}

void FatParser::recordFolder(DirectoryFrame& frame, const FatDirectoryEntry& slot, std::string name,
                             std::optional<DirectoryFrame>& descend) {
    const uint32_t first = firstClusterOf(slot);
    if (geometry_.isDataCluster(first)) {
        auto claimed = frame.claims.find(first);
        if (claimed != frame.claims.end()) {
            // Two folder entries of one directory naming the same cluster: a folder deleted
            // and made again in the same place. One entry stands for the directory; it
            // shows the live entry's name when there is one.
            Entry& earlier = entries_.at(claimed->second);
            if (earlier.isDeleted() || !slot.isDeleted()) {
                earlier.flags &= static_cast<uint16_t>(~(kEntryDeleted | kEntryLostFirstLetter));
                if (slot.isDeleted())
                    earlier.flags |= kEntryDeleted;
                if (namedByLostShortName(slot, name))
                    earlier.flags |= kEntryLostFirstLetter;
                earlier.name = std::move(name);
            }
            return;
        }
    }
    const EntryId id = addEntry(slot, std::move(name), frame.folder);
    if (!geometry_.isDataCluster(first))
        return;
    frame.claims.emplace(first, id);
    if (frame.depth + 1 < kMaxDepth)
        descend = openDirectory(id, first, frame.depth + 1);
}

bool FatParser::acceptSlot(uint64_t offset) {
    if (candidates_ == nullptr)
        return true;
    // Every candidate a directory walk reads is taken there; meeting one taken before
    // ends the reading of that cluster.
    std::vector<EntryCandidate>& found = *candidates_;
    auto it = std::lower_bound(found.begin(), found.end(), offset,
                               [](const EntryCandidate& c, uint64_t o) { return c.offset < o; });
    if (it == found.end() || it->offset != offset)
        return true;
    if (it->visited)
        return false;
    it->visited = true;
    return true;
}

std::optional<DirectoryFrame> FatParser::ParseDirectoryCluster(DirectoryFrame& frame) {
    if (frame.finished())
        return std::nullopt;
    if (!frame.loaded)
        loadExtent(frame);
    const uint64_t base = frame.extent.offset;
    std::optional<DirectoryFrame> descend;
    // The fixed root area is checked sector by sector, a chain cluster by cluster.
    size_t unit = frame.chained ? geometry_.clusterBytes : geometry_.bytesPerSector;
    if (unit == 0)
        unit = frame.buffer.size();
    while (frame.offset + kDirEntryBytes <= frame.buffer.size() && !descend) {
        const size_t slotStart = frame.offset;
        // Past its first cluster (or sector), a directory must go on reading as entries: a
        // damaged chain or root size that leads into file data ends the directory there,
        // rather than making entries of the data.
        if (slotStart % unit == 0 && (!frame.firstExtent || slotStart != 0)) {
            const size_t n = std::min(unit, frame.buffer.size() - slotStart);
            if (!looksLikeDirectory(std::span<const uint8_t>(frame.buffer).subspan(slotStart, n))) {
                endDirectory(frame, slotStart);
                return std::nullopt;
            }
        }
        if (!acceptSlot(base + slotStart)) {
            skipToNextCluster(frame, slotStart);
            continue;
        }
        if (!canAppend()) {
            endDirectory(frame, slotStart);
            return std::nullopt;
        }
        std::span<const uint8_t> bytes(frame.buffer.data() + slotStart, kDirEntryBytes);
        frame.offset += kDirEntryBytes;

        if (bytes[0] == kSlotFree) {
            // Free and never used. FAT32 subdirectories are read no further in this
            // cluster; elsewhere the following slots are still looked at.
            frame.longName.reset();
            if (geometry_.type == FatType::Fat32 && !frame.isRoot)
                skipToNextCluster(frame, slotStart);
            continue;
        }
        const FatDirectoryEntry slot = decodeDirectoryEntry(bytes);
        if (slot.isLongName()) {
            frame.longName.add(decodeLongNameEntry(bytes));
            continue;
        }
        if (slot.shortName[0] == '.') {
            // The "." and ".." entries point at this directory and its parent.
            frame.longName.reset();
            continue;
        }
        std::optional<std::string> longName = frame.longName.nameFor(slot.shortName);
        std::string name = longName ? std::move(*longName) : shortNameText(slot);
        frame.longName.reset();
        if (isFolderAttribute(slot.attributes)) {
            recordFolder(frame, slot, std::move(name), descend);
        } else {
            // The volume label of the root directory names the volume, not a file: it keeps
            // its number but is shown nowhere.
            const bool label = (slot.attributes & kAttrVolumeLabel) != 0;
            addEntry(slot, std::move(name),
                     frame.folder == kRootEntry && label ? kNoParent : frame.folder);
        }
    }
    if (descend)
        return descend;
    // This extent is done; the next one is read on the next call.
    frame.firstExtent = false;
    frame.loaded = false;
    frame.buffer = {};
    frame.done = !nextExtent(frame);
    return std::nullopt;
}

void FatParser::walk(DirectoryFrame first) {
    std::vector<DirectoryFrame> stack;
    stack.push_back(std::move(first));
    while (!stack.empty()) {
        if (stopping())
            return;
        if (stack.back().finished()) {
            stack.pop_back();
            continue;
        }
        std::optional<DirectoryFrame> below = ParseDirectoryCluster(stack.back());
        if (below)
            stack.push_back(std::move(*below));
    }
}

void FatParser::CollectEntries() {
    entries_.clear();
    if (!rootFrame_)
        LoadRootDirectory();

    // Entry 0 stands for the root directory; it keeps the fields of the root's first slot
    // and is in no folder.
    FatDirectoryEntry first;
    if (!rootFrame_->done) {
        uint8_t bytes[kDirEntryBytes] = {};
        volume_.readExact(rootFrame_->extent.offset, bytes, sizeof bytes);
        first = decodeDirectoryEntry(bytes);
    }
    const EntryId dummy = addEntry(first, kDummyEntryName, kNoParent);
    entries_.at(dummy).flags = 0;

    DirectoryFrame frame = std::move(*rootFrame_);
    rootFrame_.reset();
    walk(std::move(frame));
}

}  // namespace lazarine
