/*
 * Reads and decodes FAT entries. Free functions turn a cluster into the byte offset and width of
 * its entry, decode those bytes by FAT type and classify the value. FatTable is bound to one
 * volume's FAT region with bind(), which must come before entry(). It then answers entry() from 64
 * KiB blocks that are read on demand, cached up to a bound, and patched from later FAT copies
 * where the first copy cannot be read.
 */
#include "fs/fat_family/fat_table.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "disk/volume.h"

namespace lazarine {

uint64_t fatEntryOffset(FatType type, uint32_t cluster) {
    switch (type) {
        case FatType::Fat12:
            // FAT12 entries take 1.5 bytes each, so cluster 5 begins at byte 5 + 5/2 = 7.
            return uint64_t{cluster} + cluster / 2;
        case FatType::Fat16:
            return uint64_t{cluster} * 2;
        case FatType::Fat32:
        case FatType::ExFat:
            return uint64_t{cluster} * 4;
    }
    return 0;
}

unsigned fatEntryBytes(FatType type) {
    return type == FatType::Fat32 || type == FatType::ExFat ? 4 : 2;
}

uint32_t decodeFatEntry(FatType type, uint32_t cluster, const uint8_t* p) {
    switch (type) {
        case FatType::Fat12: {
            uint16_t pair = le16(p);
            // For cluster 5, bytes 0x34 0x12 give the pair 0x1234; an odd cluster takes the high
            // 12 bits (0x123), an even one the low 12 bits (0x234).
            return (cluster & 1) ? static_cast<uint32_t>(pair >> 4) : pair & 0x0FFFu;
        }
        case FatType::Fat16:
            return le16(p);
        case FatType::Fat32:
            return le32(p) & 0x0FFFFFFFu;
        case FatType::ExFat:
            return le32(p);
    }
    return 0;
}

uint32_t fatEntryAt(std::span<const uint8_t> fat, FatType type, uint32_t cluster) {
    uint64_t at = fatEntryOffset(type, cluster);
    // An entry whose bytes run past the held FAT reads as free rather than reading beyond the
    // span.
    if (at + fatEntryBytes(type) > fat.size())
        return 0;
    return decodeFatEntry(type, cluster, fat.data() + at);
}

uint32_t endOfChainMark(FatType type) {
    switch (type) {
        case FatType::Fat12:
            return 0xFFF;
        case FatType::Fat16:
            return 0xFFFF;
        case FatType::Fat32:
            return 0x0FFFFFFF;
        case FatType::ExFat:
            return 0xFFFFFFFF;
    }
    return 0;
}

FatEntryKind classifyFatEntry(FatType type, uint32_t value, uint32_t maxCluster) {
    const uint32_t end = endOfChainMark(type);
    if (value == 0)
        return FatEntryKind::Free;
    // The value eight below the end mark is the bad-cluster mark (0xFF7 on FAT12); the eight
    // values above it are all ends of chain.
    if (value == end - 8)
        return FatEntryKind::Bad;
    if (value >= end - 7 && value <= end)
        return FatEntryKind::End;
    if (value >= 2 && value <= maxCluster)
        return FatEntryKind::Next;
    // Value 1, and values between maxCluster and the bad mark, fall here.
    return FatEntryKind::Reserved;
}

void FatTable::bind(const Volume* volume, FatType type, uint64_t fatOffset, uint64_t fatBytes,
                    unsigned copies) {
    // Dropping the blocks of an earlier binding keeps lookups from returning bytes of another FAT.
    clear();
    volume_ = volume;
    type_ = type;
    fatOffset_ = fatOffset;
    fatBytes_ = fatBytes;
    // A copy count of 0 is taken as 1.
    copies_ = std::max(copies, 1u);
}

void FatTable::clear() {
    blocks_.clear();
    lastIndex_ = UINT64_MAX;
    lastBlock_ = nullptr;
}

// Reads FAT bytes from `start` on. A sector of the first copy that cannot be read is taken
// from the next copy that can read it; one that no copy can read holds free entries.
void FatTable::readBlock(uint64_t start, std::vector<uint8_t>& bytes) {
    std::vector<ByteRange> lost;
    volume_->readAround(fatOffset_ + start, bytes.data(), bytes.size(), &lost);
    std::vector<uint8_t> sector;
    for (const ByteRange& r : lost) {
        for (uint64_t at = r.offset; at < r.offset + r.length;) {
            const uint64_t n =
                std::min<uint64_t>(kSectorSize - at % kSectorSize, r.offset + r.length - at);
            // Lost ranges are volume offsets; `within - start` places the sector in `bytes`.
            const uint64_t within = at - fatOffset_;  // of this copy
            sector.resize(n);
            for (unsigned copy = 1; copy < copies_; ++copy) {
                uint64_t copyAt = 0;
                // If a copy's offset would overflow 64 bits, the search stops, and the sector
                // keeps whatever the first read left in it.
                if (__builtin_mul_overflow(uint64_t{copy}, fatBytes_, &copyAt) ||
                    __builtin_add_overflow(copyAt, at, &copyAt))
                    break;
                if (volume_->readAround(copyAt, sector.data(), n) == 0) {
                    std::memcpy(bytes.data() + (within - start), sector.data(), n);
                    break;
                }
            }
            at += n;
        }
    }
}

const std::vector<uint8_t>& FatTable::block(uint64_t index) {
    if (index == lastIndex_ && lastBlock_ != nullptr)
        return *lastBlock_;
    auto found = blocks_.find(index);
    if (found == blocks_.end()) {
        // When the cache is full it is emptied completely; lastBlock_ is reassigned below, so it
        // never points into a dropped block.
        if (blocks_.size() >= kMaxBlocks)
            blocks_.clear();
        const uint64_t start = index * kBlockBytes;
        std::vector<uint8_t> bytes(
            static_cast<size_t>(std::min<uint64_t>(kBlockBytes, fatBytes_ - start)), 0);
        if (volume_ != nullptr)
            readBlock(start, bytes);
        found = blocks_.emplace(index, std::move(bytes)).first;
    }
    lastIndex_ = index;
    lastBlock_ = &found->second;
    return found->second;
}

uint32_t FatTable::entry(uint32_t cluster) {
    const uint64_t at = fatEntryOffset(type_, cluster);
    const unsigned width = fatEntryBytes(type_);
    if (at + width > fatBytes_)
        return 0;
    uint8_t bytes[4] = {0, 0, 0, 0};
    const uint64_t index = at / kBlockBytes;
    const uint64_t within = at % kBlockBytes;
    // A FAT12 entry can straddle two blocks: cluster 43690 sits at byte 65535, so its two bytes
    // come from blocks 0 and 1.
    if (within + width <= kBlockBytes) {
        std::memcpy(bytes, block(index).data() + within, width);
    } else {
        // A FAT12 entry may straddle two blocks.
        for (unsigned k = 0; k < width; ++k) {
            uint64_t pos = at + k;
            bytes[k] = block(pos / kBlockBytes)[static_cast<size_t>(pos % kBlockBytes)];
        }
    }
    return decodeFatEntry(type_, cluster, bytes);
}

}  // namespace lazarine
