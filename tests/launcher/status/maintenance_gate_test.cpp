// The gate with its threads, against a loopback status server and a recording window: the
// opened callback once per lifted lock, the fail count, the wake-up at a first opening
// without a download, suspend and the announcement it keeps, a language change without a
// download, skipped polls, and a stop that neither deadlocks with the callback nor waits
// for a server that never answers. Polls every second here (the launcher: 60 to 75 s).
#include "launcher/status/maintenance_gate.h"

#include "common/debug_log.h"
#include "common/localization.h"
#include "launcher/status/maintenance_info.h"
#include "tests/support/fake_ui.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <future>
#include <thread>

namespace {

using namespace kpatch;
using namespace std::chrono_literals;

const std::wstring kReady = L"Update complete. Ready to play!";

// The recording window, seen by the gate as a view as well.
class ViewUI : public kest_test::FakeUI, public IMaintenanceView {
public:
    void show_maintenance(const MaintenanceInfo& info) override {
        std::lock_guard lock(mutex_);
        last_ = info;
        ++shown_;
    }
    void set_refresh_handler(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        refresh_ = std::move(handler);
    }
    MaintenanceInfo last() {
        std::lock_guard lock(mutex_);
        return last_;
    }
    std::function<void()> refresh() {
        std::lock_guard lock(mutex_);
        return refresh_;
    }
    // The lock as last set, from the call log.
    bool locked() {
        bool on = false;
        for (const auto& c : calls()) {
            if (c == "lock on") on = true;
            if (c == "lock off") on = false;
        }
        return on;
    }
    int count(const std::string& call) {
        int n = 0;
        for (const auto& c : calls()) n += c == call;
        return n;
    }

private:
    std::mutex mutex_;
    MaintenanceInfo last_;
    int shown_ = 0;
    std::function<void()> refresh_;
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string active_doc(const std::string& extra = "") {
    const std::int64_t now = unix_now();
    return R"({"maintenance": true, "starts_at": )" + std::to_string(now - 600) + R"(, "ends_at": )" +
           std::to_string(now + 3000) + extra + "}";
}

ServerStatus read(const std::string& doc) {
    ServerStatus s;
    read_status(doc, s);
    return s;
}

// Debug lines of this process, in order.
class DebugLines {
public:
    DebugLines() {
        set_debug_sink([this](const std::wstring& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~DebugLines() { set_debug_sink({}); }
    std::vector<std::wstring> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::wstring> lines_;
};

class Gate : public ::testing::Test {
protected:
    void SetUp() override {
        set_current_language_row(0);
        ASSERT_TRUE(kest_test::write_file(root / L"status.json", active_doc(R"(, "changelog_version": "2.5")")));
        server = std::make_unique<kest_test::TestServer>(kest_test::TestServerOptions{root.path()});
        ASSERT_TRUE(server->ok()) << server->error();
    }
    void TearDown() override { set_current_language_row(0); }
    int status_requests() {
        int n = 0;
        for (const auto& r : server->requests()) n += r.path == "/status.json";
        return n;
    }

    kest_test::TempDir root;
    std::unique_ptr<kest_test::TestServer> server;
    ViewUI ui;
};

TEST_F(Gate, TheServerOpeningLiftsTheLockAndRunsOneFreshPass) {
    MaintenanceGate gate(
        &ui, server->url(L"/status.json"), [] { return false; }, 1, 0);
    std::atomic<int> opened{0};
    std::thread pass;
    {
        std::lock_guard lock(gate.lock());
        gate.set_on_open([&] {
            // What the launcher does: a pass on its own thread that suspends the gate and
            // starts it again with its ready text.
            ++opened;
            pass = std::thread([&] {
                gate.suspend();
                gate.start(L"You're up to date. Ready to play!", L"", read(R"({"maintenance": false})"), true);
            });
        });
    }
    gate.start(kReady, L"", read(active_doc(R"(, "changelog_version": "2.5")")), true);
    EXPECT_TRUE(ui.locked());
    EXPECT_EQ(ui.last().state, MaintenanceActive);
    EXPECT_NE(ui.status().find(L"Play unlocks automatically."), std::wstring::npos);

    ASSERT_TRUE(kest_test::write_file(root / L"status.json", R"({"maintenance": false})"));
    ASSERT_TRUE(eventually([&] { return opened == 1 && !ui.locked(); }));
    ASSERT_TRUE(eventually([&] { return pass.joinable(); }));
    pass.join();
    EXPECT_EQ(ui.status(), L"\uE001The server is back online. Ready to play!\n\uE002Patch 2.5 is live.")
        << "the callback's own pass keeps the announcement";
    EXPECT_EQ(ui.count("attention"), 1);
    EXPECT_EQ(ui.last().state, MaintenanceNone);

    const int before = status_requests();
    ASSERT_TRUE(eventually([&] { return status_requests() >= before + 2; }));
    EXPECT_EQ(opened, 1) << "the lock lifted once";

    // A pass the player starts forgets the announcement.
    gate.suspend();
    gate.start(kReady, L"", read(R"({"maintenance": false})"), true);
    EXPECT_EQ(ui.status(), L"\uE001" + kReady);
    gate.stop();
    EXPECT_EQ(opened, 1);
}

TEST_F(Gate, TheThirdFailedPollInARowDropsTheStatus) {
    DebugLines debug;
    // Two failures, a success (the count starts again), then failures for good.
    ASSERT_TRUE(server->route(R"({"path": "/status.json", "status": 500, "times": 2})"));
    ASSERT_TRUE(server->route(R"({"path": "/status.json", "file": "status.json", "times": 1})"));
    ASSERT_TRUE(server->route(R"({"path": "/status.json", "status": 503})"));
    MaintenanceGate gate(
        &ui, server->url(L"/status.json"), [] { return false; }, 1, 0);
    std::atomic<int> opened{0};
    {
        std::lock_guard lock(gate.lock());
        gate.set_on_open([&] { ++opened; });
    }
    gate.start(kReady, L"", read(active_doc()), true);
    ASSERT_TRUE(ui.locked());
    ASSERT_TRUE(eventually([&] { return !ui.locked(); }, 30s));
    EXPECT_EQ(status_requests(), 6);
    EXPECT_EQ(ui.status(), L"\uE001" + kReady) << "a lost status announces nothing";
    EXPECT_EQ(ui.count("attention"), 0);
    EXPECT_TRUE(eventually([&] { return opened == 1; }));

    // The lock went off right after the third failure of the second run, never before.
    std::vector<std::wstring> gate_lines;
    for (const auto& l : debug.lines())
        if (l.find(L"gate: ") != std::wstring::npos) gate_lines.push_back(l);
    size_t third = 0, unlocked = 0;
    for (size_t i = 0; i < gate_lines.size(); ++i) {
        if (gate_lines[i].find(L"(3 in a row)") != std::wstring::npos && !third) third = i;
        if (gate_lines[i].find(L"gate: none, Play open") != std::wstring::npos && !unlocked) unlocked = i;
    }
    ASSERT_GT(third, 0u);
    EXPECT_EQ(unlocked, third + 1);
    int failures = 0;
    for (const auto& l : gate_lines) failures += l.find(L"status poll failed") != std::wstring::npos;
    EXPECT_GE(failures, 5);
}

TEST_F(Gate, AFirstOpeningWakesTheGateWithoutADownload) {
    MaintenanceGate gate(
        &ui, server->url(L"/status.json"), [] { return false; }, 3600, 0);
    std::atomic<int> opened{0};
    {
        std::lock_guard lock(gate.lock());
        gate.set_on_open([&] { ++opened; });
    }
    const std::int64_t opens = unix_now() + 2;
    gate.start(kReady, L"", read(R"({"opens_at": )" + std::to_string(opens) + "}"), true);
    EXPECT_TRUE(ui.locked());
    EXPECT_EQ(ui.last().state, MaintenanceBeforeOpening);
    EXPECT_EQ(ui.status().rfind(L"\uE001Kest opens today at ", 0), 0u) << "or tomorrow, a second before midnight";
    ASSERT_TRUE(eventually([&] { return !ui.locked(); }, 15s));
    EXPECT_GT(unix_now(), opens) << "one second after the opening";
    EXPECT_EQ(ui.status(), L"\uE001Kest is now open. Ready to play!");
    EXPECT_TRUE(eventually([&] { return opened == 1; }));
    EXPECT_EQ(ui.count("attention"), 1);
    EXPECT_EQ(status_requests(), 0);
}

TEST_F(Gate, TheCallbackMayStartAPassWhileStopRuns) {
    MaintenanceGate gate(
        &ui, server->url(L"/status.json"), [] { return false; }, 1, 0);
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, stopping = false;
    {
        std::lock_guard lock(gate.lock());
        gate.set_on_open([&] {
            std::unique_lock lock(m);
            entered = true;
            cv.notify_all();
            cv.wait_for(lock, 20s, [&] { return stopping; });
            lock.unlock();
            // A pass starting now, on this thread, while the main thread is in stop.
            gate.suspend();
            gate.start(kReady, L"", read(R"({"maintenance": false})"), true);
        });
    }
    gate.start(kReady, L"", read(active_doc()), true);
    ASSERT_TRUE(kest_test::write_file(root / L"status.json", R"({"maintenance": false})"));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return entered; }));
    }
    std::promise<void> stopped;
    auto done = stopped.get_future();
    std::thread stopper([&] {
        {
            std::lock_guard lock(m);
            stopping = true;
        }
        cv.notify_all();
        gate.stop();
        stopped.set_value();
    });
    if (done.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "stop and the opened callback deadlocked";
        std::_Exit(1);
    }
    stopper.join();
    EXPECT_EQ(ui.refresh(), nullptr) << "stop releases the view";
}

TEST_F(Gate, StopDoesNotWaitForAServerThatNeverAnswers) {
    ASSERT_TRUE(server->route(R"({"path": "/status.json", "mode": "silent"})"));
    MaintenanceGate gate(
        &ui, server->url(L"/status.json"), [] { return false; }, 1, 0);
    gate.start(kReady, L"", read(active_doc()), true);
    ASSERT_EQ(server->wait_for_requests(1, 10000).size(), 1u);
    const auto begin = std::chrono::steady_clock::now();
    gate.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s) << "the client's own time-out is 15 s";
}

