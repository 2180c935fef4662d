// Fire-and-forget threads: a news fetch, a status poll's download, a telemetry send.
//
// These run on threads of the system's own, not on a detached std::thread. With the
// toolchain's POSIX thread layer (winpthreads) a std::thread that ends before detach() is
// called leaves its bookkeeping to be released twice: later threads then share one record,
// so one thread's body runs twice and another's never (a crash after the body, a wait that
// never ends, "Resource deadlock avoided" from an unrelated join). Short threads that are
// detached at once meet that race often; a thread started here never enters that layer.
#pragma once

#include <functional>

namespace kpatch {

// Starts body() on a thread of its own and returns at once; nobody waits for it. An
// exception that escapes body becomes a debug line naming `where`. False, with body never
// run, when no thread could be started.
bool start_background_thread(const char* where, std::function<void()> body) noexcept;

}  // namespace kpatch
