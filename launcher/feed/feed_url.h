// Where the news feed lives and which addresses the launcher will talk to or open: the home
// page (with its environment override), the two request URLs, and the strict URL check with
// the host allow-list that every feed request and every link from the panel passes.
// Pure apart from home_page(), which reads the environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kpatch::feed {

enum FeedKind : int { News = 0, Changelog = 1 };
inline constexpr int kFeedKinds = 2;

// "news" / "changelog": the URL word and the cache member of a kind.
std::string_view kind_word(int kind);

// KEST_LAUNCHER_HOMEPAGE when set, not empty and at most 255 characters; otherwise the
// built-in home page.
std::string home_page();

// home + "/client/" + word + "?lang=" + code + "&limit=3", nothing escaped.
std::string feed_url(std::string_view home, int kind, std::string_view language_code);

struct ParsedUrl {
    bool secure = false;
    std::string host;        // lower-case
    std::uint16_t port = 0;  // 0 when none is given
};

// Printable ASCII without backslashes, http(s) only, an authority without user information,
// escapes or brackets, a port 1..65535, a host of letters, digits, '-' and single dots.
bool parse_url(std::string_view text, ParsedUrl& out);

// parse_url, https, and a host that is `domain` or a subdomain of it.
bool is_allowed_url(std::string_view text, std::string_view domain, std::string* host = nullptr);
// The same against the product's web domain.
bool is_allowed_url(std::string_view text, std::string* host = nullptr);

}  // namespace kpatch::feed
