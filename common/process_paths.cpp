/*
 * Wraps two Windows calls that fill a caller's buffer, growing a wide string until the whole path
 * fits.
 */
#include "common/process_paths.h"

#include <windows.h>

namespace kpatch {

std::wstring module_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A result equal to the size means truncation, so the buffer doubles: 260, 520, ... 33280,
        // after which it gives up.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return {};  // beyond the longest path Windows has
        path.resize(path.size() * 2);
    }
}

std::wstring current_directory() {
    std::wstring dir(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
        if (n == 0) return {};
        if (n < dir.size()) {
            dir.resize(n);
            return dir;
        }
        // If the directory grows between calls, the loop simply asks again.
        dir.resize(n);  // n counts the terminating zero here
    }
}

}  // namespace kpatch
