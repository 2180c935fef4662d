// The real launcher.exe in maintenance, against the loopback patch server on the development
// address, with status.json changed while it runs. Observed through the gate's debug lines
// ("gate: <state>, Play locked|open: <lines>"), the server's request log and what Play does.
// KEST_DEV_GATE_POLL (development builds only) makes the gate poll every second.
#include "tests/support/child_process.h"
#include "tests/support/debug_capture.h"
#include "tests/support/files.h"
#include "tests/support/launcher_window.h"
#include "tests/support/published_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <ctime>
#include <map>

namespace {

using kest_test::ChildProcess;

// One waiting limit in milliseconds, shared by capture.wait_for and eventually; with polls every
// second it leaves room for a whole pass and several polls before a step counts as failed.
constexpr DWORD kTimeoutMs = 40000;

// A maintenance that began ten minutes ago and ends fifty minutes from now (now - 600 s, now +
// 3000 s), so the launcher finds it active at start; extra goes in before the closing brace and
// must begin with a comma, e.g. R"(, "changelog_version": "2.5")".
std::string active_status(const std::string& extra = "") {
    const long long now = static_cast<long long>(std::time(nullptr));
    return R"({"maintenance": true, "starts_at": )" + std::to_string(now - 600) + R"(, "ends_at": )" +
           std::to_string(now + 3000) + R"(, "phase": "deploying")" + extra + "}";
}

// Each test copies launcher.exe into a fresh install folder, publishes a tree with the game
// executable and one data file, then calls serve before start so the launcher finds a server on
// the development port.
class LauncherMaintenance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(capture.ok());
        exe = install / L"launcher.exe";
        // FALSE lets the copy overwrite an existing launcher.exe.
        ASSERT_TRUE(CopyFileW((kest_test::exe_folder() + L"\\launcher.exe").c_str(), exe.c_str(), FALSE));
        std::string client = kest_test::read_file(kest_test::exe_folder() + L"\\kest_demo_game.exe");
        // An empty read means the game executable was not found beside the tests; publishing it
        // empty would make Play fail much later instead of here.
        ASSERT_FALSE(client.empty());
        tree.publish({{L"kest.exe", client}, {L"data\\a.pak", "alpha"}});
        SetEnvironmentVariableW(L"KEST_DEMO_GAME_EXIT", L"1");  // the stand-in game exits at once
    }
    // Both variables belong to this process and are inherited by every later child, so clearing
    // them keeps one test's settings out of the next; the first-opening test, which sets no poll
    // variable, relies on this to get the launcher's own 60 to 75 s timing.
    void TearDown() override {
        SetEnvironmentVariableW(L"KEST_DEMO_GAME_EXIT", nullptr);
        SetEnvironmentVariableW(L"KEST_DEV_GATE_POLL", nullptr);
    }
    // The status is written into the tree before the server starts, so the very first request sees
    // it; later tree.put calls change what the running server returns.
    void serve(const std::string& status) {
        tree.put(L"status.json", status);
        server = std::make_unique<kest_test::TestServer>(
            kest_test::TestServerOptions{tree.path(), false, kest_test::kDevPatchServerPort});
        ASSERT_TRUE(server->ok()) << server->error();
    }
    // EXPECT instead of ASSERT because ASSERT can only be used in functions returning void; the
    // child is returned even when it failed to start.
    std::unique_ptr<ChildProcess> start() {
        auto child = std::make_unique<ChildProcess>(exe, std::vector<std::wstring>{}, elsewhere.path());
        EXPECT_TRUE(child->started());
        return child;
    }
    // Substring match over this process's lines only, so "pass end: " counts every ended pass and
    // "worker: " every worker line.
    int count(DWORD pid, const std::string& text) {
        int n = 0;
        for (const auto& l : capture.lines()) n += l.pid == pid && l.text.find(text) != std::string::npos;
        return n;
    }
    int requests(const std::string& path) {
        int n = 0;
        for (const auto& r : server->requests()) n += r.path == path;
        return n;
    }
    // Only paths beginning with /get/ count; status.json and index.txt requests do not.
    int downloads() {
        int n = 0;
        for (const auto& r : server->requests()) n += r.path.rfind("/get/", 0) == 0;
        return n;
    }
    // A plain click on Play, handled when this returns.
    void click_play(ChildProcess& child) {
        HWND window = kest_test::find_launcher_window(child.id());
        ASSERT_NE(window, nullptr);
        kest_test::click_play(window);
    }
    // Checks every 50 ms; waited counts only the sleeps, so the real wait can run past timeout_ms
    // by the time pred itself takes, and pred gets one last check after the limit.
    template <class Pred>
    bool eventually(Pred pred, DWORD timeout_ms = kTimeoutMs) {
        for (DWORD waited = 0; waited < timeout_ms; waited += 50) {
            if (pred()) return true;
            Sleep(50);
        }
        return pred();
    }

    kest_test::DebugCapture capture;
    kest_test::TempDir install, elsewhere;
    kest_test::PublishedTree tree;
    std::unique_ptr<kest_test::TestServer> server;
    std::wstring exe;
};

