#include "launcher/ui/launcher_ui.h"

#include "common/graphics_quality.h"
#include "common/localization.h"
#include "common/utf8.h"
#include "launcher/feed/feed_url.h"
#include "launcher/feed/news_cache.h"
#include "launcher/feed/news_notice.h"

#include <objbase.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace kpatch {
namespace {

int clamp_percent(int p) { return std::clamp(p, 0, 100); }

std::wstring current_directory() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
        if (n == 0) return {};
        if (n < buf.size()) return std::wstring(buf.data(), n);
        buf.resize(n + 1);
    }
}

// KEST_LAUNCHER_DPI, when it holds a number of 96 or more; 0 otherwise.
UINT forced_dpi() {
    wchar_t buf[16] = {};
    DWORD n = GetEnvironmentVariableW(L"KEST_LAUNCHER_DPI", buf, 16);
    if (n == 0 || n >= 16) return 0;
    UINT value = 0;
    for (DWORD i = 0; i < n; ++i) {
        if (buf[i] < L'0' || buf[i] > L'9') return 0;
        value = value * 10 + (buf[i] - L'0');
        if (value > 100000) return 0;
    }
    return value >= 96 ? value : 0;
}

template <class F>
F user32_export(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

}  // namespace

LauncherUI::~LauncherUI() {
    if (window_) DestroyWindow(window_);
    release();
}

bool LauncherUI::create(HINSTANCE instance) {
    instance_ = instance;
    using SetContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    if (auto set_context = user32_export<SetContext>("SetThreadDpiAwarenessContext"))
        set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    create_factory();

    WNDCLASSEXW wc{sizeof wc};
    wc.style = CS_DROPSHADOW;
    wc.lpfnWndProc = &LauncherUI::window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(107));
    if (!icon) icon = LoadIconW(instance, L"IDI_KESTUPDATE");
    wc.hIcon = wc.hIconSm = icon;
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

    HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, L"Kest",
                                WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT, CW_USEDEFAULT,
                                kLayoutWidth, kLayoutHeight, nullptr, nullptr, instance, this);
    if (!hwnd) return false;

    UINT dpi = 0;
    using GetDpi = UINT(WINAPI*)(HWND);
    if (auto get_dpi = user32_export<GetDpi>("GetDpiForWindow")) dpi = get_dpi(hwnd);
    if (dpi == 0) {
        HDC dc = GetDC(hwnd);
        int logical = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
        if (dc) ReleaseDC(hwnd, dc);
        dpi = logical < 1 ? 96 : static_cast<UINT>(logical);
    }
    apply_dpi(dpi, nullptr);
    {
        std::lock_guard lock(mutex_);
        if (shared_.status_text.empty()) shared_.status_text = ui_text(Text::Starting);
    }
    settings_path_ = current_directory() + L"\\settings.cfg";
    quality_ = read_graphics_quality(settings_path_);
    start_feed_load();
    return true;
}

void LauncherUI::apply_dpi(UINT dpi, const RECT* suggested) {
    if (UINT forced = forced_dpi()) dpi = forced;
    reset_scale(dpi);
    const int width = to_device(kLayoutWidth), height = to_device(kLayoutHeight);
    int x, y;
    if (suggested) {
        x = suggested->left, y = suggested->top;
    } else {
        MONITORINFO info{sizeof info};
        GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &info);
        const RECT& work = info.rcWork;
        x = work.left + (work.right - work.left - width) / 2;
        y = work.top + (work.bottom - work.top - height) / 2;
    }
    SetWindowPos(window_, nullptr, x, y, width, height, SWP_NOACTIVATE | SWP_NOZORDER);
    InvalidateRect(window_, nullptr, FALSE);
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

LauncherUI::Shared LauncherUI::snapshot() {
    std::lock_guard lock(mutex_);
    return shared_;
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
        if (!(mode == AlphaPublished && text.empty())) s.alpha_text = text;
    });
}
void LauncherUI::set_client_choice(bool v2) {
    update([&](Shared& s) { s.client_v2 = v2; });
}

// Only posts: flashing from another thread can wait for the window's thread (Wine does), and
// the gate calls this under its lock while the window's thread may be waiting for that lock.
void LauncherUI::request_attention() {
    HWND hwnd;
    {
        std::lock_guard lock(mutex_);
        hwnd = window_;
    }
    if (hwnd) PostMessageW(hwnd, kMsgAttention, 0, 0);
}

bool LauncherUI::closing() {
    std::lock_guard lock(mutex_);
    return shared_.closing;
}

