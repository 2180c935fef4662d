// Starting and joining the patch worker: at most one at a time. A request while one runs
// is dropped, except a Play, which the running worker carries out when it has finished.
#pragma once

#include "launcher/core/process_state.h"
#include "launcher/core/worker_route.h"

namespace kpatch {

// Asks for a worker. Returns whether a worker was started for it.
bool start_patch_worker(ProcessState& state, const WorkerRequest& request);
bool start_patch_worker(const WorkerRequest& request);  // on process_state()

// Shutdown steps: set stopping, then join the worker if one exists. Main thread.
void stop_patch_worker(ProcessState& state);

}  // namespace kpatch
