/*
 * Text-only helpers that compare, join and split install paths; comparisons normalise both sides
 * first and lower-case them with towlower.
 */
#include "setup/engine/install_path.h"

#include <cwctype>

namespace kpatch {
namespace {

std::wstring lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

bool is_slash(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

std::wstring normalize_path(const std::wstring& path) {
    bool unc = path.size() >= 2 && is_slash(path[0]) && is_slash(path[1]);
    std::wstring out;
    out.reserve(path.size());
    for (wchar_t c : path) {
        if (is_slash(c)) {
            bool keep_second_unc = unc && out.size() == 1;
            if (!out.empty() && out.back() == L'\\' && !keep_second_unc) continue;
            out.push_back(L'\\');
        } else {
            out.push_back(c);
        }
    }
    while (out.size() >= 4 && out.back() == L'\\') out.pop_back();
    // "D:" becomes "D:\", so the two forms compare equal.
    if (out.size() == 2 && out[1] == L':') out.push_back(L'\\');
    return out;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    if (a.empty() || b.empty()) return false;
    return lower(normalize_path(a)) == lower(normalize_path(b));
}

bool path_within(const std::wstring& path, const std::wstring& folder) {
    if (path.empty() || folder.empty()) return false;
    std::wstring p = lower(normalize_path(path));
    std::wstring f = lower(normalize_path(folder));
    if (p == f) return true;
    // After the prefix, the next character must be a backslash: C:\Games2 against C:\Games fails
    // at "2"; a folder that ends in one, such as C:\, needs none.
    if (p.size() <= f.size() || p.compare(0, f.size(), f) != 0) return false;
    return f.back() == L'\\' || p[f.size()] == L'\\';
}

std::wstring drive_root(const std::wstring& path) {
    std::wstring n = normalize_path(path);
    // Example: "d:/x/y" gives "d:\", letter case kept.
    if (n.size() > 1 && n[1] == L':') return n.substr(0, 2) + L"\\";
    return n;
}

std::wstring drive_label(const std::wstring& path) {
    std::wstring root = drive_root(path);
    return root.size() < 2 ? root : root.substr(0, 2);
}

std::wstring path_join(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() == L'\\') return folder + name;
    return folder + L"\\" + name;
}

std::wstring parent_folder(const std::wstring& path) {
    // Only backslashes count, so the path should be normalised; "C:\a" gives "C:", without a
    // backslash.
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::vector<std::wstring> path_chain(const std::wstring& path) {
    std::wstring n = normalize_path(path);
    std::vector<std::wstring> chain;
    size_t start = 0;
    if (n.size() >= 3 && n[1] == L':' && n[2] == L'\\') {
        chain.push_back(n.substr(0, 3));
        start = 3;
    } else if (n.size() >= 2 && n[0] == L'\\' && n[1] == L'\\') {
        // \\server\share is one unit: the first folder that can be a link is below it.
        size_t server_end = n.find(L'\\', 2);
        size_t share_end = server_end == std::wstring::npos ? std::wstring::npos : n.find(L'\\', server_end + 1);
        // A UNC path with nothing below the share gives one element, the path itself.
        if (share_end == std::wstring::npos) return {n};
        chain.push_back(n.substr(0, share_end));
        start = share_end + 1;
    }
    for (size_t i = start; i <= n.size(); ++i) {
        if (i == n.size() || n[i] == L'\\') {
            // i > start skips the empty piece right after a root; "\\srv\share\a\b" gives
            // "\\srv\share", "\\srv\share\a", "\\srv\share\a\b".
            if (i > start) chain.push_back(n.substr(0, i));
        }
    }
    return chain;
}

}  // namespace kpatch
