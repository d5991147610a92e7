/*
 * Tests for searchEntries. It matches a pattern, as a regex without case, against entry names in a
 * FakeParser tree. Each match goes to a callback with its path under ROOT, written with
 * backslashes. A bad pattern gives one message and no search; otherwise the job ends with a Search
 * end event.
 */
#include "search/search.h"

#include <gtest/gtest.h>

#include "support/fake_parser.h"
#include "support/recording_reporter.h"

namespace lazarine {
namespace {

using testing::FakeParser;
using testing::RecordingReporter;

struct Volume {
    FakeParser parser;
    EntryId dir1 = parser.folder(kRootEntry, "dir1");
    EntryId dir2 = parser.folder(dir1, "dir2");
    // A folder with no children, so it can only match by its own name.
    EntryId empty = parser.folder(kRootEntry, "jpg-folder");  // no children: tested as a name
    Volume() {
        parser.file(kRootEntry, "top.JPG");
        parser.file(dir1, "a.JPG");
        parser.file(dir1, "photo.png.bak");
        parser.file(dir2, "jpgfile.txt");
        parser.file(dir2, "Agenda.doc");
        parser.file(dir2, "notes.docx");
    }
};

// Collects each match's path in the order searchEntries reports them.
std::vector<std::string> run(Volume& v, const std::string& pattern, RecordingReporter& reporter) {
    std::vector<std::string> paths;
    JobControl control;
    searchEntries(v.parser, pattern, reporter, control,
                  [&](const SearchMatch& m) { paths.push_back(m.path); });
    return paths;
}

TEST(Search, PatternsAreCaseInsensitiveRegexSearches) {
    struct Case {
        const char* pattern;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"jpg|png",
         {"ROOT\\dir1\\dir2\\jpgfile.txt", "ROOT\\dir1\\a.JPG", "ROOT\\dir1\\photo.png.bak",
          "ROOT\\jpg-folder", "ROOT\\top.JPG"}},
        {"^a", {"ROOT\\dir1\\dir2\\Agenda.doc", "ROOT\\dir1\\a.JPG"}},
        {"\\.doc$", {"ROOT\\dir1\\dir2\\Agenda.doc"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Volume v;
        RecordingReporter reporter;
        EXPECT_EQ(run(v, c.pattern, reporter), c.paths) << c.pattern;
        // The end is an event for the front end to word; no message asks to be dismissed.
        EXPECT_TRUE(reporter.messages.empty());
        EXPECT_EQ(reporter.ends, std::vector<JobEnd>{JobEnd::Search});
    }
}

TEST(Search, InvalidPatternsAreRefusedWithoutSearching) {
    // None of these compile as a regex. Each gives the one message, with no status and no end
    // event.
    for (const char* pattern : {"*", "a(b", "[x"}) {
        Volume v;
        RecordingReporter reporter;
        EXPECT_TRUE(run(v, pattern, reporter).empty());
        EXPECT_EQ(reporter.messages,
                  std::vector<std::string>{
                      "such characters are not allowed for search.Try again with different "
                      "pattern."})
            << pattern;
        EXPECT_TRUE(reporter.statuses.empty());
        EXPECT_TRUE(reporter.ends.empty());
    }
}

TEST(Search, CountsMatchesInTheStatusAndStops) {
    Volume v;
    RecordingReporter reporter;
    // Three names contain "a", so the count ends at 3.
    run(v, "a", reporter);  // Agenda.doc, a.JPG, photo.png.bak
    // The count shows a few times a second, always with its first and final value.
    ASSERT_GE(reporter.statuses.size(), 2u);
    EXPECT_EQ(reporter.statuses.front(), "searched file 1");
    EXPECT_EQ(reporter.statuses.back(), "searched file 3");

    JobControl stopped;
    stopped.requestStop();
    std::vector<std::string> paths;
    // With a stop already requested, nothing matches, but the end event is still sent.
    searchEntries(v.parser, "a", reporter, stopped,
                  [&](const SearchMatch& m) { paths.push_back(m.path); });
    EXPECT_TRUE(paths.empty());
    EXPECT_EQ(reporter.ends.back(), JobEnd::Search);
}

}  // namespace
}  // namespace lazarine
