#include "setup/ui/setup_window.h"

#include "common/localization.h"
#include "common/settings_document.h"
#include "common/text_format.h"
#include "common/unique_handle.h"
#include "common/utf8.h"
#include "deploy_config.h"
#include "setup/engine/apps_entry.h"
#include "setup/engine/elevated_install.h"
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

#include <cmath>
#include <cstdio>
#include <vector>

namespace kpatch {
namespace {

constexpr int kProgramIcon = 107;

struct WaiterJob {
    HWND hwnd;
    std::wstring file;
    std::wstring parameters;
};

// Runs on the waiter thread: starts the elevated copy and waits for it; talks to the
// window only by posting.
void wait_for_elevated(WaiterJob job) {
    auto* outcome = new ElevationOutcome;
    SHELLEXECUTEINFOW info{sizeof info};
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = job.hwnd;
    info.lpVerb = L"runas";
    info.lpFile = job.file.c_str();
    info.lpParameters = job.parameters.c_str();
    info.nShow = SW_HIDE;
    if (ShellExecuteExW(&info) && info.hProcess) {
        unique_kernel_handle process(info.hProcess);
        PostMessageW(job.hwnd, WM_SETUP_STARTED, 0, 0);
        WaitForSingleObject(process.get(), INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        outcome->started = true;
        outcome->exit_code = code;
    } else {
        DWORD error = GetLastError();
        if (error == 0) error = ERROR_INVALID_HANDLE;
        outcome->error = error;
        outcome->cancelled = error == ERROR_CANCELLED;
    }
    if (!PostMessageW(job.hwnd, WM_SETUP_FINISHED, 0, reinterpret_cast<LPARAM>(outcome))) delete outcome;
}

UINT window_dpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto get_dpi =
        user32 ? reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))
               : nullptr;
    if (get_dpi) {
        UINT dpi = get_dpi(hwnd);
        if (dpi > 0) return dpi;
    }
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi < 1 ? 96 : static_cast<UINT>(dpi);
}

void make_thread_dpi_aware() {
    using SetContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto set_context = user32 ? reinterpret_cast<SetContextFn>(
                                    reinterpret_cast<void*>(GetProcAddress(user32, "SetThreadDpiAwarenessContext")))
                              : nullptr;
    if (set_context) set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

// The stock shield, owned (a copy), or the system's shield icon where the shell gives none.
HICON load_shield() {
    SHSTOCKICONINFO info{sizeof info};
    if (SUCCEEDED(SHGetStockIconInfo(SIID_SHIELD, SHGSI_ICON, &info)) && info.hIcon) return info.hIcon;
    HICON shared = LoadIconW(nullptr, IDI_SHIELD);
    return shared ? CopyIcon(shared) : nullptr;
}

std::wstring env_value(const wchar_t* name) {
    wchar_t buffer[64];
    DWORD n = GetEnvironmentVariableW(name, buffer, 64);
    if (n == 0 || n >= 64) return {};
    return std::wstring(buffer, n);
}

std::wstring settings_path_in(const std::wstring& folder) { return path_join(folder, L"settings.cfg"); }

}  // namespace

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
    previous_screen_ = screen_;
    check_location();
}

SetupWindow::~SetupWindow() {
    join_waiter();
    close_mapping();
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    if (shield_) DestroyIcon(shield_);
    release();
}

void SetupWindow::join_waiter() {
    if (waiter_.joinable()) waiter_.join();
}

bool SetupWindow::create(HINSTANCE instance, bool preview) {
    make_thread_dpi_aware();
    create_factory();

    WNDCLASSEXW wc{sizeof wc};
    wc.style = CS_DROPSHADOW;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    wc.lpszClassName = kSetupWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

    std::wstring title = ui_text(Text::SetupTitle);
    HWND hwnd = CreateWindowExW(preview ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW, kSetupWindowClass, title.c_str(),
                                WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT, CW_USEDEFAULT,
                                setup_rect::kWidth, setup_rect::kHeight, nullptr, nullptr, instance, this);
    if (!hwnd) return false;
    apply_dpi(window_dpi(hwnd), nullptr);
    shield_ = load_shield();
    return true;
}

