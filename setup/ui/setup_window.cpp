/*
 * Runs the setup window: it holds the chosen folder, the screen and the check boxes, turns mouse
 * and key messages into commands through the layout's hit test, and starts the elevated install or
 * uninstall. The privileged work runs in another process, started from a waiter thread that posts
 * WM_SETUP_STARTED and WM_SETUP_FINISHED back; outcome_, guarded by outcome_mutex_, carries its
 * result across. While that process runs, a timer polls a shared progress cell. At the end, a plan
 * from plan_finish chooses the next screen, the status text, any unprivileged follow-up and a
 * telemetry event. Every state change ends in repaint(), which also publishes the state as window
 * properties, and a preview path paints a chosen state into a BMP file.
 */
#include "setup/ui/setup_window.h"

#include "common/fenced.h"
#include "common/localization.h"
#include "common/process_paths.h"
#include "common/settings_document.h"
#include "common/text_format.h"
#include "common/unique_handle.h"
#include "common/utf8.h"
#include "deploy_config.h"
#include "setup/engine/apps_entry.h"
#include "setup/engine/elevated_install.h"
#include "setup/engine/elevation.h"
#include "setup/engine/install_files.h"
#include "setup/engine/install_path.h"
#include "setup/engine/running_guard.h"
#include "setup/engine/setup_command.h"
#include "setup/engine/setup_result.h"
#include "setup/engine/shortcuts.h"
#include "setup/engine/uninstall_launcher.h"
#include "setup/ui/preview_state.h"
#include "telemetry/funnel_event.h"
#include "telemetry/setup_identity.h"

#include <windowsx.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace kpatch {
namespace {

using Microsoft::WRL::ComPtr;

constexpr int kProgramIcon = 107;

// The stock shield, owned (a copy), or the system's shield icon where the shell gives none.
HICON load_shield() {
    // The stock shield icon belongs to the caller. The shared icon from LoadIconW must not be
    // destroyed, so it is copied, which lets shield_ destroy whichever icon it holds.
    SHSTOCKICONINFO info{sizeof info};
    if (SUCCEEDED(SHGetStockIconInfo(SIID_SHIELD, SHGSI_ICON, &info)) && info.hIcon) return info.hIcon;
    HICON shared = LoadIconW(nullptr, IDI_SHIELD);
    return shared ? CopyIcon(shared) : nullptr;
}

// Returns empty when the variable is missing or empty, or when it needs 64 characters or more: on
// a buffer that is too small, GetEnvironmentVariableW returns the size it needs, so n >= 64
// signals that the value did not fit.
std::wstring env_value(const wchar_t* name) {
    wchar_t buffer[64];
    DWORD n = GetEnvironmentVariableW(name, buffer, 64);
    if (n == 0 || n >= 64) return {};
    return std::wstring(buffer, n);
}

std::wstring settings_path_in(const std::wstring& folder) { return path_join(folder, L"settings.cfg"); }

}  // namespace

// Chooses the first screen. Uninstall mode gets Uninstall. An existing install gets Exists, with
// the start folder as the registered one and the run counted as a reinstall. Otherwise the screen
// is Install, and the registered location is read so pick_folder can compare against it.
SetupWindow::SetupWindow(const WindowStart& start)
    : uninstall_mode_(start.uninstall), known_(read_known_folders()), folder_(start.folder) {
    if (uninstall_mode_) {
        screen_ = SetupScreen::Uninstall;
    } else if (start.already_installed) {
        screen_ = SetupScreen::Exists;
        registered_ = start.folder;
        reinstall_ = true;
    } else {
        screen_ = SetupScreen::Install;
        registered_ = normalize_path(registered_location());
    }
    // previous_screen_ is handed to plan_finish when an operation ends, and check_location sets
    // the location flags for the start folder before the first paint.
    previous_screen_ = screen_;
    check_location();
}

SetupWindow::~SetupWindow() {
    // The waiter thread is joined before anything it could touch is torn down.
    join_waiter();
    close_mapping();
    // Untied first: the closing messages of a window torn down here send no events.
    if (HWND hwnd = window_.load()) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        window_ = nullptr;
        DestroyWindow(hwnd);
    }
    release();
}

