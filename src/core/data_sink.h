#pragma once
// Where a parser writes the data of one file: the save walker's output file, a preview
// buffer, a hash. The parser only reads the volume; creating, closing and dating the
// output belong to whoever owns the sink.

#include <cstdint>
#include <span>
#include <string>

namespace lazarine {

class DataSink {
public:
    virtual ~DataSink() = default;
    // Appends bytes. False when the sink cannot take them (disk full, write error); the
    // parser then stops writing this file.
    virtual bool write(std::span<const uint8_t> bytes) = 0;
    // Appends `count` zero bytes the file does not store (a sparse run, bytes past the
    // valid length). A file sink leaves a hole, so they cost no disk space.
    virtual bool skip(uint64_t count) = 0;

    // Bytes of the file that could not be had (unreadable sectors, a map that ends early
    // or points past the volume): the parser wrote zeros in their place, or left them out
    // at the end. A file with any is saved damaged.
    void noteLost(uint64_t count) { lost_ += count; }
    uint64_t lostBytes() const { return lost_; }

private:
    uint64_t lost_ = 0;
};

}  // namespace lazarine
