#pragma once
// "Is there a file system here": what partition discovery and the volume lists ask of a
// volume's first sectors. Each file system describes itself with a `VolumeProbe` in its
// own folder (how to recognise its boot sector or header, the names and texts the
// partition list gives it, the sizes a search accepts); the format table hands the list of
// probes down, so this layer knows no file system by name.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lazarine {

struct VolumeProbe;

// What a probe found: the probe that recognised the sector (nullptr: none did), the size
// the volume's own header states and its label where the header holds one.
struct VolumeMatch {
    const VolumeProbe* probe = nullptr;
    // Size of the volume in 512-byte sectors as its own header states it.
    uint64_t sizeSectors = 0;
    std::string label{};

    explicit operator bool() const { return probe != nullptr; }
};

// Which sector of the volume a probe reads.
enum class ProbeSector {
    Boot,    // sector 0: a boot sector, which begins with a jump (0xEB or 0xE9)
    Header,  // the sector at byte 1024, where superblocks and volume headers sit
};

struct VolumeProbe {
    // The partition list's name for the volume ("NTFS", "FAT64", "extX", ...).
    const char* listName;
    // The status when discovery finds one; nullptr for a volume whose finds are numbered
    // ("found NTFS 2...") and whose size prints as a 32-bit "%d".
    const char* foundText;
    ProbeSector reads;
    // Recognises the sector; `strict` is the disk search's, where chance matches abound.
    // A file system with several variants (FAT12/16/32) has one classifier, on its first
    // probe, that names the variant's probe; the other variants leave this null.
    VolumeMatch (*classify)(std::span<const uint8_t> sector, bool strict);
    // The smallest size a search accepts; less is taken for a chance match.
    uint64_t minSectors;
    // The largest size a search accepts outside a GUID table (0: no limit).
    uint64_t maxSectorsUntabled = 0;
    // Sectors the volume keeps behind its stated size (a backup boot sector).
    uint64_t trailingSectors = 0;
    // Two bytes every sector it recognises holds at `magicAt` (-1: none), tested before
    // the classifier is called: the disk search offers it every sector of the disk.
    int magicAt = -1;
    uint8_t magic[2] = {0, 0};
};

// Every probe, boot-sector probes and header probes each tried in the list's order.
using VolumeProbes = std::span<const VolumeProbe* const>;

// For a search that offers the probes every sector of a disk: whether a sector can hold
// what some probe looks for (a boot sector's jump, a header's magic). Most sectors of a
// disk hold data, and are passed over without calling any probe.
class ProbeFilter {
public:
    explicit ProbeFilter(VolumeProbes probes);
    static bool mayBeBoot(std::span<const uint8_t> sector) {
        return sector.size() >= 512 && (sector[0] == 0xEB || sector[0] == 0xE9);
    }
    bool mayBeHeader(std::span<const uint8_t> sector) const;

private:
    struct Magic {
        size_t at;
        uint8_t bytes[2];
    };
    std::vector<Magic> magics_;
    bool headerWithoutMagic_ = false;  // some header probe must see every sector
};

// A boot sector with a jump and 0x55AA that no probe recognises: listed as "UNKNOWN" and
// never accepted as a volume.
extern const VolumeProbe kUnknownBootSector;

// The first boot-sector probe that recognises `sector` (a volume's sector 0); else
// kUnknownBootSector for a jump and 0x55AA, else nothing.
VolumeMatch classifyBootSector(VolumeProbes probes, std::span<const uint8_t> sector, bool strict);

// The first header probe that recognises `sector` (the one at byte 1024 of a volume).
VolumeMatch classifyHeader(VolumeProbes probes, std::span<const uint8_t> sector);

// Whether a volume begins at a sector, from its first sector (`sector0`) and the one at
// byte 1024 (`sector2`, empty when it could not be read): the boot sector first, then the
// header. A boot sector that no probe recognises (kUnknownBootSector) is returned only
// when no header follows it. Every list that asks "is there a file system here" asks this.
VolumeMatch probeVolume(VolumeProbes probes, std::span<const uint8_t> sector0,
                        std::span<const uint8_t> sector2, bool strict);

// True when the jump byte is 0xEB (short) or 0xE9 (near) and 0x55AA closes the sector.
bool hasBootJumpAndSignature(std::span<const uint8_t> sector);

// A label field of a boot sector or superblock as the lists show it: up to the first NUL,
// printable ASCII kept and anything else shown as '?', trailing spaces dropped.
std::string probeLabelText(std::span<const uint8_t> field);

// The sizes most probes accept: a volume smaller than 1 MiB found by a search is taken
// for a chance match.
inline constexpr uint64_t kMegabyteSectors = 2048;

}  // namespace lazarine
