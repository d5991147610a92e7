#pragma once
// Short names are stored in the OEM code page of the system that wrote them; code page 437
// is what DOS, Windows in most locales, Linux (codepage=437) and cameras use.

#include <cstdint>

namespace lazarine {

// The Unicode code point of one code-page-437 byte. Bytes 0x01 to 0x1F and 0x7F map to
// the page's graphic characters, so no decoded name ever holds a control character; 0x00
// maps to U+0000.
uint32_t cp437ToUnicode(uint8_t byte);

}  // namespace lazarine
