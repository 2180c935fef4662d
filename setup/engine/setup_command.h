// KestSetup's command line: which mode the process runs and with what.
#pragma once

#include "common/command_line.h"

#include <string>
#include <vector>

namespace kpatch {

// In order of precedence: the first that matches wins.
enum class SetupMode {
    ElevatedInstall,    // --elevated-install DIR [--progress NAME] [--startmenu 0|1]
    ElevatedUninstall,  // --elevated-uninstall DIR [--progress NAME]
    Preview,            // --preview STATE LANG FILE
    UninstallLauncher,  // --uninstall
    UninstallWindow,    // --uninstall-ui DIR
    InstallWindow,      // anything else, or nothing
};

struct SetupCommand {
    SetupMode mode = SetupMode::InstallWindow;
    std::wstring dir;                   // --elevated-install, --elevated-uninstall, --uninstall-ui
    std::wstring progress;              // --progress
    bool start_menu = true;             // false only for "--startmenu 0"
    std::vector<std::wstring> preview;  // the three values after --preview; fewer when missing
};

// args: as split_command_line gives them, the program name first (never an option).
// Options are compared whole, ignoring case; an option's value is the argument after its
// first occurrence (empty when it is last).
SetupCommand parse_setup_command(const std::vector<std::wstring>& args);

// What the setup window passes to its elevated copy.
std::wstring elevated_install_arguments(const std::wstring& dir, bool start_menu, const std::wstring& progress);
std::wstring elevated_uninstall_arguments(const std::wstring& dir, const std::wstring& progress);

}  // namespace kpatch
