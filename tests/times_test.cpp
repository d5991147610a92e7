// Every format's epoch and unit, converted to seconds and nanoseconds since 1970: the
// first and last instants each can state, the values that mean "unset", and the
// out-of-range fields that must not shift a time.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "core/times.h"
#include "support/exfat_builder.h"
#include "support/fat_builder.h"

namespace lazarine {
namespace {

TEST(Times, DosDateAndTimeAsUtc) {
    using testing::dosDate;
    using testing::dosTime;
    EXPECT_EQ(dosTimestamp(dosDate(2009, 6, 15), dosTime(12, 30, 10)), (Timestamp{1245069010, 0}));
    EXPECT_EQ(dosTimestamp(dosDate(2000, 2, 29), 0), (Timestamp{951782400, 0}));
    EXPECT_EQ(dosTimestamp(dosDate(1980, 1, 1), 0), (Timestamp{315532800, 0}));
    EXPECT_EQ(dosTimestamp(dosDate(2107, 12, 31), dosTime(23, 59, 58)), (Timestamp{4354819198, 0}));
    const std::pair<uint16_t, uint16_t> invalid[] = {
        {0, 0},                                                                 // no date at all
        {dosDate(2009, 13, 1), 0},                                              // month 13
        {dosDate(2009, 0, 1), 0},                                               // month 0
        {dosDate(2009, 2, 29), 0},                                              // not a leap year
        {dosDate(2009, 4, 31), 0},                                              // April has 30 days
        {dosDate(2009, 6, 15), dosTime(24, 0, 0)},                              // hour 24
        {dosDate(2009, 6, 15), static_cast<uint16_t>((12 << 11) | (60 << 5))},  // minute 60
        {dosDate(2009, 6, 15), static_cast<uint16_t>((12 << 11) | 30)},         // 60 seconds
    };
    for (auto [date, time] : invalid)
        EXPECT_FALSE(dosTimestamp(date, time)) << date << " " << time;
}

TEST(Times, ExfatAddsTheIncrementAndTheUtcOffset) {
    const uint32_t noon = testing::exfatStamp(2023, 1, 1, 12, 0, 0);
    const int64_t noonSeconds = 1672574400;
    struct Case {
        uint8_t increment, offset;
        int64_t seconds;
        uint32_t ns;
    };
    const Case cases[] = {
        {0, 0x00, noonSeconds, 0},                           // no offset: wall clock as UTC
        {150, 0x00, noonSeconds + 1, 500'000'000},           // 1.5 s in 10-ms units
        {0, 0x80 | 8, noonSeconds - 2 * 3600, 0},            // UTC+2:00
        {0, 0x80 | 0x7C, noonSeconds + 3600, 0},             // UTC-1:00 (7-bit two's complement)
        {0, 0x80 | 0x16, noonSeconds - 5 * 3600 - 1800, 0},  // UTC+5:30
        {0, 0x08, noonSeconds, 0},                           // offset without its valid bit
        {200, 0x00, noonSeconds, 0},                         // an increment out of range
    };
    for (const Case& c : cases) {
        std::optional<Timestamp> t = exfatTimestamp(noon, c.increment, c.offset);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->seconds, c.seconds) << int(c.increment) << " " << int(c.offset);
        EXPECT_EQ(t->nanoseconds, c.ns) << int(c.increment) << " " << int(c.offset);
    }
    EXPECT_FALSE(exfatTimestamp(testing::exfatStamp(2023, 13, 1, 0, 0, 0), 0, 0x80));
}

TEST(Times, FiletimeCountsHundredNanosecondsFrom1601) {
    struct Case {
        uint64_t filetime;
        int64_t seconds;
        uint32_t ns;
    } cases[] = {
        {1, -11644473600, 100},         // the first tick of 1601
        {116444736000000000ULL, 0, 0},  // 1970-01-01
        {116444736000000001ULL, 0, 100},
        {132223104000000000ULL, 1577836800, 0},                    // 2020-01-01
        {UINT64_MAX, 1844674407370 - 11644473600, 9551615 * 100},  // the last one
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filetimeTimestamp(c.filetime), (Timestamp{c.seconds, c.ns})) << c.filetime;
    }
    EXPECT_EQ(filetimeTimestamp(0), std::nullopt);  // unset
}

TEST(Times, HfsCountsSecondsFrom1904) {
    EXPECT_EQ(hfsTimestamp(0), std::nullopt);  // unset
    EXPECT_EQ(hfsTimestamp(1), (Timestamp{1 - kHfsEpochOffset, 0}));
    EXPECT_EQ(hfsTimestamp(static_cast<uint32_t>(kHfsEpochOffset)), (Timestamp{0, 0}));
    EXPECT_EQ(hfsTimestamp(0xFFFFFFFF), (Timestamp{2212122495, 0}));  // 2040-02-06 06:28:15
}

TEST(Times, ExtSecondsAreSignedAndTheExtraWordWidensThem) {
    struct Case {
        uint32_t seconds;
        std::optional<uint32_t> extra;
        int64_t wantSeconds;
        uint32_t wantNs;
    } cases[] = {
        {0, std::nullopt, 0, 0},
        {0x7FFFFFFF, std::nullopt, 2147483647, 0},        // 2038-01-19
        {0x80000000, std::nullopt, -2147483648LL, 0},     // 1901-12-13
        {0x80000000, 1, -2147483648LL + (1LL << 32), 0},  // the epoch bits: 2038 onwards
        {0xFFFFFFFF, 3, -1 + (3LL << 32), 0},             // the last: 2446
        {10, (999999999u << 2), 10, 999999999},           // nanoseconds
        {10, (1000000000u << 2), 10, 0},                  // out of range: ignored
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extTimestamp(c.seconds, c.extra), (Timestamp{c.wantSeconds, c.wantNs}))
            << c.seconds;
    }
}

}  // namespace
}  // namespace lazarine
