// How a setup window starts: its screen, its folder and its language, and the telemetry
// that goes with opening it.
#pragma once

#include <string>

namespace kpatch {

struct WindowStart {
    bool uninstall = false;          // uninstall mode; install mode otherwise
    bool already_installed = false;  // install mode over a registered install that is there
    std::wstring folder;             // the install folder shown (normalised)
};

// Install mode: the registered InstallLocation when it holds launcher.exe or the marker,
// else the default folder.
WindowStart install_window_start();
// Uninstall mode: dir, normalised.
WindowStart uninstall_window_start(const std::wstring& dir);

// The folder's stored language (only for a registered install or the uninstalled folder),
// else the Windows UI language, else English; made current when the table has it.
void choose_start_language(const WindowStart& start);

}  // namespace kpatch
