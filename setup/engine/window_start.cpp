/*
 * Builds the starting state of a setup window and picks its language. The install window opens on
 * the registered folder only while that folder still holds an install, otherwise on the default
 * folder. The uninstall window opens on the folder it was given.
 */
#include "setup/engine/window_start.h"

#include "common/localization.h"
#include "setup/engine/apps_entry.h"
#include "setup/engine/install_path.h"
#include "setup/engine/location_rules.h"

namespace kpatch {

WindowStart install_window_start() {
    WindowStart start;
    std::wstring registered = normalize_path(registered_location());
    // A registry entry whose folder no longer holds an install falls back to the default folder.
    if (!registered.empty() && holds_install(registered)) {
        start.already_installed = true;
        start.folder = registered;
    } else {
        start.folder = default_install_folder();
    }
    return start;
}

WindowStart uninstall_window_start(const std::wstring& dir) {
    WindowStart start;
    start.uninstall = true;
    start.folder = normalize_path(dir);
    return start;
}

void choose_start_language(const WindowStart& start) {
    // `settings.cfg` is read only from a folder known to be an install; a fresh install passes an
    // empty path.
    bool read_disk = start.uninstall || start.already_installed;
    choose_setup_language(read_disk && !start.folder.empty() ? path_join(start.folder, L"settings.cfg") : L"");
}

}  // namespace kpatch
