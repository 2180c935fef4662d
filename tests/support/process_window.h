// A top-level window of another process, as the end-to-end tests find it: by its owner and
// its window class.
#pragma once

#include <windows.h>

#include <cwchar>

namespace kest_test {

// The top-level window of class cls that process pid owns (pid 0: any process), or nullptr;
// with visible_only, only a visible one.
inline HWND find_process_window(DWORD pid, const wchar_t* cls, bool visible_only = false) {
    struct Search {
        DWORD pid;
        const wchar_t* cls;
        bool visible_only;
        HWND found;
    } search{pid, cls, visible_only, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[64] = {};
            GetClassNameW(hwnd, name, 64);
            if ((s->pid == 0 || owner == s->pid) && std::wcscmp(name, s->cls) == 0 &&
                (!s->visible_only || IsWindowVisible(hwnd))) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace kest_test
