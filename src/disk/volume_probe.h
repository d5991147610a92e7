#pragma once
// "Is there a file system here": what partition discovery and the volume lists ask of a
// volume's first sectors. Each file system describes itself with a `VolumeProbe` in its
// own folder (the bytes it looks at, anywhere in the volume, how to recognise them, the
// names and texts the partition list gives it, the sizes a search accepts); the format table hands
// the list of probes down, so this layer knows no file system by name.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_source.h"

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

// The bytes of a volume a probe looks at.
struct ProbeRead {
    // Where they begin: from the volume's start, or (negative) back from its end.
    int64_t offset = 0;
    uint32_t length = 512;
    // They are a boot sector, which begins with a jump (0xEB or 0xE9): a probe of such
    // bytes is tried before the others, and only where the jump is.
    bool bootJump = false;
};

// A boot sector at the volume's start, and a superblock or volume header at byte 1024.
inline constexpr ProbeRead kBootSectorRead{0, 512, true};
inline constexpr ProbeRead kByte1024Read{1024, 512, false};
// The most a probe may ask for.
inline constexpr uint32_t kMaxProbeBytes = 64 * 1024;

// An MBR partition type byte that suggests a file system, and what the partition list
// says when it meets one. A type byte only suggests: the probe decides.
struct MbrTypeName {
    uint8_t type = 0;  // 0: unused
    // The status for a primary entry ("": none; "%d" takes the count of NTFS finds).
    const char* primaryText = nullptr;
    // The status for an entry of an extended chain; nullptr: the byte suggests nothing
    // there.
    const char* logicalText = nullptr;
};

struct VolumeProbe {
    // The partition list's name for the volume ("NTFS", "FAT64", "extX", ...).
    const char* listName;
    // The status when discovery finds one; nullptr for a volume whose finds are numbered
    // ("found NTFS 2...") and whose size prints as a 32-bit "%d".
    const char* foundText;
    ProbeRead reads;
    // Recognises the bytes read (`reads.length` of them); `strict` is the disk search's, where
    // chance matches abound. A file system with several variants (FAT12/16/32) has one classifier,
    // on its first probe, that names the variant's probe; the other variants leave this null.
    VolumeMatch (*classify)(std::span<const uint8_t> bytes, bool strict);
    // The smallest size a search accepts; less is taken for a chance match.
    uint64_t minSectors;
    // The largest size a search accepts outside a GUID table (0: no limit).
    uint64_t maxSectorsUntabled = 0;
    // Sectors the volume keeps behind its stated size (a backup boot sector).
    uint64_t trailingSectors = 0;
    // Two bytes every region it recognises holds at `magicAt` (-1: none), tested before
    // the classifier is called: the disk search offers it every sector of the disk.
    int magicAt = -1;
    uint8_t magic[2] = {0, 0};
    // The MBR type bytes that name this file system.
    std::array<MbrTypeName, 3> mbrTypes{};
    // Probes of one file system's variants (FAT12, FAT16, FAT32) share a family name; a
    // type byte naming one variant keeps its name when the probe finds another. nullptr:
    // the list name.
    const char* family = nullptr;

    std::string_view familyName() const { return family != nullptr ? family : listName; }
    // This probe's entry for type byte `type`, in a primary or a logical entry; nullptr
    // when the byte does not suggest it there.
    const MbrTypeName* mbrType(uint8_t type, bool logical) const {
        for (const MbrTypeName& t : mbrTypes) {
            if (t.type != 0 && t.type == type &&
                (logical ? t.logicalText : t.primaryText) != nullptr)
                return &t;
        }
        return nullptr;
    }
};

// Every probe, in the order they are tried: boot-sector probes first, then the others.
using VolumeProbes = std::span<const VolumeProbe* const>;

// For a search that offers the probes every sector of a disk: whether a sector can hold
// what some probe looks for (a boot sector's jump, a header's magic). Most sectors of a
// disk hold data, and are passed over without calling any probe. Only regions at a known
// distance from the volume's start can be searched for.
class ProbeFilter {
public:
    explicit ProbeFilter(VolumeProbes probes);
    static bool mayBeBoot(std::span<const uint8_t> sector) {
        return sector.size() >= 512 && (sector[0] == 0xEB || sector[0] == 0xE9);
    }
    // The distinct offsets of the probes that read something other than a boot sector,
    // in the order of the probes, each a whole number of sectors from the volume's start.
    const std::vector<ProbeRead>& headerReads() const { return reads_; }
    // Whether the region `where` (one of headerReads()), whose first bytes are `head`, can
    // hold what a probe of it looks for.
    bool mayBeHeader(const ProbeRead& where, std::span<const uint8_t> head) const;

private:
    struct Magic {
        int64_t offset;  // of the region
        size_t at;
        uint8_t bytes[2];
    };
    std::vector<ProbeRead> reads_;
    std::vector<Magic> magics_;
    std::vector<int64_t> withoutMagic_;  // regions some probe must see whatever they hold
};

// A boot sector with a jump and 0x55AA that no probe recognises: listed as "UNKNOWN" and
// never accepted as a volume.
extern const VolumeProbe kUnknownBootSector;

// The first boot-sector probe that recognises `sector` (a volume's sector 0); else
// kUnknownBootSector for a jump and 0x55AA, else nothing.
VolumeMatch classifyBootSector(VolumeProbes probes, std::span<const uint8_t> sector, bool strict);

// The first of the other probes reading `where` that recognises `bytes`.
VolumeMatch classifyHeader(VolumeProbes probes, const ProbeRead& where,
                           std::span<const uint8_t> bytes);

// Whether a volume begins at byte 0 of `volume`: each probe is given the bytes it asks
// for, boot-sector probes first, then the others in their order. A boot sector that no
// probe recognises (kUnknownBootSector) is returned only when nothing else is found; a
// region that cannot be read, or lies past the end, is offered to no probe. Every list
// that asks "is there a file system here" asks this.
VolumeMatch probeVolume(VolumeProbes probes, ByteSource& volume, bool strict);

// True when the jump byte is 0xEB (short) or 0xE9 (near) and 0x55AA closes the sector.
bool hasBootJumpAndSignature(std::span<const uint8_t> sector);

// A label field of a boot sector or superblock as the lists show it: up to the first NUL,
// printable ASCII kept and anything else shown as '?', trailing spaces dropped.
std::string probeLabelText(std::span<const uint8_t> field);

// The sizes most probes accept: a volume smaller than 1 MiB found by a search is taken
// for a chance match.
inline constexpr uint64_t kMegabyteSectors = 2048;

}  // namespace lazarine
