// The news and changelog documents read into records, and the panel model chosen between
// this cycle's answers and the cache. Feed text is data: it is only ever shown as plain text.
// Pure.
#pragma once

#include "launcher/status/server_status.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kpatch::feed {

inline constexpr int kMaxNewsItems = 3;
inline constexpr int kMaxChangelogEntries = 3;
inline constexpr int kMaxChangelogLines = 8;
// Feed texts are cut to these many characters when read: more never fits on a card.
inline constexpr size_t kMaxTitleChars = 512;   // titles and versions
inline constexpr size_t kMaxTextChars = 2000;   // summaries, changelog lines, the notice's reason
inline constexpr size_t kMaxFieldChars = 2000;  // dates and links

// The first max_chars characters (code points) of a UTF-8 text, never cutting one apart.
std::string cap_utf8(std::string text, size_t max_chars);

struct NewsItem {
    std::int64_t id = 0;
    std::string category = "news";  // "event", "update", "maintenance" or "news"
    bool featured = false;
    std::string title, summary, date, url;  // UTF-8 as received
    bool notice = false;                    // the launcher's own maintenance notice
};

struct ChangelogEntry {
    std::string version, date, url;
    std::vector<std::string> lines;  // at most kMaxChangelogLines
};

// One kind's result of the current fetch cycle (Fetcher::result).
struct FeedSlot {
    bool loading = false;
    bool failed = false;
    std::string body;
};

enum Source : int { SourceNone = 0, SourceLive = 1, SourceCache = 2 };
enum NewsEmptyReason : int { NewsNotEmpty = 0, NewsLoading = 1, NewsUnavailable = 2, NewsNothing = 3 };

struct NewsPanelModel {
    std::vector<NewsItem> news;
    std::vector<ChangelogEntry> changelog;
    int news_source = SourceNone;
    int changelog_source = SourceNone;
    bool offline = false;  // the cache shows because this cycle's live request failed
    int news_empty_reason = NewsNotEmpty;
    bool changelog_empty = true;
    int highlighted = -1;
    std::int32_t news_seen = 0;
};

// False when the body is not JSON, not an object, or has no "items" array; elements that are
// not objects are skipped.
bool parse_news(std::string_view body, std::vector<NewsItem>& out);
bool parse_changelog(std::string_view body, std::vector<ChangelogEntry>& out);

// Live slot first, then the cached body, per kind; news cut to 3; the changelog entry of
// `highlight_version` moved to the front when it stands fourth or later, then cut to 3.
NewsPanelModel build_panel_model(const std::string& cached_news, const std::string& cached_changelog,
                                 const FeedSlot& live_news, const FeedSlot& live_changelog,
                                 const std::string& highlight_version);

// The texts the maintenance notice is made from, already in the UI language.
struct NoticeTexts {
    std::wstring title_format;                         // Text::MaintenanceOnDay, "Maintenance %s"
    std::wstring logins_format;                        // Text::LoginsCloseAt, "Logins close at %s."
    std::wstring start_day;                            // day phrase of starts_at
    std::wstring start_clock, end_clock, close_clock;  // clocks of starts_at, ends_at, starts_at - 60
    std::string date;                                  // "YYYY-MM-DD" of starts_at, empty when unknown
};

// Maintenance states in which the model shows the notice and the highlighted patch
// (scheduled, active, overrun).
bool maintenance_shows_patch(int state);

// In those states: the notice (when starts_at > 0) inserted first and the list cut to 3
// again, and `highlighted` found. The highlight version is what build_panel_model got.
void apply_maintenance(NewsPanelModel& model, int state, const ServerStatus& status, const NoticeTexts& texts);

// "3/7/2025" from "2025-03-07T..." with format "%(m)d/%(d)d/%(y)d"; empty when the date's
// first ten characters are not three digit groups split by '-'.
std::wstring format_item_date(std::wstring_view format, std::string_view date);

// UTF-8 to UTF-16 that never fails: bad bytes become U+FFFD and decoding goes on; a sequence
// cut off by the end gives U+FFFD and ends the text.
std::wstring decode_lenient(std::string_view utf8);

// The number of shown items newer than the seen marker.
int count_new(const NewsPanelModel& model);

// Leading decimal digits of a settings value (optional sign), trailing text ignored; 0
// without digits; saturates at the 32-bit limits.
std::int32_t parse_leading_int(std::string_view text);

}  // namespace kpatch::feed
