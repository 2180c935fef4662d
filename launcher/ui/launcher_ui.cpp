#include "launcher/ui/launcher_ui.h"

#include "common/localization.h"
#include "launcher/status/status_markup.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace kpatch {
namespace {

constexpr int kWidth = 640, kHeight = 340;
constexpr RECT kPlayRect{470, 190, 610, 240};
constexpr RECT kRepairRect{300, 190, 450, 240};
constexpr RECT kStatusRect{30, 14, 610, 184};
constexpr int kLineHeight = 19;

int clamp_percent(int p) { return std::clamp(p, 0, 100); }

void fill(HDC dc, const RECT& r, COLORREF color) {
    unique_brush brush(CreateSolidBrush(color));
    FillRect(dc, &r, brush.get());
}

void draw_bar(HDC dc, int y, const std::wstring& label, int percent) {
    RECT text{30, y, 600, y + 18};
    DrawTextW(dc, label.c_str(), -1, &text, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    RECT back{30, y + 20, 610, y + 32};
    fill(dc, back, RGB(50, 54, 64));
    RECT done = back;
    done.right = back.left + (back.right - back.left) * percent / 100;
    fill(dc, done, RGB(214, 160, 60));
}

void draw_button(HDC dc, const RECT& r, const std::wstring& label, bool enabled) {
    fill(dc, r, enabled ? RGB(196, 126, 36) : RGB(70, 72, 80));
    SetTextColor(dc, enabled ? RGB(255, 255, 255) : RGB(150, 150, 155));
    RECT t = r;
    DrawTextW(dc, label.c_str(), -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// One line of the status markup: its step kind (0 for a plain line, 1 done, 2 current,
// 3 to come) and its runs of text by style (1..5).
struct MarkupLine {
    int kind = 0;
    std::vector<std::pair<int, std::wstring>> runs;
};

std::vector<MarkupLine> split_markup(const std::wstring& text) {
    std::vector<MarkupLine> lines(1);
    int style = 1;
    lines.back().runs.emplace_back(style, L"");
    for (wchar_t c : text) {
        if (c == L'\n') {
            lines.emplace_back();
            style = 1;
            lines.back().runs.emplace_back(style, L"");
        } else if (c >= kStyleHeadline && c <= kStyleMuted) {
            style = c - kStyleHeadline + 1;
            lines.back().runs.emplace_back(style, L"");
        } else if (c >= kStepDone && c <= kStepToCome) {
            lines.back().kind = c - kStepDone + 1;
        } else {
            lines.back().runs.back().second += c;
        }
    }
    return lines;
}

COLORREF style_colour(int style) {
    switch (style) {
        case 2: return RGB(0xC5, 0xAB, 0x83);
        case 3: return RGB(0xDF, 0xB4, 0x4B);
        case 4: return RGB(0xE0, 0x73, 0x5F);
        case 5: return RGB(0x9A, 0x8C, 0x7C);
        default: return RGB(0xE9, 0xCF, 0x9C);
    }
}

// The status text: plain text wraps; markup is drawn line by line, styled runs one after
// the other, step lines with a marker disc and their done time at the right.
void draw_status(HDC dc, const std::wstring& text, HFONT regular, HFONT bold) {
    RECT box = kStatusRect;
    bool markup = !text.empty() && (is_markup_char(text[0]));
    if (!markup) {
        SelectGuard font(dc, bold);
        SetTextColor(dc, style_colour(1));
        DrawTextW(dc, text.c_str(), -1, &box, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
        return;
    }
    int y = box.top;
    for (const auto& line : split_markup(text)) {
        if (y + kLineHeight > box.bottom) break;
        int x = box.left;
        if (line.kind != 0) {
            static constexpr COLORREF ring[] = {0, RGB(0x9E, 0xE0, 0x70), RGB(0xDF, 0xB4, 0x4B), RGB(0x6B, 0x5A, 0x3E)};
            static constexpr COLORREF inside[] = {0, RGB(0x3C, 0x5A, 0x2A), RGB(0x5A, 0x3E, 0x10), RGB(24, 26, 32)};
            unique_handle<GdiObjectTraits<HPEN>> pen(CreatePen(PS_SOLID, 2, ring[line.kind]));
            unique_brush brush(CreateSolidBrush(inside[line.kind]));
            SelectGuard p(dc, pen.get()), b(dc, brush.get());
            Ellipse(dc, x + 2, y + 4, x + 13, y + 15);
            x += 20;
        }
        for (const auto& [style, run] : line.runs) {
            if (run.empty()) continue;
            SelectGuard font(dc, regular);
            RECT r{x, y, box.right, y + kLineHeight};
            if (line.kind != 0 && style == 5) {  // a step's done time, at the right
                SetTextColor(dc, style_colour(5));
                DrawTextW(dc, run.c_str(), -1, &r, DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
                continue;
            }
            static constexpr COLORREF step_colour[] = {0, RGB(0xA4, 0x90, 0x7C), RGB(0xFF, 0xE5, 0xA8),
                                                       RGB(0x76, 0x6A, 0x5E)};
            SetTextColor(dc, line.kind != 0 ? step_colour[line.kind] : style_colour(style));
            SIZE extent{};
            GetTextExtentPoint32W(dc, run.c_str(), static_cast<int>(run.size()), &extent);
            DrawTextW(dc, run.c_str(), -1, &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
            x += extent.cx;
            if (x >= box.right) break;
        }
        y += kLineHeight;
    }
}

}  // namespace

LauncherUI::~LauncherUI() {
    if (window_) DestroyWindow(window_);
}

bool LauncherUI::create(HINSTANCE instance) {
    instance_ = instance;
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = &LauncherUI::window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    {
        std::lock_guard lock(mutex_);
        shared_.status_text = ui_text(10);
    }
    RECT r{0, 0, kWidth, kHeight};
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    AdjustWindowRect(&r, style, FALSE);
    HWND hwnd = CreateWindowExW(0, kWindowClass, L"Kest Launcher", style, CW_USEDEFAULT, CW_USEDEFAULT,
                                r.right - r.left, r.bottom - r.top, nullptr, nullptr, instance, this);
    if (!hwnd) return false;
    font_.reset(CreateFontW(-15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Tahoma"));
    bold_font_.reset(CreateFontW(-15, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Tahoma"));
    return true;
}

void LauncherUI::show() {
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
}

template <class F>
void LauncherUI::update(F&& change) {
    HWND hwnd;
    {
        std::lock_guard lock(mutex_);
        change(shared_);
        hwnd = window_;
    }
    if (hwnd) PostMessageW(hwnd, kMsgStateChanged, 0, 0);
}

void LauncherUI::set_status_text(const std::wstring& text) {
    update([&](Shared& s) { s.status_text = text; });
}
void LauncherUI::set_total_progress(int percent) {
    update([&](Shared& s) {
        s.total_percent = clamp_percent(percent);
        s.busy = false;
    });
}
void LauncherUI::set_file_progress(int percent) {
    update([&](Shared& s) { s.file_percent = clamp_percent(percent); });
}
void LauncherUI::set_play_enabled(bool enabled) {
    update([&](Shared& s) { s.play_enabled = enabled; });
}
void LauncherUI::set_maintenance_lock(bool locked) {
    update([&](Shared& s) { s.maintenance_lock = locked; });
}
void LauncherUI::set_busy(bool busy) {
    update([&](Shared& s) { s.busy = busy; });
}
void LauncherUI::set_tools_enabled(bool enabled) {
    update([&](Shared& s) { s.tools_enabled = enabled; });
}
void LauncherUI::set_alpha_state(int mode, const std::wstring& text) {
    update([&](Shared& s) {
        s.alpha_mode = mode;
        if (!(mode == 1 && text.empty())) s.alpha_text = text;
    });
}
void LauncherUI::set_client_choice(bool v2) {
    update([&](Shared& s) { s.client_v2 = v2; });
}

void LauncherUI::request_attention() {
    HWND hwnd = window_;
    if (!hwnd || GetForegroundWindow() == hwnd) return;
    FLASHWINFO info{sizeof info, hwnd, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&info);
}

bool LauncherUI::ask(const std::wstring& caption, const std::wstring& question) {
    HWND hwnd = window_;
    if (!hwnd) return false;
    AskRecord record{&caption, &question, false};
    SendMessageW(hwnd, kMsgAsk, 0, reinterpret_cast<LPARAM>(&record));
    return record.answer;
}

void LauncherUI::set_button_handler(std::function<void(UiButton)> handler) { button_handler_ = std::move(handler); }

int LauncherUI::run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    std::lock_guard lock(mutex_);
    return shared_.exit_code;
}

void LauncherUI::quit(int exit_code) {
    HWND hwnd;
    {
        std::lock_guard lock(mutex_);
        shared_.exit_code = exit_code;
        hwnd = window_;
    }
    if (hwnd) PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

void LauncherUI::show_maintenance(const MaintenanceInfo& info) {
    HWND hwnd;
    {
        std::lock_guard lock(mutex_);
        shared_.maintenance = info;
        hwnd = window_;
    }
    if (hwnd) PostMessageW(hwnd, kMsgMaintenance, 0, 0);
}

void LauncherUI::set_refresh_handler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    refresh_handler_ = std::move(handler);
}

LRESULT CALLBACK LauncherUI::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<LauncherUI*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->window_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<LauncherUI*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    LRESULT result = 0;
    try {
        result = self->handle(msg, wp, lp);
    } catch (...) {
        result = DefWindowProcW(hwnd, msg, wp, lp);
    }
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        std::lock_guard lock(self->mutex_);
        self->window_ = nullptr;
    }
    return result;
}

LRESULT LauncherUI::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case kMsgStateChanged:
        case kMsgMaintenance:
            InvalidateRect(window_, nullptr, FALSE);
            return 0;
        case kMsgAsk: {
            auto* record = reinterpret_cast<AskRecord*>(lp);
            record->answer = MessageBoxW(window_, record->text->c_str(), record->caption->c_str(),
                                         MB_YESNO | MB_ICONQUESTION) == IDYES;
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window_, &ps);
            RECT client;
            GetClientRect(window_, &client);
            {
                unique_memory_dc mem(CreateCompatibleDC(dc));
                unique_bitmap bmp(CreateCompatibleBitmap(dc, client.right, client.bottom));
                SelectGuard select(mem.get(), bmp.get());
                paint(mem.get(), client);
                BitBlt(dc, 0, 0, client.right, client.bottom, mem.get(), 0, 0, SRCCOPY);
            }
            EndPaint(window_, &ps);
            return 0;
        }
        case WM_LBUTTONUP:
            click(POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))});
            return 0;
        case WM_CLOSE:
            DestroyWindow(window_);
            return 0;
        case WM_DESTROY: {
            int code;
            {
                std::lock_guard lock(mutex_);
                code = shared_.exit_code;
            }
            PostQuitMessage(code);
            return 0;
        }
    }
    return DefWindowProcW(window_, msg, wp, lp);
}

void LauncherUI::paint(HDC dc, const RECT& client) {
    Shared s;
    {
        std::lock_guard lock(mutex_);
        s = shared_;
    }
    fill(dc, client, RGB(24, 26, 32));
    SelectGuard select_font(dc, font_.get());
    SetBkMode(dc, TRANSPARENT);
    draw_status(dc, s.status_text, font_.get(), bold_font_.get());
    SetTextColor(dc, RGB(170, 172, 180));
    draw_bar(dc, 252, ui_text(27), s.file_percent);
    draw_bar(dc, 292, ui_text(28), s.busy ? 0 : s.total_percent);
    draw_button(dc, kRepairRect, ui_text(38), s.tools_enabled);
    draw_button(dc, kPlayRect, ui_text(29), s.play_enabled && !s.maintenance_lock);
}

void LauncherUI::click(POINT pt) {
    Shared s;
    {
        std::lock_guard lock(mutex_);
        s = shared_;
    }
    bool shift = GetKeyState(VK_SHIFT) < 0;
    if (PtInRect(&kPlayRect, pt) && s.play_enabled && (!s.maintenance_lock || shift)) {
        if (button_handler_) button_handler_(s.client_v2 ? PlayV2 : Play);
    } else if (PtInRect(&kRepairRect, pt) && s.tools_enabled) {
        if (button_handler_) button_handler_(Repair);
    }
}

}  // namespace kpatch
