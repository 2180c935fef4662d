// The feed's pure parts: URLs and the allow-list, the documents, the panel model with the
// maintenance notice, dates, lenient decoding and the cache file's shape.
#include "launcher/feed/feed_url.h"
#include "launcher/feed/news_cache.h"
#include "launcher/feed/news_model.h"
#include "launcher/feed/news_notice.h"
#include "common/localization.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace kpatch::feed;

// feed_url appends "/client/<kind>?lang=..&limit=3" to the home text unchanged, so a home with a
// trailing slash gets a double slash.
TEST(FeedUrl, RequestUrlsAreTheHomePageWithTheKindLanguageAndLimit) {
    EXPECT_EQ(feed_url("https://kest.example", News, "de"), "https://kest.example/client/news?lang=de&limit=3");
    EXPECT_EQ(feed_url("https://kest.example/", Changelog, "en"),
              "https://kest.example//client/changelog?lang=en&limit=3");
}

TEST(FeedUrl, AllowListTable) {
    // is_allowed_url accepts only https, the given domain or a subdomain, and a port of digits
    // between 1 and 65535. It rejects user information, escapes or backslashes in the host, IP
    // literals, underscores, spaces, non-ASCII text and shell-significant characters. Percent
    // escapes in the query are fine. The host it reports is lowercased and has no port.
    struct Case {
        const char* url;
        bool allowed;
        const char* host;
    } cases[] = {
        {"https://kest.example/client/news", true, "kest.example"},
        {"https://www.kest.example/x", true, "www.kest.example"},
        {"HTTPS://WWW.Kest.Example:8443/x?y#z", true, "www.kest.example"},
        {"https://kest.example:65535", true, "kest.example"},
        {"https://kest.example?q", true, "kest.example"},
        {"http://kest.example/", false, ""},       // plain http, never
        {"https://evilkest.example/", false, ""},  // not a subdomain
        {"https://kest.example.evil.com/", false, ""},
        {"https://user@kest.example/", false, ""},  // user information
        {"https://kest.example%2f/", false, ""},    // escapes
        {"https://[::1]/", false, ""},
        {"https://kest.example\\x/", false, ""},  // backslash
        {"https://kest.example:0/", false, ""},
        {"https://kest.example:65536/", false, ""},
        {"https://kest.example:/", false, ""},
        {"https://kest.example:123456/", false, ""},
        {"https://kest.example:8a/", false, ""},
        {"https://:443/", false, ""},
        {"https:///x", false, ""},
        {"https://.kest.example/", false, ""},
        {"https://-kest.example/", false, ""},
        {"https://kest.example./", false, ""},
        {"https://www..kest.example/", false, ""},
        {"https://kest_example/", false, ""},
        {"https://kest.example/a b", false, ""},      // a space
        {"https://k\xC3\xA9st.example/", false, ""},  // non-ASCII
        {"ftp://kest.example/", false, ""},
        {"https://kest.example/a\"b", false, ""},  // characters a shell or a command line reads
        {"https://kest.example/a<b", false, ""},
        {"https://kest.example/a>b", false, ""},
        {"https://kest.example/a^b", false, ""},
        {"https://kest.example/a|b", false, ""},
        {"https://kest.example/a`b", false, ""},
        {"https://kest.example/?a=%22", true, "kest.example"},  // escaped, they are fine
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string host;
        EXPECT_EQ(is_allowed_url(c.url, "kest.example", &host), c.allowed) << c.url;
        if (c.allowed) {
            EXPECT_EQ(host, c.host) << c.url;
        }
    }
    // A path 2048 characters long exceeds the allowed URL length, even though it is otherwise
    // valid.
    EXPECT_FALSE(is_allowed_url("https://kest.example/" + std::string(2048, 'a'), "kest.example"));
    ParsedUrl parsed;
    // parse_url itself accepts http, sets secure to false and lowercases the host; the https rule
    // lives in is_allowed_url.
    ASSERT_TRUE(parse_url("http://Host-1.example:80/", parsed));
    EXPECT_FALSE(parsed.secure);
    EXPECT_EQ(parsed.host, "host-1.example");
    EXPECT_EQ(parsed.port, 80);
}

