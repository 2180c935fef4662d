// The real launcher's window as the end-to-end tests reach it: found by its process and
// class, and clicked at the centre of an item of its own layout, at the window's scale.
#pragma once

#include "launcher/ui/launcher_layout.h"
#include "tests/support/process_window.h"

#include <windows.h>

#include <cmath>

namespace kest_test {

inline HWND find_launcher_window(DWORD pid) { return find_process_window(pid, L"KestLauncherWnd"); }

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
