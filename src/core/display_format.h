#pragma once
// Texts that every list column and size label shares.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "core/times.h"

namespace lazarine {

// printf-style formatting into a std::string; the system's texts are printf patterns.
[[gnu::format(printf, 1, 2)]] std::string printfText(const char* pattern, ...);

// A wall-clock date and time as a parser hands it to the list columns.
struct LocalDateTime {
    int year = 0;
    int month = 0;   // 1..12
    int day = 0;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..59
    bool operator==(const LocalDateTime&) const = default;
};

// "%.2f GB" / "%.2f MB" / "%.2f KB" from 2^30, 2^20, 2^10 bytes, else "%lld Bytes".
std::string sizeText(uint64_t bytes);

// "MM/DD/YYYY  hh:mm AM|PM" on the 12-hour clock: 00:10 is "12:10 AM", 12:30 is
// "12:30 PM", 13:05 is "01:05 PM".
std::string dateTimeText(const LocalDateTime& t);

// An instant as the machine's local time, or as its UTC reading (for formats that store
// wall-clock time, whose instants were made by reading that time as UTC). Nothing when
// the year does not fit.
std::optional<LocalDateTime> localDateTime(const Timestamp& t);
std::optional<LocalDateTime> utcDateTime(const Timestamp& t);

// "MM/DD/YYYY " (one trailing blank), FAT last-access dates.
std::string dateOnlyText(const LocalDateTime& t);

// The Attribute column of the FAT family: "-R", "-H", "-S", "-A" for the DOS attribute
// bits 0x01, 0x02, 0x04 and 0x20 that are set, in that order.
std::string dosAttributeText(uint16_t attributes);

// A volume's size as the drive page shows it: "%d  MB" of bytes / 2^20, low 32 bits.
std::string volumeSizeText(uint64_t bytes);

}  // namespace lazarine
