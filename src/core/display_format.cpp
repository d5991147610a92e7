/*
 * Formats the shared list-column texts. printfText is the formatting core, and the size, date,
 * attribute and volume-size helpers build their strings through it; fromTm turns a breakdown from
 * localtime_r or gmtime_r into a LocalDateTime.
 */
#include "core/display_format.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace lazarine {

std::string printfText(const char* pattern, ...) {
    // Most texts are short: one formatting pass into a local buffer, a second only for a
    // longer one.
    char local[128];
    va_list args;
    va_start(args, pattern);
    va_list again;
    // The first vsnprintf consumes args, so a copy is kept for the second pass.
    va_copy(again, args);
    const int n = std::vsnprintf(local, sizeof local, pattern, args);
    va_end(args);
    std::string out;
    // n counts characters without the terminator; a negative n (an encoding error) or zero leaves
    // the result empty.
    if (n > 0 && static_cast<size_t>(n) < sizeof local) {
        out.assign(local, static_cast<size_t>(n));
    } else if (n > 0) {
        out.resize(static_cast<size_t>(n));
        // size()+1 lets vsnprintf write its terminator into the string's own terminating slot.
        std::vsnprintf(out.data(), out.size() + 1, pattern, again);
    }
    va_end(again);
    return out;
}

std::string sizeText(uint64_t bytes) {
    double x = static_cast<double>(bytes);
    // Units are tried from the largest down: 1536 bytes gives "1.50 KB", and 1023 gives "1023
    // Bytes".
    if (x / 1073741824.0 >= 1.0)
        return printfText("%.2f GB", x / 1073741824.0);
    if (x / 1048576.0 >= 1.0)
        return printfText("%.2f MB", x / 1048576.0);
    if (x / 1024.0 >= 1.0)
        return printfText("%.2f KB", x / 1024.0);
    return printfText("%lld Bytes", static_cast<long long>(bytes));
}

std::string dateTimeText(const LocalDateTime& t) {
    // Hours 0 and 12 both show as 12; AM or PM comes from the 24-hour value.
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    if (t.hour >= 12) {
        return printfText("%02d/%02d/%d  %02d:%02d PM", t.month, t.day, t.year, hour12, t.minute);
    }
    return printfText("%02d/%02d/%d  %02d:%02d AM", t.month, t.day, t.year, hour12, t.minute);
}

namespace {
std::optional<LocalDateTime> fromTm(const std::tm* tm) {
    if (tm == nullptr)
        return std::nullopt;
    // tm counts years from 1900 and months from 0, hence the offsets.
    return LocalDateTime{tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                         tm->tm_hour,        tm->tm_min,     tm->tm_sec};
}
}  // namespace

std::optional<LocalDateTime> localDateTime(const Timestamp& t) {
    std::time_t seconds = static_cast<std::time_t>(t.seconds);
    std::tm out{};
    // A null from localtime_r (no conversion possible) becomes nothing through fromTm.
    return fromTm(localtime_r(&seconds, &out));
}

std::optional<LocalDateTime> utcDateTime(const Timestamp& t) {
    std::time_t seconds = static_cast<std::time_t>(t.seconds);
    std::tm out{};
    return fromTm(gmtime_r(&seconds, &out));
}

std::string dateOnlyText(const LocalDateTime& t) {
    return printfText("%02d/%02d/%d ", t.month, t.day, t.year);
}

std::string dosAttributeText(uint16_t attributes) {
    std::string text;
    // For example, 0x21 gives "-R-A".
    if (attributes & 0x01)
        text += "-R";
    if (attributes & 0x02)
        text += "-H";
    if (attributes & 0x04)
        text += "-S";
    if (attributes & 0x20)
        text += "-A";
    return text;
}

std::string volumeSizeText(uint64_t bytes) {
    // Only whole MiB are counted, so 1.5 MiB shows as "1  MB".
    return printfText("%d  MB", static_cast<int32_t>(static_cast<uint32_t>(bytes / 1048576)));
}

}  // namespace lazarine