TEST(NewsModel, ItemsAreReadWithTheirRules) {
    std::vector<NewsItem> items;
    // Worked through: the id "17" becomes 17, "17a" becomes 0, 16.9 becomes 16 and -4 is kept. The
    // elements 5, "text" and null are skipped, leaving four items. "Event" does not match exactly
    // and falls back to "news". For featured, "yes" and a non-empty object count as true, while 0
    // and [] count as false. A numeric title becomes empty.
    ASSERT_TRUE(parse_news(R"({"items": [
        {"id": "17", "category": "event", "featured": "yes", "title": "T", "summary": "S", "date": "2025-03-07", "url": "https://u"},
        {"id": "17a", "category": "Event", "featured": 0},
        {"id": 16.9, "featured": []},
        5, "text", null,
        {"id": -4, "category": "maintenance", "featured": {"a": 1}, "title": 3}
    ]})",
                           items));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].id, 17);
    EXPECT_EQ(items[0].category, "event");
    EXPECT_TRUE(items[0].featured);
    EXPECT_EQ(items[0].title, "T");
    EXPECT_EQ(items[0].url, "https://u");
    EXPECT_EQ(items[1].id, 0);
    EXPECT_EQ(items[1].category, "news");
    EXPECT_FALSE(items[1].featured);
    EXPECT_EQ(items[2].id, 16);
    EXPECT_FALSE(items[2].featured);
    EXPECT_EQ(items[3].id, -4);
    EXPECT_EQ(items[3].category, "maintenance");
    EXPECT_TRUE(items[3].featured);
    EXPECT_EQ(items[3].title, "");

    // A parse is rejected for an empty string, an array at the top, an items value that is not an
    // array, a missing items key or broken JSON.
    for (const char* bad : {"", "[]", "{\"items\": {}}", "{\"items\": \"x\"}", "{}", "{\"items\": [}"})
        EXPECT_FALSE(parse_news(bad, items)) << bad;
    // An empty items array is accepted and clears what the vector held before.
    EXPECT_TRUE(parse_news(R"({"items": []})", items));
    EXPECT_TRUE(items.empty());
}

TEST(NewsModel, ChangelogKeepsEightStringLines) {
    std::vector<ChangelogEntry> entries;
    // Only the first eight lines are kept ("a" to "h"), and non-string lines are dropped. An
    // entries value that is not a list gives an entry with no lines, and the entry itself is still
    // kept.
    ASSERT_TRUE(parse_changelog(R"({"items": [
        {"version": "1.2", "date": "2025-01-01", "entries": ["a","b","c","d","e","f","g","h","i","j"]},
        {"version": "1.1", "entries": ["a", 1, "b", null, "c"]},
        {"version": "1.0", "entries": "not a list"}
    ]})",
                                entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].lines.size(), 8u);
    EXPECT_EQ(entries[0].lines[7], "h");
    EXPECT_EQ(entries[1].lines, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(entries[2].lines.empty());
}

// For ids {1, 2} this gives {"items": [{"id": 1},{"id": 2}]}; a comma is added unless the text so
// far ends in '['.
std::string news_doc(std::initializer_list<int> ids) {
    std::string out = R"({"items": [)";
    for (int id : ids)
        out.append(out.back() == '[' ? "" : ",").append(R"({"id": )").append(std::to_string(id)).append("}");
    return out + "]}";
}

// For a count of 3 this gives three entries with the versions v1, v2 and v3.
std::string changelog_doc(int count) {
    std::string out = R"({"items": [)";
    for (int i = 1; i <= count; ++i)
        out.append(i > 1 ? "," : "").append(R"({"version": "v)").append(std::to_string(i)).append("\"}");
    return out + "]}";
}

