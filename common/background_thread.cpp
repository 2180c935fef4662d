#include "common/background_thread.h"

#include "common/fenced.h"

#include <windows.h>
#include <process.h>

#include <memory>
#include <new>

namespace kpatch {
namespace {

struct Job {
    const char* where;
    std::function<void()> body;
};

unsigned __stdcall run_job(void* argument) {
    std::unique_ptr<Job> job(static_cast<Job*>(argument));
    run_fenced(job->where, [&] { job->body(); });
    return 0;
}

}  // namespace

bool start_background_thread(const char* where, std::function<void()> body) noexcept {
    std::unique_ptr<Job> job(new (std::nothrow) Job{where, std::move(body)});
    if (!job) return false;
    // _beginthreadex rather than CreateThread: the C runtime frees its per-thread data.
    const uintptr_t thread = _beginthreadex(nullptr, 0, run_job, job.get(), 0, nullptr);
    if (thread == 0) return false;
    job.release();  // the thread owns it now
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}

}  // namespace kpatch
