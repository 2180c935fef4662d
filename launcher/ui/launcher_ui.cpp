/*
 * Runs the launcher's main window. Worker threads change the mutex-guarded Shared state through
 * setters that post kMsgStateChanged, and the window's thread then repaints and starts or stops
 * the busy timer. Mouse and key input is mapped to layout coordinates, hit-tested, and turned into
 * an Action that toggles a panel, writes a setting, opens a feed link or calls the button handler.
 * ask() is the one blocking call; asks_in_flight lets run() keep answering asks after the message
 * loop ends. Feeds are shown from cache first, then from fetcher results tagged with a generation,
 * so replies to an older load are dropped.
 */
#include "launcher/ui/launcher_ui.h"

#include "common/process_paths.h"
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

// Examples: -5 becomes 0 and 140 becomes 100.
int clamp_percent(int p) { return std::clamp(p, 0, 100); }

// KEST_LAUNCHER_DPI, when it holds a number of 96 or more; 0 otherwise.
UINT forced_dpi() {
    wchar_t buf[16] = {};
    DWORD n = GetEnvironmentVariableW(L"KEST_LAUNCHER_DPI", buf, 16);
    // A count of 0 means the variable is unset or empty. A count of 16 or more is the buffer size
    // the value would need, so values of 16 or more characters are rejected.
    if (n == 0 || n >= 16) return 0;
    UINT value = 0;
    for (DWORD i = 0; i < n; ++i) {
        if (buf[i] < L'0' || buf[i] > L'9') return 0;
        value = value * 10 + (buf[i] - L'0');
        // The cap keeps the UINT from overflowing on long digit runs. For example, "144" gives
        // 144.
        if (value > 100000) return 0;
    }
    // For example, "72" gives 0, so on_dpi keeps the DPI it was given.
    return value >= 96 ? value : 0;
}

}  // namespace

LauncherUI::~LauncherUI() {
    if (window_) DestroyWindow(window_);
    release();
}

bool LauncherUI::create(HINSTANCE instance) {
    instance_ = instance;
    // Sets up apartment-threaded COM on the thread that will own the window before the factory and
    // window are made.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    create_factory();
    HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(107));
    // Falls back from the numeric resource to the named one. If both fail, the window gets a null
    // icon.
    if (!icon) icon = LoadIconW(instance, L"IDI_KESTUPDATE");
    kit::WindowOptions options;
    options.instance = instance;
    options.class_name = kWindowClass;
    options.title = L"Kest";
    options.width = kLayoutWidth;
    options.height = kLayoutHeight;
    options.icon = options.small_icon = icon;
    if (!create_window(options)) return false;
    {
        std::lock_guard lock(mutex_);
        // A worker may already have set a status before the window existed; that text is kept.
        if (shared_.status_text.empty()) shared_.status_text = ui_text(Text::Starting);
    }
    settings_path_ = current_directory() + L"\\settings.cfg";
    quality_ = read_graphics_quality(settings_path_);
    // Must come after create_window, because fetch_all is given window_ to post its results to.
    start_feed_load();
    return true;
}

SIZE LauncherUI::on_dpi(UINT dpi) {
    // The environment override replaces whatever DPI the system reports. The returned size is the
    // fixed layout scaled to device pixels.
    if (UINT forced = forced_dpi()) dpi = forced;
    reset_scale(dpi);
    return SIZE{to_device(kLayoutWidth), to_device(kLayoutHeight)};
}

void LauncherUI::show() {
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
}

template <class F>
void LauncherUI::update(F&& change) {
    // The change is applied and window_ read under one lock; the post happens after the lock is
    // released. With no window yet, the change is stored and nothing is posted.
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
        // Any concrete total percent ends the indeterminate busy animation.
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
        // A published mode with empty text keeps the previous alpha_text rather than blanking it.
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
        // Counted before the send, so run() cannot return while this call is still waiting for an
        // answer.
        ++shared_.asks_in_flight;
    }
    // The record lives on this thread's stack. SendMessageW returns only once the window thread
    // has handled it, or failed, which leaves answer false.
    AskRecord record{&caption, &question, false};
    SendMessageW(hwnd, kMsgAsk, 0, reinterpret_cast<LPARAM>(&record));
    std::lock_guard lock(mutex_);
    --shared_.asks_in_flight;
    return record.answer;
}

void LauncherUI::set_button_handler(std::function<void(UiButton)> handler) { button_handler_ = std::move(handler); }