TEST(NewsModel, LiveBeatsCacheAndEmptyReasonsFollowTheSlots) {
    FeedSlot loading{true, false, {}}, failed{false, true, {}}, done{false, false, {}};
    FeedSlot live{false, false, news_doc({1, 2, 3, 4, 5})};

    // A live body wins over the cached {9}, and its five items are cut to three. The changelog
    // slot is done but has neither a body nor a cache, which leaves changelog_empty set.
    NewsPanelModel m = build_panel_model(news_doc({9}), "", live, done, "");
    EXPECT_EQ(m.news_source, SourceLive);
    ASSERT_EQ(m.news.size(), 3u);
    EXPECT_EQ(m.news[2].id, 3);
    EXPECT_TRUE(m.changelog_empty);

    // With both live requests failed, both lists come from the cache and the model is marked
    // offline.
    m = build_panel_model(news_doc({9}), changelog_doc(1), failed, failed, "");
    EXPECT_EQ(m.news_source, SourceCache);
    EXPECT_EQ(m.changelog_source, SourceCache);
    EXPECT_EQ(m.news[0].id, 9);
    EXPECT_TRUE(m.offline) << "the live requests failed";

    // The cache while the live requests are still loading (every start, every language
    // switch) is no sign of being offline; one failed kind is.
    m = build_panel_model(news_doc({9}), changelog_doc(1), loading, loading, "");
    EXPECT_EQ(m.news_source, SourceCache);
    EXPECT_FALSE(m.offline);
    m = build_panel_model(news_doc({9}), changelog_doc(1), loading, failed, "");
    EXPECT_TRUE(m.offline);
    m = build_panel_model(news_doc({9}), changelog_doc(1), live, failed, "");
    EXPECT_TRUE(m.offline) << "the changelog came from the cache after its request failed";

    // A cache that does not parse, while both slots still load, gives NewsLoading.
    m = build_panel_model("not json", "", loading, loading, "");
    EXPECT_EQ(m.news_empty_reason, NewsLoading);
    m = build_panel_model("", "", failed, failed, "");
    EXPECT_EQ(m.news_empty_reason, NewsUnavailable);
    // A live document with an empty list means there is nothing to show, not that the feed is
    // unavailable, and its source is still live.
    m = build_panel_model("", "", FeedSlot{false, false, R"({"items": []})"}, done, "");
    EXPECT_EQ(m.news_empty_reason, NewsNothing);
    EXPECT_EQ(m.news_source, SourceLive);
}

TEST(NewsModel, NewCountAgainstTheSeenMarker) {
    NewsPanelModel m = build_panel_model("", "", FeedSlot{false, false, news_doc({17, 16, 15})}, {}, "");
    m.news_seen = 15;
    // count_new counts items whose id is above news_seen: 17 and 16 are above 15, giving 2. A seen
    // marker of -1 makes all three new.
    EXPECT_EQ(count_new(m), 2);
    m.news_seen = -1;
    EXPECT_EQ(count_new(m), 3);
}

// The notice texts are fixed here, so the tests below check how the card is laid out, not how
// times are converted.
NoticeTexts english_notice() {
    NoticeTexts t;
    t.title_format = L"Maintenance %s";
    t.logins_format = L"Logins close at %s.";
    t.start_day = L"today";
    t.start_clock = L"10:00";
    t.end_clock = L"12:00";
    t.close_clock = L"09:59";
    t.date = "2025-03-07";
    return t;
}

