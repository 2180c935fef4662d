// The real launcher's window as the end-to-end tests reach it: found by its process and
// class, and clicked at the centre of an item of its own layout, at the window's scale.
#pragma once

#include "launcher/ui/launcher_layout.h"

#include <windows.h>

#include <cmath>
#include <cwchar>

namespace kest_test {

// The top-level window of class cls that process pid owns, or nullptr.
inline HWND find_process_window(DWORD pid, const wchar_t* cls = L"KestLauncherWnd") {
    struct Search {
        DWORD pid;
        const wchar_t* cls;
        HWND found;
    } search{pid, cls, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto* s = reinterpret_cast<Search*>(lp);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[64] = {};
            GetClassNameW(hwnd, name, 64);
            if (owner == s->pid && std::wcscmp(name, s->cls) == 0) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline HWND find_launcher_window(DWORD pid) { return find_process_window(pid); }

// A click on the centre of a layout rectangle, as the mouse sends it (move, press, release
// on the same item). Sent, not posted: the window has handled it when this returns.
inline void click_layout_item(HWND window, const kpatch::Rect& target) {
    RECT client;
    GetClientRect(window, &client);
    const double scale = client.right / double(kpatch::kLayoutWidth);
    const LPARAM at = MAKELPARAM(std::lround((target.x + target.width / 2) * scale),
                                 std::lround((target.y + target.height / 2) * scale));
    DWORD_PTR result;
    SendMessageTimeoutW(window, WM_MOUSEMOVE, 0, at, SMTO_NORMAL, 10000, &result);
    SendMessageTimeoutW(window, WM_LBUTTONDOWN, MK_LBUTTON, at, SMTO_NORMAL, 10000, &result);
    SendMessageTimeoutW(window, WM_LBUTTONUP, 0, at, SMTO_NORMAL, 10000, &result);
}

inline void click_play(HWND window) { click_layout_item(window, kpatch::build_layout(1).play); }

}  // namespace kest_test
