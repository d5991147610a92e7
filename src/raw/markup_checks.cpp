#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "raw/format_checks.h"

// Text formats that end at a closing mark: RTF at the brace that closes its first group,
// XML and HTML at the tag that closes their root element. The search never goes past a
// NUL or other control bytes that no text file holds: there the text has ended, and a
// start whose end is not before that is not a whole file.

namespace lazarine::raw {

namespace {

constexpr CheckResult kReject{CheckVerdict::Reject, 0};
constexpr CheckResult kNeedMore{CheckVerdict::NeedMore, 0};
CheckResult ranOut(bool complete) {
    return complete ? kReject : kNeedMore;
}

// Bytes no text file holds (tab, line ends and form feed apart).
bool notText(uint8_t c) {
    return c == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f');
}

// The end of the file after a closing mark ending at `end`: the line end that follows it,
// when there is one. Nothing when the bytes stop before that can be told.
std::optional<size_t> withLineEnd(std::span<const uint8_t> b, size_t end, bool complete) {
    if (end == b.size())
        return complete ? std::optional<size_t>(end) : std::nullopt;
    if (b[end] == '\n')
        return end + 1;
    if (b[end] != '\r')
        return end;
    if (end + 1 == b.size())
        return complete ? std::optional<size_t>(end + 1) : std::nullopt;
    return b[end + 1] == '\n' ? end + 2 : end + 1;
}

bool equalsFolded(std::span<const uint8_t> b, size_t at, std::string_view lower) {
    if (b.size() - at < lower.size())
        return false;
    for (size_t i = 0; i < lower.size(); ++i) {
        if (std::tolower(b[at + i]) != lower[i])
            return false;
    }
    return true;
}

// The first "</name" (any case) closed by '>' after optional spaces, from `at`; its end
// just after the '>'. `cut` says that the bytes ran out or text ended before one.
struct Closing {
    size_t end = 0;
    bool found = false;
    bool cut = false;
};

Closing findClosingTag(std::span<const uint8_t> b, size_t at, std::string_view lowerName) {
    for (size_t i = at; i < b.size(); ++i) {
        if (notText(b[i]))
            return {};
        if (b[i] != '<')
            continue;
        if (b.size() - i < lowerName.size() + 3)
            return {0, false, true};
        if (b[i + 1] != '/' || !equalsFolded(b, i + 2, lowerName))
            continue;
        size_t k = i + 2 + lowerName.size();
        while (k < b.size() && (b[k] == ' ' || b[k] == '\t' || b[k] == '\r' || b[k] == '\n'))
            ++k;
        if (k == b.size())
            return {0, false, true};
        if (b[k] == '>')
            return {k + 1, true, false};
    }
    return {0, false, true};
}

CheckResult endAtClosing(std::span<const uint8_t> b, size_t from, std::string_view lowerName,
                         bool complete) {
    const Closing closing = findClosingTag(b, from, lowerName);
    if (!closing.found)
        return closing.cut ? ranOut(complete) : kReject;
    const std::optional<size_t> end = withLineEnd(b, closing.end, complete);
    if (!end)
        return kNeedMore;
    return {CheckVerdict::Size, *end};
}

}  // namespace

CheckResult checkRtf(std::span<const uint8_t> b, bool complete) {
    if (b.size() < 5)
        return ranOut(complete);
    if (std::memcmp(b.data(), "{\\rtf", 5) != 0)
        return kReject;
    uint64_t depth = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const uint8_t c = b[i];
        if (c == '\\') {
            // "\bin" N raw bytes follow; any other escaped character is skipped whole.
            if (i + 4 < b.size() && std::memcmp(b.data() + i + 1, "bin", 3) == 0 &&
                std::isdigit(b[i + 4])) {
                size_t k = i + 4;
                uint64_t count = 0;
                while (k < b.size() && std::isdigit(b[k]) && count < (uint64_t{1} << 40))
                    count = count * 10 + (b[k++] - '0');
                if (k < b.size() && b[k] == ' ')
                    ++k;
                if (count > b.size() - k)
                    return ranOut(complete);
                i = k + count - 1;
                continue;
            }
            ++i;
            continue;
        }
        if (notText(c))
            return kReject;
        if (c == '{')
            ++depth;
        if (c == '}' && --depth == 0) {
            const std::optional<size_t> end = withLineEnd(b, i + 1, complete);
            if (!end)
                return kNeedMore;
            return {CheckVerdict::Size, *end};
        }
    }
    return ranOut(complete);
}

CheckResult checkHtml(std::span<const uint8_t> b, bool complete) {
    if (b.size() < 5)
        return ranOut(complete);
    if (!equalsFolded(b, 0, "<!doctype html") && !equalsFolded(b, 0, "<html")) {
        return b.size() < 14 && !complete ? kNeedMore : kReject;
    }
    return endAtClosing(b, 5, "html", complete);
}

CheckResult checkXml(std::span<const uint8_t> b, bool complete) {
    if (b.size() < 6)
        return ranOut(complete);
    if (!equalsFolded(b, 0, "<?xml"))
        return kReject;
    // Past the declaration, comments, processing instructions and a document type to the
    // root element's name.
    size_t at = 0;
    for (int step = 0; step < 1024; ++step) {
        while (at < b.size() && std::isspace(b[at]))
            ++at;
        if (b.size() - at < 4)
            return ranOut(complete);
        if (b[at] != '<')
            return kReject;
        std::string_view skipTo;
        if (b[at + 1] == '?')
            skipTo = "?>";
        else if (equalsFolded(b, at, "<!--"))
            skipTo = "-->";
        else if (b[at + 1] == '!')
            skipTo = ">";
        if (skipTo.empty())
            break;
        const std::string_view rest(reinterpret_cast<const char*>(b.data()) + at, b.size() - at);
        size_t close = rest.find(skipTo, 2);
        // A document type with an internal subset ends at "]>".
        if (skipTo == ">" &&
            rest.substr(0, close == std::string_view::npos ? rest.size() : close).find('[') !=
                std::string_view::npos)
            close = rest.find("]>");
        if (close == std::string_view::npos)
            return ranOut(complete);
        at += close + (skipTo == ">" && rest[close] == ']' ? 2 : skipTo.size());
    }
    size_t nameEnd = at + 1;
    std::string name;
    while (nameEnd < b.size() && name.size() < 256 &&
           (std::isalnum(b[nameEnd]) || b[nameEnd] == ':' || b[nameEnd] == '_' ||
            b[nameEnd] == '-' || b[nameEnd] == '.'))
        name.push_back(static_cast<char>(std::tolower(b[nameEnd++])));
    if (nameEnd == b.size())
        return ranOut(complete);
    if (name.empty())
        return kReject;
    // A root element that closes itself ends the document at once.
    for (size_t k = nameEnd; k < b.size(); ++k) {
        if (b[k] == '>') {
            if (b[k - 1] == '/') {
                const std::optional<size_t> end = withLineEnd(b, k + 1, complete);
                return end ? CheckResult{CheckVerdict::Size, *end} : kNeedMore;
            }
            return endAtClosing(b, k + 1, name, complete);
        }
        if (notText(b[k]))
            return kReject;
    }
    return ranOut(complete);
}

}  // namespace lazarine::raw
