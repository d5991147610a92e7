/*
 * Converts the time fields of FAT, exFAT, HFS+, ext and Windows FILETIME into Timestamp (Unix
 * seconds plus nanoseconds), and formats one as ISO text. dosTimestamp() checks its fields with
 * daysInMonth() and counts days with daysFromCivil(), and exfatTimestamp() builds on it.
 */
#include "core/times.h"

#include <ctime>

namespace lazarine {

namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFiletimeUnixEpoch = 11644473600LL;
}  // namespace

int64_t daysFromCivil(int year, int month, int day) {
    // Howard Hinnant's days_from_civil: exact for every year an int holds.
    const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t mp = (month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Years start in March here, which puts the leap day last. For 1970-01-01 this gives y 1969,
    // era 4 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<Timestamp> dosTimestamp(uint16_t date, uint16_t time) {
    const int day = date & 0x1F;
    const int month = (date >> 5) & 0x0F;
    const int year = (date >> 9) + 1980;
    const int twoSeconds = time & 0x1F;
    const int minute = (time >> 5) & 0x3F;
    const int hour = time >> 11;
    // The 7-bit year field reaches 1980 + 127 = 2107. A day past the month's end, such as 30
    // February, is rejected.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;
    // A twoSeconds above 29 would mean 60 s or more.
    if (hour > 23 || minute > 59 || twoSeconds > 29)
        return std::nullopt;
    const int64_t seconds =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + twoSeconds * 2;
    return Timestamp{seconds, 0};
}

std::optional<Timestamp> exfatTimestamp(uint32_t stamp, uint8_t increment10ms, uint8_t utcOffset) {
    std::optional<Timestamp> t =
        dosTimestamp(static_cast<uint16_t>(stamp >> 16), static_cast<uint16_t>(stamp & 0xFFFF));
    if (!t)
        return t;
    // 0..199 hundredths add up to 1.99 s to the two-second resolution; larger values are
    // not valid and are ignored.
    if (increment10ms <= 199) {
        // For example, 150 hundredths add 1 s and 500,000,000 ns.
        t->seconds += increment10ms / 100;
        t->nanoseconds = static_cast<uint32_t>(increment10ms % 100) * 10'000'000u;
    }
    if (utcOffset & 0x80) {
        int quarters = utcOffset & 0x7F;
        if (quarters & 0x40)
            quarters -= 0x80;  // 7-bit two's complement
        // For offset byte 0xF8, quarters is 0x78 = 120 and its sign bit is set, so 120 - 128 = -8,
        // a reading at UTC-2 h. Subtracting -7200 s moves it two hours later.
        t->seconds -= int64_t{quarters} * 15 * 60;
    }
    return t;
}

std::optional<Timestamp> hfsTimestamp(uint32_t seconds) {
    if (seconds == 0)
        return std::nullopt;
    return Timestamp{static_cast<int64_t>(seconds) - kHfsEpochOffset, 0};
}

Timestamp extTimestamp(uint32_t seconds, std::optional<uint32_t> extra) {
    Timestamp t;
    // Through int32_t the raw word becomes signed, so 0xFFFFFFFF is -1 s. Extra epoch bits of 1
    // then add 2^32, which gives 4294967295.
    t.seconds = static_cast<int32_t>(seconds);
    if (extra) {
        t.seconds += static_cast<int64_t>(*extra & 3) << 32;
        const uint32_t ns = *extra >> 2;
        t.nanoseconds = ns < 1000000000u ? ns : 0;
    }
    return t;
}

std::optional<Timestamp> filetimeTimestamp(uint64_t filetime) {
    if (filetime == 0)
        return std::nullopt;
    // At the Unix epoch the FILETIME is 116444736000000000, which gives 11644473600 - 11644473600
    // = 0. The remainder counts 100-ns units.
    return Timestamp{static_cast<int64_t>(filetime / 10000000) - kFiletimeUnixEpoch,
                     static_cast<uint32_t>(filetime % 10000000) * 100};
}

std::string isoTime(const std::optional<Timestamp>& t) {
    if (!t)
        return {};
    std::time_t seconds = static_cast<std::time_t>(t->seconds);
    std::tm utc{};
    // A time gmtime_r cannot represent yields empty text rather than a wrong date.
    if (gmtime_r(&seconds, &utc) == nullptr)
        return {};
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace lazarine
