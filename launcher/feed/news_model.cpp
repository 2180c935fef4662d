/*
 * Reads feed bodies into display records and builds the panel model. parse_news and
 * parse_changelog share items_of and cut every text with cap_utf8. build_panel_model picks, per
 * kind, between this cycle's slot and the cache, trims both lists and sets the empty reason and
 * the offline flag. apply_maintenance works on that result, adding the launcher's notice and
 * finding the highlighted entry, so it runs after build_panel_model. The remaining functions
 * format dates, decode UTF-8 without failing, count new items and read integers from settings.
 */
#include "launcher/feed/news_model.h"

#include "common/json.h"
#include "common/text_format.h"
#include "common/utf8.h"

#include <algorithm>
#include <charconv>
#include <climits>

namespace kpatch::feed {
namespace {

// The returned pointer points into `root`, so the caller's root must outlive it.
const JsonValue* items_of(std::string_view body, JsonValue& root) {
    if (!json_parse(body, root) || root.kind != JsonValue::Object) return nullptr;
    return json_array_member(root, "items");
}

bool truthy(const JsonValue* v) {
    if (!v) return false;
    switch (v->kind) {
        case JsonValue::Bool: return v->boolean;
        case JsonValue::Number: return v->number != 0;  // NaN compares unequal: true
        case JsonValue::String: return !v->text.empty();
        case JsonValue::Array: return !v->elements.empty();
        case JsonValue::Object: return !v->members.empty();
        default: return false;
    }
}

// A number goes through json_int_member; a string counts only if every character is a digit. "42"
// gives 42, while "4a" and "-3" give 0.
std::int64_t item_id(const JsonValue& item) {
    const JsonValue* v = item.find("id");
    if (!v) return 0;
    if (v->kind == JsonValue::Number) return json_int_member(item, "id");
    if (v->kind != JsonValue::String || v->text.empty()) return 0;
    for (char c : v->text)
        if (c < '0' || c > '9') return 0;
    std::int64_t n = 0;
    auto r = std::from_chars(v->text.data(), v->text.data() + v->text.size(), n, 10);
    return r.ec == std::errc() ? n : 0;  // too many digits: 0
}

std::string category_of(const JsonValue& item) {
    std::string c = json_string_member(item, "category");
    // A missing or unknown category shows as "news".
    if (c == "event" || c == "update" || c == "maintenance") return c;
    return "news";
}

}  // namespace

// Counts lead bytes and skips continuation bytes (10xxxxxx), then cuts at the byte that would
// start character max_chars+1. "héllo" with max 2: 'h' and the lead byte C3 count, A9 is skipped,
// and 'l' at byte 3 hits the limit, giving "hé".
std::string cap_utf8(std::string text, size_t max_chars) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && i > 0) continue;  // a continuation byte
        if (chars++ == max_chars) {
            text.resize(i);
            break;
        }
    }
    return text;
}

bool parse_news(std::string_view body, std::vector<NewsItem>& out) {
    out.clear();
    JsonValue root;
    const JsonValue* items = items_of(body, root);
    if (!items) return false;
    for (const JsonValue& e : items->elements) {
        // Non-object elements are skipped, but an object with missing fields is kept with empty
        // texts.
        if (e.kind != JsonValue::Object) continue;
        NewsItem item;
        item.id = item_id(e);
        item.category = category_of(e);
        item.featured = truthy(e.find("featured"));
        item.title = cap_utf8(json_string_member(e, "title"), kMaxTitleChars);
        item.summary = cap_utf8(json_string_member(e, "summary"), kMaxTextChars);
        item.date = cap_utf8(json_string_member(e, "date"), kMaxFieldChars);
        item.url = cap_utf8(json_string_member(e, "url"), kMaxFieldChars);
        out.push_back(std::move(item));
    }
    return true;
}

