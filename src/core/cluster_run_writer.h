#pragma once
// Copies a file's clusters into a sink in the order given, reading clusters that lie one
// after another on disk together. A cluster the file needs that lies beyond the device's
// end (a cut image) or cannot be read fails the file: a short file is no recovery.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/data_sink.h"

namespace lazarine {

class ClusterRunWriter {
public:
    // Reads `count` bytes at byte `at` of the volume; false when they could not be read.
    using Read = std::function<bool(uint64_t at, uint8_t* into, size_t count)>;

    ClusterRunWriter(uint64_t clusterBytes, uint64_t deviceEnd, uint64_t bytes, Read read,
                     DataSink& sink)
        : clusterBytes_(clusterBytes), deviceEnd_(deviceEnd), remaining_(bytes),
          read_(std::move(read)), sink_(sink) {}

    // Adds the cluster at byte `offset` of the volume. False once the file failed.
    bool add(uint64_t offset) {
        if (offset >= deviceEnd_) return false;
        if (runBytes_ > 0 && offset == runStart_ + runBytes_ && runBytes_ + clusterBytes_ <= kReadChunk) {
            runBytes_ += clusterBytes_;
            return true;
        }
        if (!flush()) return false;
        runStart_ = offset;
        runBytes_ = clusterBytes_;
        return true;
    }

    // Writes what is queued. False when it could not be read or the sink refused it.
    bool flush() {
        if (runBytes_ == 0) return true;
        const uint64_t at = runStart_;
        const size_t bytes = static_cast<size_t>(runBytes_);
        runBytes_ = 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, remaining_));
        // The bytes the file needs must all be on the device.
        if (at > deviceEnd_ || n > deviceEnd_ - at) return false;
        buffer_.assign(bytes, 0);
        const size_t held = static_cast<size_t>(std::min<uint64_t>(bytes, deviceEnd_ - at));
        if (!read_(at, buffer_.data(), held)) return false;
        remaining_ -= n;
        return sink_.write(std::span<const uint8_t>(buffer_.data(), n));
    }

private:
    // Adjacent clusters are read together up to this much.
    static constexpr uint64_t kReadChunk = 1u << 20;

    uint64_t clusterBytes_;
    uint64_t deviceEnd_;
    uint64_t remaining_;
    Read read_;
    DataSink& sink_;
    std::vector<uint8_t> buffer_;
    uint64_t runStart_ = 0;
    uint64_t runBytes_ = 0;
};

}  // namespace lazarine
