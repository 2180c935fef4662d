/*
 * Takes a named system mutex for the object's lifetime, waiting a bounded time; on failure it
 * records the error code and owns nothing.
 */
#include "common/settings_lock.h"

namespace kpatch {

SettingsLock::SettingsLock() {
    mutex_.reset(CreateMutexW(nullptr, FALSE, kMutexName));
    if (!mutex_) {
        error_ = GetLastError();
        return;
    }
    wait_result_ = WaitForSingleObject(mutex_.get(), kWaitMs);
    switch (wait_result_) {
        case WAIT_OBJECT_0:
        // An abandoned mutex is still granted to this thread.
        case WAIT_ABANDONED: owned_ = true; break;
        case WAIT_TIMEOUT: error_ = ERROR_TIMEOUT; break;
        default: error_ = GetLastError(); break;
    }
}

SettingsLock::~SettingsLock() {
    if (owned_) ReleaseMutex(mutex_.get());
}

}  // namespace kpatch
