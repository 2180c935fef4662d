/*
 * Builds the patch server URLs and the local folders for a Target. Index and file URLs extend the
 * deployment's base URL, and files land under the current directory plus the target's subfolder.
 */
#include "launcher/patch/target.h"

#include "common/process_paths.h"
#include "common/url_path.h"
#include "deploy_config.h"

#include <algorithm>

namespace kpatch {

std::wstring patch_base_url() { return deploy::kPatchBaseUrl; }
std::wstring status_url() { return patch_base_url() + L"status.json"; }

std::wstring entry_url(const std::wstring& base, const Target& target, const std::wstring& entry_path) {
    std::wstring path = entry_path;
    // Index paths may use either separator, and URLs take forward slashes, so "data\a.bin" becomes
    // "data/a.bin" before escaping.
    std::replace(path.begin(), path.end(), L'\\', L'/');
    // A file's name is not a URL: its '%', '?' or '#' is a character of the name.
    return base + target.get_prefix + escape_url_path(path, PercentSigns::Escape);
}

std::wstring build_label_url(const std::wstring& base) { return base + L"unity/win/build.txt"; }

std::wstring target_root(const Target& target) {
    std::wstring dir = current_directory();
    if (dir.empty()) return {};
    if (target.subdir) dir += std::wstring(L"\\") + target.subdir;
    return dir;
}

std::wstring last_path_component(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring entry_local_path(const std::wstring& root, const std::wstring& entry_path) {
    // A root such as "C:\" keeps its own separator and gives "C:\x" rather than "C:\\x".
    if (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) return root + entry_path;
    return root + L"\\" + entry_path;
}

}  // namespace kpatch
