// The body of the patch worker thread: one request (update, repair, Play, V2 choice), then
// any Play pressed meanwhile.
#pragma once

#include "launcher/core/process_state.h"
#include "launcher/core/worker_route.h"

namespace kpatch {

// Each request ends with set_busy(false) and set_tools_enabled(true); the worker ends by
// clearing worker_busy.
void patch_worker(ProcessState& state, IPatcherUI* ui, WorkerRequest request);

}  // namespace kpatch
