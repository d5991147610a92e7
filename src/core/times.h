#pragma once
// Instants as the file systems keep them, converted once to one form: seconds and
// nanoseconds since 1970-01-01 00:00 UTC. Each format's own epoch and unit is converted
// here, so that the list columns, the JSON output and the restored file times agree.

#include <cstdint>
#include <optional>
#include <string>

namespace lazarine {

struct Timestamp {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    bool operator==(const Timestamp&) const = default;
};

// The three times a file system keeps; a missing one is neither shown nor restored.
struct FileTimes {
    std::optional<Timestamp> created;
    std::optional<Timestamp> modified;
    std::optional<Timestamp> accessed;
};

// "2023-01-04T03:07:14Z" (UTC, whole seconds); empty for no time or one out of range.
std::string isoTime(const std::optional<Timestamp>& t);

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int year, int month, int day);
int daysInMonth(int year, int month);

// A DOS date and time (FAT, exFAT): day bits 0-4, month 5-8, year 9-15 + 1980; seconds/2
// bits 0-4, minute 5-10, hour 11-15. The wall-clock reading is taken as UTC, since the
// entry does not say which zone wrote it. Nothing for an impossible date or time.
std::optional<Timestamp> dosTimestamp(uint16_t date, uint16_t time);

// An exFAT timestamp (a DOS date and time in one word, date high) with its 10-ms increment
// and UTC-offset byte. With the offset's valid bit the result is the true instant (the
// local reading minus the offset); without it the wall-clock reading, taken as UTC as for
// FAT. Nothing for an impossible date or time.
std::optional<Timestamp> exfatTimestamp(uint32_t stamp, uint8_t increment10ms, uint8_t utcOffset);

// A Windows FILETIME (100-ns units since 1601-01-01 UTC); nothing for 0, which means unset.
std::optional<Timestamp> filetimeTimestamp(uint64_t filetime);

// Seconds from 1904-01-01 (the HFS+ epoch) to 1970-01-01.
inline constexpr int64_t kHfsEpochOffset = 2082844800;
// An HFS+ date (UTC seconds since 1904); nothing for 0, which means unset.
std::optional<Timestamp> hfsTimestamp(uint32_t seconds);

// An ext inode time: signed 32-bit seconds since 1970, and in large inodes an extra word
// whose two low bits extend the seconds beyond 2038 and whose upper 30 bits are
// nanoseconds (ignored when out of range).
Timestamp extTimestamp(uint32_t seconds, std::optional<uint32_t> extra);

}  // namespace lazarine
