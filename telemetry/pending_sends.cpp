#include "telemetry/pending_sends.h"

#include <windows.h>

namespace kpatch {
namespace {

// The system's lock and condition rather than std::mutex: the count is touched by detached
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
    AcquireSRWLockExclusive(&p.lock);
    ++p.count;
    ReleaseSRWLockExclusive(&p.lock);
}

void end_pending_send() {
    Pending& p = pending();
    AcquireSRWLockExclusive(&p.lock);
    --p.count;
    ReleaseSRWLockExclusive(&p.lock);
    WakeAllConditionVariable(&p.changed);
}

int pending_send_count() {
    Pending& p = pending();
    AcquireSRWLockShared(&p.lock);
    const int count = p.count;
    ReleaseSRWLockShared(&p.lock);
    return count;
}

void wait_for_pending_sends(int timeout_ms) {
    Pending& p = pending();
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms > 0 ? timeout_ms : 0);
    AcquireSRWLockExclusive(&p.lock);
    while (p.count != 0) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        SleepConditionVariableSRW(&p.changed, &p.lock, static_cast<DWORD>(deadline - now), 0);
    }
    ReleaseSRWLockExclusive(&p.lock);
}

}  // namespace kpatch
