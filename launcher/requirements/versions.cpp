/*
 * Version helpers. compare_versions orders dotted numeric versions with an optional leading "v",
 * comparing only their first four parts. file_version formats a file's fixed version resource as
 * "a.b.c.d" for that comparison. is_vc_runtime_dll recognizes runtime DLLs by name prefix.
 */
#include "launcher/requirements/versions.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kpatch {
namespace {

// The next numeric part at p (0 when there are no digits), then one "." skipped.
std::uint64_t next_part(std::string_view text, std::size_t& p) {
    std::uint64_t value = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        // Near the limit, further digits are consumed but not added, so a huge part cannot wrap.
        if (value < (UINT64_MAX - 9) / 10) value = value * 10 + static_cast<unsigned>(text[p] - '0');
        ++p;
    }
    // Any other character stops here without being consumed, so every later part reads 0.
    // "14.3x.1" therefore compares equal to "14.3".
    if (p < text.size() && text[p] == '.') ++p;
    return value;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
    // "v14.1" and "14.1" compare equal.
    std::size_t pa = !a.empty() && (a[0] == 'v' || a[0] == 'V') ? 1 : 0;
    std::size_t pb = !b.empty() && (b[0] == 'v' || b[0] == 'V') ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
        std::uint64_t x = next_part(a, pa);
        std::uint64_t y = next_part(b, pb);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::string file_version(const std::wstring& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    // A file without a version resource gives an empty string.
    if (size == 0) return {};
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
        return {};
    char text[64];
    // The high and low words of the MS field are major and minor, and those of the LS field are
    // build and revision.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(info->dwFileVersionMS >> 16),
                  static_cast<unsigned>(info->dwFileVersionMS & 0xFFFF),
                  static_cast<unsigned>(info->dwFileVersionLS >> 16),
                  static_cast<unsigned>(info->dwFileVersionLS & 0xFFFF));
    return text;
}

bool is_vc_runtime_dll(std::string_view name) {
    // Prefix matching also covers names like "msvcp140_1.dll". The comparison is case-sensitive,
    // and parse_requirements lower-cases DLL names.
    for (std::string_view prefix : {"vcruntime140", "msvcp140", "concrt140", "vccorlib140", "vcomp140"})
        if (name.substr(0, prefix.size()) == prefix) return true;
    return false;
}

}  // namespace kpatch