void SetupWindow::apply_dpi(UINT dpi, const RECT* suggested) {
    if (auto forced = forced_dpi(env_value(L"KEST_LAUNCHER_DPI"))) dpi = *forced;
    reset_scale(dpi);
    const int width = to_device(static_cast<double>(setup_rect::kWidth));
    const int height = to_device(static_cast<double>(setup_rect::kHeight));
    int x = 0, y = 0;
    if (suggested) {
        x = suggested->left;
        y = suggested->top;
    } else {
        RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        x = work.left + (work.right - work.left - width) / 2;
        y = work.top + (work.bottom - work.top - height) / 2;
    }
    SetWindowPos(hwnd_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    repaint();
}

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
    if (!holds_install(folder_) && free != 0 && free < kNeededBytes) {
        location_message_ = format_text(ui_text(Text::NotEnoughSpace), {needed, free_text, drive});
        blocked_ = true;
        return;
    }
    if (free != 0) location_message_ = format_text(ui_text(Text::SpaceNeeded), {needed, free_text, drive});
    location_ok_ = true;
}

void SetupWindow::repaint() {
    if (!hwnd_) return;
    // What UI automation (and the tests) read: the screen, the entry of the status message
    // (0 for none), the location flags, the check boxes. Each value is stored + 1, as a missing property reads 0.
    const int location = (location_ok_ ? 1 : 0) | (blocked_ ? 2 : 0) | (refused_by_rule_ ? 4 : 0);
    SetPropW(hwnd_, kScreenProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(screen_) + 1));
    const int status = status_entry_ ? text_number(*status_entry_) : 0;
    SetPropW(hwnd_, kStatusProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(status) + 1));
    SetPropW(hwnd_, kLocationProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(location) + 1));
    const int boxes = (desktop_shortcut_ ? 1 : 0) | (start_menu_ ? 2 : 0) | (open_launcher_ ? 4 : 0);
    SetPropW(hwnd_, kBoxesProperty, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(boxes) + 1));
    InvalidateRect(hwnd_, nullptr, FALSE);
}

void SetupWindow::set_status(std::optional<Text> entry, std::wstring text) {
    status_entry_ = entry;
    status_ = std::move(text);
}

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

int SetupWindow::layout_x(LPARAM lp) const { return static_cast<int>(std::floor(GET_X_LPARAM(lp) / scale())); }
int SetupWindow::layout_y(LPARAM lp) const { return static_cast<int>(std::floor(GET_Y_LPARAM(lp) / scale())); }

void SetupWindow::set_hover(int item) {
    if (item == hover_) return;
    hover_ = item;
    repaint();
}

// --- telemetry ---------------------------------------------------------------------------

void SetupWindow::start_telemetry() {
    std::wstring folder = uninstall_mode_ ? folder_ : normalize_path(registered_location());
    SetupTelemetry identity = setup_telemetry_identity(folder);
    telemetry_enabled_ = identity.enabled;
    telemetry_opted_out_ = identity.opted_out;
    install_id_ = identity.install_id;
    if (!uninstall_mode_) send_event("setup_opened");
}

std::string SetupWindow::event_mode() const {
    if (operation_ == Operation::Uninstall || (operation_ == Operation::None && uninstall_mode_)) return "uninstall";
    return reinstall_ ? "reinstall" : "install";
}

