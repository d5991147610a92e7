#include "disk/volume_probe.h"

#include "core/bytes.h"

namespace lazarine {

namespace {

constexpr size_t kSector = 512;

VolumeMatch firstMatch(VolumeProbes probes, ProbeSector reads, std::span<const uint8_t> sector,
                       bool strict) {
    if (sector.size() < kSector) return {};
    // A boot sector begins with a jump: anything else is no volume's sector 0.
    if (reads == ProbeSector::Boot && sector[0] != 0xEB && sector[0] != 0xE9) return {};
    for (const VolumeProbe* probe : probes) {
        if (probe->reads != reads || probe->classify == nullptr) continue;
        if (probe->magicAt >= 0 && (static_cast<size_t>(probe->magicAt) + 2 > sector.size() ||
                                    sector[probe->magicAt] != probe->magic[0] ||
                                    sector[probe->magicAt + 1] != probe->magic[1])) {
            continue;
        }
        if (VolumeMatch m = probe->classify(sector, strict)) return m;
    }
    return {};
}

}  // namespace

const VolumeProbe kUnknownBootSector{"UNKNOWN", "found unknown...", ProbeSector::Boot, nullptr,
                                     UINT64_MAX};

ProbeFilter::ProbeFilter(VolumeProbes probes) {
    for (const VolumeProbe* probe : probes) {
        if (probe->reads != ProbeSector::Header || probe->classify == nullptr) continue;
        if (probe->magicAt < 0) {
            headerWithoutMagic_ = true;
            continue;
        }
        magics_.push_back({static_cast<size_t>(probe->magicAt), {probe->magic[0], probe->magic[1]}});
    }
}

bool ProbeFilter::mayBeHeader(std::span<const uint8_t> sector) const {
    if (sector.size() < kSector) return false;
    if (headerWithoutMagic_) return true;
    for (const Magic& m : magics_) {
        if (m.at + 2 <= sector.size() && sector[m.at] == m.bytes[0] && sector[m.at + 1] == m.bytes[1])
            return true;
    }
    return false;
}

bool hasBootJumpAndSignature(std::span<const uint8_t> sector) {
    if (sector.size() < kSector) return false;
    const uint8_t* s = sector.data();
    return (s[0] == 0xEB || s[0] == 0xE9) && le16(s + 510) == 0xAA55;
}

VolumeMatch classifyBootSector(VolumeProbes probes, std::span<const uint8_t> sector, bool strict) {
    if (VolumeMatch m = firstMatch(probes, ProbeSector::Boot, sector, strict)) return m;
    if (hasBootJumpAndSignature(sector)) return {&kUnknownBootSector, 0};
    return {};
}

std::string probeLabelText(std::span<const uint8_t> field) {
    std::string text;
    for (uint8_t b : field) {
        if (b == 0) break;
        text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

VolumeMatch classifyHeader(VolumeProbes probes, std::span<const uint8_t> sector) {
    return firstMatch(probes, ProbeSector::Header, sector, false);
}

VolumeMatch probeVolume(VolumeProbes probes, std::span<const uint8_t> sector0,
                        std::span<const uint8_t> sector2, bool strict) {
    VolumeMatch boot = classifyBootSector(probes, sector0, strict);
    if (boot && boot.probe != &kUnknownBootSector) return boot;
    if (VolumeMatch header = classifyHeader(probes, sector2)) return header;
    return boot;
}

}  // namespace lazarine