TEST(NewsModel, MaintenanceNoticeAndHighlightedPatch) {
    kpatch::ServerStatus status;
    status.starts_at = 1000;
    status.ends_at = 2000;
    status.reason = L"Database upgrade... ";
    status.changelog_version = "v5";
    status.changelog_url = "https://kest.example/patch/5";

    NewsPanelModel m = build_panel_model("", "", FeedSlot{false, false, news_doc({1, 2, 3, 4, 5})},
                                         FeedSlot{false, false, changelog_doc(6)}, status.changelog_version);
    // The notice goes to the front and the news is cut to three, so items 3 to 5 drop out. The
    // reason "Database upgrade... " is trimmed to "Database upgrade." ahead of the logins
    // sentence. The highlighted v5 moves to the front of the first three changelog entries and
    // gets index 0.
    apply_maintenance(m, 1, status, english_notice());
    ASSERT_EQ(m.news.size(), 3u);
    EXPECT_TRUE(m.news[0].notice);
    EXPECT_TRUE(m.news[0].featured);
    EXPECT_EQ(m.news[0].category, "maintenance");
    EXPECT_EQ(m.news[0].title, "Maintenance today 10:00 \xE2\x80\x93 12:00");
    EXPECT_EQ(m.news[0].summary, "Database upgrade. Logins close at 09:59.");
    EXPECT_EQ(m.news[0].url, status.changelog_url);
    EXPECT_EQ(m.news[1].id, 1);
    EXPECT_EQ(m.news[2].id, 2);
    ASSERT_EQ(m.changelog.size(), 3u);
    EXPECT_EQ(m.changelog[0].version, "v5");  // fifth entry moved to the front
    EXPECT_EQ(m.changelog[1].version, "v1");
    EXPECT_EQ(m.changelog[2].version, "v2");
    EXPECT_EQ(m.highlighted, 0);

    // An entry already among the first three stays where it is and is highlighted there.
    m = build_panel_model("", "", {}, FeedSlot{false, false, changelog_doc(6)}, "v2");
    status.changelog_version = "v2";
    status.reason.clear();
    status.ends_at = 0;
    // With the second argument at 2 and no ends_at, the title has no end clock. With an empty
    // reason, the summary is only the logins sentence. The notice alone fills the list, so it no
    // longer counts as empty.
    apply_maintenance(m, 2, status, english_notice());
    EXPECT_EQ(m.changelog[1].version, "v2");
    EXPECT_EQ(m.highlighted, 1);
    ASSERT_EQ(m.news.size(), 1u);
    EXPECT_EQ(m.news[0].title, "Maintenance today 10:00");
    EXPECT_EQ(m.news[0].summary, "Logins close at 09:59.");
    EXPECT_EQ(m.news_empty_reason, NewsNotEmpty);

    // No maintenance: neither notice nor highlight.
    m = build_panel_model("", "", {}, FeedSlot{false, false, changelog_doc(2)}, "");
    // A second argument of 0 adds no notice and clears any highlight to -1.
    apply_maintenance(m, 0, status, english_notice());
    EXPECT_TRUE(m.news.empty());
    EXPECT_EQ(m.highlighted, -1);
}

// A feed filling its size cap with one title or line keeps only what a card could ever show.
TEST(NewsModel, LongTextsAreCutWhenRead) {
    // Each field is made as large as the whole feed cap, to show that the cuts apply when the text
    // is read.
    const std::string huge(256 * 1024, 'x');
    const std::string greek = "\xCE\xB1";  // two bytes, one character
    std::string greek_run;
    for (int i = 0; i < 600; ++i) greek_run += greek;
    std::vector<NewsItem> news;
    ASSERT_TRUE(parse_news("{\"items\":[{\"id\":1,\"title\":\"" + huge + "\",\"summary\":\"" + huge +
                               "\",\"url\":\"" + huge + "\"},{\"title\":\"" + greek_run + "\"}]}",
                           news));
    ASSERT_EQ(news.size(), 2u);
    EXPECT_EQ(news[0].title.size(), kMaxTitleChars);
    EXPECT_EQ(news[0].summary.size(), kMaxTextChars);
    EXPECT_LE(news[0].url.size(), kMaxFieldChars);
    // The Greek letters take two bytes each, so a title cut at kMaxTitleChars characters holds
    // twice that many bytes. Decoding shows that no letter was split.
    EXPECT_EQ(news[1].title.size(), 2 * kMaxTitleChars) << "characters are counted, not bytes";
    EXPECT_EQ(decode_lenient(news[1].title), std::wstring(kMaxTitleChars, L'\u03B1'));

    std::vector<ChangelogEntry> changelog;
    ASSERT_TRUE(parse_changelog("{\"items\":[{\"version\":\"" + huge + "\",\"entries\":[\"" + huge + "\"]}]}",
                                changelog));
    ASSERT_EQ(changelog.size(), 1u);
    EXPECT_EQ(changelog[0].version.size(), kMaxTitleChars);
    ASSERT_EQ(changelog[0].lines.size(), 1u);
    EXPECT_EQ(changelog[0].lines[0].size(), kMaxTextChars);

    kpatch::ServerStatus status;
    status.starts_at = 1000;
    status.reason = std::wstring(65000, L'r');
    NewsPanelModel m;
    apply_maintenance(m, 1, status, english_notice());
    ASSERT_FALSE(m.news.empty());
    // The 65000-character reason is also cut, so the summary stays within 64 bytes of
    // kMaxTextChars.
    EXPECT_LT(m.news[0].summary.size(), kMaxTextChars + 64) << "the notice's reason is cut too";
}

