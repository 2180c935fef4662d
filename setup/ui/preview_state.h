// What a "--preview STATE" name sets up before the window is painted. Pure.
#pragma once

#include "setup/ui/setup_layout.h"

#include <optional>
#include <string_view>

namespace kpatch {

struct PreviewSetup {
    bool uninstall = false;  // uninstall mode
    SetupScreen screen = SetupScreen::Install;
    bool downloads_folder = false;      // install folder = the user's Downloads folder
    bool low_space = false;             // free space taken as 0x86666666 bytes
    std::optional<Text> status_entry;   // the status message shown, if any
    long progress = 0;                  // the progress cell value
    bool registered_is_folder = false;  // the registered folder is the install folder
    bool list_open = false;             // the language list is open
};

inline constexpr unsigned long long kLowSpacePreviewBytes = 0x86666666ull;

// "refused", "lowspace", "uac", "declined", "installing", "done", "exists", "uninstall",
// "unblocked", "removed", "langs"; anything else is the plain install screen.
PreviewSetup preview_setup(std::wstring_view state);

}  // namespace kpatch
