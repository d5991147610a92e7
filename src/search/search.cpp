/*
 * Finds entries whose names match a case-insensitive ECMAScript pattern and reports each one with
 * its backslash-joined path. searchEntries compiles the pattern and goes through the top-level
 * entries: a childless one is tested directly, while a folder with children gets a progress range
 * of its file count and is walked by SearchWalk::folder, which tests every file below it. The
 * match count runs across all top folders, but the file counter restarts for each one. Status
 * updates are throttled, and finish() posts the last count.
 */
#include "search/search.h"

#include <regex>
#include <span>
#include <vector>

#include "core/display_format.h"

namespace lazarine {

namespace {

// Only trailing spaces and tabs are removed, from the parent path, before a child folder's name is
// appended.
std::string trimEnd(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

struct SearchWalk {
    FileSystemParser& parser;
    const std::regex& pattern;
    Reporter& reporter;
    JobControl& control;
    const std::function<void(const SearchMatch&)>& onMatch;
    uint64_t fileCounter = 0;
    long long matches = 0;
    StatusThrottle throttle;

    void test(EntryId entry, const std::string& folderPath) {
        const std::string& name = parser.name(entry);
        // regex_search matches anywhere in the name, so the pattern "doc" matches "mydoc.txt".
        if (!std::regex_search(name, pattern))
            return;
        onMatch(SearchMatch{folderPath + "\\" + name, entry});
        ++matches;
        if (throttle.due())
            reporter.setStatus(printfText("searched file %lld", matches));
    }

    // Depth first with an explicit stack: the depth of a folder chain is the disk's to
    // decide. Returns false once a stop was requested.
    bool folder(EntryId top, const std::string& topPath) {
        struct Frame {
            std::span<const EntryId> children;
            size_t next;
            std::string path;
        };
        std::vector<Frame> stack{{parser.children(top), 0, topPath}};
        while (!stack.empty()) {
            // frame refers into the stack, so it is not touched after the push_back below, which
            // may reallocate.
            Frame& frame = stack.back();
            if (frame.next >= frame.children.size()) {
                stack.pop_back();
                continue;
            }
            EntryId entry = frame.children[frame.next++];
            // A stop is checked before each child; searchEntries ignores the false result and
            // relies on its own check before the next top entry.
            if (control.shouldStop())
                return false;
            reporter.setProgressPosition(static_cast<uint32_t>(fileCounter));
            if (parser.isFolder(entry)) {
                // Only files are tested by name. A folder the parser declines to descend into is
                // skipped with everything below it.
                if (!parser.descendInto(entry))
                    continue;
                const std::string& name = parser.name(entry);
                // A folder with an empty name adds no path level, so its children keep the
                // parent's path.
                std::string sub = name.empty() ? frame.path : trimEnd(frame.path) + "\\" + name;
                stack.push_back(Frame{parser.children(entry), 0, std::move(sub)});
            } else {
                ++fileCounter;
                test(entry, frame.path);
            }
        }
        return true;
    }

    // The last count, which the throttle may have held back.
    void finish() {
        if (matches > 0)
            reporter.setStatus(printfText("searched file %lld", matches));
    }
};

}  // namespace

bool searchEntries(FileSystemParser& parser, const std::string& patternText, Reporter& reporter,
                   JobControl& control, const std::function<void(const SearchMatch&)>& onMatch,
                   const std::string& rootText, const std::function<void()>& beforeEnd) {
    if (!patternText.empty()) {
        std::regex pattern;
        try {
            pattern = std::regex(patternText,
                                 std::regex::ECMAScript | std::regex::icase | std::regex::optimize);
        } catch (const std::regex_error&) {
            reporter.message(kBadPatternText);
            return false;
        }
        SearchWalk walk{parser, pattern, reporter, control, onMatch, 0, 0, {}};
        for (EntryId top : parser.rootEntries()) {
            if (control.shouldStop())
                break;
            // A top-level entry without children is tested by name under rootText, whether or not
            // it is a folder.
            if (parser.hasChildren(top)) {
                // Only folders are searched inside; a file with children is skipped.
                if (!parser.isFolder(top))
                    continue;
                uint64_t count = countFilesBelow(parser, top);
                reporter.setProgressRange(0, static_cast<uint32_t>(count));
                walk.fileCounter = 0;
                walk.folder(top, rootText + "\\" + parser.name(top));
                // The bar is set to the full count once the walk returns, even when it stopped
                // early.
                reporter.setProgressPosition(static_cast<uint32_t>(count));
            } else {
                walk.test(top, rootText);
            }
        }
        walk.finish();
    }
    if (beforeEnd)
        beforeEnd();
    // The Search ending is sent for an empty pattern and for a stopped search alike.
    reporter.jobEnded(JobEnd::Search);
    return true;
}

}  // namespace lazarine
