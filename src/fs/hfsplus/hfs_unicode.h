#pragma once
// HFS+ names are UTF-16BE in a decomposed form (a base letter followed by its combining
// marks). Linux users type names composed, so the names the tree shows and the files a
// save writes are composed to NFC here.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lazarine {

// Canonical composition of a canonically ordered code point sequence: Hangul syllables
// algorithmically, Latin, Greek and Cyrillic letters with the combining marks
// U+0300..U+036F from a table. Other sequences pass unchanged.
std::vector<uint32_t> composeNfc(std::span<const uint32_t> codePoints);

// `units` UTF-16BE code units to composed UTF-8. Unpaired surrogates become U+FFFD; NUL
// units (the private-data folder's name begins with four) are dropped.
std::string hfsNameToUtf8(std::span<const uint8_t> bytes, size_t units);

}  // namespace lazarine
