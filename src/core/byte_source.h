#pragma once
// The one interface every byte of a disk is read through. A disk, an image, a partition,
// a container's payload and a file system's volume are all byte sources, each built over
// the one below it (its parent). A read states which of its bytes could not be had:
// unreadable ranges found at any depth come up the chain as ranges of the source read, so
// a file that lost bytes on a failing disk is known damaged whatever lies in between.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace lazarine {

// The sector every offset of the lists and the scans counts in, whatever the device's own.
inline constexpr uint32_t kSectorSize = 512;

// A run of bytes of a source.
struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool operator==(const ByteRange&) const = default;
};

// Whether any of `ranges` shares a byte with [at, at + length).
inline bool overlapsAny(const std::vector<ByteRange>& ranges, uint64_t at, uint64_t length) {
    for (const ByteRange& r : ranges) {
        if (r.offset < at + length && at < r.offset + r.length)
            return true;
    }
    return false;
}

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // The bytes the source holds; 0 when it does not say (a device that reports no size).
    virtual uint64_t sizeBytes() const = 0;
    // Up to `count` bytes at `offset` into `out`, stopping at the first byte that cannot be
    // read or at the end. Returns the bytes read.
    virtual size_t read(uint64_t offset, void* out, size_t count) = 0;
    // `count` bytes at `offset` around the bytes that cannot be read: those come back as
    // zeros, and each run of them is appended to `unreadable` (offsets of this source).
    // Returns the bytes delivered: `count`, or fewer where the source ends.
    virtual size_t readAround(uint64_t offset, void* out, size_t count,
                              std::vector<ByteRange>* unreadable) = 0;

    // Exactly `count` bytes, or false.
    bool readExact(uint64_t offset, void* out, size_t count) {
        return read(offset, out, count) == count;
    }
};

// Bytes in memory: decoded structures, test builders, fuzz inputs.
class SpanSource final : public ByteSource {
public:
    explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t sizeBytes() const override { return bytes_.size(); }
    size_t read(uint64_t offset, void* out, size_t count) override {
        if (offset >= bytes_.size())
            return 0;
        const auto n = static_cast<size_t>(std::min<uint64_t>(count, bytes_.size() - offset));
        std::memcpy(out, bytes_.data() + offset, n);
        return n;
    }
    size_t readAround(uint64_t offset, void* out, size_t count, std::vector<ByteRange>*) override {
        return read(offset, out, count);
    }

private:
    std::span<const uint8_t> bytes_;
};

// A run of a parent source seen from its own byte 0: a partition of a disk, a volume of a
// partition. `length` 0 takes everything the parent holds behind `offset`. Reads stop at
// the window's end; unreadable ranges come back as ranges of the window.
class SourceWindow : public ByteSource {
public:
    SourceWindow(ByteSource& parent, uint64_t offset, uint64_t length)
        : parent_(&parent), offset_(offset), length_(length) {}

    ByteSource& parent() const { return *parent_; }
    // Where the window begins on its parent, in bytes.
    uint64_t offset() const { return offset_; }
    // The length the window was given (0: not stated).
    uint64_t length() const { return length_; }
    // Bytes the parent holds from the window's start on (0 when the parent does not say).
    uint64_t availableBytes() const {
        const uint64_t parent = parent_->sizeBytes();
        return parent > offset_ ? parent - offset_ : 0;
    }
    uint64_t sizeBytes() const override {
        if (length_ == 0)
            return availableBytes();
        return parent_->sizeBytes() != 0 ? std::min(length_, availableBytes()) : length_;
    }
    size_t read(uint64_t at, void* out, size_t count) override {
        return parent_->read(offset_ + at, out, clamp(at, count));
    }
    size_t readAround(uint64_t at, void* out, size_t count,
                      std::vector<ByteRange>* unreadable) override {
        const size_t first = unreadable != nullptr ? unreadable->size() : 0;
        const size_t got = parent_->readAround(offset_ + at, out, clamp(at, count), unreadable);
        if (unreadable != nullptr) {
            for (size_t i = first; i < unreadable->size(); ++i)
                (*unreadable)[i].offset -= offset_;
        }
        return got;
    }

private:
    // The part of [at, at + count) the window and the offset arithmetic allow.
    size_t clamp(uint64_t at, size_t count) const {
        if (at > UINT64_MAX - offset_)
            return 0;
        if (length_ == 0)
            return count;
        if (at >= length_)
            return 0;
        return static_cast<size_t>(std::min<uint64_t>(count, length_ - at));
    }

    ByteSource* parent_;
    uint64_t offset_;
    uint64_t length_;
};

}  // namespace lazarine