void SetupWindow::join_waiter() {
    // The joinable check makes this a no-op when no thread was started or it was already joined.
    if (waiter_.joinable()) waiter_.join();
}

bool SetupWindow::create(HINSTANCE instance, bool preview) {
    create_factory();
    const std::wstring title = ui_text(Text::SetupTitle);
    kit::WindowOptions options;
    options.instance = instance;
    options.class_name = kSetupWindowClass;
    options.title = title.c_str();
    // A preview is created as a tool window, so it gets no taskbar button.
    options.ex_style = preview ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
    options.width = setup_rect::kWidth;
    options.height = setup_rect::kHeight;
    options.icon =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    options.small_icon =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    // The shield is loaded only once the window exists; repaint then publishes the first
    // properties.
    if (!create_window(options)) return false;
    shield_.reset(load_shield());
    repaint();
    return true;
}

SIZE SetupWindow::on_dpi(UINT dpi) {
    // A usable KEST_LAUNCHER_DPI value replaces the DPI the system reports. The returned size is
    // the 840 × 420 layout converted at the new scale.
    if (auto forced = forced_dpi(env_value(L"KEST_LAUNCHER_DPI"))) dpi = *forced;
    reset_scale(dpi);
    return SIZE{to_device(static_cast<double>(setup_rect::kWidth)),
                to_device(static_cast<double>(setup_rect::kHeight))};
}

// Recomputes the location flags and message from folder_, clearing them all first so nothing from
// the previous folder survives. A rule verdict, or a path that does not resolve to itself, sets
// both blocked_ and refused_by_rule_. Too little free space sets only blocked_, and a folder that
// already holds an install skips the space check.
void SetupWindow::check_location() {
    location_message_.clear();
    blocked_ = refused_by_rule_ = location_ok_ = false;
    LocationVerdict verdict = location_verdict(folder_, known_, is_network_drive(folder_));
    if (verdict == LocationVerdict::Ok && !path_resolves_to_itself(folder_)) verdict = LocationVerdict::NotCanonical;
    if (verdict != LocationVerdict::Ok) {
        location_message_ = ui_text(*location_message_entry(verdict));
        blocked_ = refused_by_rule_ = true;
        return;
    }
    std::uint64_t free = low_space_preview_ ? kLowSpacePreviewBytes : free_space(folder_);
    std::wstring language = current_language_code();
    std::wstring needed = format_size(kNeededBytes, language);
    std::wstring free_text = format_size(free, language);
    std::wstring drive = drive_label(folder_);
    // A free size of 0 neither blocks nor produces a message, and still counts as a usable
    // location.
    if (!holds_install(folder_) && free != 0 && free < kNeededBytes) {
        location_message_ = format_text(ui_text(Text::NotEnoughSpace), {needed, free_text, drive});
        blocked_ = true;
        return;
    }
    if (free != 0) location_message_ = format_text(ui_text(Text::SpaceNeeded), {needed, free_text, drive});
    location_ok_ = true;
}

void SetupWindow::repaint() {
    if (!window_) return;
    // What UI automation (and the tests) read: the screen, the entry of the status message
    // (0 for none), the location flags, the check boxes. Each value is stored + 1, as a missing property reads 0.
    const int location = (location_ok_ ? 1 : 0) | (blocked_ ? 2 : 0) | (refused_by_rule_ ? 4 : 0);
    SetPropW(window_, kScreenProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(screen_) + 1));
    const int status = status_entry_ ? text_number(*status_entry_) : 0;
    SetPropW(window_, kStatusProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(status) + 1));
    SetPropW(window_, kLocationProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(location) + 1));
    const int boxes = (desktop_shortcut_ ? 1 : 0) | (start_menu_ ? 2 : 0) | (open_launcher_ ? 4 : 0);
    SetPropW(window_, kBoxesProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(boxes) + 1));
    // FALSE skips erasing the background, since paint covers the whole window.
    InvalidateRect(window_, nullptr, FALSE);
}

void SetupWindow::set_status(std::optional<Text> entry, std::wstring text) {
    status_entry_ = entry;
    status_ = std::move(text);
}

