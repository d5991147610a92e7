// The escaping of names read from disk before the CLI prints them, as listing text and as
// JSON strings.

#include "core/safe_text.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace lazarine {
namespace {

using namespace std::string_literals;
using nlohmann::json;

// True when `text` holds what a terminal would act on: a C0 control, DEL, or a C1 control
// in its two-byte UTF-8 form.
bool holdsControls(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

const std::string kBad = "\uFFFD";  // U+FFFD: what each malformed byte reads back as

struct Case {
    const char* what;
    std::string name;
    std::string shown;    // terminalText(name)
    std::string decoded;  // the JSON string read back, when it differs from `name`
};

const Case kCases[] = {
    {"plain", "report 2023.txt", "report 2023.txt", {}},
    {"printable UTF-8 and NBSP",
     "caf\u00e9\u00a0\u65e5\U0001F600.txt",
     "caf\u00e9\u00a0\u65e5\U0001F600.txt",
     {}},
    {"title-setting OSC",
     "a\x1b]0;pwned\x07"
     "b",
     "a\\x1b]0;pwned\\x07b",
     {}},
    {"screen clear", "\x1b[2J", "\\x1b[2J", {}},
    {"line breaks and tab", "one\ntwo\r\tend", "one\\ntwo\\r\\tend", {}},
    {"NUL and DEL", "a\0b\x7f"s, "a\\x00b\\x7f", {}},
    {"C1 CSI and NEL",
     "\xc2\x9b"
     "31m\xc2\x85",
     "\\u009b31m\\u0085",
     {}},
    {"lone C1 byte",
     "x\x9b"
     "31m",
     "x\\x9b31m", "x" + kBad + "31m"},
    {"stray and cut bytes",
     "\xff\x80"
     "a\xe2\x82",
     "\\xff\\x80a\\xe2\\x82", kBad + kBad + "a" + kBad + kBad},
    {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80",
     kBad + kBad + kBad + kBad + kBad},
    {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", kBad + kBad + kBad + kBad},
    {"backslash kept", "ROOT\\dir\\x", "ROOT\\dir\\x", {}},
};

TEST(TerminalText, ControlsAndMalformedBytesAreShownEscapedPrintableTextIsKept) {
    for (const Case& c : kCases) {
        std::string shown = terminalText(c.name);
        EXPECT_EQ(shown, c.shown) << c.what;
        EXPECT_FALSE(holdsControls(shown)) << c.what;
    }
    // The job's own messages keep their line breaks; the rest is still escaped.
    EXPECT_EQ(terminalText("invalid handle ...\nname\x1b[2J\r", true),
              "invalid handle ...\nname\\x1b[2J\\r");
}

TEST(TerminalText, JsonStringsReadBackAsTheNameAndHoldNoRawControls) {
    for (const Case& c : kCases) {
        std::string quoted;
        appendJsonString(quoted, c.name);
        EXPECT_FALSE(holdsControls(quoted)) << c.what;
        json parsed = json::parse(quoted, nullptr, false);
        ASSERT_TRUE(parsed.is_string()) << c.what << ": " << quoted;
        EXPECT_EQ(parsed.get<std::string>(), c.decoded.empty() ? c.name : c.decoded) << c.what;
    }
    // Without DEL, C1 or malformed bytes the text is byte for byte what a JSON dump writes,
    // so listings of ordinary volumes keep their exact form.
    for (const std::string& name :
         {"plain"s, "q\"uo\\te"s, "\b\f\n\r\t\x01\x1f"s, "caf\u00e9 \u65e5"s}) {
        std::string quoted;
        appendJsonString(quoted, name);
        EXPECT_EQ(quoted, json(name).dump()) << name;
    }
}

}  // namespace
}  // namespace lazarine
