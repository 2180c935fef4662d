// The checks of the machine against what the game needs, after each complete V1 pass:
// requirements.txt in the game folder, evaluated into check results and one verdict; the
// Visual C++ Runtime offered for install when it is the only problem; the system report;
// and the line the status shows.
#pragma once

#include "launcher/contract/patcher_ui.h"

#include <atomic>
#include <string>

namespace kpatch {

struct PrelaunchContext {
    std::wstring launcher_version;                // the report's "version"
    std::wstring patch_base_url;                  // where the runtime installer is fetched, ending in "/"
    const std::atomic<bool>* stopping = nullptr;  // a set flag ends the installer's download or wait
    // Set once the runtime has been offered in this launcher run: it is not offered again
    // (WarningRuntimeMissing then tells the player to restart the launcher). Null: no such memory.
    std::atomic<bool>* runtime_offered = nullptr;
};

// Patch worker thread. The warning to show instead of the ready text; empty when the
// machine is fit. May ask the player (ui->ask) and block while an installer runs.
std::wstring prelaunch_check(IPatcherUI* ui, const std::wstring& root, const PrelaunchContext& context);

}  // namespace kpatch
