// Exceptions stopped at a thread's entry or a system callback: a debug line and the
// failure result, the process goes on.
#include "common/debug_log.h"
#include "common/fenced.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class Fenced : public ::testing::Test {
protected:
    void SetUp() override {
        kpatch::set_debug_sink([this](const std::wstring& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    void TearDown() override { kpatch::set_debug_sink({}); }
    std::vector<std::wstring> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::wstring> lines_;
};

TEST_F(Fenced, ResultPassesThroughAndNothingIsWritten) {
    EXPECT_EQ(kpatch::run_fenced("sum", -1, [] { return 2 + 3; }), 5);
    EXPECT_TRUE(kpatch::run_fenced("plain", [] {}));
    EXPECT_TRUE(lines().empty());
}

// A throwing thread body would end the process through std::terminate; fenced, the thread
// ends with the failure result and one line naming the entry point and the error.
TEST_F(Fenced, ThrowOnAThreadBecomesFailureAndDebugLine) {
    int result = 0;
    bool finished = true;
    std::thread worker([&] {
        result = kpatch::run_fenced("test worker", -1, []() -> int { throw std::runtime_error("disk on fire"); });
        finished = kpatch::run_fenced("test cleanup", [] { throw 42; });
    });
    worker.join();
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(finished);
    const std::vector<std::wstring> got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find(L"test worker: unexpected exception: disk on fire"), std::wstring::npos) << got[0];
    EXPECT_NE(got[1].find(L"test cleanup: unexpected exception"), std::wstring::npos) << got[1];
}

}  // namespace