// The only synchronous call. Once the window is closing it answers "no" at once, so a worker
// that the main thread is about to join never waits on a window that no longer pumps; an ask
// already sent is answered (with "no") before run() returns.
bool LauncherUI::ask(const std::wstring& caption, const std::wstring& question) {
    HWND hwnd;
    {
        std::lock_guard lock(mutex_);
        hwnd = window_;
        if (!hwnd || shared_.closing) return false;
        ++shared_.asks_in_flight;
    }
    AskRecord record{&caption, &question, false};
    SendMessageW(hwnd, kMsgAsk, 0, reinterpret_cast<LPARAM>(&record));
    std::lock_guard lock(mutex_);
    --shared_.asks_in_flight;
    return record.answer;
}

void LauncherUI::set_button_handler(std::function<void(UiButton)> handler) { button_handler_ = std::move(handler); }

int LauncherUI::run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Sent asks still queued reach a destroyed window and come back as "no"; keep taking
    // them until none is in flight.
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (shared_.asks_in_flight == 0) return shared_.exit_code;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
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
        {
            std::lock_guard lock(self->mutex_);
            self->window_ = hwnd;
        }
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

POINT LauncherUI::to_layout(LPARAM lp) const {
    const double s = scale() > 0 ? scale() : 1.0;
    return POINT{static_cast<LONG>(std::floor(GET_X_LPARAM(lp) / s)),
                 static_cast<LONG>(std::floor(GET_Y_LPARAM(lp) / s))};
}

HitState LauncherUI::hit_state() const {
    HitState h;
    h.open_panel = open_panel_;
    h.client_selector = client_selector_;
    for (size_t i = 0; i < 3; ++i) {
        // A card whose link will not open is no link: no hand, no hover.
        h.news_link[i] = i < model_.news.size() && feed::is_allowed_url(model_.news[i].url);
        h.changelog_link[i] = i < model_.changelog.size() && feed::is_allowed_url(model_.changelog[i].url);
    }
    h.language_count = kLanguageCount;
    return h;
}

int LauncherUI::item_at(POINT p) const { return hit_test(layout_, hit_state(), p.x, p.y); }

