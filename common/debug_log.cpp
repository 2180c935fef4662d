#include "common/debug_log.h"

#include <windows.h>

#include <utility>

namespace kpatch {
namespace {

// Detached threads write debug lines, also while the process exits: the lock is the
// system's (it never fails or throws) and the sink is never destroyed.
SRWLOCK sink_lock = SRWLOCK_INIT;

std::function<void(const std::wstring&)>& sink() {
    static auto* s = new std::function<void(const std::wstring&)>;
    return *s;
}

class SinkLock {
public:
    SinkLock() { AcquireSRWLockExclusive(&sink_lock); }
    ~SinkLock() { ReleaseSRWLockExclusive(&sink_lock); }
    SinkLock(const SinkLock&) = delete;
    SinkLock& operator=(const SinkLock&) = delete;
};

}  // namespace

void debug_line(std::wstring_view text) {
    std::wstring line = L"[kestpatcher] ";
    line.append(text);
    line.push_back(L'\n');
    OutputDebugStringW(line.c_str());
    SinkLock lock;
    if (sink()) sink()(line);
}

void set_debug_sink(std::function<void(const std::wstring&)> s) {
    std::function<void(const std::wstring&)> old;
    SinkLock lock;
    old = std::exchange(sink(), std::move(s));
}

}  // namespace kpatch