// change_ and open_box_ come from the last paint, so the hit areas match what is on screen.
HitContext SetupWindow::hit_context() const {
    HitContext c;
    c.screen = screen_;
    c.list_open = list_open_;
    c.languages = static_cast<int>(language_codes().size());
    c.change = change_;
    c.open_box = open_box_;
    return c;
}

int SetupWindow::hit_test(int x, int y) const { return setup_hit_test(hit_context(), x, y); }

int SetupWindow::item_at(LPARAM position) const {
    // The client position arrives in device pixels and is converted to layout units before the hit
    // test.
    const POINT p = kit::to_layout(position, scale());
    return hit_test(p.x, p.y);
}

// --- telemetry ---------------------------------------------------------------------------

void SetupWindow::start_telemetry() {
    // The identity comes from the folder being removed in uninstall mode, otherwise from the
    // registered location. setup_opened is sent only for install runs.
    std::wstring folder = uninstall_mode_ ? folder_ : normalize_path(registered_location());
    SetupTelemetry identity = setup_telemetry_identity(folder);
    telemetry_enabled_ = identity.enabled;
    telemetry_opted_out_ = identity.opted_out;
    install_id_ = identity.install_id;
    if (!uninstall_mode_) send_event("setup_opened");
}

std::string SetupWindow::event_mode() const {
    // The mode follows the running operation; when none runs, uninstall mode decides. reinstall_
    // is set only in the constructor's Exists branch.
    if (operation_ == Operation::Uninstall || (operation_ == Operation::None && uninstall_mode_)) return "uninstall";
    return reinstall_ ? "reinstall" : "install";
}

void SetupWindow::send_event(const char* name, const std::string& step, bool has_code, std::int64_t code) {
    // Nothing is sent unless the identity enabled telemetry.
    if (!telemetry_enabled_) return;
    FunnelEvent event;
    event.source = "setup";
    event.event = name;
    event.install_id = install_id_;
    event.version = to_utf8(setup_version());
    event.lang = to_utf8(current_language_code());
    event.mode = event_mode();
    event.step = step;
    event.has_code = has_code;
    event.code = code;
    send_funnel_event(event);
}

// --- commands ------------------------------------------------------------------------------

