/*
 * Checks the text progressRateText builds from a RateEstimator that has been fed done-of-total
 * positions with times in seconds. The checks cover the smoothed rate, the time left, when nothing
 * is shown and when the estimate starts over, for each unit. rateText is checked alone for turning
 * a percent rate into bytes per second.
 */
#include "core/progress_rate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lazarine {
namespace {

// One update: done of total reached at `at` seconds.
struct Step {
    uint64_t done;
    uint64_t total;
    double at;
};

struct RateCase {
    const char* what;
    std::vector<Step> steps;
    ProgressUnit unit;
    std::string expected;
};

TEST(RateEstimator, TextFollowsTheSmoothedRateAndStartsOverWhenTheJobDoes) {
    // In the per-minute case 10 of 100000 per second is 0.01 %/s, shown as 0.6 %/min; the 99990
    // left take 9999 s, written as 2 h 46 min.
    const RateCase cases[] = {
        {"nothing known before the first interval",
         {{0, 1000, 0}, {10, 1000, 0.2}},
         ProgressUnit::Files,
         ""},
        {"steady files",
         {{0, 1000, 0}, {100, 1000, 1}, {200, 1000, 2}},
         ProgressUnit::Files,
         "100 files/s, 8 s left"},
        // 100/s then 200/s: 0.3 * 200 + 0.7 * 100 = 130/s; 700 left take 5.4 s.
        {"smoothed",
         {{0, 1000, 0}, {100, 1000, 1}, {300, 1000, 2}},
         ProgressUnit::Files,
         "130 files/s, 5 s left"},
        {"positions closer than the interval are merged",
         {{0, 1000, 0}, {50, 1000, 0.25}, {100, 1000, 1}},
         ProgressUnit::Files,
         "100 files/s, 9 s left"},
        {"a position going back starts over",
         {{0, 1000, 0}, {500, 1000, 1}, {10, 1000, 1.5}},
         ProgressUnit::Files,
         ""},
        {"a new total starts over",
         {{0, 1000, 0}, {500, 1000, 1}, {500, 2000, 2}},
         ProgressUnit::Files,
         ""},
        {"a job standing still has no time left",
         {{0, 1000, 0}, {0, 1000, 1}},
         ProgressUnit::Files,
         "0 files/s"},
        {"bytes",
         {{0, 1ull << 32, 0}, {3ull << 20, 1ull << 32, 2}},
         ProgressUnit::Bytes,
         "1.50 MB/s, 45 min 29 s left"},
        {"percent", {{0, 200, 0}, {5, 200, 1}}, ProgressUnit::Percent, "2.5 %/s, 39 s left"},
        {"slow percent per minute",
         {{0, 100000, 0}, {10, 100000, 1}},
         ProgressUnit::Percent,
         "0.6 %/min, 2 h 46 min left"},
        {"beyond 99 hours",
         {{0, 10000000, 0}, {10, 10000000, 1}},
         ProgressUnit::Files,
         "10 files/s, more than 99 h left"},
    };
    for (const RateCase& c : cases) {
        // A fresh estimator for each case, since each update builds on what the earlier ones left.
        RateEstimator estimator;
        for (const Step& s : c.steps)
            estimator.update(s.done, s.total, s.at);
        EXPECT_EQ(progressRateText(estimator, c.unit), c.expected) << c.what;
    }
    // A share of a 1 GiB volume per second reads in bytes: 2.5 %/s of it.
    EXPECT_EQ(rateText(5, ProgressUnit::Percent, 200, 1ull << 30), "25.60 MB/s");
}

}  // namespace
}  // namespace lazarine
