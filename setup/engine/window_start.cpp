#include "setup/engine/window_start.h"

#include "common/localization.h"
#include "common/utf8.h"
#include "setup/engine/apps_entry.h"
#include "setup/engine/install_path.h"
#include "setup/engine/location_rules.h"
#include "setup/engine/setup_result.h"
#include "telemetry/funnel_event.h"
#include "telemetry/setup_identity.h"

namespace kpatch {

WindowStart install_window_start() {
    WindowStart start;
    std::wstring registered = normalize_path(registered_location());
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
    bool read_disk = start.uninstall || start.already_installed;
    choose_setup_language(read_disk && !start.folder.empty() ? path_join(start.folder, L"settings.cfg") : L"");
}

void report_window_opened(const WindowStart& start) {
    // Install mode: the registered install's folder, whether or not its files are still there.
    std::wstring folder = start.uninstall ? start.folder : normalize_path(registered_location());
    SetupTelemetry identity = setup_telemetry_identity(folder);
    if (start.uninstall || !identity.enabled) return;
    FunnelEvent event;
    event.source = "setup";
    event.event = "setup_opened";
    event.install_id = identity.install_id;
    event.version = to_utf8(setup_version());
    event.lang = to_utf8(current_language_code());
    event.mode = start.already_installed ? "reinstall" : "install";
    send_funnel_event(event);
}

}  // namespace kpatch