void SetupWindow::run_command(int item) {
    namespace it = setup_item;
    const bool editable = screen_ == SetupScreen::Install || screen_ == SetupScreen::Exists;
    switch (item) {
        case it::kMain:
            // Enter and Space land here too. Install starts only on a valid location. Done and
            // Exists close the window only once the launcher has started, or at once when Done's
            // box is cleared. Busy screens ignore the button.
            switch (screen_) {
                case SetupScreen::Install:
                    if (location_ok_) start_operation(Operation::Install);
                    break;
                case SetupScreen::Done:
                    if (!open_launcher_ || start_launcher(folder_)) DestroyWindow(window_);
                    break;
                case SetupScreen::Exists:
                    if (start_launcher(folder_)) DestroyWindow(window_);
                    break;
                case SetupScreen::Uninstall: start_operation(Operation::Uninstall); break;
                case SetupScreen::Removed: DestroyWindow(window_); break;
                default: break;
            }
            return;
        case it::kHome:
        case it::kDiscord:
        case it::kFacebook: {
            // The two social coins append their own path to the home page address.
            std::wstring url = deploy::kHomePageUrl;
            if (item == it::kDiscord) url += L"/g/discord";
            if (item == it::kFacebook) url += L"/g/facebook";
            ShellExecuteW(window_, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            return;
        }
        case it::kLanguage:
            list_open_ = !list_open_;
            repaint();
            return;
        case it::kMinimise: ShowWindow(window_, SW_MINIMIZE); return;
        // Posting WM_CLOSE routes the button through handle, where a busy screen refuses to close.
        case it::kClose: PostMessageW(window_, WM_CLOSE, 0, 0); return;
        case it::kFolderField:
        case it::kChange:
            // The folder can be changed only on editable screens and never in uninstall mode.
            if (editable && !uninstall_mode_) pick_folder();
            return;
        case it::kDesktopBox:
            // The box toggles only when editable, but the repaint always happens.
            if (editable) desktop_shortcut_ = !desktop_shortcut_;
            repaint();
            return;
        case it::kStartMenuBox:
            if (editable) start_menu_ = !start_menu_;
            repaint();
            return;
        case it::kOpenLauncherBox:
            if (screen_ == SetupScreen::Done) open_launcher_ = !open_launcher_;
            repaint();
            return;
        case it::kReinstall:
            if (screen_ == SetupScreen::Exists && location_ok_) start_operation(Operation::Install);
            return;
        default:
            // Ids from kFirstLanguage map to list rows; with at least four languages, 63 picks row
            // 3. Ids beyond the list do nothing.
            if (item >= it::kFirstLanguage && item < it::kFirstLanguage + static_cast<int>(language_codes().size()))
                pick_language(item - it::kFirstLanguage);
            return;
    }
}

void SetupWindow::close_mapping() { cell_.reset(); }

void SetupWindow::start_operation(Operation operation) {
    // Refuses to start while the launcher runs from the folder, and shows that as the status
    // instead.
    if (launcher_running_in(folder_)) {
        set_status(Text::CloseLauncherFirst, ui_text(Text::CloseLauncherFirst));
        repaint();
        return;
    }
    set_status(std::nullopt, {});
    previous_screen_ = screen_;
    screen_ = SetupScreen::Permission;
    progress_ = 1;

    // Any earlier cell is released first. If the new cell fails, the elevated process gets an
    // empty name and cell_ stays null, so the timer reads 0.
    close_mapping();
    cell_ = std::make_unique<ProgressCellHost>();
    const std::wstring progress_name = cell_->ok() ? cell_->name() : std::wstring();
    if (!cell_->ok()) cell_.reset();

    std::wstring parameters = operation == Operation::Install
                                  ? elevated_install_arguments(folder_, start_menu_, progress_name)
                                  : elevated_uninstall_arguments(folder_, progress_name);
    operation_ = operation;
    // A joinable std::thread must be joined before it is assigned again; otherwise assignment
    // calls std::terminate.
    join_waiter();
    // Install runs this module again elevated; uninstall runs the elevated uninstaller.
    std::wstring program = operation == Operation::Install ? module_path() : elevated_uninstaller();
    // The window handle is passed by value, so the thread posts to it without reading window_.
    waiter_ =
        std::thread(&SetupWindow::wait_for_elevated, this, window_.load(), std::move(program), std::move(parameters));
    repaint();
}

void SetupWindow::wait_for_elevated(HWND window, std::wstring file, std::wstring parameters) {
    // An exception here would leave the window on the permission screen for good: it ends
    // as a start that failed.
    const ElevationOutcome failed{false, false, 0, ERROR_INTERNAL_ERROR};
    // If the lambda throws, run_fenced yields failed. The started notice is posted before waiting
    // so the screen leaves Permission while the process runs, and a refused elevation prompt
    // reports ERROR_CANCELLED.
    ElevationOutcome outcome = run_fenced("setup waiter", failed, [&] {
        ElevationOutcome o;
        ElevatedStart started = start_elevated(file, parameters, window);
        if (!started.process) {
            o.error = started.error;
            o.cancelled = started.error == ERROR_CANCELLED;
            return o;
        }
        PostMessageW(window, WM_SETUP_STARTED, 0, 0);
        o.started = true;
        o.exit_code = wait_for_exit(started);
        return o;
    });
    {
        // outcome_ is stored under the lock before WM_SETUP_FINISHED is posted, so on_finished
        // always finds it.
        std::lock_guard lock(outcome_mutex_);
        outcome_ = outcome;
    }
    PostMessageW(window, WM_SETUP_FINISHED, 0, 0);
}

void SetupWindow::on_started() {
    // Only now does the screen move to the operation's running screen and progress polling begin.
    screen_ = running_screen(operation_);
    SetTimer(window_, kProgressTimer, kProgressPollMs, nullptr);
    repaint();
}

void SetupWindow::on_progress_timer() {
    // A late tick after the operation ended is ignored, and the window repaints only when the
    // value changed.
    if (operation_ == Operation::None) return;
    long value = cell_ ? cell_->value() : 0;
    if (value != progress_) {
        progress_ = value;
        repaint();
    }
}

void SetupWindow::on_finished() {
    // The thread has already posted its last message, so the join returns promptly. The outcome is
    // taken out under the lock, and a second finish message finds none and does nothing.
    join_waiter();
    std::optional<ElevationOutcome> outcome;
    {
        std::lock_guard lock(outcome_mutex_);
        outcome.swap(outcome_);
    }
    if (!outcome) return;
    KillTimer(window_, kProgressTimer);
    close_mapping();
    apply_finish(plan_finish(operation_, previous_screen_, *outcome));
}

// The follow-up work runs before the screen changes. The event is sent while operation_ still
// names the finished operation, so event_mode reports it; only then is the operation cleared.
void SetupWindow::apply_finish(const FinishPlan& plan) {
    switch (plan.work) {
        case FinishWork::None: break;
        case FinishWork::CompleteInstall: complete_install(); break;
        case FinishWork::CompleteUninstall: delete_desktop_shortcut(folder_); break;
    }
    screen_ = plan.screen;
    if (plan.completed) completed_ = true;
    switch (plan.argument) {
        case StatusArgument::None:
            set_status(plan.status_entry, plan.status_entry ? ui_text(*plan.status_entry) : L"");
            break;
        case StatusArgument::Result:
            set_status(plan.status_entry, format_text(ui_text(*plan.status_entry), {describe_result(plan.described)}));
            break;
        case StatusArgument::Folder:
            set_status(plan.status_entry, format_text(ui_text(*plan.status_entry), {folder_}));
            break;
    }
    send_event(plan.event, plan.step, plan.has_code, plan.code);
    operation_ = Operation::None;
    progress_ = 0;
    repaint();
}

// The unprivileged half of a completed install: the desktop shortcut, the language and the
// telemetry choice in the new settings.cfg.
void SetupWindow::complete_install() {
    if (desktop_shortcut_) make_desktop_shortcut(folder_);
    const std::wstring settings = settings_path_in(folder_);
    bool stored = false;
    // A language stored in an existing settings.cfg is kept unless the user picked one in this
    // window; otherwise the current language is written.
    if (!language_picked_) {
        SettingsDocument doc;
        stored = doc.load(settings) && doc.value("locale", "language").has_value();
    }
    if (language_picked_ || !stored) select_language(settings, current_language_code());
    // The install id is stored when telemetry is on, or the opt-out is recorded when the user
    // opted out.
    if (telemetry_enabled_)
        store_install_id(settings, install_id_);
    else if (telemetry_opted_out_)
        store_telemetry_opt_out(settings);
    // registered_ becomes the installed folder, so a later folder pick compares against it.
    registered_ = folder_;
}

void SetupWindow::pick_language(int row) {
    const int old_row = current_language_row();
    std::optional<Text> same_as;
    // A status that is one of these two fixed messages in the old language is shown again in the
    // new one. Other statuses, such as formatted results, keep their text.
    for (Text entry : {Text::PermissionDeclined, Text::CloseLauncherFirst}) {
        if (!status_.empty() && status_ == language_text(old_row, entry)) same_as = entry;
    }
    set_current_language_row(row);
    language_picked_ = true;
    if (same_as) status_ = ui_text(*same_as);
    SetWindowTextW(window_, ui_text(Text::SetupTitle).c_str());
    // The location message is rebuilt in the new language, and the list closes.
    check_location();
    list_open_ = false;
    repaint();
}

void SetupWindow::pick_folder() {
    ComPtr<IFileOpenDialog> dialog;
    // Nothing happens if the dialog cannot be created. The dialog starts at the nearest existing
    // folder above the current choice.
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) return;
    std::wstring chosen;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    std::wstring title = ui_text(Text::ChooseInstallFolder);
    dialog->SetTitle(title.c_str());
    std::wstring start = nearest_existing_folder(folder_, is_existing_folder);
    if (!start.empty()) {
        ComPtr<IShellItem> item;
        if (SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_PPV_ARGS(&item))))
            dialog->SetFolder(item.Get());
    }
    if (SUCCEEDED(dialog->Show(window_))) {
        ComPtr<IShellItem> result;
        if (SUCCEEDED(dialog->GetResult(&result))) {
            unique_cotask_string path;
            if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, path.put())) && path) chosen = path.get();
        }
    }
    // A cancelled dialog, or an item with no file-system path, leaves everything unchanged.
    if (chosen.empty()) return;

    folder_ = picked_folder(chosen);
    set_status(std::nullopt, {});
    // Picking a folder other than the registered one leaves Exists for Install. Picking the
    // registered folder on Install, while it still holds an install, switches to Exists.
    if (screen_ == SetupScreen::Exists && !same_path(folder_, registered_)) {
        screen_ = SetupScreen::Install;
    } else if (screen_ == SetupScreen::Install && !registered_.empty() && same_path(folder_, registered_) &&
               holds_install(folder_)) {
        screen_ = SetupScreen::Exists;
    }
    check_location();
    repaint();
}

