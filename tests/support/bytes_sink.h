#pragma once
// A sink that keeps what a save writes, holes as zeros, and counts the hole bytes;
// it refuses once it would hold more than `limit` bytes (a full output disk).

#include <cstdint>
#include <span>
#include <vector>

#include "core/data_sink.h"

namespace lazarine::testing {

class BytesSink final : public DataSink {
public:
    explicit BytesSink(uint64_t limit = UINT64_MAX) : limit_(limit) {}
    bool write(std::span<const uint8_t> data) override {
        if (bytes.size() + data.size() > limit_)
            return false;
        bytes.insert(bytes.end(), data.begin(), data.end());
        return true;
    }
    bool skip(uint64_t count) override {
        if (bytes.size() + count > limit_)
            return false;
        bytes.resize(bytes.size() + count, 0);
        skipped += count;
        return true;
    }
    std::vector<uint8_t> bytes;
    uint64_t skipped = 0;

private:
    uint64_t limit_;
};

}  // namespace lazarine::testing