void SetupWindow::send_event(const char* name, const std::string& step, bool has_code, std::int64_t code) {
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
            switch (screen_) {
                case SetupScreen::Install:
                    if (location_ok_) start_operation(Operation::Install);
                    break;
                case SetupScreen::Done:
                    if (!open_launcher_ || start_launcher(folder_)) DestroyWindow(hwnd_);
                    break;
                case SetupScreen::Exists:
                    if (start_launcher(folder_)) DestroyWindow(hwnd_);
                    break;
                case SetupScreen::Uninstall: start_operation(Operation::Uninstall); break;
                case SetupScreen::Removed: DestroyWindow(hwnd_); break;
                default: break;
            }
            return;
        case it::kHome:
        case it::kDiscord:
        case it::kFacebook: {
            std::wstring url = deploy::kHomePageUrl;
            if (item == it::kDiscord) url += L"/g/discord";
            if (item == it::kFacebook) url += L"/g/facebook";
            ShellExecuteW(hwnd_, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            return;
        }
        case it::kLanguage:
            list_open_ = !list_open_;
            repaint();
            return;
        case it::kMinimise: ShowWindow(hwnd_, SW_MINIMIZE); return;
        case it::kClose: PostMessageW(hwnd_, WM_CLOSE, 0, 0); return;
        case it::kFolderField:
        case it::kChange:
            if (editable && !uninstall_mode_) pick_folder();
            return;
        case it::kDesktopBox:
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
            if (item >= it::kFirstLanguage && item < it::kFirstLanguage + static_cast<int>(language_codes().size()))
                pick_language(item - it::kFirstLanguage);
            return;
    }
}

void SetupWindow::close_mapping() { cell_.reset(); }

void SetupWindow::start_operation(Operation operation) {
    if (launcher_running_in(folder_)) {
        set_status(Text::CloseLauncherFirst, ui_text(Text::CloseLauncherFirst));
        repaint();
        return;
    }
    set_status(std::nullopt, {});
    previous_screen_ = screen_;
    screen_ = SetupScreen::Permission;
    progress_ = 1;

    close_mapping();
    cell_ = std::make_unique<ProgressCellHost>();
    const std::wstring progress_name = cell_->ok() ? cell_->name() : std::wstring();
    if (!cell_->ok()) cell_.reset();

    std::wstring parameters = operation == Operation::Install
                                  ? elevated_install_arguments(folder_, start_menu_, progress_name)
                                  : elevated_uninstall_arguments(folder_, progress_name);
    operation_ = operation;
    join_waiter();
    std::wstring program = operation == Operation::Install ? running_file_path() : elevated_uninstaller();
    waiter_ = std::thread(wait_for_elevated, WaiterJob{hwnd_, program, parameters});
    repaint();
}

void SetupWindow::on_started() {
    screen_ = operation_ == Operation::Uninstall ? SetupScreen::Removing : SetupScreen::Installing;
    SetTimer(hwnd_, kProgressTimer, kProgressPollMs, nullptr);
    repaint();
}

void SetupWindow::on_progress_timer() {
    if (operation_ == Operation::None) return;
    long value = cell_ ? cell_->value() : 0;
    if (value != progress_) {
        progress_ = value;
        repaint();
    }
}

void SetupWindow::on_finished(ElevationOutcome* raw) {
    std::unique_ptr<ElevationOutcome> outcome(raw);
    KillTimer(hwnd_, kProgressTimer);
    close_mapping();
    join_waiter();
    const bool uninstalling = operation_ == Operation::Uninstall;

    // Removed, but with files left that were in use or were links: the user removes the folder.
    const bool files_left = uninstalling && outcome->started && outcome->exit_code == kResultFilesLeft;
    if (outcome->started && outcome->exit_code != 0 && !files_left) {
        screen_ = previous_screen_;
        set_status(Text::InstallFailed,
                   format_text(ui_text(Text::InstallFailed), {describe_result(outcome->exit_code)}));
        SetupFailureFields fields = setup_failure_fields(outcome->exit_code);
        send_event("setup_failed", fields.step, true, fields.code);
    } else if (outcome->started && uninstalling) {
        delete_desktop_shortcut(folder_);
        screen_ = SetupScreen::Removed;
        if (files_left) set_status(Text::RemovedFilesLeft, format_text(ui_text(Text::RemovedFilesLeft), {folder_}));
        send_event("uninstalled");
    } else if (outcome->started) {
        if (desktop_shortcut_) make_desktop_shortcut(folder_);
        const std::wstring settings = settings_path_in(folder_);
        bool stored = false;
        if (!language_picked_) {
            SettingsDocument doc;
            stored = doc.load(settings) && doc.value("locale", "language").has_value();
        }
        if (language_picked_ || !stored) select_language(settings, current_language_code());
        if (telemetry_enabled_)
            store_install_id(settings, install_id_);
        else if (telemetry_opted_out_)
            store_telemetry_opt_out(settings);
        registered_ = folder_;
        screen_ = SetupScreen::Done;
        completed_ = true;
        send_event("setup_completed");
    } else {
        screen_ = previous_screen_;
        if (outcome->cancelled) {
            set_status(Text::PermissionDeclined, ui_text(Text::PermissionDeclined));
            send_event("setup_declined");
        } else {
            set_status(Text::InstallFailed,
                       format_text(ui_text(Text::InstallFailed), {describe_result(outcome->error)}));
            send_event("setup_failed", "start", true, outcome->error);
        }
    }
    operation_ = Operation::None;
    progress_ = 0;
    repaint();
}