// --- messages ------------------------------------------------------------------------------

LRESULT SetupWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCHITTEST: return on_hit_test(msg, wp, lp);
        case WM_MOUSEMOVE:
            if (set_hover(item_at(lp))) repaint();
            return 0;
        case WM_MOUSELEAVE:
            if (set_hover(setup_item::kNone)) repaint();
            return 0;
        // The press closes the list, then falls through to the default handling so title-area
        // drags still work.
        case WM_NCLBUTTONDOWN: close_list(); break;
        case WM_LBUTTONDOWN: on_button_down(lp); return 0;
        case WM_LBUTTONUP: on_button_up(lp); return 0;
        case WM_KEYDOWN: on_key(wp); return 0;
        case WM_TIMER:
            if (wp == kProgressTimer) on_progress_timer();
            return 0;
        case WM_SETUP_STARTED: on_started(); return 0;
        case WM_SETUP_FINISHED: on_finished(); return 0;
        case WM_CLOSE:
            // Any WM_CLOSE is ignored on a busy screen.
            if (!is_busy_screen(screen_)) DestroyWindow(window_);
            return 0;
        case WM_DESTROY: on_destroy(); return 0;
        case WM_NCDESTROY: remove_properties(); break;
    }
    return default_result(msg, wp, lp);
}

