/*
 * The worker's two pure decisions: route_request maps a request and the v2Alpha flag to a route,
 * and decide_start picks Start, Remember or Drop.
 */
#include "launcher/core/worker_route.h"

namespace kpatch {

WorkerRoute route_request(const WorkerRequest& r, bool v2_alpha_open) {
    // This test comes first, so V2Play and V2Check occur only with the flag open.
    if (r.use_v2 && !v2_alpha_open) return r.play ? WorkerRoute::V2OffThenV1Play : WorkerRoute::V2OffOnly;
    if (r.play) return r.use_v2 ? WorkerRoute::V2Play : WorkerRoute::V1Play;
    if (r.use_v2) return WorkerRoute::V2Check;
    return WorkerRoute::V1Update;
}

StartDecision decide_start(bool stopping, bool worker_busy, const WorkerRequest& r) {
    if (stopping) return StartDecision::Drop;
    if (!worker_busy) return StartDecision::Start;
    return r.play ? StartDecision::Remember : StartDecision::Drop;
}

}  // namespace kpatch
