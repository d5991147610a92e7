/*
 * Reads and writes the text of a rescue map, and keeps a copy's byte statuses in memory.
 * parseRescueMap splits the text into lines, cuts comments at '#', requires a status line first,
 * and then checks each area line for three fields, a known status, no wrap past 64 bits and no
 * overlap with the area before. unfinishedAreas joins the areas not marked '+' into touching
 * ranges, and applyRescueMap reads a map file and marks those ranges unreadable on a reader.
 * AreaMap keeps areas in a std::map from start to (end, status): set splits at both edges,
 * replaces the span, then merges it with equal-status neighbours. rescueMapText writes a status
 * line and one hexadecimal line per area.
 */
#include "disk/rescue_map.h"

#include <charconv>
#include <iterator>

#include "core/display_format.h"
#include "platform/device.h"

namespace lazarine {

namespace {

// A number as the map writes it: 0x-prefixed hexadecimal, or decimal.
bool parseNumber(std::string_view word, uint64_t& value) {
    int base = 10;
    // from_chars takes no 0x prefix, so it is stripped here. A bare "0x" (size 2) stays decimal
    // and fails the end check below. "0x00100000" parses as 1048576.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
        base = 16;
    }
    if (word.empty())
        return false;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    // Requiring the parse to reach the word's end rejects trailing characters such as "12k". ec
    // rejects a value past 64 bits.
    return ec == std::errc() && end == word.data() + word.size();
}

// Splits on spaces, tabs and carriage returns, so lines ending in CRLF parse. Runs of separators
// give no empty words.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r'))
            ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        if (end > at)
            out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

}  // namespace

std::optional<std::vector<MapArea>> parseRescueMap(std::string_view text, std::string& error) {
    std::vector<MapArea> areas;
    bool statusLineSeen = false;
    // Counts every line, blank and comment lines too, so an error names the file's own line
    // number.
    size_t lineNumber = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        // Past the text's end this stops the loop, and a last line without a newline is still
        // read.
        at = end + 1;
        ++lineNumber;
        if (const size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        const std::vector<std::string_view> w = words(line);
        if (w.empty())
            continue;
        uint64_t position = 0;
        uint64_t size = 0;
        if (!statusLineSeen) {
            // The current position and the copy's status, then optionally its pass.
            statusLineSeen = true;
            // The copier's phase: ddrescue's "?*/-FG+".
            if ((w.size() == 2 || w.size() == 3) && parseNumber(w[0], position) &&
                w[1].size() == 1 &&
                std::string_view("?*/-FG+").find(w[1][0]) != std::string_view::npos)
                continue;
            error = printfText("line %zu is not the map's status line", lineNumber);
            return std::nullopt;
        }
        if (w.size() != 3 || !parseNumber(w[0], position) || !parseNumber(w[1], size) ||
            w[2].size() != 1 || std::string_view("+?*/-").find(w[2][0]) == std::string_view::npos ||
            position > UINT64_MAX - size) {
            error = printfText("line %zu is not an area (position, size, status)", lineNumber);
            return std::nullopt;
        }
        // Areas follow one another in order; an overlap leaves a byte with two statuses.
        if (!areas.empty() && position < areas.back().offset + areas.back().length) {
            error = printfText("line %zu overlaps the area before it", lineNumber);
            return std::nullopt;
        }
        // A zero-size area passes the checks but is not kept. Gaps between areas, or a first area
        // not at 0, are accepted.
        if (size > 0)
            areas.push_back({position, size, w[2][0]});
    }
    // A text with only blank or comment lines has no status line and is refused.
    if (!statusLineSeen) {
        error = "the map is empty";
        return std::nullopt;
    }
    return areas;
}

// Every status but '+' counts as unfinished, and touching areas join whatever their statuses. For
// example, '-' at 0x100000 of 0x20000 and '?' at 0x120000 of 0x1000 become one range of 0x21000 at
// 0x100000.
std::optional<std::vector<ByteRange>> unfinishedAreas(std::string_view text, std::string& error) {
    std::optional<std::vector<MapArea>> map = parseRescueMap(text, error);
    if (!map)
        return std::nullopt;
    std::vector<ByteRange> areas;
    for (const MapArea& a : *map) {
        if (a.status == '+')
            continue;
        if (!areas.empty() && areas.back().offset + areas.back().length == a.offset) {
            areas.back().length += a.length;
        } else {
            areas.push_back({a.offset, a.length});
        }
    }
    return areas;
}