LRESULT SetupWindow::on_hit_test(UINT msg, WPARAM wp, LPARAM lp) {
    // Only positions the default treats as client area are examined. WM_NCHITTEST carries screen
    // coordinates, so they are made client-relative and then converted to layout units; positions
    // that drag become HTCAPTION.
    const LRESULT hit = default_result(msg, wp, lp);
    if (hit != HTCLIENT) return hit;
    POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    ScreenToClient(window_, &p);
    const POINT at = kit::to_layout(MAKELPARAM(p.x, p.y), scale());
    return drags_window(hit_context(), hit_test(at.x, at.y), at.x, at.y) ? HTCAPTION : HTCLIENT;
}

bool SetupWindow::hand_cursor() { return shows_hand(hover_, screen_, location_ok_); }

void SetupWindow::pointer_changed() { repaint(); }

void SetupWindow::close_list() {
    if (!list_open_) return;
    list_open_ = false;
    repaint();
}

// A press outside an open language list only closes it.
void SetupWindow::on_button_down(LPARAM lp) {
    const POINT at = kit::to_layout(lp, scale());
    const int item = hit_test(at.x, at.y);
    // A press on the language button itself is not consumed here; its click toggles the list
    // closed instead, which keeps it from closing and then reopening.
    if (list_open_ && !contains(language_list_geometry(hit_context().languages).list, at.x, at.y) &&
        item != setup_item::kLanguage) {
        close_list();
        return;
    }
    press(item, true);
    repaint();
}

// A click: pressed and released on the same item.
void SetupWindow::on_button_up(LPARAM lp) {
    const int item = item_at(lp);
    const int pressed = release_press();
    repaint();
    // A press dragged off its item and released elsewhere runs no command.
    if (pressed != setup_item::kNone && pressed == item) run_command(item);
}

void SetupWindow::on_key(WPARAM key) {
    if ((key == VK_RETURN || key == VK_SPACE) && !list_open_) {
        run_command(setup_item::kMain);
    } else if (key == VK_ESCAPE) {
        close_list();
    }
}

