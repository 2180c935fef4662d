// The setup window. For now a minimal window with the setup's title, a heading and one
// status line. In uninstall mode, Enter (or a click) removes the install through the
// elevated copy; it closes with exit code 0.
#pragma once

#include <windows.h>

#include <string>

namespace kpatch {

inline constexpr wchar_t kSetupWindowClass[] = L"KestSetupWindow";

struct SetupWindowOptions {
    bool uninstall = false;
    std::wstring folder;  // the folder to uninstall (uninstall mode)
};

// Runs the window until it is closed; returns the process exit code (1 when the window
// cannot be created). The caller has chosen the language and initialised COM.
int run_setup_window(HINSTANCE instance, const SetupWindowOptions& options);

}  // namespace kpatch
