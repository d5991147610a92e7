#pragma once
// The file allocation table of FAT12/16/32 and exFAT: one entry per cluster, 12, 16 or 32
// bits wide, each holding the number of the next cluster of its chain or a mark.
//
//   FAT12  1.5 bytes per entry: entry n is the 16-bit value at byte n + n/2, its low 12
//          bits for an even n, its high 12 bits for an odd n
//   FAT16  2 bytes per entry
//   FAT32  4 bytes per entry; only the low 28 bits are the entry, the top 4 are reserved
//   exFAT  4 bytes per entry, all 32 bits
//
//   value          FAT12        FAT16          FAT32                  exFAT
//   free           0x000        0x0000         0x0000000              0x00000000
//   bad cluster    0xFF7        0xFFF7         0xFFFFFF7              0xFFFFFFF7
//   end of chain   0xFF8-0xFFF  0xFFF8-0xFFFF  0xFFFFFF8-0xFFFFFFF    0xFFFFFFFF
//
// Entries 0 and 1 are reserved (media byte and flags). A value that is not a data cluster
// number (2 .. cluster count + 1) ends a chain whatever it is.

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace lazarine {

enum class FatType { Fat12, Fat16, Fat32, ExFat };

class Volume;

enum class FatEntryKind { Free, Next, Bad, End, Reserved };

// Byte offset of a cluster's entry within the FAT, and how many bytes decodeFatEntry
// needs from there.
uint64_t fatEntryOffset(FatType type, uint32_t cluster);
unsigned fatEntryBytes(FatType type);

// The entry of `cluster` from the bytes at fatEntryOffset (fatEntryBytes of them).
uint32_t decodeFatEntry(FatType type, uint32_t cluster, const uint8_t* bytes);

// The entry of `cluster` in a whole FAT held in memory; 0 (free) beyond its end.
uint32_t fatEntryAt(std::span<const uint8_t> fat, FatType type, uint32_t cluster);

// The end-of-chain value the type writes (all ones).
uint32_t endOfChainMark(FatType type);

// What an entry value means on a volume whose last data cluster is `maxCluster`.
FatEntryKind classifyFatEntry(FatType type, uint32_t value, uint32_t maxCluster);

// A FAT copy of a volume, read from the volume in 64 KiB blocks on demand and
// kept up to a bounded amount, so that chain walks cost no read per lookup.
class FatTable {
public:
    // `copies` FATs lie one after another from `fatOffset`; the first is read, and the
    // others serve the sectors of it that cannot be read.
    void bind(const Volume* volume, FatType type, uint64_t fatOffset, uint64_t fatBytes,
              unsigned copies = 1);
    void clear();

    // The entry of `cluster`; 0 (free) for an entry outside the FAT and for a part of it
    // that could not be read.
    uint32_t entry(uint32_t cluster);
    FatType type() const { return type_; }

private:
    static constexpr uint64_t kBlockBytes = 64 * 1024;
    static constexpr size_t kMaxBlocks = 1024;  // 64 MiB of FAT held at most

    const std::vector<uint8_t>& block(uint64_t index);
    void readBlock(uint64_t start, std::vector<uint8_t>& bytes);

    const Volume* volume_ = nullptr;
    FatType type_ = FatType::Fat16;
    uint64_t fatOffset_ = 0;
    uint64_t fatBytes_ = 0;
    unsigned copies_ = 1;
    std::unordered_map<uint64_t, std::vector<uint8_t>> blocks_;
    uint64_t lastIndex_ = UINT64_MAX;
    const std::vector<uint8_t>* lastBlock_ = nullptr;
};

}  // namespace lazarine
