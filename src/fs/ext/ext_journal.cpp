/*
 * Builds an index from each file-system block to every copy of it found in a jbd2 journal log.
 * `read` checks the journal superblock, then scans every log block for descriptor blocks and
 * decodes their tags. Each tag is paired with the log block that holds its copy. Each block's list
 * is then sorted newest first. `copiesOf` and `readCopy` later look up a copy and fetch its bytes
 * through the same `ReadBlock` callback, which is kept in the object.
 */
#include "fs/ext/ext_journal.h"

#include <algorithm>
#include <optional>

#include "core/bytes.h"

namespace lazarine {

namespace {

constexpr uint32_t kDescriptorBlock = 1;
constexpr uint32_t kSuperblockV1 = 3;
constexpr uint32_t kSuperblockV2 = 4;
constexpr uint32_t kIncompat64Bit = 0x2;
constexpr uint32_t kIncompatCsumV2 = 0x8;
constexpr uint32_t kIncompatCsumV3 = 0x10;
constexpr uint32_t kTagEscaped = 0x1;
constexpr uint32_t kTagSameUuid = 0x2;
constexpr uint32_t kTagLast = 0x8;
// Copies indexed per scan at most: far beyond a journal's blocks.
constexpr size_t kMaxCopies = size_t{1} << 24;

}  // namespace

std::optional<ExtJournal> ExtJournal::read(const ReadBlock& readBlock, uint64_t blocks,
                                           uint32_t blockSize) {
    std::vector<uint8_t> block;
    if (blocks < 2 || blockSize < 1024 || !readBlock(0, block) || block.size() != blockSize)
        return std::nullopt;
    const uint32_t type = be32(block.data() + 4);
    if (be32(block.data()) != kJbdMagic || (type != kSuperblockV1 && type != kSuperblockV2) ||
        be32(block.data() + 0x0C) != blockSize)
        return std::nullopt;
    // A stated log length past the file's blocks is clipped, so the scan never asks for a block
    // the callback cannot have.
    const uint64_t logEnd = std::min<uint64_t>(be32(block.data() + 0x10), blocks);
    const uint64_t logStart = be32(block.data() + 0x14);
    // Block 0 is the superblock, so a log starting there, or an empty log, is rejected.
    if (logStart == 0 || logStart >= logEnd)
        return std::nullopt;
    const uint32_t incompat = type == kSuperblockV2 ? be32(block.data() + 0x28) : 0;
    const bool v3 = incompat & kIncompatCsumV3;
    const bool csum = v3 || (incompat & kIncompatCsumV2);
    // With 64-bit numbers but no v3 checksums a tag is 12 bytes (u32 block, u16 checksum, u16
    // flags, u32 high); plain v1 tags are 8.
    const size_t tagSize = v3 ? 16 : (incompat & kIncompat64Bit) ? 12 : 8;
    const size_t tagsEnd = blockSize - (csum ? 4 : 0);

    ExtJournal journal;
    journal.read_ = readBlock;
    size_t indexed = 0;
    for (uint64_t j = logStart; j < logEnd; ++j) {
        if (!readBlock(j, block) || block.size() != blockSize)
            continue;
        if (be32(block.data()) != kJbdMagic || be32(block.data() + 4) != kDescriptorBlock)
            continue;
        const uint32_t sequence = be32(block.data() + 8);
        uint64_t data = j;  // the log block of the next copy
        // Tags start after the 12-byte header. The loop also stops at the global copy cap, which
        // holds across all descriptors.
        for (size_t at = 12; at + tagSize <= tagsEnd && indexed < kMaxCopies;) {
            const uint8_t* t = block.data() + at;
            uint64_t target = be32(t);
            uint32_t flags = 0;
            if (v3) {
                flags = be32(t + 4);
                if (incompat & kIncompat64Bit)
                    target |= uint64_t{be32(t + 8)} << 32;
            } else {
                flags = be16(t + 6);
                if (incompat & kIncompat64Bit)
                    target |= uint64_t{be32(t + 8)} << 32;
            }
            // The copies follow the descriptor in order, wrapping at the end of the log.
            data = data + 1 >= logEnd ? logStart : data + 1;
            if (data == j)
                break;  // a descriptor longer than the whole log
            journal.copies_[target].push_back({sequence, data, (flags & kTagEscaped) != 0});
            ++indexed;
            // Each tag without the same-UUID flag is followed by its 16-byte UUID, which is
            // skipped.
            at += tagSize + ((flags & kTagSameUuid) ? 0 : 16);
            if (flags & kTagLast)
                break;
        }
    }
    for (auto& [target, list] : journal.copies_) {
        // Stable sort keeps log order among copies of one transaction; `newerSequence` handles
        // sequence wraparound.
        std::stable_sort(list.begin(), list.end(), [](const JournalCopy& a, const JournalCopy& b) {
            return newerSequence(a.sequence, b.sequence);
        });
    }
    return journal;
}

std::vector<JournalCopy> ExtJournal::copiesOf(uint64_t block) const {
    auto it = copies_.find(block);
    return it == copies_.end() ? std::vector<JournalCopy>{} : it->second;
}

bool ExtJournal::readCopy(const JournalCopy& copy, std::vector<uint8_t>& out) const {
    // The magic check below needs at least four bytes.
    if (!read_(copy.logBlock, out) || out.size() < 4)
        return false;
    // A block of the journal's own (the log wrapped over the copy) is not the copy.
    if (!copy.escaped && be32(out.data()) == kJbdMagic)
        return false;
    // An escaped copy had its leading magic zeroed on write; `kJbdMagic` is put back in big-endian
    // order.
    if (copy.escaped) {
        out[0] = 0xC0;
        out[1] = 0x3B;
        out[2] = 0x39;
        out[3] = 0x98;
    }
    return true;
}

}  // namespace lazarine
