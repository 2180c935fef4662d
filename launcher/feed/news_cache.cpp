/*
 * Stores the last good news and changelog bodies per language in one JSON file and reads them
 * back. cache_content wraps the raw bodies byte for byte in an object. parse_cache cuts out each
 * member's exact source span, so a stored body comes back as the same text and the model can parse
 * it again later. read_cache takes the whole file in one bounded read, and write_cache hands the
 * content to replace_file_contents.
 */
#include "launcher/feed/news_cache.h"

#include "common/file_replace.h"
#include "common/json.h"
#include "common/unique_handle.h"

#include <windows.h>

namespace kpatch::feed {

std::wstring cache_path(const std::wstring& folder, std::wstring_view language_code) {
    std::wstring path = folder;
    // A backslash is added only when missing; an empty folder gives a relative name such as
    // "login_news_en.json".
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    path += L"login_news_";
    path += language_code;
    path += L".json";
    return path;
}

// An empty body leaves out its member, so two empty bodies give "{}", which parse_cache reads back
// as two empty bodies.
std::string cache_content(std::string_view news, std::string_view changelog) {
    std::string out = "{";
    if (!news.empty()) {
        out += "\"news\": ";
        out += news;
    }
    if (!changelog.empty()) {
        if (!news.empty()) out += ", ";
        out += "\"changelog\": ";
        out += changelog;
    }
    out += "}";
    return out;
}

CachedBodies parse_cache(std::string_view content) {
    CachedBodies out;
    JsonValue root;
    if (!json_parse(content, root) || root.kind != JsonValue::Object) return out;
    auto body = [&](std::string_view name) -> std::string {
        const JsonValue* v = root.find(name);
        // The same shape test as is_feed_document; a member of any other shape reads as empty, and
        // the other member still counts.
        if (!v || v->kind != JsonValue::Object || !json_array_member(*v, "items")) return {};
        // The span indexes into `content`, so the text is copied out of it as it stands and not
        // re-serialized.
        return std::string(content.substr(v->span_begin, v->span_end - v->span_begin));
    };
    out.news = body("news");
    out.changelog = body("changelog");
    return out;
}

CachedBodies read_cache(const std::wstring& folder, std::wstring_view language_code) {
    // The share flags let another process write, replace or delete the file while it is being
    // read.
    unique_file file(CreateFileW(cache_path(folder, language_code).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    LARGE_INTEGER size{};
    // An empty or oversized file is refused before anything is allocated; the cap also keeps the
    // size within the DWORD passed to ReadFile.
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 1 ||
        static_cast<std::uint64_t>(size.QuadPart) > kCacheMaxBytes)
        return {};
    std::string content(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    // One read must deliver the whole file; a short read gives empty bodies.
    if (!ReadFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &got, nullptr) ||
        got != content.size())
        return {};
    return parse_cache(content);
}

bool write_cache(const std::wstring& folder, std::wstring_view language_code, std::string_view news,
                 std::string_view changelog) {
    return replace_file_contents(cache_path(folder, language_code), cache_content(news, changelog));
}

}  // namespace kpatch::feed
