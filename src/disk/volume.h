#pragma once
// The volume a parser reads: the device's reader, the byte offset where the volume begins
// on it and its length. Set once, when the parser is made; the parser addresses the
// volume from byte 0 and never moves another reader's base behind its back.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "disk/reader.h"
#include "disk/volume_row.h"

namespace lazarine {

class Volume {
public:
    // The volume a row of the lists describes on `reader`'s device.
    Volume(readWriteInterface& reader, const VolumeRow& row)
        : reader_(&reader),
          row_(row),
          offset_(row.startSector > 0 ? static_cast<uint64_t>(row.startSector) * kSectorSize : 0),
          length_(volumeRowBytes(row)) {}

    readWriteInterface& reader() const { return *reader_; }
    const VolumeRow& row() const { return row_; }
    // Where the volume begins on the device, in bytes.
    uint64_t offset() const { return offset_; }
    // The volume's length as its row states it (0 when the row does not say).
    uint64_t length() const { return length_; }
    // Bytes the device holds from the volume's start on.
    uint64_t availableBytes() const {
        uint64_t device = reader_->sizeBytes();
        return device > offset_ ? device - offset_ : 0;
    }
    // The first byte past what the device holds of the volume; unbounded when the device
    // does not say its size.
    uint64_t end() const { return reader_->sizeBytes() == 0 ? UINT64_MAX : availableBytes(); }
    // The bytes a scan may search: the row's length cut where the device ends (a partition
    // list may promise more than an image holds), everything behind the start when the row
    // does not say, and 0 when neither the row nor the device can tell.
    uint64_t knownBytes() const {
        const bool deviceKnown = reader_->sizeBytes() != 0;
        if (length_ == 0) return deviceKnown ? availableBytes() : 0;
        return deviceKnown && availableBytes() < length_ ? availableBytes() : length_;
    }

    // Reads up to `count` bytes at byte `at` of the volume; returns the bytes read.
    size_t read(uint64_t at, void* buffer, size_t count) const {
        if (at > UINT64_MAX - offset_) return 0;
        return reader_->ReadAbsolute(offset_ + at, buffer, count);
    }
    bool readExact(uint64_t at, void* buffer, size_t count) const {
        return read(at, buffer, count) == count;
    }
    // Reads `count` bytes at byte `at` of the volume around unreadable sectors: those
    // bytes, and any past the device's end, come back as zeros. Returns how many bytes
    // could not be read, and appends their runs (as volume offsets) to `unreadable`.
    uint64_t readAround(uint64_t at, void* buffer, size_t count,
                        std::vector<ByteRange>* unreadable = nullptr) const {
        std::vector<ByteRange> lost;
        size_t got = 0;
        if (at <= UINT64_MAX - offset_) got = reader_->ReadAround(offset_ + at, buffer, count, &lost);
        if (got < count) {
            std::memset(static_cast<uint8_t*>(buffer) + got, 0, count - got);
            lost.push_back({offset_ + at + got, count - got});
        }
        uint64_t total = 0;
        for (ByteRange& r : lost) {
            total += r.length;
            r.offset -= offset_;
            if (unreadable != nullptr) unreadable->push_back(r);
        }
        return total;
    }
    // The reader of a file's extents: the volume's bytes, around unreadable sectors.
    auto extentReader() const {
        return [this](uint64_t at, uint8_t* into, size_t count) { return readAround(at, into, count); };
    }

private:
    readWriteInterface* reader_;
    VolumeRow row_;
    uint64_t offset_;
    uint64_t length_;
};

}  // namespace lazarine
