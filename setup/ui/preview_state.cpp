/*
 * Maps a preview state name onto a `PreviewSetup`. Each branch sets only the fields where that
 * state differs from the defaults. An unknown name returns the defaults, which is the plain
 * install screen.
 */
#include "setup/ui/preview_state.h"

namespace kpatch {

PreviewSetup preview_setup(std::wstring_view state) {
    PreviewSetup p;
    if (state == L"refused") {
        p.downloads_folder = true;
    } else if (state == L"lowspace") {
        p.low_space = true;
    } else if (state == L"uac") {
        p.screen = SetupScreen::Permission;
    } else if (state == L"declined") {
        p.status_entry = Text::PermissionDeclined;
    } else if (state == L"installing") {
        p.screen = SetupScreen::Installing;
        // A cell value of 3 shows as 60% through `progress_percent`.
        p.progress = 3;
    } else if (state == L"done") {
        p.screen = SetupScreen::Done;
    } else if (state == L"exists") {
        p.screen = SetupScreen::Exists;
        p.registered_is_folder = true;
    } else if (state == L"uninstall") {
        p.uninstall = true;
        p.screen = SetupScreen::Uninstall;
    } else if (state == L"unblocked") {
        // `unblocked` is the uninstall screen carrying the `CloseLauncherFirst` message.
        p.uninstall = true;
        p.screen = SetupScreen::Uninstall;
        p.status_entry = Text::CloseLauncherFirst;
    } else if (state == L"removed") {
        p.uninstall = true;
        p.screen = SetupScreen::Removed;
    } else if (state == L"langs") {
        p.list_open = true;
    }
    return p;
}

}  // namespace kpatch
