#include "telemetry/pending_sends.h"

#include "common/srw_guard.h"

#include <windows.h>

namespace kpatch {
namespace {

// The system's lock and condition rather than std::mutex: the count is touched by background
// send threads, also while the process exits, and these never fail or throw.
struct Pending {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    int count = 0;
};

// Never freed: detached send threads may still touch it while the process exits.
Pending& pending() {
    static Pending* p = new Pending;
    return *p;
}

}  // namespace

void begin_pending_send() {
    Pending& p = pending();
    SrwGuard lock(p.lock);
    ++p.count;
}

void end_pending_send() {
    Pending& p = pending();
    {
        SrwGuard lock(p.lock);
        --p.count;
    }
    WakeAllConditionVariable(&p.changed);
}

int pending_send_count() {
    Pending& p = pending();
    SrwGuard lock(p.lock, SrwGuard::Shared);
    return p.count;
}

void wait_for_pending_sends(int timeout_ms) {
    Pending& p = pending();
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms > 0 ? timeout_ms : 0);
    SrwGuard lock(p.lock);
    while (p.count != 0) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        SleepConditionVariableSRW(&p.changed, &p.lock, static_cast<DWORD>(deadline - now), 0);
    }
}

}  // namespace kpatch