LRESULT LauncherUI::handle(UINT msg, WPARAM wp, LPARAM lp) {
    static const UINT repair_request = RegisterWindowMessageW(kRepairRequestMessage);
    if (msg == repair_request && msg != 0) {
        if (button_handler_) button_handler_(UiButton::Repair);
        return 0;
    }
    switch (msg) {
        case kMsgStateChanged: {
            bool busy = snapshot().busy;
            if (busy && !timer_running_) timer_running_ = SetTimer(window_, kBusyTimer, 30, nullptr) != 0;
            if (!busy && timer_running_) {
                KillTimer(window_, kBusyTimer);
                timer_running_ = false;
            }
            InvalidateRect(window_, nullptr, FALSE);
            return 0;
        }
        case kMsgMaintenance: on_maintenance(); return 0;
        case kMsgAttention:
            if (GetForegroundWindow() != window_) {
                FLASHWINFO info{sizeof info, window_, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
                FlashWindowEx(&info);
            }
            return 0;
        case kMsgFeedResult: on_feed_result(static_cast<std::uint32_t>(wp), static_cast<int>(lp)); return 0;
        case kMsgAsk: {
            auto* record = reinterpret_cast<AskRecord*>(lp);
            bool closing;
            {
                std::lock_guard lock(mutex_);
                closing = shared_.closing;
            }
            record->answer = !closing && MessageBoxW(window_, record->text->c_str(), record->caption->c_str(),
                                                     MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND) == IDYES;
            return 0;
        }
        case WM_TIMER:
            if (wp == kBusyTimer) {
                phase_ = (phase_ + 14) % 1000;
                // Only the total bar moves: repaint it (and a pixel around it) alone.
                RECT bar = to_device(layout_.total_bar);
                InflateRect(&bar, device_line() + 1, device_line() + 1);
                InvalidateRect(window_, &bar, FALSE);
            }
            return 0;
        case WM_DPICHANGED: apply_dpi(HIWORD(wp), reinterpret_cast<const RECT*>(lp)); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: on_paint(); return 0;
        case WM_PRINTCLIENT: render_to(reinterpret_cast<HDC>(wp)); return 0;
        case WM_NCHITTEST: {
            POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            ScreenToClient(window_, &pt);
            POINT p = to_layout(MAKELPARAM(pt.x, pt.y));
            return is_drag_area(layout_, hit_state(), p.x, p.y) ? HTCAPTION : HTCLIENT;
        }
        case WM_MOUSEMOVE: {
            if (!tracking_) {
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window_, 0};
                tracking_ = TrackMouseEvent(&track) != FALSE;
            }
            int item = item_at(to_layout(lp));
            bool v2_ok = v2_available(snapshot().alpha_mode);
            if (open_panel_ == PanelChooser && (item == ItemChooserV1 || (item == ItemChooserV2 && v2_ok)) &&
                item - ItemChooserV1 != chooser_highlight_) {
                chooser_highlight_ = item - ItemChooserV1;
                InvalidateRect(window_, nullptr, FALSE);
            }
            if (item != hover_) {
                hover_ = item;
                InvalidateRect(window_, nullptr, FALSE);
            }
            return 0;
        }
        case WM_MOUSELEAVE:
            tracking_ = false;
            if (hover_ != ItemNone) {
                hover_ = ItemNone;
                InvalidateRect(window_, nullptr, FALSE);
            }
            return 0;
        case WM_LBUTTONDOWN: {
            POINT p = to_layout(lp);
            int item = item_at(p);
            if (open_panel_ != PanelNone && !in_open_panel(layout_, hit_state(), p.x, p.y) && item != ItemLanguage &&
                item != ItemSettings && item != ItemClientSelector) {
                close_panel();
                return 0;
            }
            pressed_ = item;
            if (item != ItemNone) SetCapture(window_);
            InvalidateRect(window_, nullptr, FALSE);
            return 0;
        }
        case WM_LBUTTONUP: {
            int was = pressed_;
            pressed_ = ItemNone;
            if (GetCapture() == window_) ReleaseCapture();
            InvalidateRect(window_, nullptr, FALSE);
            int item = item_at(to_layout(lp));
            if (item != ItemNone && item == was) activate(item);
            return 0;
        }
        case WM_CANCELMODE:
        case WM_CAPTURECHANGED:
            if (pressed_ != ItemNone) {
                pressed_ = ItemNone;
                InvalidateRect(window_, nullptr, FALSE);
            }
            break;
        case WM_NCLBUTTONDOWN:
            if (open_panel_ != PanelNone) close_panel();
            break;
        case WM_SETCURSOR:
            if (LOWORD(lp) == HTCLIENT) {
                POINT pt;
                GetCursorPos(&pt);
                ScreenToClient(window_, &pt);
                int item = item_at(to_layout(MAKELPARAM(pt.x, pt.y)));
                Shared s = snapshot();
                bool hand = item != ItemNone;
                if (item == ItemPlay && (!s.play_enabled || s.maintenance_lock)) hand = false;
                if (item == ItemClientSelector && !s.tools_enabled) hand = false;
                if (item == ItemChooserV2 && !v2_available(s.alpha_mode)) hand = false;
                if (hand) {
                    SetCursor(LoadCursorW(nullptr, IDC_HAND));
                    return TRUE;
                }
            }
            break;
        case WM_KEYDOWN: {
            KeyResult r = key_action(static_cast<unsigned>(wp), open_panel_, chooser_highlight_,
                                     v2_available(snapshot().alpha_mode));
            if (!r.handled) break;
            if (r.highlight != chooser_highlight_) {
                chooser_highlight_ = r.highlight;
                InvalidateRect(window_, nullptr, FALSE);
            }
            if (r.close_panel) close_panel();
            if (r.activate != ItemNone) activate(r.activate);
            return 0;
        }
        case WM_CLOSE: {
            {
                std::lock_guard lock(mutex_);
                shared_.closing = true;
            }
            DestroyWindow(window_);
            return 0;
        }
        case WM_DESTROY: {
            int code;
            {
                std::lock_guard lock(mutex_);
                shared_.closing = true;
                code = shared_.exit_code;
            }
            if (timer_running_) KillTimer(window_, kBusyTimer), timer_running_ = false;
            PostQuitMessage(code);
            return 0;
        }
    }
    return DefWindowProcW(window_, msg, wp, lp);
}

void LauncherUI::open_panel(int panel) {
    open_panel_ = panel;
    chooser_highlight_ = -1;
    InvalidateRect(window_, nullptr, FALSE);
}

void LauncherUI::close_panel() {
    open_panel_ = PanelNone;
    chooser_highlight_ = -1;
    InvalidateRect(window_, nullptr, FALSE);
}

