// Extraction: a file's clusters written into a data sink.

#include <algorithm>

#include "core/cluster_run_writer.h"
#include "fs/exfat/exfat.h"

namespace lazarine {

bool Fat64Class::writeFileData(EntryId id, DataSink& sink) {
    const Entry& entry = entries_.at(id);
    const ExfatData& data = data_.at(id);
    const uint64_t size = entry.size;
    if (size == 0) return true;
    const uint64_t cb = geometry_.clusterBytes;
    if (!geometry_.isDataCluster(data.firstCluster) || cb == 0) return false;
    // Bytes up to the valid data length are read; the rest the file system reads as zeros.
    const uint64_t remaining = std::min(data.validLength, size);

    ClusterRunWriter out(
        cb, deviceEnd(), remaining,
        [this](uint64_t at, uint8_t* into, size_t n) { return readBytes(at, into, n); }, sink);
    const uint64_t wanted = (remaining + cb - 1) / cb;
    uint64_t taken = 0;
    bool failed = false;
    forEachCluster(data, wanted, [&](uint32_t c) {
        ++taken;
        if (!out.add(geometry_.clusterOffset(c))) {
            failed = true;
            return false;
        }
        return true;
    });
    if (failed || !out.flush()) return false;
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