TEST_F(LauncherMaintenance, AnActiveMaintenanceLocksPlayAndTheOpeningStartsExactlyOneFreshPass) {
    SetEnvironmentVariableW(L"KEST_DEV_GATE_POLL", L"1,0");
    serve(active_status(R"(, "changelog_version": "2.5")"));
    auto child = start();
    ASSERT_TRUE(capture.wait_for(child->id(), "gate: active, Play locked: Server maintenance", kTimeoutMs));
    EXPECT_TRUE(capture.seen(child->id(), "Step 2 of 4"));

    // The click waits for the first pass to end, so a worker started by the click cannot be
    // mistaken for the one still running.
    ASSERT_TRUE(eventually([&] { return count(child->id(), "pass end: ") == 1; }));
    click_play(*child);
    // Two more polls later a worker that the click started would have logged itself and the
    // game would have started.
    const int before = requests("/status.json");
    // Two more status requests instead of a fixed sleep: at one poll per second this gives a
    // worker the click started time to log.
    ASSERT_TRUE(eventually([&] { return requests("/status.json") >= before + 2; }));
    EXPECT_EQ(count(child->id(), "worker: "), 1) << "a plain click on a locked Play starts nothing";
    // wait(0) gives -1 here because the launcher is still running, i.e. the game never started.
    EXPECT_EQ(child->wait(0), -1);

    // The running server now answers open, and the gate's next poll sees it.
    tree.put(L"status.json", R"({"maintenance": false})");
    ASSERT_TRUE(capture.wait_for(child->id(), "gate: Play unlocked -- starting a fresh pass", kTimeoutMs));
    ASSERT_TRUE(eventually([&] { return count(child->id(), "pass end: ") == 2; }));
    ASSERT_TRUE(capture.wait_for(
        child->id(), "gate: none, Play open: The server is back online. Ready to play! | Patch 2.5 is live.",
        kTimeoutMs));
    EXPECT_EQ(count(child->id(), "worker: repair=0 play=0"), 2) << "the first pass and one fresh pass";

    // Further polls of an open server start nothing more.
    const int polled = requests("/status.json");
    // Three further polls with the worker count unchanged show that an open server starts no
    // second fresh pass.
    ASSERT_TRUE(eventually([&] { return requests("/status.json") >= polled + 3; }));
    EXPECT_EQ(count(child->id(), "worker: "), 2);
    EXPECT_EQ(count(child->id(), "gate: Play unlocked"), 1);

    click_play(*child);
    EXPECT_EQ(child->wait(30000), 0) << "Play, now open, starts the game and closes the launcher";
}

// The pass at start fails (the index is missing while the server deploys); the gate still
// polls, and when the server opens with its index in place a fresh pass patches and Play opens.
TEST_F(LauncherMaintenance, AFailedPassStillLetsTheOpeningStartAFreshPass) {
    SetEnvironmentVariableW(L"KEST_DEV_GATE_POLL", L"1,0");
    serve(active_status());
    // index.txt answers 404, so the first pass fails before fetching any file, which the zero
    // downloads check below relies on.
    ASSERT_TRUE(server->route(R"({"path": "/index.txt", "status": 404})"));
    auto child = start();
    ASSERT_TRUE(eventually([&] { return count(child->id(), "pass end: ") == 1; }));
    ASSERT_TRUE(capture.wait_for(child->id(), "gate: active, Play locked: Server maintenance", kTimeoutMs));
    EXPECT_EQ(downloads(), 0);
    const int polled = requests("/status.json");
    ASSERT_TRUE(eventually([&] { return requests("/status.json") >= polled + 1; })) << "the gate polls on";

    // Dropping the route lets index.txt come from the tree again, so the fresh pass can patch.
    ASSERT_TRUE(server->reset());  // the index is back
    tree.put(L"status.json", R"({"maintenance": false})");
    ASSERT_TRUE(capture.wait_for(child->id(), "gate: Play unlocked -- starting a fresh pass", kTimeoutMs));
    ASSERT_TRUE(eventually([&] { return count(child->id(), "pass end: ") == 2; }));
    ASSERT_TRUE(capture.wait_for(child->id(), "gate: none, Play open: The server is back online. Ready to play!",
                                 kTimeoutMs));
    EXPECT_GT(downloads(), 0);
    click_play(*child);
    EXPECT_EQ(child->wait(30000), 0) << "Play starts the game and closes the launcher";
}