bool parse_changelog(std::string_view body, std::vector<ChangelogEntry>& out) {
    out.clear();
    JsonValue root;
    const JsonValue* items = items_of(body, root);
    if (!items) return false;
    for (const JsonValue& e : items->elements) {
        if (e.kind != JsonValue::Object) continue;
        ChangelogEntry entry;
        entry.version = cap_utf8(json_string_member(e, "version"), kMaxTitleChars);
        entry.date = cap_utf8(json_string_member(e, "date"), kMaxFieldChars);
        entry.url = cap_utf8(json_string_member(e, "url"), kMaxFieldChars);
        // Only string lines are kept; after kMaxChangelogLines, further lines are dropped.
        if (const JsonValue* lines = json_array_member(e, "entries"))
            for (const JsonValue& l : lines->elements)
                if (l.kind == JsonValue::String && entry.lines.size() < kMaxChangelogLines)
                    entry.lines.push_back(cap_utf8(l.text, kMaxTextChars));
        out.push_back(std::move(entry));
    }
    return true;
}

NewsPanelModel build_panel_model(const std::string& cached_news, const std::string& cached_changelog,
                                 const FeedSlot& live_news, const FeedSlot& live_changelog,
                                 const std::string& highlight_version) {
    NewsPanelModel m;
    // Live wins only when its body is non-empty and parses; a parse failure clears the list and
    // falls back to the cache. If both fail, the source stays SourceNone.
    if (!live_news.body.empty() && parse_news(live_news.body, m.news)) {
        m.news_source = SourceLive;
    } else if (!cached_news.empty() && parse_news(cached_news, m.news)) {
        m.news_source = SourceCache;
    } else {
        m.news.clear();
    }
    if (!live_changelog.body.empty() && parse_changelog(live_changelog.body, m.changelog)) {
        m.changelog_source = SourceLive;
    } else if (!cached_changelog.empty() && parse_changelog(cached_changelog, m.changelog)) {
        m.changelog_source = SourceCache;
    } else {
        m.changelog.clear();
    }
    if (m.news.size() > kMaxNewsItems) m.news.resize(kMaxNewsItems);
    // The highlighted entry is moved only when the cut would drop it. Rotating [a,b,c,d,e] with d
    // highlighted gives [d,a,b,c,e], which is then cut to [d,a,b]. An entry already in the first
    // three stays where it is.
    if (!highlight_version.empty()) {
        auto it = std::find_if(m.changelog.begin(), m.changelog.end(),
                               [&](const ChangelogEntry& e) { return e.version == highlight_version; });
        if (it != m.changelog.end() && it - m.changelog.begin() >= kMaxChangelogEntries)
            std::rotate(m.changelog.begin(), it, it + 1);
    }
    if (m.changelog.size() > kMaxChangelogEntries) m.changelog.resize(kMaxChangelogEntries);
    // Loading or unavailable applies only when nothing was parsed from either source; a body that
    // parsed to zero items, or a slot neither loading nor failed, gives NewsNothing.
    if (m.news.empty()) {
        if (m.news_source == SourceNone && live_news.loading)
            m.news_empty_reason = NewsLoading;
        else if (m.news_source == SourceNone && live_news.failed)
            m.news_empty_reason = NewsUnavailable;
        else
            m.news_empty_reason = NewsNothing;
    }
    m.changelog_empty = m.changelog.empty();
    // Not while the live request is still on its way: the cache is then only the first look.
    m.offline = (m.news_source == SourceCache && live_news.failed) ||
                (m.changelog_source == SourceCache && live_changelog.failed);
    return m;
}

bool maintenance_shows_patch(int state) { return state >= 1 && state <= 3; }

