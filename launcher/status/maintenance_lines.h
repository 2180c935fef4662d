// What the maintenance gate decides at every rebuild, without threads or a window: the
// state and the Play lock for a status at a moment, the lines of the status text, and the
// memory of earlier rebuilds that turns a lifted lock into "back online" or "now open".
// "now" and the local-time conversion are arguments.
#pragma once

#include "launcher/status/maintenance_info.h"
#include "launcher/status/server_status.h"
#include "launcher/status/time_text.h"

#include <cstdint>
#include <string>

namespace kpatch {

// have_status false means no status is known: state none.
MaintenanceState maintenance_state(const ServerStatus& status, bool have_status, std::int64_t now);
bool state_locks_play(MaintenanceState state);
const wchar_t* state_name(MaintenanceState state);

// The step of the work shown while locked: 1 draining, 2 deploying or restarting,
// 3 verifying, 4 open; without a phase the status's step when it is 1..4; else 0.
int current_step(const ServerStatus& status);

// What a rebuild remembers for the next one.
struct GateMemory {
    bool was_locked = false;
    bool was_before_opening = false;
    bool back_online = false;   // the lock lifted after a maintenance
    bool just_opened = false;   // the lock lifted after the first opening
    std::wstring live_version;  // the last changelog_version seen during a maintenance
};

struct GateView {
    MaintenanceState state = MaintenanceNone;
    bool lock = false;
    bool lifted = false;     // the lock was on in the previous rebuild and is off now
    bool attention = false;  // lifted after a maintenance or at the first opening
    std::wstring text;       // the status text, in markup
};

// One rebuild: decides the state, updates memory and builds the text. status is the last
// status held (its opens_at still counts for a first opening after it stopped counting).
GateView rebuild_view(GateMemory& memory, const std::wstring& ready_text, const std::wstring& warning_text,
                      const ServerStatus& status, bool have_status, std::int64_t now, const LocalTimeFn& local);

// The poll thread's next sleep: poll_interval + extra (the random jitter drawn for it), or,
// when a first opening falls within that, one second past the opening (opening_wake true).
struct PollDelay {
    std::int64_t seconds = 0;
    bool opening_wake = false;
};
PollDelay next_poll_delay(int poll_interval, int extra, bool started, const ServerStatus& status, bool have_status,
                          std::int64_t now);

}  // namespace kpatch
