// What the patch worker does for a request, and whether a request starts a worker at all:
// the worker's decisions, apart from the threads that carry them out.
#pragma once

#include <cstdint>

namespace kpatch {

struct WorkerRequest {
    bool repair = false;  // check every file's hash
    bool play = false;    // start the game when the installation is current
    bool use_v2 = false;  // the V2 (Alpha) client
};

enum class WorkerRoute : std::int32_t {
    V1Update,         // the V1 passes, then V2 or the build probe
    V1Play,           // check the V1 index, start kest.exe or patch first
    V2Play,           // check the V2 index, start unity\Kest.exe or patch first
    V2Check,          // the V2 passes (the player chose V2)
    V2OffThenV1Play,  // V2 asked for while the server has it off: back to V1, then Play
    V2OffOnly,        // V2 asked for while the server has it off: back to V1
};

WorkerRoute route_request(const WorkerRequest& request, bool v2_alpha_open);

enum class StartDecision : std::int32_t {
    Start,     // no worker runs: start one
    Remember,  // a worker runs: run this Play when it ends (the latest press wins)
    Drop,      // closing, or a worker runs and this is not a Play
};

// A Play press that arrives while a worker finishes (the V1 pass has already enabled Play,
// the V2 pass or the build probe still runs) is kept, never lost without a sign.
StartDecision decide_start(bool stopping, bool worker_busy, const WorkerRequest& request);

}  // namespace kpatch
