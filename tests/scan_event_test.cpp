/*
 * Tests for event wording. eventText fills a kind's text: {1} and {2} take the event's numbers,
 * ":size" shows a number as sizeText, and {s} takes the subject. Any other brace text is left as
 * it is. Reporter's default event sends the worded text to the status line or, for a kind with a
 * failure cause, to message.
 */
#include <gtest/gtest.h>

#include "core/display_format.h"
#include "core/job_control.h"
#include "core/scan_event.h"

namespace lazarine {
namespace {

TEST(ScanEvent, FillsNumbersSizesAndTheSubjectAndLeavesOtherBracesAlone) {
    struct Case {
        const char* text;
        ScanEvent event;
        std::string expected;
    };
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    const Case cases[] = {
        {"parsing {1}  of {2} ", {nullptr, 3, 40}, "parsing 3  of 40 "},
        {"at {1} bytes ({1:size}) of {2:size}",
         {nullptr, kGiB, 2 * kGiB},
         "at 1073741824 bytes (" + sizeText(kGiB) + ") of " + sizeText(2 * kGiB)},
        {"folder \"{s}\" {s}", {nullptr, 0, 0, "a{1}b"}, "folder \"a{1}b\" a{1}b"},
        {"{x} {1", {nullptr, 7}, "{x} {1"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        const EventKind kind{"test", c.text};
        ScanEvent event = c.event;
        event.kind = &kind;
        EXPECT_EQ(eventText(event), c.expected) << c.text;
    }
    EXPECT_EQ(eventText(ScanEvent{}), "");
}

// A front end that words nothing itself shows status events on the status line, and as
// messages those its kind says and whatever ended a scan.
TEST(ScanEvent, TheDefaultWordingGoesWhereTheKindSays) {
    // Only the base calls are overridden, so event falls through to the default wording.
    struct Recorder final : Reporter {
        std::string shown, said;
        void setStatus(std::string_view text) override { shown = text; }
        void setProgressRange(uint32_t, uint32_t) override {}
        void setProgressPosition(uint32_t) override {}
        void message(std::string_view text) override { said = text; }
        bool ask(std::string_view) override { return true; }
        void jobEnded(JobEnd) override {}
    };
    const EventKind step{"step", "step {1}"};
    const EventKind failure{"failure", "cannot read {s}", FailureCause::Unreadable};
    Recorder r;
    r.event({&step, 2});
    // A kind with a FailureCause is sent as a message rather than a status.
    r.event({&failure, 0, 0, "the table"});
    EXPECT_EQ(r.shown, "step 2");
    EXPECT_EQ(r.said, "cannot read the table");
}

}  // namespace
}  // namespace lazarine