TEST_F(Gate, SkippedPollsDownloadNothingAndSuspendOpensTheLock) {
    std::atomic<int> asked{0};
    MaintenanceGate gate(
        &ui, server->url(L"/status.json"), [&] { return ++asked, true; }, 1, 0);
    gate.start(kReady, L"", read(active_doc()), true);
    ASSERT_TRUE(eventually([&] { return asked >= 3; }));
    EXPECT_EQ(status_requests(), 0);
    EXPECT_TRUE(ui.locked());
    gate.suspend();
    EXPECT_FALSE(ui.locked());
    const int after = asked;
    // Suspended: the thread neither asks nor downloads (two more poll times pass).
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(asked, after);
}

TEST_F(Gate, ALanguageChangeRereadsTheReasonWithoutADownload) {
    MaintenanceGate gate(
        &ui, server->url(L"/status.json"), [] { return false; }, 3600, 0);
    ASSERT_NE(ui.refresh(), nullptr) << "the gate registers with the view";
    gate.start(kReady, L"",
               read(active_doc(R"(, "reason": "Hardware", "reason_i18n": {"de": "Hardware-Tausch \u00E9"})")), true);
    EXPECT_NE(ui.status().find(L"Reason: Hardware"), std::wstring::npos) << ui.status().c_str();
    set_current_language_row(*find_language_row(L"de"));
    ui.refresh()();
    EXPECT_NE(ui.status().find(L"Hardware-Tausch \u00E9"), std::wstring::npos);
    EXPECT_NE(ui.status().find(L"Grund: Hardware-Tausch"), std::wstring::npos);
    EXPECT_EQ(ui.last().status.reason, L"Hardware-Tausch \u00E9");
    EXPECT_EQ(status_requests(), 0);
}