// A zone two hours ahead of UTC, remembering every time it was asked to convert.
struct ZonePlusTwo {
    std::vector<std::int64_t>* asked;
    bool operator()(std::int64_t t, kpatch::LocalTime& out) const {
        asked->push_back(t);
        // A time that would overflow when 7200 is added, or one below a fixed lower bound, is
        // refused like a failed conversion.
        if (t > INT64_MAX - 7200 || t < -62135596800LL) return false;
        __time64_t value = t + 7200;
        std::tm tm{};
        if (_gmtime64_s(&tm, &value) != 0) return false;
        // The tm fields are turned into a calendar year, a 1-based month, then day, hour and
        // minute.
        out = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
        return true;
    }
};

// The notice converts its times with the conversion it is given, the one the status line
// uses, so the card and the countdown show the same clocks and days.
TEST(NewsNotice, TimesComeFromTheGivenConversion) {
    // Language row 0 is set so the day words compared below come from one known row.
    kpatch::set_current_language_row(0);
    std::vector<std::int64_t> asked;
    const kpatch::LocalTimeFn zone = ZonePlusTwo{&asked};
    const std::int64_t now = 1773986400;  // 2026-03-20 06:00 UTC, 08:00 in the zone
    kpatch::ServerStatus status;
    status.starts_at = now + 2 * 3600;  // 10:00 in the zone
    status.ends_at = now + 4 * 3600;
    NoticeTexts t = notice_texts(status, now, zone);
    EXPECT_EQ(t.start_clock, L"10:00");
    EXPECT_EQ(t.end_clock, L"12:00");
    // The logins close one minute before the start.
    EXPECT_EQ(t.close_clock, L"09:59");
    EXPECT_EQ(t.start_day, kpatch::ui_text(kpatch::Text::Today));
    EXPECT_EQ(t.date, "2026-03-20");

    // 23:30 UTC is already the next day in the zone.
    status.starts_at = now + 17 * 3600 + 1800;
    t = notice_texts(status, now, zone);
    EXPECT_EQ(t.start_clock, L"01:30");
    EXPECT_EQ(t.start_day, kpatch::ui_text(kpatch::Text::Tomorrow));
    EXPECT_EQ(t.date, "2026-03-21");

    // Times a server made up: held at the limits, never wrapped round; no clock, no date.
    asked.clear();
    status.starts_at = INT64_MIN + 5;
    status.ends_at = INT64_MAX;
    t = notice_texts(status, now, zone);
    EXPECT_EQ(t.start_clock, L"--:--");
    EXPECT_EQ(t.end_clock, L"--:--");
    EXPECT_EQ(t.close_clock, L"--:--");
    EXPECT_EQ(t.date, "");
    // Every time passed to the zone is at or below the start, equal to the end, or now. The minute
    // before INT64_MIN + 5 is held at the limit instead of wrapping to a large positive value, and
    // the zone refuses both extremes, so every clock reads "--:--".
    for (std::int64_t a : asked) EXPECT_TRUE(a <= status.starts_at || a == status.ends_at || a == now) << a;
}

