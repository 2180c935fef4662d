#include "launcher/core/patch_process.h"

#include "common/debug_log.h"
#include "common/localization.h"
#include "common/process_paths.h"
#include "deploy_config.h"
#include "launcher/core/button_actions.h"
#include "launcher/core/command_line.h"
#include "launcher/core/process_state.h"
#include "launcher/core/self_update.h"
#include "launcher/core/single_instance.h"
#include "launcher/core/worker_control.h"
#include "launcher/patch/target.h"
#include "launcher/status/maintenance_gate.h"
#include "launcher/ui/launcher_ui.h"
#include "telemetry/pending_sends.h"

#include <windows.h>

#include <cwchar>
#include <memory>
#include <vector>

namespace kpatch {
namespace {

constexpr int kGatePollSeconds = 60;
constexpr int kGateJitterSeconds = 15;

// Development builds only: KEST_DEV_GATE_POLL="seconds,jitter" shortens the gate's polls so
// that the end-to-end tests and the demo see a status change within seconds. A release
// build always polls every 60 to 75 seconds.
void gate_poll_timing(int& interval, int& jitter) {
    interval = kGatePollSeconds;
    jitter = kGateJitterSeconds;
    if constexpr (deploy::kRelease) return;
    wchar_t value[32] = {};
    DWORD n = GetEnvironmentVariableW(L"KEST_DEV_GATE_POLL", value, 32);
    if (n == 0 || n >= 32) return;
    int seconds = 0, extra = 0;
    if (swscanf(value, L"%d,%d", &seconds, &extra) == 2 && seconds >= 1 && seconds <= 3600 && extra >= 0 &&
        extra <= 3600) {
        interval = seconds;
        jitter = extra;
    }
}

// The launcher restarted by a self-update waits this long for the old one to close; a start
// by the player only looks.
constexpr DWORD kRestartWaitMs = 30000;
// How long a second start looks for the running launcher's window (it may still be making it).
constexpr DWORD kHandOverWaitMs = 5000;

bool restarted_by_self_update() {
    wchar_t marker[40] = {};
    DWORD n = GetEnvironmentVariableW(kSelfUpdatedVariable, marker, 40);
    return n > 0 && n < 40;
}

}  // namespace

bool patch_process() {
    ProcessState& state = process_state();
    const std::wstring folder = current_directory();
    const bool repair = repair_requested(split_command_line(GetCommandLineW()));

    // One launcher per folder, before anything touches a file: a second one would patch the
    // same files beside the first and offer a second runtime installer.
    const std::wstring instance = instance_key(canonical_folder(folder));
    InstanceLock instance_lock;
    const bool restarted = restarted_by_self_update();
    const ULONGLONG lock_start = GetTickCount64();
    const InstanceLock::Outcome locked =
        instance_lock.acquire(instance_mutex_name(instance), restarted ? kRestartWaitMs : 0);
    if (restarted && locked == InstanceLock::Owned)
        debug_line(L"instance: the previous launcher let go after " + std::to_wstring(GetTickCount64() - lock_start) +
                   L" ms");
    if (locked == InstanceLock::Busy && !restarted) {
        const bool found = hand_over_to_running_launcher(instance_hash(instance), repair, kHandOverWaitMs);
        debug_line(std::wstring(L"instance: a launcher already runs in this folder -- ") +
                   (!found   ? L"its window did not show; leaving"
                    : repair ? L"asked it to repair; leaving"
                             : L"brought it to the front; leaving"));
        return true;
    }
    if (locked == InstanceLock::Busy)
        debug_line(L"instance: the previous launcher still runs after the restart wait -- starting all the same");
    else if (locked == InstanceLock::Unavailable)
        debug_line(L"instance: no instance mutex (error " + std::to_wstring(instance_lock.error()) +
                   L") -- running unguarded");

    const std::wstring settings_path = folder + L"\\settings.cfg";
    seed_language(settings_path);
    choose_launcher_language(settings_path);

    auto window = std::make_unique<LauncherUI>();
    if (!window->create(GetModuleHandleW(nullptr))) return false;
    mark_instance_window(window->window(), instance_hash(instance));
    IPatcherUI* ui = window.get();
    {
        std::lock_guard lock(state.worker_mutex);
        state.worker_ui = ui;
    }

    int poll_seconds, jitter_seconds;
    gate_poll_timing(poll_seconds, jitter_seconds);
    auto gate = std::make_unique<MaintenanceGate>(
        ui, status_url(), [&state] { return state.worker_busy.load(); }, poll_seconds, jitter_seconds);
    state.active_gate = gate.get();
    {
        std::lock_guard lock(gate->lock());
        gate->set_on_open([&state] { start_patch_worker(state, WorkerRequest{}); });
    }

    ui->set_button_handler(make_button_handler(state, deploy::kHomePageUrl));
    ui->show();
    ui->set_client_choice(false);

    start_patch_worker(state, WorkerRequest{.repair = repair});

    int exit_code = ui->run();

    // Shutdown: stop flag and worker join, then the gate, then the window, then at most
    // 1.5 s for telemetry still in flight.
    stop_patch_worker(state);
    state.active_gate = nullptr;
    gate.reset();
    window.reset();
    wait_for_pending_sends(1500);
    return exit_code == 0;
}

}  // namespace kpatch
