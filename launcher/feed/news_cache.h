// The last good news and changelog documents per language, in login_news_<code>.json in the
// launcher's folder, so the panel fills at once and offline.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kpatch::feed {

// Two 256 KiB bodies and the object around them.
inline constexpr std::uint64_t kCacheMaxBytes = 524352;

struct CachedBodies {
    std::string news;
    std::string changelog;
};

std::wstring cache_path(const std::wstring& folder, std::wstring_view language_code);

// "{" ["\"news\": " news] [", "] ["\"changelog\": " changelog] "}": the bodies byte for byte.
std::string cache_content(std::string_view news, std::string_view changelog);
// The exact source text of each member that is an object with an "items" array; an empty
// body for anything else (bad JSON, wrong shapes).
CachedBodies parse_cache(std::string_view content);

// Missing, empty, oversized or malformed files give empty bodies; nothing is deleted.
CachedBodies read_cache(const std::wstring& folder, std::wstring_view language_code);
// Through a temporary file and a write-through move; a failure leaves the old file.
bool write_cache(const std::wstring& folder, std::wstring_view language_code, std::string_view news,
                 std::string_view changelog);

}  // namespace kpatch::feed
