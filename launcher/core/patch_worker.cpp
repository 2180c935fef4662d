/*
 * Runs the patch worker thread's requests. patch_worker loops over requests, and each one is
 * fenced. Before each request it suspends the maintenance gate and resets the UI's tools, Play and
 * progress. run_request then sends the request through route_request to a V1 update, a V1 or V2
 * Play, or a V2 check. After each request it checks under pending_mutex for a Play remembered by
 * start_patch_worker and runs it next; otherwise it clears pending_play and worker_busy in that
 * same locked step. Play paths launch only after confirming the applied index is current; a failed
 * check or launch falls back to patching.
 */
#include "launcher/core/patch_worker.h"

#include "common/debug_log.h"
#include "common/fenced.h"
#include "common/localization.h"
#include "launcher/core/client_choice.h"
#include "launcher/core/launch.h"
#include "launcher/core/patch_pass.h"
#include "launcher/core/patch_process.h"
#include "launcher/core/self_update.h"
#include "launcher/status/maintenance_gate.h"

#include <cstdio>

namespace kpatch {
namespace {

// V2 work runs only after the V1 passes complete. With the v2Alpha flag open, it shows the saved
// client choice. If no Play follows and the choice is Unity, it runs the V2 pass; otherwise it
// probes the V2 build. With the flag closed, a saved Unity choice is written back as legacy.
void v1_update(ProcessState& state, IPatcherUI* ui, bool repair, bool play) {
    bool completed = false;
    run_passes(state, ui, repair, legacy_target, completed);
    // completed stays false when a pass did not finish, and then nothing about V2 is touched.
    if (!completed || state.stopping) return;
    if (state.v2_alpha_open) {
        bool unity = read_client_choice();
        ui->set_client_choice(unity);
        if (!play && unity)
            run_v2_pass(state, ui, repair);
        else
            probe_v2_build(ui, &state.stopping);
    } else {
        if (read_client_choice()) {
            debug_line(L"v2Alpha flag off: the saved client=unity is reset to legacy");
            write_client_choice(false);
        }
        ui->set_client_choice(false);
        ui->set_alpha_state(AlphaSwitchedOff, L"");
    }
}

void v1_play(ProcessState& state, IPatcherUI* ui) {
    // The launch happens only when is_index_current accepts the applied V1 index and stopping is
    // still clear.
    if (is_index_current(state, ui, legacy_target) && !state.stopping) {
        const std::wstring folder = target_root(legacy_target);
        const std::wstring exe = folder + L"\\" + kV1ClientExe;
        // An empty target root is treated like a failed launch and takes the same re-check path.
        if (!folder.empty() && launch_game(exe, folder)) {
            state.stopping = true;  // the launcher closes: no Play pressed meanwhile starts a second game
            ui->quit(0);
            return;
        }
        // Removed or quarantined: the launcher stays, and the check puts it back.
        debug_line(L"Play: could not start " + exe + L" (error " + std::to_wstring(GetLastError()) +
                   L") -- re-checking the game files");
        // The re-check passes play=true, so v1_update probes the V2 build instead of running the
        // V2 pass.
        v1_update(state, ui, false, true);
        return;
    }
    if (state.stopping) return;
    debug_line(L"Play: the published index is not the applied one -- patching first");
    ui->set_status_text(ui_text(Text::NewUpdatePublished));
    v1_update(state, ui, false, true);
}

void v2_play(ProcessState& state, IPatcherUI* ui) {
    if (is_index_current(state, ui, unity_target) && !state.stopping) {
        const std::wstring folder = target_root(unity_target);
        const std::wstring exe = folder + L"\\" + kV2ClientExe;
        debug_line(L"Play V2 (Alpha): launching " + exe);
        if (launch_game(exe, folder)) {
            state.stopping = true;  // the launcher closes: no Play pressed meanwhile starts a second game
            ui->quit(0);
            return;
        }
        debug_line(L"Play V2 (Alpha): CreateProcess failed -- re-checking the Unity tree");
    }
    if (state.stopping) return;
    debug_line(L"Play V2 (Alpha): the Unity tree is not the published index -- patching it first");
    // A failed Unity launch also ends here; v2_play does not try to launch again after the pass.
    run_v2_pass(state, ui, false);
}

// V2 asked for while the flag is off is turned back into V1, both persisted and shown. Only a Play
// then continues, as a V1 Play.
void run_request(ProcessState& state, IPatcherUI* ui, const WorkerRequest& request) {
    // The fixed text plus three bools printed as 0 or 1 fits in 96 characters, and swprintf
    // truncates rather than overruns.
    wchar_t line[96];
    std::swprintf(line, 96, L"worker: repair=%d play=%d v2=%d", request.repair, request.play, request.use_v2);
    debug_line(line);

    switch (route_request(request, state.v2_alpha_open)) {
        case WorkerRoute::V2OffThenV1Play:
        case WorkerRoute::V2OffOnly:
            debug_line(L"V2 (Alpha) requested while the v2Alpha flag is off -- V1 (Stable)");
            write_client_choice(false);
            ui->set_client_choice(false);
            if (request.play) v1_play(state, ui);
            break;
        case WorkerRoute::V1Play: v1_play(state, ui); break;
        case WorkerRoute::V2Play: v2_play(state, ui); break;
        case WorkerRoute::V2Check:
            debug_line(L"V2 (Alpha) chosen -- checking the Unity tree");
            run_v2_pass(state, ui, request.repair);
            break;
        case WorkerRoute::V1Update: v1_update(state, ui, request.repair, false); break;
    }
}

}  // namespace

void patch_worker(ProcessState& state, IPatcherUI* ui, WorkerRequest request) {
    for (;;) {
        // run_fenced contains whatever escapes a request, so set_busy(false) and the pending check
        // below still run.
        run_fenced("worker", [&] {
            if (MaintenanceGate* gate = state.active_gate.load()) gate->suspend();
            ui->set_tools_enabled(false);
            ui->set_play_enabled(false);
            ui->set_file_progress(0);
            ui->set_total_progress(0);
            remove_old_launcher();
            run_request(state, ui, request);
        });
        ui->set_busy(false);
        ui->set_tools_enabled(true);

        // start_patch_worker decides between Remember and Start under this same mutex. It
        // therefore either stores its Play before this check or sees worker_busy cleared and
        // starts a new worker, so a Play is never lost between them.
        std::lock_guard lock(state.pending_mutex);
        // Once stopping is set, a remembered Play is discarded rather than run.
        if (state.pending_play && !state.stopping) {
            request = *state.pending_play;
            state.pending_play.reset();
            debug_line(L"worker: now the Play pressed during the last request");
            continue;
        }
        state.pending_play.reset();
        state.worker_busy = false;
        return;
    }
}

}  // namespace kpatch
