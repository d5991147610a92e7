/*
 * Matches the bytes of a volume against a list of file-system probes. probeVolume reads each
 * region once through a small cache. It first tries a boot sector through classifyBootSector and
 * returns at once when a probe recognises it; otherwise it tries the other probes in order and
 * falls back to the unknown boot-sector match. firstMatch is the shared test: enough bytes, a jump
 * where one is required, the same region, the magic bytes, and then the probe's classifier.
 * ProbeFilter precomputes, from the same list, the sector-aligned header regions and their magic
 * bytes, so a disk search can skip sectors without calling a classifier.
 */
#include "disk/volume_probe.h"

#include <algorithm>

#include "core/bytes.h"

namespace lazarine {

namespace {

constexpr size_t kSector = 512;

// Length and bootJump count too, so two probes at one offset with different lengths read different
// regions.
bool sameRegion(const ProbeRead& a, const ProbeRead& b) {
    return a.offset == b.offset && a.length == b.length && a.bootJump == b.bootJump;
}

// magicAt of -1 means no magic, so any bytes pass. A magic lying past the bytes fails instead of
// being read out of range.
bool magicHolds(const VolumeProbe& probe, std::span<const uint8_t> bytes) {
    if (probe.magicAt < 0)
        return true;
    const auto at = static_cast<size_t>(probe.magicAt);
    return at + 2 <= bytes.size() && bytes[at] == probe.magic[0] && bytes[at + 1] == probe.magic[1];
}

VolumeMatch firstMatch(VolumeProbes probes, const ProbeRead& where, std::span<const uint8_t> bytes,
                       bool strict) {
    // At least one whole 512-byte sector is required, even when the region is shorter.
    if (bytes.size() < where.length || bytes.size() < kSector)
        return {};
    // A boot sector begins with a jump: anything else is no volume's sector 0.
    if (where.bootJump && bytes[0] != 0xEB && bytes[0] != 0xE9)
        return {};
    // List order decides: the first probe that recognises the bytes wins. Variants with no
    // classifier are skipped, and the classifier is given only the region's own length.
    for (const VolumeProbe* probe : probes) {
        if (!sameRegion(probe->reads, where) || probe->classify == nullptr)
            continue;
        if (!magicHolds(*probe, bytes))
            continue;
        if (VolumeMatch m = probe->classify(bytes.first(where.length), strict))
            return m;
    }
    return {};
}

}  // namespace

// With no classifier, firstMatch never returns this probe. minSectors of UINT64_MAX puts every
// stated size below the smallest a search accepts.
const VolumeProbe kUnknownBootSector{"UNKNOWN", "found unknown...", kBootSectorRead, nullptr,
                                     UINT64_MAX};

ProbeFilter::ProbeFilter(VolumeProbes probes) {
    for (const VolumeProbe* probe : probes) {
        const ProbeRead& where = probe->reads;
        // Boot-sector probes are left to mayBeBoot, and variants without a classifier add no
        // region of their own.
        if (where.bootJump || probe->classify == nullptr)
            continue;
        // A region counted from the end cannot be searched for: the volume's end is what
        // the search does not know.
        if (where.offset < 0 || where.offset % kSector != 0)
            continue;
        if (std::none_of(reads_.begin(), reads_.end(),
                         [&](const ProbeRead& r) { return sameRegion(r, where); }))
            reads_.push_back(where);
        // A probe without magic puts its offset in withoutMagic_, so every head at that offset
        // passes mayBeHeader.
        if (probe->magicAt < 0) {
            withoutMagic_.push_back(where.offset);
            continue;
        }
        magics_.push_back({where.offset,
                           static_cast<size_t>(probe->magicAt),
                           {probe->magic[0], probe->magic[1]}});
    }
}

bool ProbeFilter::mayBeHeader(const ProbeRead& where, std::span<const uint8_t> head) const {
    if (head.size() < kSector)
        return false;
    // Regions are matched by offset alone here, not by length.
    if (std::find(withoutMagic_.begin(), withoutMagic_.end(), where.offset) != withoutMagic_.end())
        return true;
    for (const Magic& m : magics_) {
        if (m.offset == where.offset && m.at + 2 <= head.size() && head[m.at] == m.bytes[0] &&
            head[m.at + 1] == m.bytes[1])
            return true;
    }
    return false;
}

bool hasBootJumpAndSignature(std::span<const uint8_t> sector) {
    if (sector.size() < kSector)
        return false;
    const uint8_t* s = sector.data();
    // le16 reads bytes 510 and 511 little-endian, so 0xAA55 means 0x55 then 0xAA.
    return (s[0] == 0xEB || s[0] == 0xE9) && le16(s + 510) == 0xAA55;
}

VolumeMatch classifyBootSector(VolumeProbes probes, std::span<const uint8_t> sector, bool strict) {
    if (VolumeMatch m = firstMatch(probes, kBootSectorRead, sector, strict))
        return m;
    // A jump and signature that no probe recognises give kUnknownBootSector with size 0.
    if (hasBootJumpAndSignature(sector))
        return {&kUnknownBootSector, 0};
    return {};
}

// For example, "DATA   " followed by a NUL gives "DATA", and a byte such as 0xC3 shows as '?'.
std::string probeLabelText(std::span<const uint8_t> field) {
    std::string text;
    for (uint8_t b : field) {
        if (b == 0)
            break;
        text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

VolumeMatch classifyHeader(VolumeProbes probes, const ProbeRead& where,
                           std::span<const uint8_t> bytes) {
    // The non-strict test is always used here.
    return firstMatch(probes, where, bytes, false);
}

VolumeMatch probeVolume(VolumeProbes probes, ByteSource& volume, bool strict) {
    // Each region is read once, however many probes look at it.
    struct Region {
        ProbeRead where;
        std::vector<uint8_t> bytes;  // empty: unreadable or out of the volume
    };
    std::vector<Region> regions;
    auto bytesOf = [&](const ProbeRead& where) -> std::span<const uint8_t> {
        for (const Region& r : regions) {
            if (sameRegion(r.where, where))
                return r.bytes;
        }
        Region r{where, {}};
        const uint64_t size = volume.sizeBytes();
        uint64_t at = static_cast<uint64_t>(where.offset);
        bool placed = where.offset >= 0;
        // A negative offset counts back from the end: -1024 on a 1,048,576-byte volume reads at
        // 1,047,552. A volume smaller than that distance, or one whose size reads as 0, leaves the
        // region unplaced.
        if (where.offset < 0) {
            const uint64_t back = 0 - static_cast<uint64_t>(where.offset);
            placed = size >= back;
            at = size - back;
        }
        // A region longer than kMaxProbeBytes, or one that cannot be read whole, stays empty and
        // is offered to no probe.
        if (placed && where.length <= kMaxProbeBytes) {
            r.bytes.resize(where.length);
            if (!volume.readExact(at, r.bytes.data(), r.bytes.size()))
                r.bytes.clear();
        }
        regions.push_back(std::move(r));
        return regions.back().bytes;
    };
    VolumeMatch boot;
    // Only the first boot-sector probe's region is read. classifyBootSector then tries every probe
    // whose region equals kBootSectorRead.
    for (const VolumeProbe* probe : probes) {
        if (!probe->reads.bootJump)
            continue;
        boot = classifyBootSector(probes, bytesOf(probe->reads), strict);
        break;
    }
    // A recognised boot sector ends the search. An unknown one is held back as the answer only if
    // no other probe matches.
    if (boot && boot.probe != &kUnknownBootSector)
        return boot;
    for (const VolumeProbe* probe : probes) {
        if (probe->reads.bootJump || probe->classify == nullptr)
            continue;
        const std::span<const uint8_t> bytes = bytesOf(probe->reads);
        // The size test turns away empty regions for probes without magic, because magicHolds
        // passes those.
        if (!magicHolds(*probe, bytes) || bytes.size() < probe->reads.length)
            continue;
        if (VolumeMatch m = probe->classify(bytes, strict))
            return m;
    }
    return boot;
}

}  // namespace lazarine
