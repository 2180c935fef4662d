// Clock, duration and day texts of the maintenance countdown. Time is an argument: "now"
// and the conversion to local time are passed in, so the texts can be checked for any
// moment and any time zone. system_local_time is the real conversion.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace kpatch {

struct LocalTime {
    int year = 1970;
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
};

// a - b and a + b of Unix seconds, held at the 64-bit limits: a server's times are data.
inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Unix seconds to local time; false when t cannot be converted.
using LocalTimeFn = std::function<bool(std::int64_t unix_seconds, LocalTime& out)>;

// Windows' current time zone, with the daylight-saving rule of t's own year.
bool system_local_time(std::int64_t unix_seconds, LocalTime& out);

// Days since 1970-01-01 of a calendar date (proleptic Gregorian), and its weekday (0 = Sunday).
std::int64_t days_from_civil(int year, int month, int day);
int weekday_of(int year, int month, int day);

// "HH:MM" of t in local time; "--:--" when it cannot be converted.
std::wstring clock_text(std::int64_t t, const LocalTimeFn& local);
// Under a minute (zero and negative too) "1 min"; else hours, then minutes when not zero.
std::wstring duration_text(std::int64_t seconds);
// t as a day relative to now: "today", "tomorrow", "on <weekday>" within the week, and
// "on <weekday> <date>" from seven days on. Days are counted between local calendar dates,
// so a daylight-saving change in between moves nothing. "today" when a conversion fails.
std::wstring day_text(std::int64_t t, std::int64_t now, const LocalTimeFn& local);

}  // namespace kpatch