int LauncherUI::run() {
    MSG msg;
    // A return of -1 (error) also ends the loop, like WM_QUIT.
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
        // Waits up to 10 ms for an incoming sent message. The peek then dispatches pending sent
        // messages without removing posted ones.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

void LauncherUI::quit(int exit_code) {
    HWND hwnd;
    {
        std::lock_guard lock(mutex_);
        // Stored before WM_CLOSE is posted, so on_destroy hands this code to PostQuitMessage.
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

POINT LauncherUI::to_layout(LPARAM lp) const { return kit::to_layout(lp, scale()); }

HitState LauncherUI::hit_state() const {
    HitState h;
    h.open_panel = open_panel_;
    h.client_selector = client_selector_;
    // Three cards each for news and changelog; slots beyond the model's list are never links.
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
    // Registered once per process. The msg != 0 test keeps a failed registration, which returns 0,
    // from matching WM_NULL.
    static const UINT repair_request = RegisterWindowMessageW(kRepairRequestMessage);
    if (msg == repair_request && msg != 0) {
        if (button_handler_) button_handler_(UiButton::Repair);
        return 0;
    }
    switch (msg) {
        case kMsgStateChanged: on_state_changed(); return 0;
        case kMsgMaintenance: on_maintenance(); return 0;
        case kMsgAttention: on_attention(); return 0;
        case kMsgFeedResult: on_feed_result(static_cast<std::uint32_t>(wp), static_cast<int>(lp)); return 0;
        case kMsgAsk: on_ask(*reinterpret_cast<AskRecord*>(lp)); return 0;
        case WM_TIMER:
            if (wp == kBusyTimer) on_busy_tick();
            return 0;
        case WM_NCHITTEST: return on_hit_test(lp);
        case WM_MOUSEMOVE: on_mouse_move(lp); return 0;
        case WM_MOUSELEAVE:
            if (set_hover(ItemNone)) invalidate_changes();
            return 0;
        case WM_LBUTTONDOWN: on_button_down(lp); return 0;
        case WM_LBUTTONUP: on_button_up(lp); return 0;
        case WM_NCLBUTTONDOWN:
            // Falls through to default_result so a caption drag still proceeds after the panel
            // closes.
            if (open_panel_ != PanelNone) close_panel();
            break;
        case WM_KEYDOWN:
            // Keys key_action does not handle go to default processing.
            if (on_key(wp)) return 0;
            break;
        case WM_CLOSE: on_close(); return 0;
        case WM_DESTROY: on_destroy(); return 0;
    }
    return default_result(msg, wp, lp);
}

void LauncherUI::on_state_changed() {
    bool busy = snapshot().busy;
    // Ticks every 30 ms. timer_running_ records only a SetTimer that succeeded.
    if (busy && !timer_running_) timer_running_ = SetTimer(window_, kBusyTimer, 30, nullptr) != 0;
    if (!busy && timer_running_) {
        KillTimer(window_, kBusyTimer);
        timer_running_ = false;
    }
    invalidate_changes();
}

void LauncherUI::on_attention() {
    if (GetForegroundWindow() != window_) {
        // FLASHW_TIMERNOFG keeps the taskbar button flashing until the window comes to the
        // foreground. Nothing happens if it already is in the foreground.
        FLASHWINFO info{sizeof info, window_, FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0};
        FlashWindowEx(&info);
    }
}

void LauncherUI::on_ask(AskRecord& record) {
    bool closing;
    {
        std::lock_guard lock(mutex_);
        closing = shared_.closing;
    }
    // Once closing, no box is shown and the answer is "no"; otherwise only IDYES gives true.
    record.answer = !closing && MessageBoxW(window_, record.text->c_str(), record.caption->c_str(),
                                            MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND) == IDYES;
}

void LauncherUI::on_busy_tick() {
    // Phase runs 0 to 999 in steps of 14. For example, 994 wraps to 8, so one cycle is about 72
    // ticks, roughly 2.1 s at 30 ms.
    phase_ = (phase_ + 14) % 1000;
    invalidate_changes();  // only the total bar moves
}

LRESULT LauncherUI::on_hit_test(LPARAM lp) {
    POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    // WM_NCHITTEST carries screen coordinates; they are converted to client, then to layout units.
    // HTCAPTION lets the system drag the window from that area.
    ScreenToClient(window_, &pt);
    POINT p = to_layout(MAKELPARAM(pt.x, pt.y));
    return is_drag_area(layout_, hit_state(), p.x, p.y) ? HTCAPTION : HTCLIENT;
}

void LauncherUI::on_mouse_move(LPARAM lp) {
    int item = item_at(to_layout(lp));
    bool v2_ok = v2_available(snapshot().alpha_mode);
    // Only in the chooser panel does hovering move the highlight; V2 counts only when v2_available
    // allows it. The highlight is the offset from ItemChooserV1.
    if (open_panel_ == PanelChooser && (item == ItemChooserV1 || (item == ItemChooserV2 && v2_ok)) &&
        item - ItemChooserV1 != chooser_highlight_) {
        chooser_highlight_ = item - ItemChooserV1;
        invalidate_changes();
    }
    if (set_hover(item)) invalidate_changes();
}

// A press outside an open panel closes it, unless it is on a button that opens one.
void LauncherUI::on_button_down(LPARAM lp) {
    POINT p = to_layout(lp);
    int item = item_at(p);
    // Presses on the language, settings and client-selector buttons fall through, so activate can
    // toggle or switch panels instead of this closing them first.
    if (open_panel_ != PanelNone && !in_open_panel(layout_, hit_state(), p.x, p.y) && item != ItemLanguage &&
        item != ItemSettings && item != ItemClientSelector) {
        close_panel();
        return;
    }
    press(item, item != ItemNone);
    invalidate_changes();
}

// A click: pressed and released on the same item.
void LauncherUI::on_button_up(LPARAM lp) {
    // The press is cleared and repainted even when the release is elsewhere, so no button stays
    // drawn pressed.
    int was = release_press();
    invalidate_changes();
    int item = item_at(to_layout(lp));
    if (item != ItemNone && item == was) activate(item);
}

bool LauncherUI::on_key(WPARAM key) {
    KeyResult r =
        key_action(static_cast<unsigned>(key), open_panel_, chooser_highlight_, v2_available(snapshot().alpha_mode));
    if (!r.handled) return false;
    if (r.highlight != chooser_highlight_) {
        chooser_highlight_ = r.highlight;
        invalidate_changes();
    }
    // Closing comes before activation, so an activated item sees no panel open.
    if (r.close_panel) close_panel();
    if (r.activate != ItemNone) activate(r.activate);
    return true;
}

void LauncherUI::on_close() {
    {
        std::lock_guard lock(mutex_);
        // Set before DestroyWindow, so an ask arriving from here on is answered "no" without a
        // box.
        shared_.closing = true;
    }
    DestroyWindow(window_);
}

void LauncherUI::on_destroy() {
    int code;
    {
        std::lock_guard lock(mutex_);
        // Also set here because WM_DESTROY can come without WM_CLOSE, as from the destructor's
        // DestroyWindow.
        shared_.closing = true;
        code = shared_.exit_code;
    }
    if (timer_running_) KillTimer(window_, kBusyTimer), timer_running_ = false;
    // Ends run()'s GetMessageW loop; run() then returns shared_.exit_code after draining asks.
    PostQuitMessage(code);
}

ActivationState LauncherUI::activation_state(const Shared& s, bool shift) const {
    // Merges the worker-owned snapshot with open_panel_, which only the window thread touches.
    return ActivationState{.play_enabled = s.play_enabled,
                           .maintenance_lock = s.maintenance_lock,
                           .shift = shift,
                           .client_v2 = s.client_v2,
                           .tools_enabled = s.tools_enabled,
                           .alpha_mode = s.alpha_mode,
                           .open_panel = open_panel_};
}

bool LauncherUI::hand_cursor() {
    POINT pt;
    GetCursorPos(&pt);
    ScreenToClient(window_, &pt);
    // Shift is passed as false, so the hand cursor does not depend on the modifier.
    return shows_hand(item_at(to_layout(MAKELPARAM(pt.x, pt.y))), activation_state(snapshot(), false));
}

void LauncherUI::pointer_changed() { invalidate_changes(); }

void LauncherUI::open_panel(int panel) {
    open_panel_ = panel;
    // -1 means no chooser row is highlighted.
    chooser_highlight_ = -1;
    invalidate_changes();
}

void LauncherUI::close_panel() {
    open_panel_ = PanelNone;
    chooser_highlight_ = -1;
    invalidate_changes();
}

void LauncherUI::activate(int item) {
    // GetKeyState is negative when the high bit is set, meaning Shift is held at the moment of
    // activation.
    Action a = activation(item, activation_state(snapshot(), GetKeyState(VK_SHIFT) < 0));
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
                // Re-read on open, so the panel shows the file's current value even if something
                // else changed it.
                if (a.index == PanelSettings) quality_ = read_graphics_quality(settings_path_);
                open_panel(a.index);
            }
            break;
        case Action::Minimise: ShowWindow(window_, SW_MINIMIZE); break;
        case Action::Close: PostMessageW(window_, WM_CLOSE, 0, 0); break;
        case Action::OpenNewsLink:
            // Bounds-checked again because the model may have been rebuilt since the item was
            // hit-tested.
            if (static_cast<size_t>(a.index) < model_.news.size()) open_link(model_.news[a.index].url);
            break;
        case Action::OpenChangelogLink:
            if (static_cast<size_t>(a.index) < model_.changelog.size()) open_link(model_.changelog[a.index].url);
            break;
        case Action::ChooseClient:
            close_panel();
            if (a.notify) {
                // Stored before the handler runs, so the handler sees the new choice. When
                // a.notify is false, the panel just closes.
                update([&](Shared& sh) { sh.client_v2 = a.index == 1; });
                notify(a.button);
            }
            break;
        case Action::SetQuality:
            // The file is written first; quality_ then mirrors what was written.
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
    // Captured before select_language changes the current row, so retranslate can map the old text
    // to the new language.
    const int old_row = current_language_row();
    std::wstring shown;
    {
        std::lock_guard lock(mutex_);
        shown = shared_.status_text;
    }
    select_language(settings_path_, codes[row]);
    if (auto again = retranslate(shown, old_row, current_language_row())) {
        std::lock_guard lock(mutex_);
        // Replaced only if no worker changed the status while it was being translated.
        if (shared_.status_text == shown) shared_.status_text = *again;
    }
    std::function<void()> refresh;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called outside it, so the handler can use setters that take
        // the lock.
        refresh = refresh_handler_;
    }
    if (refresh) refresh();
    close_panel();
    // Feeds are per language, so they are reloaded for the new one.
    start_feed_load();
}

void LauncherUI::open_link(const std::string& url) {
    if (url.empty() || !feed::is_allowed_url(url)) return;
    ShellExecuteW(window_, L"open", from_utf8(url).c_str(), nullptr, nullptr, SW_SHOW);
}

void LauncherUI::start_feed_load() {
    feed_language_ = current_language_code();
    // Cached bodies are shown at once, before any network reply.
    feed::CachedBodies cached = feed::read_cache(current_directory(), feed_language_);
    news_body_ = std::move(cached.news);
    changelog_body_ = std::move(cached.changelog);
    news_seen_ = feed::read_news_seen(settings_path_);
    // Each call yields a new generation; on_feed_result ignores replies tagged with an older one.
    feed_generation_ = fetcher_.fetch_all(to_utf8(feed_language_), window_);
    rebuild_panel();
    invalidate_changes();
}

void LauncherUI::on_feed_result(std::uint32_t generation, int kind) {
    // Stale generations and out-of-range kinds are dropped.
    if (generation != feed_generation_ || kind < 0 || kind >= feed::kFeedKinds) return;
    feed::FeedSlot slot = fetcher_.result(generation, kind);
    std::string& shown = kind == feed::News ? news_body_ : changelog_body_;
    // A body replaces the shown one only if it is non-empty, a feed document, and different. The
    // cache is then rewritten with both current bodies.
    if (!slot.body.empty() && feed::is_feed_document(slot.body) && slot.body != shown) {
        shown = slot.body;
        feed::write_cache(current_directory(), feed_language_, news_body_, changelog_body_);
    }
    // Rebuilt even when the body is unchanged, since the slot's fetch result is also passed to
    // build_panel_model.
    rebuild_panel();
    invalidate_changes();
}

void LauncherUI::on_maintenance() {
    MaintenanceInfo info;
    {
        std::lock_guard lock(mutex_);
        info = shared_.maintenance;
    }
    // The first notice only rebuilds. Later ones reload feeds when the state or changelog version
    // differs from what is shown.
    bool changed = have_maintenance_ && (info.state != shown_maintenance_.state ||
                                         info.status.changelog_version != shown_maintenance_.status.changelog_version);
    shown_maintenance_ = info;
    have_maintenance_ = true;
    if (changed)
        start_feed_load();
    else
        rebuild_panel();
    invalidate_changes();
}

void LauncherUI::rebuild_panel() {
    ++feed_revision_;
    // The changelog version is highlighted only in states where maintenance_shows_patch is true;
    // otherwise no version is highlighted.
    const std::string highlight = feed::maintenance_shows_patch(shown_maintenance_.state)
                                      ? shown_maintenance_.status.changelog_version
                                      : std::string();
    model_ = feed::build_panel_model(news_body_, changelog_body_, fetcher_.result(feed_generation_, feed::News),
                                     fetcher_.result(feed_generation_, feed::Changelog), highlight);
    model_.news_seen = news_seen_;
    // Notice texts are computed against the current wall-clock time, converted with
    // system_local_time.
    feed::apply_maintenance(
        model_, shown_maintenance_.state, shown_maintenance_.status,
        feed::notice_texts(shown_maintenance_.status, static_cast<std::int64_t>(std::time(nullptr)),
                           &system_local_time));
}

}  // namespace kpatch
