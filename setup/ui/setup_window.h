// The setup window: the installer's and the uninstaller's screens, drawn with the UI kit.
// It never does privileged work itself: Install and Uninstall start an elevated copy of
// this program ("runas"), follow its progress through the shared progress cell, and react
// to its exit code. After a successful install it makes the desktop shortcut, stores the
// language and the telemetry install id in the new settings.cfg, and sends the funnel events.
#pragma once

#include "kit/painter.h"
#include "kit/window.h"
#include "setup/engine/location_rules.h"
#include "setup/engine/progress_cell.h"
#include "setup/engine/window_start.h"
#include "setup/ui/finish_plan.h"
#include "setup/ui/setup_layout.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kpatch {

inline constexpr wchar_t kSetupWindowClass[] = L"KestSetupWnd";
inline constexpr UINT WM_SETUP_STARTED = WM_APP + 1;
inline constexpr UINT WM_SETUP_FINISHED = WM_APP + 2;
inline constexpr UINT_PTR kProgressTimer = 1;
inline constexpr UINT kProgressPollMs = 50;
// Window properties for UI automation: the screen, the status message's entry, the
// location flags (1 ok, 2 blocked, 4 refused by a rule), the check boxes (1 desktop
// shortcut, 2 Start menu, 4 open the launcher now), each stored + 1.
inline constexpr wchar_t kScreenProperty[] = L"KestSetup.Screen";
inline constexpr wchar_t kBoxesProperty[] = L"KestSetup.Boxes";
inline constexpr wchar_t kStatusProperty[] = L"KestSetup.Status";
inline constexpr wchar_t kLocationProperty[] = L"KestSetup.Location";

class SetupWindow : public kit::Painter, public kit::Window<SetupWindow> {
public:
    // Mode, folder and first screen from start; the location is checked once.
    explicit SetupWindow(const WindowStart& start);
    ~SetupWindow();

    // Creates the (hidden) window; false when that fails. preview: a tool window.
    bool create(HINSTANCE instance, bool preview);
    HWND hwnd() const { return window_; }

    // The setup's telemetry identity and, in install mode, "setup_opened".
    void start_telemetry();

    // Draws the whole window into a 32-bit surface of the client size.
    void paint(HDC hdc, int width, int height);
    int hit_test(int x, int y) const;

    // Preview: the state's effects before painting.
    void apply_preview(std::wstring_view state);
    // The painted window as a top-down 32-bit BMP; false unless every write was complete.
    bool write_bmp(const std::wstring& file);

    void join_waiter();

private:
    using Operation = SetupOperation;

    friend class kit::Window<SetupWindow>;

    // The shell's hooks (kit/window.h).
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    SIZE on_dpi(UINT dpi);
    bool hand_cursor();
    void pointer_changed();

    // Messages.
    LRESULT on_hit_test(UINT msg, WPARAM wp, LPARAM lp);
    void on_button_down(LPARAM lp);
    void on_button_up(LPARAM lp);
    void on_key(WPARAM key);
    void on_destroy();
    void remove_properties();
    void close_list();

    void check_location();
    void repaint();
    void set_status(std::optional<Text> entry, std::wstring text);
    HitContext hit_context() const;
    int item_at(LPARAM position) const;  // the item at a mouse message's position

    void run_command(int item);
    void start_operation(Operation operation);
    void on_started();
    void on_progress_timer();
    void on_finished();
    void apply_finish(const FinishPlan& plan);
    void complete_install();
    // The waiter thread: starts the elevated copy, waits for it, leaves the outcome in
    // outcome_ and signals WM_SETUP_FINISHED.
    void wait_for_elevated(HWND window, std::wstring file, std::wstring parameters);
    void pick_language(int row);
    void pick_folder();
    void send_event(const char* event, const std::string& step = {}, bool has_code = false, std::int64_t code = 0);
    std::string event_mode() const;
    void close_mapping();

    // Drawing (setup_paint.cpp).
    void draw_text_lines(HDC hdc, int& y, const std::wstring& text, bool bold, COLORREF colour, bool subtitle);
    void secondary_button(HDC hdc, const kit::Rect& rect, const std::wstring& label, bool enabled, bool hover);
    void folder_field(HDC hdc, const kit::Rect& rect, const std::wstring& path, bool disabled, bool error, bool hover);
    void check_box(HDC hdc, const kit::Rect& rect, const std::wstring& label, bool checked, bool enabled, bool hover);
    void step_card(HDC hdc, const kit::Rect& rect, const std::wstring& mark, const std::wstring& text, CardState state);
    void language_list(HDC hdc);
    void draw_mark(HDC hdc, const std::wstring& mark, const RECT& box, COLORREF colour, bool right);
    void coin(HDC hdc, const char* name, const kit::Rect& rect, bool hover);
    kit::Rect change_rect(HDC hdc);

    bool uninstall_mode_ = false;
    unique_icon shield_;
    SetupScreen screen_ = SetupScreen::Install;
    SetupScreen previous_screen_ = SetupScreen::Install;
    KnownFolders known_;
    std::wstring folder_;
    std::wstring registered_;
    std::wstring location_message_;
    bool blocked_ = false;
    bool refused_by_rule_ = false;
    bool location_ok_ = false;
    bool low_space_preview_ = false;
    std::wstring status_;
    std::optional<Text> status_entry_;
    bool desktop_shortcut_ = true;
    bool start_menu_ = true;
    bool open_launcher_ = true;
    bool list_open_ = false;
    bool language_picked_ = false;
    bool completed_ = false;
    bool reinstall_ = false;
    bool telemetry_enabled_ = false;
    bool telemetry_opted_out_ = false;  // the player's opt-out, written into the new install
    std::string install_id_;
    Operation operation_ = Operation::None;
    std::unique_ptr<ProgressCellHost> cell_;
    long progress_ = 0;
    std::thread waiter_;
    std::mutex outcome_mutex_;
    std::optional<ElevationOutcome> outcome_;  // the waiter's report, taken by on_finished
    kit::Rect open_box_{};
    kit::Rect change_{};
};

// The two window modes: runs the window until it closes; 0, or 1 when it cannot be created.
// COM is initialised and the start language chosen by the caller.
int run_setup_window(HINSTANCE instance, const WindowStart& start);

// "--preview STATE LANG FILE": 0 the image was written, 1 the window could not be created,
// 2 the file was not written completely.
int render_preview(HINSTANCE instance, const std::wstring& state, const std::wstring& language,
                   const std::wstring& file);

}  // namespace kpatch
