// The install work that needs administrator rights, run by the copy of KestSetup started
// with "runas": named steps, each undone again when a later one fails.
#pragma once

#include "setup/engine/setup_result.h"

#include <string>

namespace kpatch {

// What existed before the install wrote anything; the rollback removes only the rest, and
// only through the handles this run holds to what it made.
struct InstallRollback {
    bool dir_existed = false;
    bool launcher_existed = false;
    bool uninstaller_existed = false;
    bool marker_existed = false;
    bool apps_entry_existed = false;
    bool protected_folder_existed = false;
    bool protected_uninstaller_existed = false;
    std::wstring start_menu_shortcut;  // set once made, when it did not exist before
};

SetupResult elevated_install(const std::wstring& dir, bool start_menu, const std::wstring& progress_name);

// Starts DIR\launcher.exe with no arguments and DIR as its current folder.
bool start_launcher(const std::wstring& dir);

}  // namespace kpatch
