#pragma once
// The volume a parser reads: a window of its source (the disk, or the container its row
// names) from the byte where the volume begins, and the length its row states. Set once,
// when the parser is made; the parser addresses the volume from byte 0.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/byte_source.h"
#include "disk/volume_row.h"

namespace lazarine {

class Volume {
public:
    // The volume a row of the lists describes on `disk`: a window of the row's parent
    // source (the disk itself, or the container the row names) from its start sector on.
    Volume(ByteSource& disk, const VolumeRow& row);

    // The source the volume's window lies on (the disk, or a container's payload).
    ByteSource& source() const { return window_.parent(); }
    const VolumeRow& row() const { return row_; }
    // Where the volume begins on its source, in bytes.
    uint64_t offset() const { return window_.offset(); }
    // The volume's length as its row states it (0 when the row does not say).
    uint64_t length() const { return length_; }
    // Bytes the source holds from the volume's start on.
    uint64_t availableBytes() const { return window_.availableBytes(); }
    // Whether the source states its size.
    bool sourceSized() const { return source().sizeBytes() != 0; }
    // The first byte past what the source holds of the volume; unbounded when the source
    // does not say its size.
    uint64_t end() const { return sourceSized() ? availableBytes() : UINT64_MAX; }
    // The bytes a scan may search: the row's length cut where the source ends (a partition
    // list may promise more than an image holds), everything behind the start when the row
    // does not say, and 0 when neither the row nor the source can tell.
    uint64_t knownBytes() const {
        if (length_ == 0)
            return sourceSized() ? availableBytes() : 0;
        return sourceSized() && availableBytes() < length_ ? availableBytes() : length_;
    }

    // Reads up to `count` bytes at byte `at` of the volume; returns the bytes read. A file
    // system may reach past the length its row states (a backup boot sector), so reads are
    // bounded by the source, not by the row.
    size_t read(uint64_t at, void* buffer, size_t count) const {
        return window_.read(at, buffer, count);
    }
    bool readExact(uint64_t at, void* buffer, size_t count) const {
        return read(at, buffer, count) == count;
    }
    // Reads `count` bytes at byte `at` of the volume around unreadable sectors: those
    // bytes, and any past the source's end, come back as zeros. Returns how many bytes
    // could not be read, and appends their runs (as volume offsets) to `unreadable`.
    uint64_t readAround(uint64_t at, void* buffer, size_t count,
                        std::vector<ByteRange>* unreadable = nullptr) const {
        std::vector<ByteRange> lost;
        const size_t got = window_.readAround(at, buffer, count, &lost);
        if (got < count) {
            std::memset(static_cast<uint8_t*>(buffer) + got, 0, count - got);
            lost.push_back({at + got, count - got});
        }
        uint64_t total = 0;
        for (const ByteRange& r : lost)
            total += r.length;
        if (unreadable != nullptr)
            unreadable->insert(unreadable->end(), lost.begin(), lost.end());
        return total;
    }
    // The reader of a file's extents: the volume's bytes, around unreadable sectors.
    auto extentReader() const {
        return [this](uint64_t at, uint8_t* into, size_t count) {
            return readAround(at, into, count);
        };
    }

private:
    // The sources the row's parent chain opened over the disk, the last one the window's
    // parent; shared by copies of the volume.
    std::shared_ptr<std::vector<std::unique_ptr<ByteSource>>> opened_;
    // Reads of a volume do not change it; the window's parent keeps its own bookkeeping
    // of failed sectors.
    mutable SourceWindow window_;
    VolumeRow row_;
    uint64_t length_;
};

}  // namespace lazarine
