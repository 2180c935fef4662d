// Holds one of the system's slim reader/writer locks for a scope. For state that threads
// nobody waits for still touch while the process exits: taking and releasing such a lock
// never fails or throws.
#pragma once

#include <windows.h>

namespace kpatch {

class SrwGuard {
public:
    enum Mode { Exclusive, Shared };
    explicit SrwGuard(SRWLOCK& lock, Mode mode = Exclusive) noexcept : lock_(lock), mode_(mode) {
        if (mode_ == Exclusive)
            AcquireSRWLockExclusive(&lock_);
        else
            AcquireSRWLockShared(&lock_);
    }
    ~SrwGuard() {
        if (mode_ == Exclusive)
            ReleaseSRWLockExclusive(&lock_);
        else
            ReleaseSRWLockShared(&lock_);
    }
    SrwGuard(const SrwGuard&) = delete;
    SrwGuard& operator=(const SrwGuard&) = delete;

private:
    SRWLOCK& lock_;
    Mode mode_;
};

}  // namespace kpatch
