#pragma once
// The one place a file's data is copied out. A parser describes the file from its first
// byte on as extents: bytes stored on the volume, holes the file system reads as zeros, and
// bytes held in the metadata itself (resident data, inline data, a decoded compression
// unit). The writer cuts the extents at the file's size, reads stored bytes that lie one
// after another on the volume together, and writes holes as holes. Bytes it cannot have
// (unreadable sectors, runs past the volume's end, a map that ends before the size) are
// written as zeros and counted, on the writer and on the sink, so that the file is saved
// with every byte that could be read and known to be damaged.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/data_sink.h"
#include "core/file_extents.h"

namespace lazarine {

class ExtentWriter {
public:
    // Reads `count` bytes at byte `at` of the volume; bytes that could not be read come
    // back as zeros. Returns how many could not be read.
    using Read = std::function<uint64_t(uint64_t at, uint8_t* into, size_t count)>;

    // `size` is the file's length; `volumeEnd` is the first byte the volume does not hold.
    ExtentWriter(uint64_t size, uint64_t volumeEnd, Read read, DataSink& sink)
        : size_(size), volumeEnd_(volumeEnd), read_(std::move(read)), sink_(sink) {}

    // Writes the file a parser described, and ends it. False when the sink refused a
    // write.
    bool write(const FileExtents& file);

    // The file's bytes that extents have described so far.
    uint64_t described() const { return described_; }
    bool full() const { return described_ >= size_; }
    // Bytes the file needed that could not be read (a failed read, a run past the volume).
    uint64_t unreadableBytes() const { return unreadable_; }
    // Bytes of the size that no extent described, with Tail::Missing.
    uint64_t missingBytes() const { return missing_; }
    bool damaged() const { return unreadable_ != 0 || missing_ != 0; }

private:
    // The steps of write(): each returns false once the sink refused a write. Extents past
    // the file's size are ignored.

    // `length` bytes stored at byte `at` of the volume.
    bool stored(uint64_t at, uint64_t length);
    // `length` zero bytes the file does not store: a sparse run, an unwritten extent.
    bool hole(uint64_t length);
    // Bytes the metadata holds.
    bool bytes(std::span<const uint8_t> data);
    // `length` bytes the file has but whose place is not known or cannot be read (a run
    // that starts before the volume, a unit whose clusters cannot be read): zeros, lost.
    bool lost(uint64_t length);

    using Tail = FileExtents::Tail;
    // Writes what is queued and ends the file. False when the sink refused a write.
    bool finish(Tail tail);

    // Stored runs that continue one another are read together up to this much.
    static constexpr uint64_t kReadChunk = 1u << 20;

    uint64_t take(uint64_t length) const {
        return length < size_ - described_ ? length : size_ - described_;
    }
    bool flush();
    // A compressed unit: its pieces read and decoded; lost whole when any piece cannot be.
    bool unit(const FileExtents& file, const Extent& e);
    bool fail() { return failed_ = true, false; }
    // Zeros for `length` bytes that could not be had.
    bool zeros(uint64_t length, uint64_t& counter);

    uint64_t size_;
    uint64_t volumeEnd_;
    Read read_;
    DataSink& sink_;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> decoded_;
    uint64_t described_ = 0;
    uint64_t runStart_ = 0;
    uint64_t runBytes_ = 0;
    uint64_t unreadable_ = 0;
    uint64_t missing_ = 0;
    bool failed_ = false;
};

}  // namespace lazarine