void SetupWindow::on_destroy() {
    KillTimer(window_, kProgressTimer);
    // setup_closed is sent only for an install run that never completed and was not left on
    // Exists.
    if (!uninstall_mode_ && !completed_ && screen_ != SetupScreen::Exists) send_event("setup_closed");
    // Ends the message loop in run_setup_window.
    PostQuitMessage(0);
}

void SetupWindow::remove_properties() {
    for (const wchar_t* name : {kScreenProperty, kStatusProperty, kLocationProperty, kBoxesProperty})
        RemovePropW(window_, name);
}

// --- preview -------------------------------------------------------------------------------

void SetupWindow::apply_preview(std::wstring_view state) {
    // Sets the state directly, without running any operation. The final check_location makes the
    // flags match the last folder and the low-space setting.
    PreviewSetup p = preview_setup(state);
    if (p.uninstall) uninstall_mode_ = true;
    screen_ = p.screen;
    previous_screen_ = screen_;
    if (p.downloads_folder) {
        folder_ = known_.downloads.empty() ? L"C:\\Users\\Player\\Downloads" : known_.downloads;
        check_location();
    }
    if (p.low_space) {
        low_space_preview_ = true;
        check_location();
    }
    if (p.status_entry) set_status(p.status_entry, ui_text(*p.status_entry));
    progress_ = p.progress;
    if (p.registered_is_folder) registered_ = folder_;
    list_open_ = p.list_open;
    check_location();
}

bool SetupWindow::write_bmp(const std::wstring& file) {
    // Paints into a 32-bit top-down DIB (negative height) and writes a 14-byte file header plus a
    // 40-byte info header, hence offset 54. At scale 1 the pixels take 840 × 420 × 4 = 1,411,200
    // bytes.
    const int width = to_device(static_cast<double>(setup_rect::kWidth));
    const int height = to_device(static_cast<double>(setup_rect::kHeight));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    kit::unique_memory_dc dc;
    {
        unique_window_dc screen(nullptr);
        // The screen DC is released as soon as the compatible DC exists.
        dc.reset(CreateCompatibleDC(screen.get()));
    }
    kit::unique_bitmap dib(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!dc || !dib || !bits) return false;
    {
        kit::SelectGuard select(dc.get(), dib.get());
        paint(dc.get(), width, height);
        // GdiFlush makes batched drawing reach the bits before they are written out.
        GdiFlush();
    }
    const DWORD pixel_bytes = static_cast<DWORD>(width) * height * 4;
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;  // "BM"
    header.bfSize = pixel_bytes + 54;
    header.bfOffBits = 54;
    unique_file out(
        CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return false;
    auto write_all = [&](const void* data, DWORD size) {
        DWORD written = 0;
        return WriteFile(out.get(), data, size, &written, nullptr) && written == size;
    };
    return write_all(&header, sizeof header) && write_all(&info.bmiHeader, sizeof info.bmiHeader) &&
           write_all(bits, pixel_bytes);
}

// --- entry points ----------------------------------------------------------------------------

int run_setup_window(HINSTANCE instance, const WindowStart& start) {
    SetupWindow window(start);
    if (!window.create(instance, false)) return 1;
    window.start_telemetry();
    ShowWindow(window.hwnd(), SW_SHOW);
    UpdateWindow(window.hwnd());
    MSG msg;
    // GetMessageW returns -1 on error and 0 on WM_QUIT, so "> 0" ends the loop on both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Joins again after the loop in case a waiter thread is still alive.
    window.join_waiter();
    return 0;
}

int render_preview(HINSTANCE instance, const std::wstring& state, const std::wstring& language,
                   const std::wstring& file) {
    WindowStart start = install_window_start();
    choose_start_language(start);
    // "-" keeps the start language, and an unknown code does too.
    if (language != L"-") {
        if (auto row = find_language_row(language)) set_current_language_row(*row);
    }
    SetupWindow window(start);
    // The preview state is applied before create, so the first paint already shows it. Returns 1
    // when the window fails and 2 when the BMP cannot be written.
    window.apply_preview(state);
    if (!window.create(instance, true)) return 1;
    return window.write_bmp(file) ? 0 : 2;
}

}  // namespace kpatch
