// Fire-and-forget threads: each body runs exactly once, also when many short ones end
// before their starter has moved on, and the process's joinable threads stay intact.
#include "common/background_thread.h"
#include "common/debug_log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every thread's exit lingers a little in this program's own thread-detach callback (it
// runs before the threading layer's one): a thread that ended before its starter moved on
// is still inside its exit then. That is the window in which a detached std::thread's
// record was released twice.
std::atomic<bool> slow_exits{false};
std::atomic<int> slowed_exits{0};

void NTAPI linger_on_thread_exit(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_DETACH && slow_exits) {
        ++slowed_exits;
        Sleep(2);
    }
}

extern "C" __attribute__((section(".CRT$XLE"), used)) const PIMAGE_TLS_CALLBACK kest_linger_on_thread_exit =
    linger_on_thread_exit;

template <class Pred>
bool eventually(Pred pred, DWORD limit_ms = 60000) {
    const ULONGLONG end = GetTickCount64() + limit_ms;
    while (!pred()) {
        if (GetTickCount64() > end) return false;
        Sleep(10);
    }
    return true;
}

TEST(BackgroundThread, ManyShortThreadsEachRunOnceBesideJoinedOnes) {
    // Several starters at once on this two-core machine: a starter is often set aside right
    // after it started a job, and the job ends first.
    constexpr int kStarters = 4, kEach = 400, kThreads = kStarters * kEach;
    auto runs = std::make_unique<std::atomic<int>[]>(kThreads);
    std::atomic<int> finished{0}, refused{0};
    slow_exits = true;
    std::vector<std::thread> starters;
    for (int s = 0; s < kStarters; ++s)
        starters.emplace_back([&, s] {
            for (int i = s * kEach; i < (s + 1) * kEach; ++i) {
                auto payload = std::make_shared<std::string>(100, 'x');  // freed by the job's end
                if (!kpatch::start_background_thread("test job", [&runs, &finished, i, payload] {
                        ++runs[i];
                        ++finished;
                    }))
                    ++refused;
                if (i % 7 == 0) {
                    std::thread joined([] {});
                    joined.join();  // throws, or ends the process, once the threading layer's records are shared
                }
            }
        });
    for (std::thread& starter : starters) starter.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_TRUE(eventually([&] { return finished.load() >= kThreads; })) << finished.load() << " of " << kThreads;
    // Give a body that would run a second time the chance to do so.
    Sleep(200);
    slow_exits = false;
    EXPECT_GT(slowed_exits.load(), 0) << "the exit callback never ran: the window was not widened";
    int twice = 0, never = 0;
    for (int i = 0; i < kThreads; ++i) {
        twice += runs[i] > 1;
        never += runs[i] == 0;
    }
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(never, 0);
}

TEST(BackgroundThread, AnEscapingExceptionBecomesADebugLine) {
    std::mutex mutex;
    std::vector<std::wstring> lines;
    kpatch::set_debug_sink([&](const std::wstring& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    std::atomic<bool> after{false};
    ASSERT_TRUE(kpatch::start_background_thread("test job", [] { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(kpatch::start_background_thread("second job", [&] { after = true; }));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !lines.empty();
    }));
    EXPECT_TRUE(eventually([&] { return after.load(); })) << "the process goes on";
    kpatch::set_debug_sink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(L"test job: unexpected exception: boom"), std::wstring::npos) << lines[0];
}

}  // namespace
