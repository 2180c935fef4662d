/*
 * Builds the feed and home-page URLs and vets link text. parse_url accepts only http or https URLs
 * with a plain host name and an optional port. is_allowed_url also requires https and a host equal
 * to the configured web domain or one of its subdomains. The domain is read from the deploy
 * configuration once and lower-cased. An environment variable can override the home page.
 */
#include "launcher/feed/feed_url.h"

#include "common/utf8.h"
#include "deploy_config.h"

#include <windows.h>

namespace kpatch::feed {
namespace {

// Only the text is lower-cased, so prefix must already be lower-case ASCII.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

const std::string& web_domain() {
    // Computed once on first use; C++ makes this static initialisation thread-safe.
    static const std::string domain = [] {
        std::string d = to_utf8(deploy::kWebDomain);
        for (char& c : d)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return d;
    }();
    return domain;
}

}  // namespace

std::string_view kind_word(int kind) { return kind == Changelog ? "changelog" : "news"; }

std::string home_page() {
    char buffer[256] = {};
    DWORD n = GetEnvironmentVariableA("KEST_LAUNCHER_HOMEPAGE", buffer, sizeof buffer);
    // The override counts only when it is set and fits in 256 bytes; a longer value returns its
    // needed size, fails n < sizeof buffer, and the built-in page is used.
    if (n > 0 && n < sizeof buffer) return std::string(buffer, n);
    return to_utf8(deploy::kHomePageUrl);
}

// Home H with kind Changelog and code "de" gives H + "/client/changelog?lang=de&limit=3".
std::string feed_url(std::string_view home, int kind, std::string_view language_code) {
    std::string url(home);
    url += "/client/";
    url += kind_word(kind);
    url += "?lang=";
    url += language_code;
    url += "&limit=3";
    return url;
}

bool parse_url(std::string_view text, ParsedUrl& out) {
    // out is reset first, so a false result never leaves a partial host or port behind.
    out = ParsedUrl{};
    if (text.empty() || text.size() > 2048) return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E || c == '\\') return false;
    std::string_view rest;
    if (starts_with_nocase(text, "https://")) {
        out.secure = true;
        rest = text.substr(8);
    } else if (starts_with_nocase(text, "http://")) {
        rest = text.substr(7);
    } else {
        return false;
    }
    // The authority runs up to the first "/", "?" or "#". User info, percent escapes and bracketed
    // hosts are refused outright.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find_first_of("@%[]") != std::string_view::npos) return false;
    std::string_view host = authority;
    size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        std::string_view port = authority.substr(colon + 1);
        // At most five digits, then the range 1 to 65535: ":8080" gives 8080, while ":0" and
        // ":65536" fail.
        if (port.empty() || port.size() > 5) return false;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value < 1 || value > 65535) return false;
        out.port = static_cast<std::uint16_t>(value);
    }
    // The host may hold only ASCII letters, digits, hyphens and dots, and is stored lower-cased.
    // It may not start with a dot or hyphen, end with a dot, or contain two dots in a row.
    if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.') return false;
    std::string lower;
    lower.reserve(host.size());
    for (char c : host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
        if (c == '.' && !lower.empty() && lower.back() == '.') return false;
        lower += c;
    }
    out.host = std::move(lower);
    return true;
}

bool is_allowed_url(std::string_view text, std::string_view domain, std::string* host) {
    // Characters a shell or a command line could read as its own; a link never needs them bare.
    if (text.find_first_of("\"<>^|`") != std::string_view::npos) return false;
    ParsedUrl url;
    // Plain http is refused even when the host matches, and an empty domain allows nothing.
    if (!parse_url(text, url) || !url.secure || domain.empty()) return false;
    // A subdomain needs a dot right before the domain: with domain d, "a.d" passes but "ad" does
    // not.
    bool ok = url.host == domain || (url.host.size() > domain.size() + 1 && url.host.ends_with(domain) &&
                                     url.host[url.host.size() - domain.size() - 1] == '.');
    if (!ok) return false;
    if (host) *host = url.host;
    return true;
}

bool is_allowed_url(std::string_view text, std::string* host) { return is_allowed_url(text, web_domain(), host); }

}  // namespace kpatch::feed
