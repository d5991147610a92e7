// Extraction: a file's clusters written into a data sink.

#include <algorithm>

#include "fs/exfat/exfat.h"

namespace lazarine {

bool Fat64Class::describeFile(EntryId id, FileExtents& out) {
    if (!isValid(id) || isFolder(id) || geometry_.clusterBytes == 0)
        return false;
    const Entry& entry = entries_.at(id);
    const ExfatData data = dataOf(entry);
    const uint64_t size = entry.size;
    if (size == 0)
        return true;
    const uint64_t cb = geometry_.clusterBytes;
    if (!geometry_.isDataCluster(data.firstCluster) || cb == 0)
        return false;
    // Bytes up to the valid data length are read; the rest the file system reads as zeros.
    const uint64_t valid = std::min(data.validLength, size);

    forEachCluster(data, (valid + cb - 1) / cb, [&](uint32_t c) {
        const uint64_t length = std::min(cb, valid - out.described());
        // A cluster another entry keeps holds that entry's data, not this one's.
        return clusterGivenUp(id, c) ? out.lost(length)
                                     : out.stored(geometry_.clusterOffset(c), length);
    });
    // A chain that ended before the valid length gives a shorter file.
    if (out.described() == valid)
        out.hole(size - valid);
    return out.finish(FileExtents::Tail::Missing);
}

bool Fat64Class::SaveEntry(EntryId id, DataSink& sink) {
    return saveDescribed(id, sink, volume_.end(), volume_.extentReader());
}

}  // namespace lazarine
