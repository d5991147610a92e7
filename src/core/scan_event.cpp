/*
 * Words a ScanEvent by filling its kind's text template with the event's two numbers and its
 * subject.
 */
#include "core/scan_event.h"

#include <string_view>

#include "core/display_format.h"

namespace lazarine {

std::string eventText(const ScanEvent& event) {
    // An event without a kind or without wording gives empty text.
    if (event.kind == nullptr || event.kind->text == nullptr)
        return {};
    const std::string_view text = event.kind->text;
    std::string out;
    out.reserve(text.size() + event.subject.size() + 16);
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('{', at);
        const size_t close = open == std::string_view::npos ? open : text.find('}', open);
        // When there is no '{', or no '}' after it, the rest of the template is copied as written.
        if (close == std::string_view::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, open - at);
        const std::string_view field = text.substr(open + 1, close - open - 1);
        // With first 3 and subject "a.txt", "{s}: {1} runs" becomes "a.txt: 3 runs".
        if (field == "1" || field == "2") {
            out += std::to_string(field == "1" ? event.first : event.second);
        } else if (field == "1:size" || field == "2:size") {
            out += sizeText(field[0] == '1' ? event.first : event.second);
        } else if (field == "s") {
            out += event.subject;
        } else {
            out += text.substr(open, close - open + 1);  // not a field: as written
        }
        at = close + 1;
    }
    return out;
}

}  // namespace lazarine
