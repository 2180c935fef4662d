/*
 * Builds the maintenance notice's local-time texts from a server status and reads the news-seen
 * marker from the settings file.
 */
#include "launcher/feed/news_notice.h"

#include "common/localization.h"
#include "common/settings_document.h"

#include <cstdio>

namespace kpatch::feed {

namespace {
// Logins close this many seconds before maintenance starts: a start at 1000 gives a close clock
// for 940.
constexpr std::int64_t kLoginsCloseEarlySeconds = 60;
}

NoticeTexts notice_texts(const ServerStatus& status, std::int64_t now, const LocalTimeFn& local) {
    NoticeTexts t;
    t.title_format = ui_text(kpatch::Text::MaintenanceOnDay);
    t.logins_format = ui_text(kpatch::Text::LoginsCloseAt);
    t.start_day = day_text(status.starts_at, now, local);
    t.start_clock = clock_text(status.starts_at, local);
    t.end_clock = clock_text(status.ends_at, local);
    t.close_clock = clock_text(saturating_sub(status.starts_at, kLoginsCloseEarlySeconds), local);
    LocalTime lt;
    // The date is filled only when a converter is given and it succeeds; otherwise it keeps its
    // default.
    if (local && local(status.starts_at, lt)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", lt.year, lt.month, lt.day);
        t.date = buf;
    }
    return t;
}

std::int32_t read_news_seen(const std::wstring& settings_path) {
    SettingsDocument doc;
    // A settings file that fails to load counts like a missing value: 0.
    if (!doc.load(settings_path)) return 0;
    auto value = doc.value("login", "news_seen");
    return value ? parse_leading_int(*value) : 0;
}

}  // namespace kpatch::feed
