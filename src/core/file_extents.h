#pragma once
// Where a file's data lies, as data: the list of extents a parser describes a file by,
// from its first byte on. Bytes stored on the volume, holes the file system reads as
// zeros, bytes held in the metadata itself (resident or inline data), bytes whose place
// is not known, and compressed units. The one writer copies a file from this list; a
// listing prints its byte runs from it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lazarine {

// Decodes one compressed unit (`in`, its stored bytes) into `out`, which it fills as far
// as the unit goes; what it leaves stays zero.
using UnitDecoder = void (*)(std::span<const uint8_t> in, std::span<uint8_t> out);

struct Extent {
    enum class Kind : uint8_t {
        Stored,      // `length` bytes at byte `at` of the volume
        Hole,        // zeros the file does not store (a sparse run, an unwritten extent)
        Bytes,       // bytes the metadata holds
        Lost,        // bytes whose place is not known or cannot be read: zeros, counted
        Compressed,  // a unit decoded from its stored pieces into `length` bytes
    };
    Kind kind = Kind::Stored;
    uint64_t length = 0;  // bytes of the file
    // Stored: the volume byte it begins at. Compressed: the unit's whole length, which a
    // last unit cut at the file's size exceeds.
    uint64_t at = 0;
    // Bytes: where its bytes lie in bytes(); Compressed: its pieces in pieces().
    uint64_t first = 0;
    uint64_t count = 0;
};

// A stored piece of a compressed unit: `length` bytes at byte `at` of the volume, or
// zeros where the unit has no cluster on disk.
struct UnitPiece {
    uint64_t at = 0;
    uint64_t length = 0;
    bool zero = false;
};

class FileExtents {
public:
    // How the part of the size that no extent describes ends the file.
    enum class Tail {
        Sparse,   // the file system reads it as zeros: a hole
        Missing,  // it is not known: zeros, counted as missing; left out when the rest is
                  // larger than the volume (a damaged size, not a short map)
    };

    explicit FileExtents(uint64_t size) : size_(size) {}

    // Each adds an extent, cut at the file's size (extents past it are dropped). They
    // return true, so that a description reads as the writer's calls did.
    bool stored(uint64_t at, uint64_t length) {
        return add({Extent::Kind::Stored, take(length), at});
    }
    bool hole(uint64_t length) { return add({Extent::Kind::Hole, take(length)}); }
    bool lost(uint64_t length) { return add({Extent::Kind::Lost, take(length)}); }
    bool bytes(std::span<const uint8_t> data) {
        const uint64_t n = take(data.size());
        if (n == 0)
            return true;
        const uint64_t first = bytes_.size();
        bytes_.insert(bytes_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        return add({Extent::Kind::Bytes, n, 0, first, n});
    }
    // A unit of `length` bytes decoded from `pieces` by `decode` (one decoder per file).
    bool compressed(std::span<const UnitPiece> pieces, uint64_t length, UnitDecoder decode) {
        const uint64_t n = take(length);
        if (n == 0)
            return true;
        decoder_ = decode;
        const uint64_t first = pieces_.size();
        pieces_.insert(pieces_.end(), pieces.begin(), pieces.end());
        return add({Extent::Kind::Compressed, n, length, first, pieces.size()});
    }
    // Ends the description.
    bool finish(Tail tail) {
        tail_ = tail;
        return true;
    }

    uint64_t size() const { return size_; }
    // The file's bytes that extents have described so far.
    uint64_t described() const { return described_; }
    bool full() const { return described_ >= size_; }
    Tail tail() const { return tail_; }

    std::span<const Extent> extents() const { return extents_; }
    std::span<const uint8_t> bytes(const Extent& e) const {
        return std::span<const uint8_t>(bytes_).subspan(e.first, e.count);
    }
    std::span<const UnitPiece> pieces(const Extent& e) const {
        return std::span<const UnitPiece>(pieces_).subspan(e.first, e.count);
    }
    UnitDecoder decoder() const { return decoder_; }

private:
    uint64_t take(uint64_t length) const {
        return length < size_ - described_ ? length : size_ - described_;
    }
    bool add(const Extent& e) {
        if (e.length == 0)
            return true;
        described_ += e.length;
        // Runs that continue one another are one extent.
        if (!extents_.empty() && e.kind != Extent::Kind::Bytes &&
            e.kind != Extent::Kind::Compressed) {
            Extent& last = extents_.back();
            const bool continues = last.kind == e.kind && (e.kind != Extent::Kind::Stored ||
                                                           last.at + last.length == e.at);
            if (continues) {
                last.length += e.length;
                return true;
            }
        }
        extents_.push_back(e);
        return true;
    }

    uint64_t size_;
    uint64_t described_ = 0;
    Tail tail_ = Tail::Missing;
    std::vector<Extent> extents_;
    std::vector<uint8_t> bytes_;
    std::vector<UnitPiece> pieces_;
    UnitDecoder decoder_ = nullptr;
};

}  // namespace lazarine