// After a failed pass the gate goes on: its error heads the text while Play stays disabled,
// the maintenance still shows and counts down, and the opening starts a fresh pass.
TEST_F(Gate, AfterAFailedPassTheOpeningStillStartsAFreshPass) {
    MaintenanceGate gate(
        &ui, server->url(L"/status.json"), [] { return false; }, 1, 0);
    std::atomic<int> opened{0};
    {
        std::lock_guard lock(gate.lock());
        gate.set_on_open([&] { ++opened; });
    }
    const std::wstring error = L"Update failed: http status 404";
    gate.start(error, L"", read(R"({"maintenance": false})"), true, false);
    EXPECT_EQ(ui.status(), L"\uE001" + error);
    EXPECT_EQ(ui.count("play on"), 0) << "a failed pass leaves Play disabled";

    gate.suspend();
    gate.start(error, L"", read(active_doc()), true, false);
    EXPECT_TRUE(ui.locked());
    EXPECT_NE(ui.status().find(L"Back at about"), std::wstring::npos) << "the maintenance shows, not the error";
    const int before = status_requests();
    ASSERT_TRUE(eventually([&] { return status_requests() >= before + 1; })) << "the gate polls on";
    EXPECT_EQ(opened, 0);
    ASSERT_TRUE(kest_test::write_file(root / L"status.json", R"({"maintenance": false})"));
    ASSERT_TRUE(eventually([&] { return opened == 1 && !ui.locked(); }));
    EXPECT_EQ(ui.count("play on"), 0) << "only the fresh pass enables Play";
    gate.stop();
}