// The pass is always written as 1. Numbers get at least eight uppercase hex digits after "0x",
// which parseNumber reads back.
std::string rescueMapText(const std::vector<MapArea>& areas, uint64_t position, char status) {
    std::string text = "# Rescue map: + copied, - could not be read, ? not tried\n";
    text += "# current_pos  current_status  current_pass\n";
    text += printfText("0x%08llX     %c               1\n",
                       static_cast<unsigned long long>(position), status);
    text += "#      pos        size  status\n";
    for (const MapArea& a : areas) {
        text += printfText("0x%08llX  0x%08llX  %c\n", static_cast<unsigned long long>(a.offset),
                           static_cast<unsigned long long>(a.length), a.status);
    }
    return text;
}

// upper_bound, then one step back, finds the area that begins at or before `at`. Nothing is done
// when `at` lies before the first area, on an area's start, or at or past its end. Splitting
// [0,100) at 40 gives [0,40) and [40,100) with the same status.
void AreaMap::splitAt(uint64_t at) {
    auto it = areas_.upper_bound(at);
    if (it == areas_.begin())
        return;
    --it;
    const uint64_t start = it->first;
    const auto [end, status] = it->second;
    if (start == at || end <= at)
        return;
    it->second.first = at;
    areas_.emplace(at, std::make_pair(end, status));
}

void AreaMap::set(uint64_t offset, uint64_t length, char status) {
    if (length == 0)
        return;
    // An end that would pass 2^64 is clamped to UINT64_MAX.
    const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
    // Splitting at both edges first leaves every area that starts in [offset, end) wholly inside
    // it, so the erase removes exactly the covered span and keeps what lies outside. With [0,100)
    // '?', set(40, 20, '+') gives [0,40) '?', [40,60) '+' and [60,100) '?'.
    splitAt(offset);
    splitAt(end);
    areas_.erase(areas_.lower_bound(offset), areas_.lower_bound(end));
    auto it = areas_.emplace(offset, std::make_pair(end, status)).first;
    // Merged with neighbours of the same status.
    if (auto next = std::next(it);
        next != areas_.end() && next->second.second == status && next->first == end) {
        it->second.first = next->second.first;
        areas_.erase(next);
    }
    // A previous area merges only when it ends exactly at `offset` with the same status.
    if (it != areas_.begin()) {
        auto before = std::prev(it);
        if (before->second.second == status && before->second.first == offset) {
            before->second.first = it->second.first;
            areas_.erase(it);
        }
    }
}

std::vector<MapArea> AreaMap::areas() const {
    std::vector<MapArea> out;
    for (const auto& [start, rest] : areas_)
        out.push_back({start, rest.first - start, rest.second});
    return out;
}

std::vector<MapArea> AreaMap::areasOf(char status) const {
    std::vector<MapArea> out;
    for (const auto& [start, rest] : areas_)
        if (rest.second == status)
            out.push_back({start, rest.first - start, status});
    return out;
}

uint64_t AreaMap::bytesOf(char status) const {
    uint64_t total = 0;
    for (const auto& [start, rest] : areas_)
        if (rest.second == status)
            total += rest.first - start;
    return total;
}

bool applyRescueMap(readWriteInterface& reader, const std::string& path, std::string& error) {
    int code = 0;
    std::optional<std::string> text = platform::readSmallFile(path, kMaxRescueMapBytes, code);
    if (!text) {
        error = path + ": " + platform::errorText(code);
        return false;
    }
    std::string why;
    std::optional<std::vector<ByteRange>> areas = unfinishedAreas(*text, why);
    if (!areas) {
        error = path + ": not a rescue map: " + why;
        return false;
    }
    // Each merged unfinished range is handed to the reader once, in map order.
    for (const ByteRange& area : *areas)
        reader.markUnreadable(area);
    return true;
}

}  // namespace lazarine
