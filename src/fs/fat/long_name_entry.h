#pragma once
// A long-name entry (attribute exactly 0x0F). A long name is stored in up to 20 such
// entries placed just before its short entry, the last part first:
//
//   0x00  u8          sequence number 1-20; 0x40 marks the entry holding the name's last
//                     part (the first on disk); 0xE5 once the name is deleted
//   0x01  5 x u16     characters 1-5 of this part (UTF-16)
//   0x0B  u8          attributes, 0x0F
//   0x0C  u8          type, 0
//   0x0D  u8          checksum of the short name the set belongs to
//   0x0E  6 x u16     characters 6-11
//   0x1A  u16         first cluster, 0
//   0x1C  2 x u16     characters 12-13
//
// Each part holds 13 characters; a name that ends inside a part is followed by 0x0000,
// then 0xFFFF fill.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lazarine {

inline constexpr size_t kLongNameUnits = 13;
inline constexpr size_t kMaxLongNameEntries = 20;  // 255 characters
inline constexpr uint8_t kLastLongNamePart = 0x40;

struct LongNameEntry {
    uint8_t sequence = 0;
    uint8_t checksum = 0;
    std::array<uint16_t, kLongNameUnits> units{};

    bool deleted() const { return sequence == 0xE5; }
    bool last() const { return !deleted() && (sequence & kLastLongNamePart) != 0; }
    unsigned order() const { return sequence & 0x1F; }
};

// Decodes one slot; `slot` must hold at least 32 bytes (a shorter one decodes as zeros).
LongNameEntry decodeLongNameEntry(std::span<const uint8_t> slot);

// The long-name entries met in a directory since its last short entry, and the name they
// give to the short entry that follows them, if they belong to it.
class LongNameRun {
public:
    void reset() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    // Adds the next entry in disk order. An entry that cannot continue the run (another
    // checksum, a new last part, a run already holding 20 entries) starts a new one.
    void add(const LongNameEntry& entry);

    // The name for the short entry with these 11 name bytes, or nothing when the run is
    // not its set: the checksums differ, a live set's sequence numbers are not N|0x40,
    // N-1, ..., 1, or the set and the short entry are not both live or both deleted.
    // Deletion overwrites the short name's first byte, so for a deleted entry the
    // checksum is checked by finding the one first byte that gives it and requiring that
    // byte to be one a short name may begin with.
    std::optional<std::string> nameFor(std::span<const uint8_t, 11> shortName) const;

private:
    bool checksumMatches(std::span<const uint8_t, 11> shortName, bool deleted) const;
    std::vector<LongNameEntry> entries_;
};

}  // namespace lazarine
