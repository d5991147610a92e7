#pragma once
// The ext3/ext4 journal (jbd2): a circular log of whole metadata blocks. Each transaction
// starts with a descriptor block whose tags name the file-system blocks whose copies follow
// it in the log. Deleting a file rewrites its inode-table block, its folder's block and its
// extent blocks, and each of those writes goes through the log; the copies written before
// the deletion, of the same blocks, often stay in the log until it wraps past them. This
// index records, for every file-system block, where its copies lie and how new they are.
//
// Journal superblock (block 0, big-endian): magic 0xC03B3998, type 3 (v1) or 4 (v2), the
// block size at 0x0C, the log's length at 0x10 and first log block at 0x14; v2 adds the
// feature words at 0x24 (compat), 0x28 (incompat: 0x2 64-bit block numbers, 0x8 and 0x10
// checksums v2 and v3) and 0x2C.
// Descriptor block (type 1): header (magic, type, sequence), then tags, each followed by
// a 16-byte UUID unless flag 0x2 (same UUID); flag 0x8 marks the last tag, flag 0x1 a copy
// whose first four bytes were the magic (escaped: written as zeros). With checksums the
// block's last four bytes are a checksum tail, not tags. Tag: u32 block, then (v3) u32
// flags, u32 high block, u32 checksum; or u16 checksum, u16 flags, and (64-bit) u32 high
// block.

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace lazarine {

inline constexpr uint32_t kJbdMagic = 0xC03B3998;

struct JournalCopy {
    uint32_t sequence = 0;  // of the transaction that wrote it
    uint64_t logBlock = 0;  // where the copy lies, in journal blocks
    bool escaped = false;   // its first four bytes were the magic
};

class ExtJournal {
public:
    // Reads journal block `n` (0 .. blocks - 1) into `out` (one journal block); false when it
    // cannot be read.
    using ReadBlock = std::function<bool(uint64_t n, std::vector<uint8_t>& out)>;

    // Walks every descriptor block of the log, committed or not, wherever the log's
    // current start lies: an old transaction's copies are what recovery wants. Nothing when
    // block 0 is no journal superblock of this block size.
    static std::optional<ExtJournal> read(const ReadBlock& read, uint64_t blocks,
                                          uint32_t blockSize);

    // The copies of file-system block `block`, newest first.
    std::vector<JournalCopy> copiesOf(uint64_t block) const;
    // The bytes of a copy, with an escaped magic put back; false when unreadable or when
    // the log block holds a journal block of its own now (the log wrapped over it).
    bool readCopy(const JournalCopy& copy, std::vector<uint8_t>& out) const;
    size_t blocksIndexed() const { return copies_.size(); }
    // Calls `visit(block, copy)` for every copy of every block, in no particular order.
    template <typename Visit>
    void forEachCopy(Visit&& visit) const {
        for (const auto& [block, list] : copies_) {
            for (const JournalCopy& c : list)
                visit(block, c);
        }
    }

private:
    ReadBlock read_;
    std::unordered_map<uint64_t, std::vector<JournalCopy>> copies_;
};

// Whether transaction `a` is newer than `b`: sequence numbers wrap around.
inline bool newerSequence(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) > 0;
}

}  // namespace lazarine
