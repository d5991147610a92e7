// Extraction: a file's clusters written into a data sink.

#include <algorithm>

#include "fs/exfat/exfat.h"

namespace lazarine {

namespace {
// Adjacent clusters are read together up to this much.
constexpr uint64_t kReadChunk = 1u << 20;
}  // namespace

bool Fat64Class::writeFileData(EntryId id, DataSink& sink) {
    const Entry& entry = entries_.at(id);
    const ExfatData& data = data_.at(id);
    const uint64_t size = entry.size;
    if (size == 0) return true;
    const uint64_t cb = geometry_.clusterBytes;
    if (!geometry_.isDataCluster(data.firstCluster) || cb == 0) return false;
    // Bytes up to the valid data length are read; the rest the file system reads as zeros.
    uint64_t remaining = std::min(data.validLength, size);
    const uint64_t end = deviceEnd();

    std::vector<uint8_t> buffer;
    uint32_t runStart = 0;
    uint64_t runClusters = 0;
    bool failed = false;
    auto flush = [&]() -> bool {
        if (runClusters == 0) return true;
        const uint64_t at = geometry_.clusterOffset(runStart);
        const size_t bytes = static_cast<size_t>(runClusters * cb);
        runClusters = 0;
        buffer.assign(bytes, 0);
        // A run the device ends within (a cut image) is completed with zeros; a read that
        // fails before the device's end fails the file.
        const size_t held = static_cast<size_t>(std::min<uint64_t>(bytes, end - at));
        if (!readBytes(at, buffer.data(), held)) return false;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, remaining));
        remaining -= n;
        return sink.write(std::span<const uint8_t>(buffer.data(), n));
    };
    const uint64_t wanted = (remaining + cb - 1) / cb;
    uint64_t taken = 0;
    forEachCluster(data, wanted, [&](uint32_t c) {
        // A cluster wholly beyond the device holds nothing to recover.
        if (geometry_.clusterOffset(c) >= end) return false;
        ++taken;
        if (runClusters > 0 && c == runStart + runClusters && (runClusters + 1) * cb <= kReadChunk) {
            ++runClusters;
            return true;
        }
        if (!flush()) {
            failed = true;
            return false;
        }
        runStart = c;
        runClusters = 1;
        return true;
    });
    if (failed || !flush()) return false;
    // A chain that ended before the valid length gives a shorter file.
    if (taken < wanted) return true;
    const uint64_t zeros = size - std::min(data.validLength, size);
    return zeros == 0 || sink.skip(zeros);
}

bool Fat64Class::SaveEntry(EntryId id, DataSink& sink) {
    if (!isValid(id) || isFolder(id) || id >= data_.size() || geometry_.clusterBytes == 0)
        return false;
    return writeFileData(id, sink);
}

}  // namespace lazarine
