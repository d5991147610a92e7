#include "fs/fat_family/fat_starts.h"

#include <algorithm>

#include "core/bytes.h"
#include "core/job_control.h"
#include "disk/volume.h"

namespace lazarine {

namespace {

// 0xF8 fixed disks, 0xF0 removable media, 0xF9-0xFE the floppy formats of old. 0xFF is
// left out: FF FF FF FF is a run of end-of-chain marks, met inside any FAT.
bool isMediaByte(uint8_t b) {
    return b == 0xF0 || (b >= 0xF8 && b <= 0xFE);
}

}  // namespace

bool looksLikeFatStart(std::span<const uint8_t> sector, int fatBits) {
    if (sector.size() < 8 || !isMediaByte(sector[0]))
        return false;
    const uint8_t* p = sector.data();
    switch (fatBits) {
        case 12:
            return p[1] == 0xFF && p[2] == 0xFF;
        case 16:
            // Entry 1 is 0xFFFF, or its clean-shutdown and no-error bits are cleared.
            return p[1] == 0xFF && p[2] == 0xFF && (p[3] | 0xC0) == 0xFF;
        case 32: {
            // Entry 0 as every tool writes it (the top bits clear), entry 1 with any of its
            // reserved top bits and with its two flags set or cleared.
            uint32_t entry0 = le32(p);
            uint32_t entry1 = le32(p + 4) & 0x0FFFFFFF;
            return (entry0 & 0xFFFFFF00) == 0x0FFFFF00 && (entry1 | 0x0C000000) == 0x0FFFFFFF;
        }
        case 64:
            // exFAT writes both reserved entries in full, with the one media value.
            return le32(p) == 0xFFFFFFF8u && le32(p + 4) == 0xFFFFFFFFu;
        default:
            return false;
    }
}

std::vector<int64_t> FindFatStarts(const Volume& volume, uint64_t volumeBytes, int maxFinds,
                                   int fatBits, Reporter& reporter, JobControl& control) {
    // However many are asked for, a volume made of FAT-like sectors must not fill memory.
    constexpr size_t kMostFinds = 4096;
    const size_t wanted = maxFinds <= 0 ? 3 : std::min(static_cast<size_t>(maxFinds), kMostFinds);
    std::vector<int64_t> finds;
    // A damaged size must not send the search through terabytes the device does not have.
    if (volume.source().sizeBytes() != 0)
        volumeBytes = std::min(volumeBytes, volume.availableBytes());
    reporter.setProgressRange(0, 1000);
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(kFatSearchChunkBytes, volumeBytes)));
    for (uint64_t pos = 0; pos < volumeBytes && finds.size() < wanted;
         pos += kFatSearchChunkBytes) {
        if (control.shouldStop())
            break;
        reporter.setProgressPosition(static_cast<uint32_t>(
            static_cast<double>(pos) / static_cast<double>(volumeBytes) * 1000));
        if (fatBits == 32) {
            reporter.event({&kFatSearchPosition, pos, volumeBytes});
        }
        size_t want = static_cast<size_t>(std::min(kFatSearchChunkBytes, volumeBytes - pos));
        size_t got = volume.read(pos, chunk.data(), want);
        for (size_t s = 0; s + kSectorSize <= got && finds.size() < wanted; s += kSectorSize) {
            if (!looksLikeFatStart(std::span(chunk).subspan(s, kSectorSize), fatBits))
                continue;
            finds.push_back(static_cast<int64_t>(pos + s));
            reporter.event({&kFatStartFound, finds.size()});
        }
    }
    reporter.setProgressPosition(1000);
    return finds;
}

}  // namespace lazarine