// highlighted is reset on every call, so an index from an earlier model never survives outside the
// maintenance states.
void apply_maintenance(NewsPanelModel& model, int state, const ServerStatus& status, const NoticeTexts& texts) {
    model.highlighted = -1;
    if (!maintenance_shows_patch(state)) return;
    if (status.starts_at > 0) {
        NewsItem notice;
        notice.category = "maintenance";
        notice.featured = true;
        notice.notice = true;
        std::wstring when = texts.start_day + L" " + texts.start_clock;
        // The end clock is added only when the end lies after the start.
        if (status.starts_at < status.ends_at) when += L" \u2013 " + texts.end_clock;
        notice.title = to_utf8(format_text(texts.title_format, {std::wstring_view(when)}));
        // The cut counts UTF-16 units and can split a surrogate pair, so a trailing high surrogate
        // is dropped.
        std::wstring reason = status.reason.substr(0, kMaxTextChars);
        if (!reason.empty() && reason.back() >= 0xD800 && reason.back() <= 0xDBFF) reason.pop_back();
        while (!reason.empty() && (reason.back() == L'.' || reason.back() == L' ')) reason.pop_back();
        // Trailing dots and spaces are trimmed first, so exactly one ". " stands between the
        // reason and the logins sentence; "Server move. " becomes "Server move. " followed by the
        // logins text.
        if (!reason.empty()) reason += L". ";
        reason += format_text(texts.logins_format, {std::wstring_view(texts.close_clock)});
        notice.summary = to_utf8(reason);
        notice.date = texts.date;
        notice.url = status.changelog_url;
        // The notice goes first and the list is cut again, so with three items the last one drops.
        model.news.insert(model.news.begin(), std::move(notice));
        if (model.news.size() > kMaxNewsItems) model.news.resize(kMaxNewsItems);
        model.news_empty_reason = NewsNotEmpty;
    }
    // The match is by exact version within the already trimmed changelog; -1 when it is not among
    // the shown entries.
    if (!status.changelog_version.empty())
        for (size_t i = 0; i < model.changelog.size(); ++i)
            if (model.changelog[i].version == status.changelog_version) {
                model.highlighted = static_cast<int>(i);
                break;
            }
}

std::wstring format_item_date(std::wstring_view format, std::string_view date) {
    // "2025-03-07T10:00" becomes "2025-03-07" and then 2025, 3 and 7; to_wstring drops the leading
    // zeros, so the default format gives "3/7/2025".
    date = date.substr(0, std::min<size_t>(date.size(), 10));
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dash = date.find('-', start);
        parts.push_back(date.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (parts.size() != 3) return {};
    long values[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (parts[i].empty()) return {};
        for (char c : parts[i])
            if (c < '0' || c > '9') return {};
        std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), values[i]);
    }
    std::wstring fmt(format.empty() ? std::wstring_view(L"%(m)d/%(d)d/%(y)d") : format);
    const std::pair<std::wstring_view, long> marks[] = {
        {L"%(y)d", values[0]}, {L"%(m)d", values[1]}, {L"%(d)d", values[2]}};
    std::wstring out;
    // Scans left to right, replacing each marker and copying every other character as it stands,
    // including a '%' that starts no marker.
    for (size_t i = 0; i < fmt.size();) {
        bool replaced = false;
        for (const auto& [mark, value] : marks)
            if (std::wstring_view(fmt).substr(i, mark.size()) == mark) {
                out += std::to_wstring(value);
                i += mark.size();
                replaced = true;
                break;
            }
        if (!replaced) out += fmt[i++];
    }
    return out;
}

std::wstring decode_lenient(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        int extra;
        char32_t cp;
        char32_t min;
        // Lead bytes C0, C1, F5 to FF and stray continuation bytes fall to the U+FFFD branch, one
        // byte at a time.
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3, cp = b & 0x07, min = 0x10000;
        } else {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool broken = false;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= s.size()) {
                out += L'\xFFFD';  // cut off by the end
                return out;
            }
            unsigned char c = static_cast<unsigned char>(s[j]);
            if ((c & 0xC0) != 0x80) {
                broken = true;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, values above U+10FFFF and surrogates are refused. E0 80 80 gives 0,
        // which is under 0x800, so one U+FFFD; decoding resumes at the next byte, and each 80 then
        // gives its own U+FFFD.
        if (broken || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += L'\xFFFD';
            ++i;  // resume at the next byte
            continue;
        }
        // Supplementary code points become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (cp >> 10));
            out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<wchar_t>(cp);
        }
        i = j;
    }
    return out;
}

int count_new(const NewsPanelModel& model) {
    int n = 0;
    // Only ids above news_seen count; the notice and items without an id have id 0, so they count
    // only when news_seen is negative.
    for (const NewsItem& item : model.news) n += item.id > model.news_seen;
    return n;
}

std::int32_t parse_leading_int(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        // The value stops at 2^32 while digits are read, so long digit runs cannot overflow before
        // the final clamp. "  -99999999999abc" gives INT32_MIN, "12x" gives 12, and "+" alone
        // gives 0.
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL << 32);
    }
    if (!any) return 0;
    if (negative) value = -value;
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

}  // namespace kpatch::feed