TEST_F(LauncherMaintenance, ThreeFailedPollsInARowLiftTheLock) {
    SetEnvironmentVariableW(L"KEST_DEV_GATE_POLL", L"1,0");
    serve(active_status());
    auto child = start();
    ASSERT_TRUE(capture.wait_for(child->id(), "gate: active, Play locked", kTimeoutMs));
    // The route is added only after the lock shows, so the first fetch succeeded and every poll
    // after it gets 500.
    ASSERT_TRUE(server->route(R"({"path": "/status.json", "status": 500})"));
    ASSERT_TRUE(capture.wait_for(child->id(), "gate: none, Play open", kTimeoutMs));
    EXPECT_TRUE(capture.seen(child->id(), "status poll failed (3 in a row)"));
    EXPECT_FALSE(capture.seen(child->id(), "status poll failed (4 in a row)"))
        << "the lock lifted at the third failure (the fresh pass it started suspends the polls)";

    ASSERT_TRUE(eventually([&] { return count(child->id(), "pass end: ") == 2; }));
    click_play(*child);
    EXPECT_EQ(child->wait(30000), 0) << "Play works without a status";
}

// No KEST_DEV_GATE_POLL here, so the next poll lies beyond the opening; the lock can only lift
// through the gate's own wake-up at opens_at.
TEST_F(LauncherMaintenance, AFirstOpeningTwentySecondsAheadWakesTheGateWithoutADownload) {
    // The launcher's own timing: the next poll is 60 to 75 s away, the opening 20 s.
    const long long opens = static_cast<long long>(std::time(nullptr)) + 20;
    serve(R"({"maintenance": false, "opens_at": )" + std::to_string(opens) + "}");
    auto child = start();
    // The tomorrow form appears when now + 20 s falls past midnight; seen needs no wait because
    // wait_for has already waited the whole limit.
    ASSERT_TRUE(capture.wait_for(child->id(), "gate: before_opening, Play locked: Kest opens today at", kTimeoutMs) ||
                capture.seen(child->id(), "gate: before_opening, Play locked: Kest opens tomorrow at"));
    EXPECT_TRUE(capture.seen(child->id(), "Your game is ready to play from the very first minute."));
    ASSERT_EQ(requests("/status.json"), 1);
    // Files fetched by the first pass, so the later check shows the opening added none.
    const int files = downloads();

    // 45 s covers the 20 s to the opening plus the fresh pass that follows.
    ASSERT_TRUE(capture.wait_for(child->id(), "gate: none, Play open: Kest is now open. Ready to play!", 45000));
    EXPECT_GT(static_cast<long long>(std::time(nullptr)), opens);
    // The opening starts one fresh pass (its own status fetch); the gate itself fetched nothing
    // and nothing was downloaded.
    ASSERT_TRUE(eventually([&] { return count(child->id(), "pass end: ") == 2; }));
    // The second request is the fresh pass's own status fetch, not a gate poll.
    EXPECT_EQ(requests("/status.json"), 2);
    EXPECT_EQ(downloads(), files);
    ASSERT_TRUE(eventually([&] { return count(child->id(), "Kest is now open. Ready to play!") >= 1; }));

    click_play(*child);
    EXPECT_EQ(child->wait(30000), 0);
}

TEST_F(LauncherMaintenance, ClosingTheWindowDuringAPollThatNeverAnswersEndsWithinSeconds) {
    SetEnvironmentVariableW(L"KEST_DEV_GATE_POLL", L"1,0");
    serve(active_status());
    auto child = start();
    ASSERT_TRUE(capture.wait_for(child->id(), "gate: active, Play locked", kTimeoutMs));
    ASSERT_TRUE(eventually([&] { return count(child->id(), "pass end: ") == 1; }));
    // A silent route takes each status request and never answers it.
    ASSERT_TRUE(server->route(R"({"path": "/status.json", "mode": "silent"})"));
    const int polled = requests("/status.json");
    // Waits until a poll has gone out after the route, so WM_CLOSE arrives while that poll is
    // still open.
    ASSERT_TRUE(eventually([&] { return requests("/status.json") > polled; })) << "a poll is waiting for its answer";

    HWND window = kest_test::find_launcher_window(child->id());
    ASSERT_NE(window, nullptr);
    const ULONGLONG start = GetTickCount64();
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(child->wait(30000), 0);
    // Under 5 s, well below the client's own 15 s time-out, shows closing does not wait for the
    // pending poll.
    EXPECT_LT(GetTickCount64() - start, 5000u);
}

}  // namespace
