// Process entry of KestSetup.exe, above the engine and the window: one mode per process,
// chosen from the command line; the mode's result is the exit code.
#include "common/system_dll.h"
#include "setup/engine/com_scope.h"
#include "setup/engine/elevated_install.h"
#include "setup/engine/setup_command.h"
#include "setup/engine/uninstall.h"
#include "setup/engine/uninstall_launcher.h"
#include "setup/engine/window_start.h"
#include "setup/ui/setup_window.h"
#include "telemetry/pending_sends.h"

#include <windows.h>

namespace {

// The window modes share this order: COM stays initialised while the window runs, the language is
// chosen from the start before the window opens, and pending sends get a bounded wait (1500) after
// it closes, so the returned code is the window's own.
int run_window_mode(HINSTANCE instance, const kpatch::WindowStart& start) {
    kpatch::ComScope com;
    kpatch::choose_start_language(start);
    int code = kpatch::run_setup_window(instance, start);
    kpatch::wait_for_pending_sends(1500);
    return code;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    kpatch::restrict_dll_search();
    using kpatch::SetupMode;
    // The whole command line is split and parsed once; its mode picks exactly one branch below,
    // and that branch's result is the exit code.
    kpatch::SetupCommand command = kpatch::parse_setup_command(kpatch::split_command_line(GetCommandLineW()));
    switch (command.mode) {
        case SetupMode::ElevatedInstall:
            // An elevated run without a folder does no work and exits with kResultNoDirectory;
            // otherwise the SetupResult itself becomes the exit code.
            if (command.dir.empty()) return static_cast<int>(kpatch::kResultNoDirectory);
            return static_cast<int>(kpatch::elevated_install(command.dir, command.start_menu, command.progress));
        case SetupMode::ElevatedUninstall:
            if (command.dir.empty()) return static_cast<int>(kpatch::kResultNoDirectory);
            return static_cast<int>(kpatch::run_elevated_uninstall(command.dir, command.progress));
        case SetupMode::Preview: {
            // Preview needs three arguments; with fewer, the process exits with 1 before COM is
            // touched.
            if (command.preview.size() < 3) return 1;
            kpatch::ComScope com;
            return kpatch::render_preview(instance, command.preview[0], command.preview[1], command.preview[2]);
        }
        case SetupMode::UninstallLauncher: return kpatch::run_uninstall_launcher();
        case SetupMode::UninstallWindow: {
            int code = run_window_mode(instance, kpatch::uninstall_window_start(command.dir));
            // Runs after the window has returned, with its code already kept.
            kpatch::delete_self_if_temporary();
            return code;
        }
        case SetupMode::InstallWindow: return run_window_mode(instance, kpatch::install_window_start());
    }
    // Reached only for a mode value that none of the cases above handle.
    return 1;
}