void SetupWindow::pick_language(int row) {
    const int old_row = current_language_row();
    std::optional<Text> same_as;
    for (Text entry : {Text::PermissionDeclined, Text::CloseLauncherFirst}) {
        if (!status_.empty() && status_ == language_text(old_row, entry)) same_as = entry;
    }
    set_current_language_row(row);
    language_picked_ = true;
    if (same_as) status_ = ui_text(*same_as);
    SetWindowTextW(hwnd_, ui_text(Text::SetupTitle).c_str());
    check_location();
    list_open_ = false;
    repaint();
}

void SetupWindow::pick_folder() {
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(&dialog))))
        return;
    std::wstring chosen;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    std::wstring title = ui_text(Text::ChooseInstallFolder);
    dialog->SetTitle(title.c_str());
    std::wstring start = nearest_existing_folder(folder_, is_existing_folder);
    if (!start.empty()) {
        IShellItem* item = nullptr;
        if (SUCCEEDED(
                SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item)))) {
            dialog->SetFolder(item);
            item->Release();
        }
    }
    if (SUCCEEDED(dialog->Show(hwnd_))) {
        IShellItem* result = nullptr;
        if (SUCCEEDED(dialog->GetResult(&result))) {
            unique_cotask_string path;
            if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, path.put())) && path) chosen = path.get();
            result->Release();
        }
    }
    dialog->Release();
    if (chosen.empty()) return;

    folder_ = picked_folder(chosen);
    set_status(std::nullopt, {});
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

LRESULT CALLBACK SetupWindow::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<SetupWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        self->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<SetupWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) {
        if (msg == WM_SETUP_FINISHED) delete reinterpret_cast<ElevationOutcome*>(lp);
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    return self->handle(msg, wp, lp);
}

