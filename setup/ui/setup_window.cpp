#include "setup/ui/setup_window.h"

#include "common/localization.h"
#include "common/unique_handle.h"
#include "setup/engine/elevation.h"
#include "setup/engine/progress_cell.h"
#include "setup/engine/running_guard.h"
#include "setup/engine/setup_command.h"
#include "setup/engine/setup_result.h"
#include "setup/engine/shortcuts.h"

#include <memory>
#include <string>
#include <thread>

namespace kpatch {
namespace {

constexpr UINT kElevatedEnded = WM_APP + 2;

struct WindowState {
    SetupWindowOptions options;
    std::wstring status;
    bool busy = false;
    bool done = false;
    std::unique_ptr<ProgressCellHost> cell;
    ElevatedStart elevated;
    std::thread waiter;
};

WindowState* state_of(HWND hwnd) { return reinterpret_cast<WindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

void start_uninstall(HWND hwnd, WindowState& s) {
    if (s.busy || s.done) return;
    if (launcher_running_in(s.options.folder)) {
        s.status = ui_text(141);
        InvalidateRect(hwnd, nullptr, TRUE);
        return;
    }
    s.cell = std::make_unique<ProgressCellHost>();
    s.elevated = start_elevated(elevated_uninstall_arguments(s.options.folder, s.cell->ok() ? s.cell->name() : L""));
    if (!s.elevated.process) {
        s.status = s.elevated.error == ERROR_CANCELLED ? ui_text(119) : ui_text(120);
        InvalidateRect(hwnd, nullptr, TRUE);
        return;
    }
    s.busy = true;
    s.status = ui_text(140);
    InvalidateRect(hwnd, nullptr, TRUE);
    HANDLE process = s.elevated.process.get();
    s.waiter = std::thread([hwnd, process] {
        WaitForSingleObject(process, INFINITE);
        PostMessageW(hwnd, kElevatedEnded, 0, 0);
    });
}

void finish_uninstall(HWND hwnd, WindowState& s) {
    if (s.waiter.joinable()) s.waiter.join();
    s.busy = false;
    unsigned long code = elevated_exit_code(s.elevated);
    if (code == 0) {
        delete_desktop_shortcut(s.options.folder);
        s.done = true;
        s.status = ui_text(142);
    } else {
        std::wstring format = ui_text(120);
        size_t at = format.find(L"%s");
        s.status = at == std::wstring::npos ? format : format.replace(at, 2, describe_result(code));
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

LRESULT CALLBACK setup_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    WindowState* s = state_of(hwnd);
    switch (msg) {
        case WM_NCCREATE:
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
            break;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT r;
            GetClientRect(hwnd, &r);
            {
                unique_brush back(CreateSolidBrush(RGB(24, 26, 32)));
                FillRect(dc, &r, back.get());
            }
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(235, 235, 240));
            std::wstring heading = ui_text(s && s->options.uninstall ? 133 : 103);
            r.left += 30;
            r.top += 30;
            DrawTextW(dc, heading.c_str(), -1, &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
            std::wstring line = s && !s->status.empty() ? s->status
                                : s && s->options.uninstall ? ui_text(134) + L"\n\n" + ui_text(139) + L" \u23CE"
                                                             : std::wstring();
            r.top += 40;
            r.right -= 30;
            DrawTextW(dc, line.c_str(), -1, &r, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_KEYDOWN:
            if (wp == VK_RETURN && s && s->options.uninstall) start_uninstall(hwnd, *s);
            return 0;
        case WM_LBUTTONUP:
            if (s && s->options.uninstall) start_uninstall(hwnd, *s);
            return 0;
        case kElevatedEnded:
            if (s) finish_uninstall(hwnd, *s);
            return 0;
        case WM_CLOSE:
            if (s && s->busy) return 0;  // the elevated copy is still working
            break;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int run_setup_window(HINSTANCE instance, const SetupWindowOptions& options) {
    WindowState state;
    state.options = options;
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = setup_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kSetupWindowClass;
    if (!RegisterClassExW(&wc)) return 1;
    std::wstring title = ui_text(102);
    HWND hwnd = CreateWindowExW(0, kSetupWindowClass, title.c_str(), WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                                CW_USEDEFAULT, CW_USEDEFAULT, 560, 360, nullptr, nullptr, instance, &state);
    if (!hwnd) return 1;
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (state.waiter.joinable()) state.waiter.join();
    return 0;
}

}  // namespace kpatch
