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
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, remaining));
        // The bytes the file needs must all be on the device: a cut image's lost part is
        // a failure, not zeros passed off as the file.
        if (at > end || n > end - at) return false;
        const size_t held = static_cast<size_t>(std::min<uint64_t>(bytes, end - at));
        if (!readBytes(at, buffer.data(), held)) return false;
        remaining -= n;
        return sink.write(std::span<const uint8_t>(buffer.data(), n));
    };
    const uint64_t wanted = (remaining + cb - 1) / cb;
    uint64_t taken = 0;
    forEachCluster(data, wanted, [&](uint32_t c) {
        // A cluster beyond the device's end cannot be read: the file fails.
        if (geometry_.clusterOffset(c) >= end) {
            failed = true;
            return false;
        }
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
