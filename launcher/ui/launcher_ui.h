// The launcher window: a borderless, self-drawn 840 x 420 (layout units) popup at the
// monitor's DPI, and the engine's only view. Engine threads call the IPatcherUI and
// IMaintenanceView setters: each copies its value into the shared state under one mutex
// and posts a message (WM_APP + 1, + 4 for a maintenance record, + 5 to flash the taskbar
// button); only ask is a synchronous send. No setter waits for the window's thread, so the
// gate may call them under its lock. The UI thread paints from that state, handles input and calls the
// button handler. The news side panel is fed by kpatch::feed (WM_APP + 3).
#pragma once

#include "kit/painter.h"
#include "kit/window.h"
#include "launcher/contract/patcher_ui.h"
#include "launcher/feed/fetcher.h"
#include "launcher/feed/news_model.h"
#include "launcher/status/maintenance_info.h"
#include "launcher/ui/launcher_layout.h"
#include "launcher/ui/paint_cache.h"
#include "launcher/ui/status_layout.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace kpatch {

class LauncherUI : public IPatcherUI, public IMaintenanceView, public kit::Painter, public kit::Window<LauncherUI> {
public:
    static constexpr wchar_t kWindowClass[] = L"KestLauncherWnd";
    static constexpr UINT kMsgStateChanged = WM_APP + 1;
    static constexpr UINT kMsgAsk = WM_APP + 2;
    static constexpr UINT kMsgFeedResult = WM_APP + 3;
    static constexpr UINT kMsgMaintenance = WM_APP + 4;
    static constexpr UINT kMsgAttention = WM_APP + 5;
    static constexpr UINT_PTR kBusyTimer = 1;
    // Registered: a second launcher started on this folder with --repair asks for a repair
    // (handled as the Repair button).
    static constexpr wchar_t kRepairRequestMessage[] = L"KestLauncher.RepairRequest.v1";

    LauncherUI() = default;
    ~LauncherUI() override;

    bool create(HINSTANCE instance) override;
    void show() override;
    void set_status_text(const std::wstring& text) override;
    void set_total_progress(int percent) override;
    void set_file_progress(int percent) override;
    void set_play_enabled(bool enabled) override;
    void set_maintenance_lock(bool locked) override;
    void request_attention() override;
    void set_busy(bool busy) override;
    void set_tools_enabled(bool enabled) override;
    bool ask(const std::wstring& caption, const std::wstring& question) override;
    bool closing() override;
    void set_button_handler(std::function<void(UiButton)> handler) override;
    void set_alpha_state(int mode, const std::wstring& text) override;
    void set_client_choice(bool v2) override;
    int run() override;
    void quit(int exit_code) override;

    void show_maintenance(const MaintenanceInfo& info) override;
    void set_refresh_handler(std::function<void()> handler) override;

    // For tests and diagnostics, UI thread: what the window shows and its input state.
    HWND window() const { return window_; }
    int open_panel_shown() const { return open_panel_; }
    int hover_item() const { return hover_; }
    int chooser_highlight() const { return chooser_highlight_; }
    bool busy_timer_running() const { return timer_running_; }
    int graphics_quality() const { return quality_; }
    const feed::NewsPanelModel& panel_model() const { return model_; }
    std::uint32_t feed_generation() const { return feed_generation_; }

    // For tests and the benchmark, UI thread. With caching off every paint draws the whole
    // screen, back to front: the reference the cached paints must match (the caches stay as
    // they were). drop_paint_caches makes the next paint a cold one: everything drawn again,
    // into the kept surfaces or, with surfaces_too, into new ones as at the first paint.
    // Uncached paints add their pieces' milliseconds to the sink set with set_paint_times.
    void set_paint_caching(bool on);
    void drop_paint_caches(bool surfaces_too = false);
    struct PaintTimes {
        double backdrop = 0, status = 0, bars = 0, play = 0, client_line = 0, feed = 0, title_bar = 0, panel = 0;
    };
    void set_paint_times(PaintTimes* sink) { paint_times_ = sink; }

    struct Shared {
        std::wstring status_text;
        int total_percent = 0;
        int file_percent = 0;
        int exit_code = 0;
        bool play_enabled = false;
        bool maintenance_lock = false;
        bool busy = false;
        bool tools_enabled = false;
        int alpha_mode = AlphaUnknown;
        std::wstring alpha_text;
        bool client_v2 = false;
        MaintenanceInfo maintenance;
        bool closing = false;  // WM_CLOSE seen: ask answers "no" at once
        int asks_in_flight = 0;
    };
    Shared snapshot();

private:
    struct AskRecord {
        const std::wstring* caption;
        const std::wstring* text;
        bool answer;
    };

