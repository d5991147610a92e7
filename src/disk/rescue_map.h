#pragma once
// The map a disk-rescue copy keeps beside its image (GNU ddrescue's mapfile): which areas
// of the source were copied and which were not. Areas not marked finished hold no data in
// the image, only zeros, and are read as unreadable.
//
//   # comment lines
//   0x00120000     ?               1          current position, status, [pass]
//   0x00000000  0x00100000  +                 position, size, status of each area
//   0x00100000  0x00020000  -
//
// Area status: '+' finished, '?' not tried, '*' not trimmed, '/' not scraped, '-' bad.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/reader.h"

namespace lazarine {

// A map is small: a few lines per bad area. Larger files are refused.
inline constexpr uint64_t kMaxRescueMapBytes = 64u << 20;

struct MapArea {
    uint64_t offset = 0;
    uint64_t length = 0;
    char status = '?';
    bool operator==(const MapArea&) const = default;
};

// The map's areas, in order. Nullopt, with `error` saying which line and why, for a text
// that is not such a map.
std::optional<std::vector<MapArea>> parseRescueMap(std::string_view text, std::string& error);

// A whole map: the status line (`position`, `status`) and every area.
std::string rescueMapText(const std::vector<MapArea>& areas, uint64_t position, char status);

// The status of every byte of a source being copied, kept as merged areas.
class AreaMap {
public:
    // One area of `bytes` not tried.
    explicit AreaMap(uint64_t bytes) { set(0, bytes, '?'); }
    void set(uint64_t offset, uint64_t length, char status);
    std::vector<MapArea> areas() const;
    // The areas of one status, in order.
    std::vector<MapArea> areasOf(char status) const;
    uint64_t bytesOf(char status) const;

private:
    void splitAt(uint64_t at);
    std::map<uint64_t, std::pair<uint64_t, char>> areas_;  // offset -> (end, status)
};

// The areas of the map that are not finished, in order. Nullopt, with `error` saying which
// line and why, for a text that is not such a map.
std::optional<std::vector<ByteRange>> unfinishedAreas(std::string_view text, std::string& error);

// Reads the map at `path` and marks its unfinished areas unreadable on `reader`. False,
// with `error` set, when the file cannot be read or is not a map.
bool applyRescueMap(readWriteInterface& reader, const std::string& path, std::string& error);

}  // namespace lazarine
