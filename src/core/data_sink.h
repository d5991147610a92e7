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
};

}  // namespace lazarine