// A pass whose own status fetch fails counts as one failed poll: a maintenance the gate
// knows stays until the third failure in a row.
TEST_F(Gate, OneFailedStatusFetchInAPassKeepsAKnownMaintenance) {
    MaintenanceGate gate(
        &ui, server->url(L"/status.json"), [] { return true; }, 3600, 0);
    gate.start(kReady, L"", read(active_doc()), true);
    ASSERT_TRUE(ui.locked());
    for (int failure = 1; failure <= 3; ++failure) {
        SCOPED_TRACE(failure);
        gate.suspend();
        gate.start(kReady, L"", ServerStatus{}, false);
        EXPECT_EQ(ui.locked(), failure < 3);
        EXPECT_EQ(ui.last().state, failure < 3 ? MaintenanceActive : MaintenanceNone);
    }
    gate.suspend();
    gate.start(kReady, L"", read(active_doc()), true);
    gate.suspend();
    gate.start(kReady, L"", ServerStatus{}, false);
    EXPECT_TRUE(ui.locked()) << "a success starts the count again";
}

// The player picks a language while a pass runs (the gate is suspended and ignores it); the
// pass's status, read in the old language, is read again in the new one when the pass ends.
// The pass's own texts (a failure's message, a warning) follow a language change as the
// maintenance lines do, when they are strings of the table.
TEST_F(Gate, ALanguageChangeRetranslatesThePassTexts) {
    MaintenanceGate gate(
        &ui, server->url(L"/status.json"), [] { return true; }, 3600, 0);
    gate.start(ui_text(Text::AlphaComingSoon), ui_text(Text::WarningRuntimeMissing), read(R"({"maintenance": false})"),
               true, false);
    EXPECT_EQ(ui.status(), L"\uE001" + ui_text(Text::WarningRuntimeMissing));
    const int de = *find_language_row(L"de");
    set_current_language_row(de);
    ui.refresh()();
    EXPECT_EQ(ui.status(), L"\uE001" + language_text(de, Text::WarningRuntimeMissing));
    gate.start(ui_text(Text::AlphaComingSoon), L"", read(R"({"maintenance": false})"), true, false);
    set_current_language_row(0);
    ui.refresh()();
    EXPECT_EQ(ui.status(), L"\uE001" + language_text(0, Text::AlphaComingSoon));
}

TEST_F(Gate, APassEndingAfterALanguageChangeShowsTheNewLanguage) {
    MaintenanceGate gate(
        &ui, server->url(L"/status.json"), [] { return true; }, 3600, 0);
    const ServerStatus english = read(active_doc(R"(, "reason": "Hardware", "reason_i18n": {"de": "Tausch"})"));
    ASSERT_EQ(english.reason, L"Hardware");
    set_current_language_row(*find_language_row(L"de"));
    gate.start(kReady, L"", english, true);
    EXPECT_NE(ui.status().find(L"Grund: Tausch"), std::wstring::npos);
    EXPECT_EQ(ui.last().status.reason, L"Tausch") << "the news notice too";
}

}  // namespace
