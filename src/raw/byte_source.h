#pragma once
// The bytes of a possible file, read at any offset. The checks of formats that jump from
// field to field (a box size to the next box, a header to the table it points at) read
// only what they look at, so that a multi-gigabyte video costs a few small reads.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace lazarine::raw {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `count` bytes at `offset` into `out`: fewer past size() or where the device
    // could not be read.
    virtual size_t read(uint64_t offset, uint8_t* out, size_t count) const = 0;
    // The most the file may take: the end of the range carved, or the type's limit.
    virtual uint64_t size() const = 0;

    // Exactly `count` bytes, or false.
    bool readExact(uint64_t offset, uint8_t* out, size_t count) const {
        return offset <= size() && size() - offset >= count && read(offset, out, count) == count;
    }
};

class SpanSource final : public ByteSource {
public:
    explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t read(uint64_t offset, uint8_t* out, size_t count) const override {
        if (offset >= bytes_.size()) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, bytes_.size() - offset));
        std::memcpy(out, bytes_.data() + offset, n);
        return n;
    }
    uint64_t size() const override { return bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace lazarine::raw