    friend class kit::Window<LauncherUI>;

    // The shell's hooks (kit/window.h).
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    SIZE on_dpi(UINT dpi);
    bool hand_cursor();
    void pointer_changed();

    // Messages.
    void on_state_changed();
    void on_attention();
    void on_ask(AskRecord& record);
    void on_busy_tick();
    LRESULT on_hit_test(LPARAM lp);
    void on_mouse_move(LPARAM lp);
    void on_button_down(LPARAM lp);
    void on_button_up(LPARAM lp);
    bool on_key(WPARAM key);  // false: default processing
    void on_close();
    void on_destroy();

    template <class F>
    void update(F&& change);
    // The launcher paints through its own caches, not the shell's default (paint_cache.h):
    // the area (device pixels; the whole client when null) copied to the same place of `target`.
    void render_to(HDC target, const RECT* area = nullptr);
    void paint(HDC dc, const Shared& s);  // everything, uncached
    bool visible(HDC dc, const Rect& r) const;  // whether any of r lies in the area being painted
    void paint_feed_column(HDC dc);             // news and changelog headers and cards
    void paint_title_bar(HDC dc);               // coins, language flag, cog, minimise, close
    void paint_status(HDC dc);
    // Lays the status text out (kept until the text or the scale changes) and sets layout_.
    void prepare_status(const std::wstring& text);
    ViewState view_state(const Shared& s);
    // Draws again the regions of the cached scene whose keys changed since it was drawn.
    void update_scene(const ViewState& view, const Shared& s);
    void paint_scene_part(HDC dc, const RECT& part, const ViewState& view, const Shared& s);
    void paint_bars(HDC dc, const Shared& s);
    void paint_panel(HDC dc, const Shared& s);
    // The open panel: its inside from a cached surface (drawn again when its key changes),
    // its shadow and what reaches out of it drawn over what lies below.
    void paint_panel_cached(HDC dc, const Shared& s, const ViewState& view);
    // Invalidates what differs between the state last shown and the current one.
    void invalidate_changes();
    void paint_client_selector(HDC dc, const Shared& s);
    void paint_chooser(HDC dc, const Shared& s);
    void paint_news(HDC dc);
    void paint_changelog(HDC dc);
    void paint_settings(HDC dc, bool tools_enabled);
    void paint_languages(HDC dc);
    void shadowed(HDC dc, int x, int y, std::wstring_view text, COLORREF colour, const RECT* clip = nullptr);
    void text_right(HDC dc, std::wstring_view text, const RECT& r, COLORREF colour);
    void tick_right(HDC dc, const RECT& r, COLORREF colour);

    POINT to_layout(LPARAM lp) const;
    HitState hit_state() const;
    int item_at(POINT layout_point) const;
    ActivationState activation_state(const Shared& s, bool shift) const;
    void activate(int item);
    void open_panel(int panel);
    void close_panel();
    void choose_language(int row);
    void open_link(const std::string& url);

    void start_feed_load();
    void on_feed_result(std::uint32_t generation, int kind);
    void on_maintenance();
    void rebuild_panel();

    HINSTANCE instance_ = nullptr;
    LauncherLayout layout_ = build_layout(1);
    std::mutex mutex_;
    Shared shared_;
    std::function<void(UiButton)> button_handler_;
    std::function<void()> refresh_handler_;

    int open_panel_ = PanelNone;
    int chooser_highlight_ = -1;
    int phase_ = 0;
    bool timer_running_ = false;
    int quality_ = 2;
    Rect client_selector_{};
    bool has_steps_ = false;

    std::wstring settings_path_;
    feed::Fetcher fetcher_;
    std::wstring feed_language_;
    std::uint32_t feed_generation_ = 0;
    std::string news_body_, changelog_body_;
    std::int32_t news_seen_ = 0;
    feed::NewsPanelModel model_;
    MaintenanceInfo shown_maintenance_;
    bool have_maintenance_ = false;
    std::uint32_t feed_revision_ = 0;

    kit::Surface scene_, frame_, panel_layer_;
    ViewState scene_view_;
    bool scene_built_ = false;
    PanelKey panel_drawn_;
    bool panel_built_ = false;
    bool caching_ = true;
    ViewState shown_view_;
    bool have_shown_view_ = false;
    std::wstring lines_text_;
    double lines_scale_ = 0;
    StatusLines lines_;
    kit::unique_memory_dc measure_dc_;
    PaintTimes* paint_times_ = nullptr;
};

}  // namespace kpatch
