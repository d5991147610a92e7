#include "core/bytes.h"
#include "fs/hfsplus/hfsplus.h"

namespace lazarine {

namespace {

// The smallest HFS+ volume a search accepts: 64 KiB, room for its header, bitmap and the
// first nodes of its B-trees. Small HFS+ volumes are common on hybrid discs, and their
// header states the size exactly.
constexpr uint64_t kMinHfsSectors = 128;
// About 20 TiB: a larger HFS+ header outside a GUID table is taken for a chance match.
constexpr uint64_t kMaxHfsUntabledSectors = (20971519ULL + 1) * kMegabyteSectors - 1;

VolumeMatch probeHfsPlus(std::span<const uint8_t> sector, bool /*strict*/) {
    const uint8_t* s = sector.data();
    if (s[0] != 0x48 || s[1] != 0x2B || s[2] != 0x00)
        return {};
    const uint64_t blockSize = be32(s + 0x28);
    const uint64_t totalBlocks = be32(s + 0x2C);
    if (blockSize < 512 || (blockSize & (blockSize - 1)) != 0)
        return {};
    return {&kHfsPlusProbe, blockSize * totalBlocks / 512};
}

}  // namespace

const VolumeProbe kHfsPlusProbe{.listName = "HFS+",
                                .foundText = "found HFS+...",
                                .reads = kByte1024Read,
                                .classify = probeHfsPlus,
                                .minSectors = kMinHfsSectors,
                                .maxSectorsUntabled = kMaxHfsUntabledSectors,
                                .magicAt = 0,
                                .magic = {0x48, 0x2B}};

}  // namespace lazarine
