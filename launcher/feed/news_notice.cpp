#include "launcher/feed/news_notice.h"

#include "common/localization.h"
#include "common/settings_document.h"

#include <cmath>
#include <ctime>
#include <cwchar>

namespace kpatch::feed {
namespace {

bool local(std::int64_t t, std::tm& out) {
    __time64_t value = t;
    return _localtime64_s(&out, &value) == 0;
}

std::wstring replace_all(std::wstring text, std::wstring_view mark, const std::wstring& value) {
    for (size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
    return text;
}

}  // namespace

std::wstring local_clock(std::int64_t t) {
    std::tm tm{};
    if (!local(t, tm)) return L"--:--";
    wchar_t buf[16];
    std::swprintf(buf, 16, L"%02d:%02d", tm.tm_hour, tm.tm_min);
    return buf;
}

std::wstring day_phrase(std::int64_t t, std::int64_t now) {
    std::tm a{}, b{};
    if (!local(t, a) || !local(now, b)) return ui_text(76);
    a.tm_hour = b.tm_hour = 12;
    a.tm_min = b.tm_min = a.tm_sec = b.tm_sec = 0;
    a.tm_isdst = b.tm_isdst = -1;
    std::tm a_date = a;
    __time64_t ta = _mktime64(&a), tb = _mktime64(&b);
    if (ta == -1 || tb == -1) return ui_text(76);
    long days = std::lround(static_cast<double>(ta - tb) / 86400.0);
    if (days < 1) return ui_text(76);
    if (days == 1) return ui_text(77);
    std::wstring weekday = ui_text(78 + a_date.tm_wday);
    if (days <= 6) return weekday;
    std::wstring date = ui_text(64);
    date = replace_all(date, L"%(y)d", std::to_wstring(a_date.tm_year + 1900));
    date = replace_all(date, L"%(m)d", std::to_wstring(a_date.tm_mon + 1));
    date = replace_all(date, L"%(d)d", std::to_wstring(a_date.tm_mday));
    return weekday + L" " + date;
}

NoticeTexts notice_texts(const ServerStatus& status, std::int64_t now) {
    NoticeTexts t;
    t.title_format = ui_text(75);
    t.logins_format = ui_text(87);
    t.start_day = day_phrase(status.starts_at, now);
    t.start_clock = local_clock(status.starts_at);
    t.end_clock = local_clock(status.ends_at);
    t.close_clock = local_clock(status.starts_at - 60);
    std::tm tm{};
    if (local(status.starts_at, tm)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        t.date = buf;
    }
    return t;
}

std::int32_t read_news_seen(const std::wstring& settings_path) {
    SettingsDocument doc;
    if (!doc.load(settings_path)) return 0;
    auto value = doc.value("login", "news_seen");
    return value ? parse_leading_int(*value) : 0;
}

}  // namespace kpatch::feed
