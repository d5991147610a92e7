#include "fs/fat/long_name_entry.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "fs/fat/fat_directory_entry.h"

namespace lazarine {

namespace {

// Where the 13 characters of a part lie in the slot.
constexpr size_t kUnitOffsets[kLongNameUnits] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Characters a short name may begin with: no control characters, no blank, no lower case,
// none of the characters short names exclude, not the deletion mark itself.
bool validFirstShortNameByte(uint8_t b) {
    if (b == kSlotLeadE5)
        return true;
    if (b <= 0x20 || b == kSlotDeleted || b == 0x7F)
        return false;
    if (b >= 'a' && b <= 'z')
        return false;
    return std::strchr("\"*+,./:;<=>?[\\]|", b) == nullptr;
}

}  // namespace

LongNameEntry decodeLongNameEntry(std::span<const uint8_t> slot) {
    LongNameEntry e;
    if (slot.size() < kDirEntryBytes)
        return e;
    e.sequence = slot[0];
    e.checksum = slot[13];
    for (size_t i = 0; i < kLongNameUnits; ++i)
        e.units[i] = le16(slot.data() + kUnitOffsets[i]);
    return e;
}

void LongNameRun::add(const LongNameEntry& entry) {
    if (!entries_.empty() && (entry.checksum != entries_.front().checksum || entry.last() ||
                              entries_.size() >= kMaxLongNameEntries))
        entries_.clear();
    entries_.push_back(entry);
}

bool LongNameRun::checksumMatches(std::span<const uint8_t, 11> shortName, bool deleted) const {
    const uint8_t wanted = entries_.front().checksum;
    if (!deleted)
        return shortNameChecksum(shortName) == wanted;
    std::array<uint8_t, 11> name;
    std::copy(shortName.begin(), shortName.end(), name.begin());
    for (unsigned b = 0; b < 256; ++b) {
        name[0] = static_cast<uint8_t>(b);
        if (shortNameChecksum(name) == wanted)
            return validFirstShortNameByte(name[0]);
    }
    return false;
}

std::optional<std::string> LongNameRun::nameFor(std::span<const uint8_t, 11> shortName) const {
    if (entries_.empty())
        return std::nullopt;
    const bool deleted = shortName[0] == kSlotDeleted;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const LongNameEntry& e = entries_[i];
        if (e.deleted() != deleted)
            return std::nullopt;
        // Live parts count down from the one marked last to 1.
        if (!deleted && (e.order() != entries_.size() - i || e.last() != (i == 0)))
            return std::nullopt;
    }
    if (!checksumMatches(shortName, deleted))
        return std::nullopt;

    // The parts are stored last part first.
    std::vector<uint8_t> utf16;
    utf16.reserve(entries_.size() * kLongNameUnits * 2);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        for (uint16_t u : it->units) {
            if (u == 0)
                break;
            utf16.push_back(static_cast<uint8_t>(u));
            utf16.push_back(static_cast<uint8_t>(u >> 8));
        }
    }
    std::string name = utf16leToUtf8(utf16, utf16.size() / 2);
    if (name.empty())
        return std::nullopt;
    return name;
}

}  // namespace lazarine
