#include "common/debug_log.h"

#include "common/srw_guard.h"

#include <windows.h>

#include <utility>

namespace kpatch {
namespace {

// Threads nobody waits for write debug lines, also while the process exits: the lock is the
// system's (it never fails or throws) and the sink is never destroyed.
SRWLOCK sink_lock = SRWLOCK_INIT;

std::function<void(const std::wstring&)>& sink() {
    static auto* s = new std::function<void(const std::wstring&)>;
    return *s;
}

}  // namespace

void debug_line(std::wstring_view text) {
    std::wstring line = L"[kestpatcher] ";
    line.append(text);
    line.push_back(L'\n');
    OutputDebugStringW(line.c_str());
    SrwGuard lock(sink_lock);
    if (sink()) sink()(line);
}

void set_debug_sink(std::function<void(const std::wstring&)> s) {
    std::function<void(const std::wstring&)> old;
    SrwGuard lock(sink_lock);
    old = std::exchange(sink(), std::move(s));
}

}  // namespace kpatch
