#pragma once
// A device with bad sectors: it serves bytes from memory (or, for large sizes, a pattern
// computed from the offset), fails every read that reaches a bad byte range with EIO after
// delivering the bytes before it, as a failing drive's driver does, and counts how often
// each sector was asked for.

#include <cerrno>
#include <cstring>
#include <vector>

#include "disk/reader.h"

namespace lazarine::testing {

class FaultyReader : public readWriteInterface {
public:
    // Serves `bytes`.
    FaultyReader(std::vector<uint8_t> bytes, std::vector<ByteRange> bad)
        : bytes_(std::move(bytes)),
          size_(bytes_.size()),
          bad_(std::move(bad)),
          reads_((size_ + kSectorSize - 1) / kSectorSize, 0) {}
    // Serves `size` bytes of patternByte().
    FaultyReader(uint64_t size, std::vector<ByteRange> bad)
        : size_(size), bad_(std::move(bad)), reads_((size + kSectorSize - 1) / kSectorSize, 0) {}

    static uint8_t patternByte(uint64_t offset) {
        return static_cast<uint8_t>((offset >> 9) * 31 + offset);
    }
    uint8_t expected(uint64_t offset) const {
        return bytes_.empty() ? patternByte(offset) : bytes_[offset];
    }

    bool Open(std::string) override { return true; }
    uint64_t sizeBytes() const override { return size_; }

    // The most times one sector was asked for, and the reads that failed.
    unsigned mostReadsOfOneSector() const {
        unsigned most = 0;
        for (unsigned n : reads_)
            most = n > most ? n : most;
        return most;
    }
    uint64_t failedReads() const { return failedReads_; }
    bool isBad(uint64_t offset) const {
        for (const ByteRange& r : bad_)
            if (offset >= r.offset && offset - r.offset < r.length)
                return true;
        return false;
    }

protected:
    size_t readRaw(uint64_t offset, void* buffer, size_t count) override {
        if (offset >= size_ || count == 0)
            return 0;
        uint64_t end = std::min<uint64_t>(offset + count, size_);
        uint64_t good = end;
        for (const ByteRange& r : bad_) {
            if (r.offset < good && r.offset + r.length > offset)
                good = std::max(offset, r.offset);
        }
        const uint64_t lastTouched = good < end ? good : end - 1;
        for (uint64_t s = offset / kSectorSize; s <= lastTouched / kSectorSize; ++s)
            ++reads_[s];
        auto* out = static_cast<uint8_t*>(buffer);
        if (!bytes_.empty()) {
            std::memcpy(out, bytes_.data() + offset, good - offset);
        } else {
            for (uint64_t at = offset; at < good; ++at)
                out[at - offset] = patternByte(at);
        }
        if (good < end) {
            ++failedReads_;
            setError(EIO, "Input/output error");
        }
        return good - offset;
    }

private:
    std::vector<uint8_t> bytes_;
    uint64_t size_;
    std::vector<ByteRange> bad_;
    std::vector<unsigned> reads_;
    uint64_t failedReads_ = 0;
};

}  // namespace lazarine::testing
