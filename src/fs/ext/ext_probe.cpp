/*
 * Recognises an ext2/3/4 superblock in the 1024-byte sector read at byte 1024 of a volume. It
 * checks its layout fields for plausible values. It reports the volume's size in 512-byte sectors
 * and its label.
 */
#include "core/bytes.h"
#include "fs/ext/ext_format.h"

namespace lazarine {

namespace {

VolumeMatch probeExt(std::span<const uint8_t> sector, bool /*strict*/) {
    const uint8_t* s = sector.data();
    if (le16(s + 56) != kExtMagic)
        return {};
    const uint32_t logBlockSize = le32(s + 24);    // block size = 1024 << this
    const uint32_t firstDataBlock = le32(s + 20);  // 1 for 1 KiB blocks, else 0
    const uint32_t blocksPerGroup = le32(s + 32);
    const uint32_t inodesPerGroup = le32(s + 40);
    const uint32_t inodesCount = le32(s + 0);
    const uint32_t revLevel = le32(s + 76);
    const uint16_t blockGroupNr = le16(s + 90);  // 0 in the primary copy
    const uint32_t incompat = le32(s + 96);
    // A shift of at most 6 limits blocks to 64 KiB; only the primary superblock, with group number
    // 0, is accepted.
    if (logBlockSize > 6 || firstDataBlock > 1 || blocksPerGroup == 0 || inodesPerGroup == 0 ||
        inodesCount == 0 || revLevel > 1 || blockGroupNr != 0) {
        return {};
    }
    const uint64_t blockSize = 1024ULL << logBlockSize;
    // A group's block bitmap fills one block, so a group cannot hold more than eight blocks per
    // byte of it.
    if (blocksPerGroup > blockSize * 8)
        return {};
    uint64_t blocks = le32(s + 4);
    if (incompat & kExtIncompat64Bit)
        blocks |= static_cast<uint64_t>(le32(s + 0x150)) << 32;
    // This guard keeps `blocks * blockSize` below from overflowing. For example, 262144 blocks of
    // 4096 bytes give 2097152 sectors.
    if (blocks == 0 || blocks > (UINT64_MAX / blockSize))
        return {};
    return {&kExtProbe, blocks * blockSize / 512, probeLabelText(sector.subspan(0x78, 16))};
}

}  // namespace

// `magicAt` and `magic` describe the same two bytes that `probeExt` compares with `kExtMagic` at
// offset 56.
const VolumeProbe kExtProbe{.listName = "extX",
                            .foundText = "found ext2...",
                            .reads = kByte1024Read,
                            .classify = probeExt,
                            .minSectors = kMegabyteSectors,
                            .magicAt = 56,
                            .magic = {0x53, 0xEF},
                            .mbrTypes = {{{0x83, "found ext2...", "found extx..."}}}};

}  // namespace lazarine
