#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "raw/format_checks.h"

// Text files: runs of UTF-8 (with or without its byte-order mark), UTF-16 with a mark, or
// plain ASCII in lines, ending at the first byte that no text holds. A run shorter than
// the minimum is no file; one that is found is named by what it holds.

namespace lazarine::raw {

namespace {

constexpr CheckResult kReject{CheckVerdict::Reject, 0};
constexpr CheckResult kNeedMore{CheckVerdict::NeedMore, 0};

bool textByte(uint8_t c) {
    return c >= 0x20 ? c != 0x7F : c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The length of the UTF-8 text from the start of `b`: up to the first byte that is no
// text or no valid sequence. `cut` is set when the bytes end inside a sequence.
size_t utf8Run(std::span<const uint8_t> b, bool& cut) {
    size_t i = 0;
    while (i < b.size()) {
        const uint8_t c = b[i];
        if (c < 0x80) {
            if (!textByte(c))
                return i;
            ++i;
            continue;
        }
        size_t length = 0;
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4;
        else
            return i;
        if (b.size() - i < length) {
            cut = true;
            return i;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((b[i + k] & 0xC0) != 0x80)
                return i;
        }
        i += length;
    }
    return i;
}

// UTF-16 in the byte order its mark gives, from after the mark: up to the first unit that
// is NUL or a control character other than the line ones, a private-use or non-character
// unit, or half a surrogate pair. `lines` says whether a line end came early on.
size_t utf16Run(std::span<const uint8_t> b, bool big, bool& lines) {
    auto unit = [&](size_t i) {
        return big ? uint16_t(b[i] << 8 | b[i + 1]) : uint16_t(b[i + 1] << 8 | b[i]);
    };
    size_t i = 2;
    lines = false;
    while (b.size() - i >= 2) {
        const uint16_t u = unit(i);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f')
            break;
        if ((u >= 0xE000 && u <= 0xF8FF) || u >= 0xFFF0 || (u >= 0xDC00 && u <= 0xDFFF))
            break;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (b.size() - i < 4)
                break;
            const uint16_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                break;
            i += 2;
        }
        if (u == '\n' && i < 2048)
            lines = true;
        i += 2;
    }
    return i;
}

bool startsFolded(std::string_view text, std::string_view lower) {
    if (text.size() < lower.size())
        return false;
    for (size_t i = 0; i < lower.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i])
            return false;
    }
    return true;
}

// Mail headers (RFC 822): "Name: value" lines up to the first empty line, among them the
// ones every message has.
bool looksLikeMail(std::string_view text) {
    size_t known = 0;
    size_t lines = 0;
    size_t at = 0;
    while (at < text.size() && lines < 64) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            break;
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        at = end + 1;
        if (line.empty())
            break;
        ++lines;
        if (line[0] == ' ' || line[0] == '\t')
            continue;  // a folded header goes on
        const size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return false;
        for (size_t k = 0; k < colon; ++k) {
            if (!std::isalnum(static_cast<unsigned char>(line[k])) && line[k] != '-')
                return false;
        }
        for (std::string_view name :
             {"from", "received", "return-path", "message-id", "subject", "date", "to"}) {
            if (colon == name.size() && startsFolded(line, name))
                ++known;
        }
    }
    return known >= 2;
}

// Comma- or semicolon-separated values: the first lines have the same number of
// separators, at least one.
bool looksLikeCsv(std::string_view text) {
    for (char separator : {',', ';', '\t'}) {
        size_t at = 0;
        size_t lines = 0;
        size_t count = 0;
        bool same = true;
        while (lines < 5) {
            const size_t end = text.find('\n', at);
            if (end == std::string_view::npos)
                break;
            const size_t here = static_cast<size_t>(
                std::count(text.begin() + static_cast<std::ptrdiff_t>(at),
                           text.begin() + static_cast<std::ptrdiff_t>(end), separator));
            if (lines == 0)
                count = here;
            same &= here == count;
            ++lines;
            at = end + 1;
        }
        if (same && lines >= 3 && count >= 1)
            return true;
    }
    return false;
}

// The extension the text's content calls for.
const char* textExtension(std::string_view text) {
    size_t lead = 0;
    while (lead < text.size() && std::isspace(static_cast<unsigned char>(text[lead])))
        ++lead;
    const std::string_view body = text.substr(lead);
    if (startsFolded(body, "<?xml"))
        return "xml";
    if (startsFolded(body, "<!doctype html") || startsFolded(body, "<html"))
        return "html";
    if (!body.empty() && (body[0] == '{' || body[0] == '[')) {
        size_t k = 1;
        while (k < body.size() && std::isspace(static_cast<unsigned char>(body[k])))
            ++k;
        if (k < body.size() && (body[k] == '"' || body[k] == '{' || body[k] == '[' ||
                                body[k] == '}' || body[k] == ']'))
            return "json";
    }
    if (text.substr(0, 2) == "#!") {
        const std::string_view line = text.substr(0, text.find('\n'));
        if (line.find("python") != std::string_view::npos)
            return "py";
        return "sh";
    }
    // A mailbox file: each message begins with a "From " line before its headers.
    if (text.substr(0, 5) == "From " && text.find('\n') != std::string_view::npos &&
        looksLikeMail(text.substr(text.find('\n') + 1)))
        return "mbox";
    if (looksLikeMail(text))
        return "eml";
    if (looksLikeCsv(text))
        return "csv";
    return "txt";
}

}  // namespace

CheckResult checkText(std::span<const uint8_t> b, bool complete) {
    if (b.empty())
        return complete ? kReject : kNeedMore;
    size_t run = 0;
    bool cut = false;
    size_t textFrom = 0;  // where the characters begin, after a byte-order mark
    if (b.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        bool lines = false;
        run = utf16Run(b, b[0] == 0xFE, lines);
        cut = run == b.size() || b.size() - run < 2;
        if (!lines && (run >= 2048 || !cut))
            return kReject;
    } else {
        if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
            textFrom = 3;
        run = textFrom + utf8Run(b.subspan(textFrom), cut);
        cut |= run == b.size();
        // Without a mark, text is known by its lines: one must end early on.
        if (textFrom == 0) {
            const size_t look = std::min<size_t>(run, 1024);
            if (std::memchr(b.data(), '\n', look) == nullptr && (look == 1024 || !cut))
                return kReject;
        }
    }
    if (cut && !complete)
        return kNeedMore;
    // Text files end with a line end: a few bytes after the last one are what followed the
    // file (the slack of its last cluster), not an unfinished line of it.
    if (textFrom == 0 && b[0] != 0xFF && b[0] != 0xFE && run > 0) {
        const void* last = memrchr(b.data(), '\n', run);
        if (last != nullptr) {
            const size_t lineEnd =
                static_cast<size_t>(static_cast<const uint8_t*>(last) - b.data()) + 1;
            if (run - lineEnd < 4)
                run = lineEnd;
        }
    }
    if (run < kMinTextLength)
        return kReject;
    CheckResult found{CheckVerdict::Size, run};
    if (b[0] != 0xFF && b[0] != 0xFE) {
        const size_t sample = std::min<size_t>(run - textFrom, 4096);
        found.extension = textExtension(
            std::string_view(reinterpret_cast<const char*>(b.data() + textFrom), sample));
    }
    return found;
}

}  // namespace lazarine::raw