void LauncherUI::activate(int item) {
    Shared s = snapshot();
    ActivationState state{s.play_enabled, s.maintenance_lock, GetKeyState(VK_SHIFT) < 0, s.client_v2, s.tools_enabled,
                          s.alpha_mode,   open_panel_};
    Action a = activation(item, state);
    auto notify = [&](UiButton b) {
        if (button_handler_) button_handler_(b);
    };
    switch (a.kind) {
        case Action::None: break;
        case Action::Button: notify(a.button); break;
        case Action::TogglePanel:
            if (open_panel_ == a.index) {
                close_panel();
            } else {
                if (a.index == PanelSettings) quality_ = read_graphics_quality(settings_path_);
                open_panel(a.index);
            }
            break;
        case Action::Minimise: ShowWindow(window_, SW_MINIMIZE); break;
        case Action::Close: PostMessageW(window_, WM_CLOSE, 0, 0); break;
        case Action::OpenNewsLink:
            if (static_cast<size_t>(a.index) < model_.news.size()) open_link(model_.news[a.index].url);
            break;
        case Action::OpenChangelogLink:
            if (static_cast<size_t>(a.index) < model_.changelog.size()) open_link(model_.changelog[a.index].url);
            break;
        case Action::ChooseClient:
            close_panel();
            if (a.notify) {
                update([&](Shared& sh) { sh.client_v2 = a.index == 1; });
                notify(a.button);
            }
            break;
        case Action::SetQuality:
            write_graphics_quality(settings_path_, a.index);
            quality_ = a.index;
            close_panel();
            break;
        case Action::Repair:
            close_panel();
            notify(Repair);
            break;
        case Action::ChooseLanguage: choose_language(a.index); break;
    }
}

void LauncherUI::choose_language(int row) {
    const auto& codes = language_codes();
    if (row < 0 || static_cast<size_t>(row) >= codes.size()) return;
    const int old_row = current_language_row();
    std::wstring shown;
    {
        std::lock_guard lock(mutex_);
        shown = shared_.status_text;
    }
    select_language(settings_path_, codes[row]);
    if (auto again = retranslate(shown, old_row, current_language_row())) {
        std::lock_guard lock(mutex_);
        if (shared_.status_text == shown) shared_.status_text = *again;
    }
    std::function<void()> refresh;
    {
        std::lock_guard lock(mutex_);
        refresh = refresh_handler_;
    }
    if (refresh) refresh();
    close_panel();
    start_feed_load();
}

void LauncherUI::open_link(const std::string& url) {
    if (url.empty() || !feed::is_allowed_url(url)) return;
    ShellExecuteW(window_, L"open", from_utf8(url).c_str(), nullptr, nullptr, SW_SHOW);
}

void LauncherUI::start_feed_load() {
    feed_language_ = current_language_code();
    feed::CachedBodies cached = feed::read_cache(current_directory(), feed_language_);
    news_body_ = std::move(cached.news);
    changelog_body_ = std::move(cached.changelog);
    news_seen_ = feed::read_news_seen(settings_path_);
    feed_generation_ = fetcher_.fetch_all(to_utf8(feed_language_), window_);
    rebuild_panel();
    InvalidateRect(window_, nullptr, FALSE);
}

void LauncherUI::on_feed_result(std::uint32_t generation, int kind) {
    if (generation != feed_generation_ || kind < 0 || kind >= feed::kFeedKinds) return;
    feed::FeedSlot slot = fetcher_.result(generation, kind);
    std::string& shown = kind == feed::News ? news_body_ : changelog_body_;
    if (!slot.body.empty() && feed::is_feed_document(slot.body) && slot.body != shown) {
        shown = slot.body;
        feed::write_cache(current_directory(), feed_language_, news_body_, changelog_body_);
    }
    rebuild_panel();
    InvalidateRect(window_, nullptr, FALSE);
}

void LauncherUI::on_maintenance() {
    MaintenanceInfo info;
    {
        std::lock_guard lock(mutex_);
        info = shared_.maintenance;
    }
    bool changed = have_maintenance_ && (info.state != shown_maintenance_.state ||
                                         info.status.changelog_version != shown_maintenance_.status.changelog_version);
    shown_maintenance_ = info;
    have_maintenance_ = true;
    if (changed)
        start_feed_load();
    else
        rebuild_panel();
    InvalidateRect(window_, nullptr, FALSE);
}

void LauncherUI::rebuild_panel() {
    const std::string highlight = feed::maintenance_shows_patch(shown_maintenance_.state)
                                      ? shown_maintenance_.status.changelog_version
                                      : std::string();
    model_ = feed::build_panel_model(news_body_, changelog_body_, fetcher_.result(feed_generation_, feed::News),
                                     fetcher_.result(feed_generation_, feed::Changelog), highlight);
    model_.news_seen = news_seen_;
    feed::apply_maintenance(
        model_, shown_maintenance_.state, shown_maintenance_.status,
        feed::notice_texts(shown_maintenance_.status, static_cast<std::int64_t>(std::time(nullptr)),
                           &system_local_time));
}

}  // namespace kpatch