LRESULT SetupWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd_, &ps);
            RECT client;
            GetClientRect(hwnd_, &client);
            const int w = client.right, h = client.bottom;
            if (w > 0 && h > 0) {
                // A 32-bit surface whatever the screen's depth: the kit's alpha blends need it.
                void* bits = nullptr;
                kit::unique_memory_dc mem(CreateCompatibleDC(dc));
                kit::unique_bitmap surface = kit::create_dib(w, h, &bits);
                if (mem && surface) {
                    kit::SelectGuard select(mem.get(), surface.get());
                    paint(mem.get(), w, h);
                    BitBlt(dc, 0, 0, w, h, mem.get(), 0, 0, SRCCOPY);
                }
            }
            EndPaint(hwnd_, &ps);
            return 0;
        }
        case WM_NCHITTEST: {
            LRESULT hit = DefWindowProcW(hwnd_, msg, wp, lp);
            if (hit != HTCLIENT) return hit;
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            ScreenToClient(hwnd_, &p);
            const int x = static_cast<int>(std::floor(p.x / scale())), y = static_cast<int>(std::floor(p.y / scale()));
            return drags_window(hit_context(), hit_test(x, y), x, y) ? HTCAPTION : HTCLIENT;
        }
        case WM_SETCURSOR:
            if (LOWORD(lp) == HTCLIENT) {
                SetCursor(LoadCursorW(nullptr, shows_hand(hover_, screen_, location_ok_) ? IDC_HAND : IDC_ARROW));
                return TRUE;
            }
            break;
        case WM_MOUSEMOVE: {
            if (!tracking_mouse_) {
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd_, 0};
                tracking_mouse_ = TrackMouseEvent(&track) != FALSE;
            }
            set_hover(hit_test(layout_x(lp), layout_y(lp)));
            return 0;
        }
        case WM_MOUSELEAVE:
            tracking_mouse_ = false;
            set_hover(setup_item::kNone);
            return 0;
        case WM_NCLBUTTONDOWN:
            if (list_open_) {
                list_open_ = false;
                repaint();
            }
            break;
        case WM_LBUTTONDOWN: {
            const int x = layout_x(lp), y = layout_y(lp);
            const int item = hit_test(x, y);
            if (list_open_ && !contains(language_list_geometry(hit_context().languages).list, x, y) &&
                item != setup_item::kLanguage) {
                list_open_ = false;
                repaint();
                return 0;
            }
            pressed_ = item;
            SetCapture(hwnd_);
            repaint();
            return 0;
        }
        case WM_LBUTTONUP: {
            const int item = hit_test(layout_x(lp), layout_y(lp));
            const int pressed = pressed_;
            pressed_ = setup_item::kNone;
            if (GetCapture() == hwnd_) ReleaseCapture();
            repaint();
            if (pressed != setup_item::kNone && pressed == item) run_command(item);
            return 0;
        }
        case WM_CANCELMODE:
        case WM_CAPTURECHANGED:
            if (msg == WM_CAPTURECHANGED && reinterpret_cast<HWND>(lp) == hwnd_) return 0;
            if (pressed_ != setup_item::kNone) {
                pressed_ = setup_item::kNone;
                repaint();
            }
            if (msg == WM_CANCELMODE) break;
            return 0;
        case WM_KEYDOWN:
            if ((wp == VK_RETURN || wp == VK_SPACE) && !list_open_) {
                run_command(setup_item::kMain);
            } else if (wp == VK_ESCAPE && list_open_) {
                list_open_ = false;
                repaint();
            }
            return 0;
        case WM_TIMER:
            if (wp == kProgressTimer) on_progress_timer();
            return 0;
        case WM_SETUP_STARTED: on_started(); return 0;
        case WM_SETUP_FINISHED: on_finished(reinterpret_cast<ElevationOutcome*>(lp)); return 0;
        case WM_DPICHANGED: apply_dpi(HIWORD(wp), reinterpret_cast<const RECT*>(lp)); return 0;
        case WM_CLOSE:
            if (!is_busy_screen(screen_)) DestroyWindow(hwnd_);
            return 0;
        case WM_DESTROY:
            KillTimer(hwnd_, kProgressTimer);
            if (!uninstall_mode_ && !completed_ && screen_ != SetupScreen::Exists) send_event("setup_closed");
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            RemovePropW(hwnd_, kScreenProperty);
            RemovePropW(hwnd_, kStatusProperty);
            RemovePropW(hwnd_, kLocationProperty);
            RemovePropW(hwnd_, kBoxesProperty);
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            hwnd_ = nullptr;
            break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

// --- preview -------------------------------------------------------------------------------

void SetupWindow::apply_preview(std::wstring_view state) {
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
    HDC screen = GetDC(nullptr);
    kit::unique_memory_dc dc(CreateCompatibleDC(screen));
    if (screen) ReleaseDC(nullptr, screen);
    kit::unique_bitmap dib(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!dc || !dib || !bits) return false;
    {
        kit::SelectGuard select(dc.get(), dib.get());
        paint(dc.get(), width, height);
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
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    window.join_waiter();
    return 0;
}

int render_preview(HINSTANCE instance, const std::wstring& state, const std::wstring& language,
                   const std::wstring& file) {
    WindowStart start = install_window_start();
    choose_start_language(start);
    if (language != L"-") {
        if (auto row = find_language_row(language)) set_current_language_row(*row);
    }
    SetupWindow window(start);
    window.apply_preview(state);
    if (!window.create(instance, true)) return 1;
    return window.write_bmp(file) ? 0 : 2;
}

}  // namespace kpatch