TEST(NewsModel, DatesInTheLanguagesFormat) {
    // %(m)d, %(d)d and %(y)d are filled without leading zeros, and anything after the date, such
    // as a time, is ignored.
    EXPECT_EQ(format_item_date(L"%(m)d/%(d)d/%(y)d", "2025-03-07T10:00:00Z"), L"3/7/2025");
    EXPECT_EQ(format_item_date(L"%(d)d.%(m)d.%(y)d", "2025-3-7"), L"7.3.2025");
    // An empty format falls back to month/day/year.
    EXPECT_EQ(format_item_date(L"", "2025-03-07"), L"3/7/2025");
    // A date is rejected when its parts are in the wrong order, a part is missing or empty, there
    // is an extra part, a non-digit appears or the input is empty.
    for (const char* bad : {"07.03.2025", "2025-03", "2025-3-7-01", "2025--07", "20a5-03-07", "", "-03-07"})
        EXPECT_EQ(format_item_date(L"%(m)d/%(d)d/%(y)d", bad), L"") << bad;
}

TEST(NewsModel, LenientDecodingNeverFails) {
    EXPECT_EQ(decode_lenient("K\xC3\xA9st"), L"K\u00E9st");
    // A four-byte sequence decodes to a UTF-16 surrogate pair.
    EXPECT_EQ(decode_lenient("\xF0\x9F\x90\x89"), L"\xD83D\xDC09");  // a surrogate pair
    EXPECT_EQ(decode_lenient("a\xFF"
                             "b"),
              L"a\xFFFD"
              L"b");  // cannot start
    EXPECT_EQ(decode_lenient("a\xC3"
                             "b"),
              L"a\xFFFD"
              L"b");                                                     // broken sequence
    EXPECT_EQ(decode_lenient("a\xE2\x80"), L"a\xFFFD");                  // cut off at the end
    // An encoded surrogate is refused byte by byte, so its three bytes give three replacement
    // characters.
    EXPECT_EQ(decode_lenient("\xED\xA0\x80x"), L"\xFFFD\xFFFD\xFFFDx");  // an encoded surrogate
}

// parse_leading_int reads an optional minus sign and the leading digits, stops at the first other
// character, gives 0 when there is no digit and holds an overflow at INT_MAX.
TEST(NewsModel, SettingsIntegerReadsLeadingDigits) {
    EXPECT_EQ(parse_leading_int("15"), 15);
    EXPECT_EQ(parse_leading_int("15abc"), 15);
    EXPECT_EQ(parse_leading_int("-3"), -3);
    EXPECT_EQ(parse_leading_int("x"), 0);
    EXPECT_EQ(parse_leading_int("99999999999"), 2147483647);
}

TEST(NewsCache, ContentAndItsReadingBack) {
    // cache_content stores each non-empty body verbatim under "news" or "changelog", leaves out an
    // empty one and writes "{}" when both are empty.
    EXPECT_EQ(cache_content("", ""), "{}");
    EXPECT_EQ(cache_content(R"({"items":[]})", ""), R"({"news": {"items":[]}})");
    EXPECT_EQ(cache_content("", R"({"items":[1]})"), R"({"changelog": {"items":[1]}})");
    std::string both = cache_content(R"({"items": [ {"id":1} ]})", R"({"items":[]})");
    EXPECT_EQ(both, R"({"news": {"items": [ {"id":1} ]}, "changelog": {"items":[]}})");
    // parse_cache returns each body as its exact source text, whitespace included.
    CachedBodies back = parse_cache(both);
    EXPECT_EQ(back.news, R"({"items": [ {"id":1} ]})");  // the exact source text
    EXPECT_EQ(back.changelog, R"({"items":[]})");

    // News whose items is not an array is dropped, while the valid changelog beside it is still
    // returned.
    back = parse_cache(R"({"news": {"items": {}}, "changelog": {"items": []}})");
    EXPECT_EQ(back.news, "");
    EXPECT_EQ(back.changelog, R"({"items": []})");
    // A cut-off cache file yields neither body.
    back = parse_cache("{\"news\": ");
    EXPECT_EQ(back.news, "");
    EXPECT_EQ(back.changelog, "");
}

}  // namespace
