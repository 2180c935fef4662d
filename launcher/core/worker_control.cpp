/*
 * Starts at most one patch worker thread and joins it at shutdown. start_patch_worker holds
 * worker_mutex for the whole start and asks decide_start under pending_mutex. Depending on the
 * answer, it drops the request, stores it as the pending Play, or marks worker_busy and spawns a
 * thread running patch_worker.
 */
#include "launcher/core/worker_control.h"

#include "common/debug_log.h"
#include "common/fenced.h"
#include "launcher/core/patch_worker.h"

#include <system_error>

namespace kpatch {

bool start_patch_worker(ProcessState& state, const WorkerRequest& request) {
    std::lock_guard lock(state.worker_mutex);
    {
        std::lock_guard pending(state.pending_mutex);
        switch (decide_start(state.stopping, state.worker_busy, request)) {
            case StartDecision::Drop: return false;
            case StartDecision::Remember:
                state.pending_play = request;
                debug_line(L"worker: Play pressed while busy -- it runs when this request ends");
                return false;
            case StartDecision::Start: state.worker_busy = true; break;
        }
    }
    // worker_busy was clear, so a previous thread has finished its work: reap it.
    if (state.worker.joinable()) state.worker.join();
    IPatcherUI* ui = state.worker_ui;
    try {
        // The thread captures state by reference and ui and request by value; ui is read from
        // worker_ui under worker_mutex.
        state.worker = std::thread([&state, ui, request] {
            if (!run_fenced("worker", [&] { patch_worker(state, ui, request); })) {
                std::lock_guard pending(state.pending_mutex);
                state.worker_busy = false;  // later requests must not be dropped forever
            }
        });
    } catch (const std::system_error&) {
        std::lock_guard pending(state.pending_mutex);
        state.worker_busy = false;  // no thread: later requests must not be dropped forever
        return false;
    }
    return true;
}

bool start_patch_worker(const WorkerRequest& request) { return start_patch_worker(process_state(), request); }

// Setting stopping under worker_mutex means any start that comes later sees it and drops. Joining
// under the mutex keeps a start from replacing state.worker during the join.
void stop_patch_worker(ProcessState& state) {
    {
        std::lock_guard lock(state.worker_mutex);
        state.stopping = true;
    }
    std::lock_guard lock(state.worker_mutex);
    if (state.worker.joinable()) state.worker.join();
}

}  // namespace kpatch
