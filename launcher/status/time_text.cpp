/*
 * Turns Unix seconds into the texts of the maintenance countdown. system_local_time goes through a
 * FILETIME and Windows' time-zone conversion, while days_from_civil and weekday_of do plain
 * calendar arithmetic with no time zone. clock_text, duration_text and day_text build localized
 * strings from these, taking the local-time conversion as an argument rather than calling Windows
 * themselves.
 */
#include "launcher/status/time_text.h"

#include "common/localization.h"
#include "common/text_format.h"

#include <windows.h>

#include <cstdio>

namespace kpatch {
namespace {

// Seconds between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffset = 11644473600LL;
// The last second whose FILETIME fits a signed 64-bit count of 100 ns ticks.
constexpr std::int64_t kMaxUnixForFileTime = INT64_MAX / 10000000LL - kFileTimeEpochOffset;

void replace_all(std::wstring& text, std::wstring_view what, std::wstring_view with) {
    // Searching resumes after the inserted text, so a replacement that itself contains `what` is
    // not replaced again and the loop ends.
    for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

bool system_local_time(std::int64_t t, LocalTime& out) {
    // The lower bound is the FILETIME epoch, since the tick count is unsigned; the upper bound
    // keeps (t + offset) * 10^7 within a signed 64-bit count, so the multiplication below cannot
    // overflow.
    if (t < -kFileTimeEpochOffset || t > kMaxUnixForFileTime) return false;
    ULARGE_INTEGER ticks;
    ticks.QuadPart = static_cast<ULONGLONG>(t + kFileTimeEpochOffset) * 10000000ULL;
    FILETIME ft{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&ft, &utc)) return false;
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
    out.year = local.wYear;
    out.month = local.wMonth;
    out.day = local.wDay;
    out.hour = local.wHour;
    out.minute = local.wMinute;
    return true;
}

std::int64_t days_from_civil(int year, int month, int day) {
    // Howard Hinnant's days_from_civil.
    std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2);
    // y moves January and February into the previous year, so months count from March (mp 0) and
    // the leap day falls last. Example: 1970-01-01 gives y 1969, era 4, yoe 369, mp 10, doy 306,
    // doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t mp = (month + 9) % 12;
    std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int weekday_of(int year, int month, int day) {
    std::int64_t d = days_from_civil(year, month, day);
    // The first % 7 can be negative for days before 1970; adding 7 and taking % 7 again maps it
    // into 0..6. Example: d = -5 gives (-1 + 7) % 7 = 6, a Saturday.
    return static_cast<int>(((d + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
}

std::wstring clock_text(std::int64_t t, const LocalTimeFn& local) {
    LocalTime lt;
    if (!local || !local(t, lt)) return L"--:--";
    wchar_t buf[16];
    std::swprintf(buf, 16, L"%02d:%02d", lt.hour, lt.minute);
    return buf;
}

std::wstring duration_text(std::int64_t seconds) {
    if (seconds < 60) return format_text(ui_text(Text::MinutesShort), {std::int64_t{1}});
    // Minutes are those left after whole hours and seconds are dropped. Example: 5430 s gives h 1
    // and m 30, so the hours text then the minutes text; 3600 s gives only the hours text.
    std::int64_t h = seconds / 3600, m = (seconds / 60) % 60;
    if (h == 0) return format_text(ui_text(Text::MinutesShort), {m});
    std::wstring text = format_text(ui_text(Text::HoursShort), {h});
    if (m > 0) text += L" " + format_text(ui_text(Text::MinutesShort), {m});
    return text;
}

std::wstring day_text(std::int64_t t, std::int64_t now, const LocalTimeFn& local) {
    LocalTime when, today;
    if (!local || !local(t, when) || !local(now, today)) return ui_text(Text::Today);
    std::int64_t days =
        days_from_civil(when.year, when.month, when.day) - days_from_civil(today.year, today.month, today.day);
    // A negative difference, t on an earlier calendar day than now, also reads as today.
    if (days < 1) return ui_text(Text::Today);
    if (days == 1) return ui_text(Text::Tomorrow);
    static constexpr Text kOnWeekday[] = {Text::OnSunday,   Text::OnMonday, Text::OnTuesday, Text::OnWednesday,
                                          Text::OnThursday, Text::OnFriday, Text::OnSaturday};
    // weekday_of's 0 = Sunday matches the order of kOnWeekday, so its result indexes the array
    // directly.
    std::wstring phrase = ui_text(kOnWeekday[weekday_of(when.year, when.month, when.day)]);
    if (days < 7) return phrase;
    std::wstring date = ui_text(Text::DateFormat);
    // The date format's %(y)d, %(m)d and %(d)d placeholders are replaced as text; month and day
    // get no leading zero.
    replace_all(date, L"%(y)d", std::to_wstring(when.year));
    replace_all(date, L"%(m)d", std::to_wstring(when.month));
    replace_all(date, L"%(d)d", std::to_wstring(when.day));
    return phrase + L" " + date;
}

}  // namespace kpatch
