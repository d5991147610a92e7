/*
 * Copies one file's data, as FileExtents describes it, into a sink, cutting every extent at the
 * file's size through take(). Stored runs that continue one another are gathered as one pending
 * run (runStart_, runBytes_) that flush() reads and writes; every other step flushes first, so the
 * sink gets the bytes in file order. Bytes that cannot be had are skipped as zeros, counted in
 * unreadable_ or missing_ and reported through noteLost. Once the sink refuses a write, failed_
 * stays set and the steps that test it return false.
 */
#include "core/extent_writer.h"

#include <algorithm>

namespace lazarine {

// Extents are handled in list order and the first false ends the file at once; finish() then
// handles the part of the size no extent covered.
bool ExtentWriter::write(const FileExtents& file) {
    for (const Extent& e : file.extents()) {
        bool written = true;
        switch (e.kind) {
            case Extent::Kind::Stored:
                written = stored(e.at, e.length);
                break;
            case Extent::Kind::Hole:
                written = hole(e.length);
                break;
            case Extent::Kind::Bytes:
                written = bytes(file.bytes(e));
                break;
            case Extent::Kind::Lost:
                written = lost(e.length);
                break;
            case Extent::Kind::Compressed:
                written = unit(file, e);
                break;
        }
        if (!written)
            return false;
    }
    return finish(file.tail());
}

bool ExtentWriter::unit(const FileExtents& file, const Extent& e) {
    if (failed_ || !flush())
        return fail();
    const std::span<const UnitPiece> pieces = file.pieces(e);
    uint64_t storedBytes = 0;
    for (const UnitPiece& p : pieces)
        storedBytes += p.length;
    // A unit larger than a read chunk is no unit any file system writes.
    if (storedBytes > kReadChunk || e.at > kReadChunk || e.length > e.at)
        return lost(e.length);
    buffer_.assign(static_cast<size_t>(storedBytes), 0);
    uint64_t pos = 0;
    for (const UnitPiece& p : pieces) {
        // Tested as length <= volumeEnd_ - at so that at + length cannot overflow; zero pieces
        // keep the zeros that assign() put in the buffer.
        const bool inside = p.at < volumeEnd_ && p.length <= volumeEnd_ - p.at;
        if (!p.zero &&
            (!inside || read_(p.at, buffer_.data() + pos, static_cast<size_t>(p.length)) != 0))
            return lost(e.length);
        pos += p.length;
    }
    // A unit whose every cluster is on disk is stored as is; any other is decoded, and
    // completed with zeros where it decodes short.
    if (storedBytes >= e.at || file.decoder() == nullptr) {
        buffer_.resize(static_cast<size_t>(e.at), 0);
        return bytes(std::span<const uint8_t>(buffer_).first(static_cast<size_t>(e.length)));
    }
    decoded_.assign(static_cast<size_t>(e.at), 0);
    file.decoder()(buffer_, decoded_);
    return bytes(std::span<const uint8_t>(decoded_).first(static_cast<size_t>(e.length)));
}

bool ExtentWriter::stored(uint64_t at, uint64_t length) {
    if (failed_)
        return false;
    length = take(length);
    if (length == 0)
        return true;
    // Bytes the file needs past the volume's end (a cut image, a damaged map) cannot be had:
    // the part inside the volume is read, the rest is zeros.
    if (at >= volumeEnd_ || length > volumeEnd_ - at) {
        const uint64_t inside = at >= volumeEnd_ ? 0 : volumeEnd_ - at;
        if (inside > 0 && !stored(at, inside))
            return false;
        return flush() && zeros(length - inside, unreadable_);
    }
    described_ += length;
    // Joined only when the run begins where the pending run ends and the pending run is still
    // below one chunk.
    if (runBytes_ > 0 && at == runStart_ + runBytes_ && runBytes_ < kReadChunk) {
        runBytes_ += length;
    } else {
        if (!flush())
            return false;
        runStart_ = at;
        runBytes_ = length;
    }
    // A long run is written as it fills, so the buffer stays at one chunk.
    while (runBytes_ >= kReadChunk) {
        const uint64_t rest = runBytes_ - kReadChunk;
        runBytes_ = kReadChunk;
        if (!flush())
            return false;
        runStart_ += kReadChunk;
        runBytes_ = rest;
    }
    return true;
}

bool ExtentWriter::flush() {
    if (runBytes_ == 0)
        return true;
    const size_t n = static_cast<size_t>(runBytes_);
    runBytes_ = 0;
    buffer_.resize(n);
    // Unreadable bytes come back as zeros, so the buffer is still written whole; the count is
    // clamped to n.
    const uint64_t unreadable = std::min<uint64_t>(read_(runStart_, buffer_.data(), n), n);
    if (unreadable > 0) {
        unreadable_ += unreadable;
        sink_.noteLost(unreadable);
    }
    if (!sink_.write(std::span<const uint8_t>(buffer_.data(), n)))
        return fail();
    return true;
}

bool ExtentWriter::zeros(uint64_t length, uint64_t& counter) {
    if (length == 0)
        return true;
    counter += length;
    sink_.noteLost(length);
    described_ += length;
    // Zeros are skipped on the sink, not written; `counter` chooses which total they add to.
    return sink_.skip(length) || fail();
}

bool ExtentWriter::lost(uint64_t length) {
    if (failed_ || !flush())
        return fail();
    return zeros(take(length), unreadable_);
}

bool ExtentWriter::hole(uint64_t length) {
    if (failed_ || !flush())
        return fail();
    length = take(length);
    if (length == 0)
        return true;
    described_ += length;
    return sink_.skip(length) || fail();
}

bool ExtentWriter::bytes(std::span<const uint8_t> data) {
    if (failed_ || !flush())
        return fail();
    data = data.first(static_cast<size_t>(take(data.size())));
    if (data.empty())
        return true;
    described_ += data.size();
    return sink_.write(data) || fail();
}

bool ExtentWriter::finish(Tail tail) {
    if (failed_ || !flush())
        return fail();
    const uint64_t rest = size_ - described_;
    if (rest == 0)
        return true;
    // A missing rest larger than the whole volume is counted but not skipped, and described_ stays
    // short of the size.
    if (tail == Tail::Missing) {
        if (rest <= volumeEnd_)
            return zeros(rest, missing_);
        missing_ += rest;
        sink_.noteLost(rest);
        return true;
    }
    described_ = size_;
    return sink_.skip(rest) || fail();
}

}  // namespace lazarine
