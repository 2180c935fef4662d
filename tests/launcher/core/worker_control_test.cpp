/*
 * Exercises the patch worker's start, stop and hand-over rules against a loopback server that
 * answers slowly, then the pure functions behind them: how a request is routed, whether a second
 * request is started, remembered or dropped, what text and telemetry a failed pass reports, what
 * each button does and when the command line asks for a repair. The fixture counts worker starts
 * by scanning debug-sink lines for "worker: repair=". Those lines can come from worker threads, so
 * they are guarded by a mutex. TearDown stops the worker before the sink is cleared.
 */
#include "launcher/core/button_actions.h"
#include "launcher/core/command_line.h"
#include "launcher/core/launch.h"
#include "launcher/core/pass_outcome.h"
#include "launcher/core/worker_control.h"

#include "common/debug_log.h"
#include "tests/support/fake_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using kest_test::FakeUI;
using kpatch::Text;

// The worker against the development patch server address, served by a loopback server
// whose status document answers slowly, so that a worker is still running when asked again.
class WorkerControl : public ::testing::Test {
protected:
    // The 800 ms delay on the status document keeps the first worker busy long enough for each
    // test's second request to find it still running.
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.error();
        ASSERT_TRUE(server.route(R"({"path": "/status.json", "delay_ms": 800, "body": "{}"})"));
        state.worker_ui = &ui;
        // The sink can be called from worker threads, so every access to lines goes through the
        // same mutex that the counting helpers take.
        kpatch::set_debug_sink([this](const std::wstring& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    void TearDown() override {
        // The worker is stopped before the sink is removed, so a running worker cannot log into a
        // fixture that is being torn down.
        kpatch::stop_patch_worker(state);
        kpatch::set_debug_sink(nullptr);
    }
    // Each started worker logs one "worker: repair=" line, so the number of matching lines is the
    // number of starts.
    int worker_starts() {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::wstring& l) {
            return l.find(L"worker: repair=") != std::wstring::npos;
        }));
    }
    // Returns the first start line, or an empty string when no worker has started.
    std::wstring first_start() {
        std::lock_guard lock(mutex);
        for (const auto& l : lines)
            if (l.find(L"worker: repair=") != std::wstring::npos) return l;
        return {};
    }
    kest_test::TempDir empty;
    // The server serves an empty folder on the development patch server port, which is the address
    // the worker contacts.
    kest_test::TestServer server{{empty.path(), false, kest_test::kDevPatchServerPort}};
    FakeUI ui;
    kpatch::ProcessState state;
    std::mutex mutex;
    std::vector<std::wstring> lines;
};

TEST_F(WorkerControl, ASecondRequestWhileOneRunsIsDropped) {
    // The first request starts a worker; the repair that follows is refused while that worker
    // runs.
    EXPECT_TRUE(kpatch::start_patch_worker(state, {.repair = false}));
    EXPECT_FALSE(kpatch::start_patch_worker(state, {.repair = true}));
    kpatch::stop_patch_worker(state);
    EXPECT_EQ(worker_starts(), 1);
    // The logged flags are those of the first request, which shows the refused repair did not
    // replace it.
    EXPECT_EQ(first_start(), L"[kestpatcher] worker: repair=0 play=0 v2=0\n");
    // After stop_patch_worker, a start is refused even though no worker runs any more.
    EXPECT_FALSE(kpatch::start_patch_worker(state, {.repair = false})) << "nothing starts once stopping";
}

TEST_F(WorkerControl, AWorkerKeepsItsContractWithTheWindowAndIsReapedWhenDone) {
    ASSERT_TRUE(kpatch::start_patch_worker(state, {.repair = false}));
    while (state.worker_busy) Sleep(20);
    std::vector<std::string> calls = ui.calls();
    // The worker's contract with the window: its first four calls disable tools and Play and zero
    // both progress bars, and its last two end the busy state and enable tools again.
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"tools off", "play off", "file 0", "total 0"}));
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"busy off", "tools on"}));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "play on"), 0) << "a failed pass leaves Play off";
    // The pass fails on a 404 from the server, and the status line carries that error and status.
    EXPECT_EQ(ui.status(), L"Error: cannot reach the update server (http status 404)");
    // Once a worker has finished, a new request starts, which makes the second start counted
    // below.
    EXPECT_TRUE(kpatch::start_patch_worker(state, {.repair = true})) << "a finished worker makes room";
    kpatch::stop_patch_worker(state);
    EXPECT_EQ(worker_starts(), 2);
}

TEST_F(WorkerControl, APlayPressedWhileAWorkerRunsIsCarriedOutWhenItEnds) {
    ASSERT_TRUE(kpatch::start_patch_worker(state, {}));
    EXPECT_FALSE(kpatch::start_patch_worker(state, {.repair = true})) << "a repair is dropped";
    // Play is not started beside the running worker. It is kept and, when the first worker ends, a
    // second worker runs with play=1, while the dropped repair never runs.
    EXPECT_FALSE(kpatch::start_patch_worker(state, {.play = true})) << "a Play is kept, not started beside it";
    // Waits at most 600 × 50 ms = 30 s for both workers to finish.
    for (int i = 0; i < 600 && state.worker_busy; ++i) Sleep(50);
    EXPECT_FALSE(state.worker_busy);
    EXPECT_EQ(worker_starts(), 2);
    std::lock_guard lock(mutex);
    std::vector<std::wstring> requests;
    for (const auto& l : lines)
        if (l.find(L"worker: repair=") != std::wstring::npos) requests.push_back(l);
    EXPECT_EQ(requests, (std::vector<std::wstring>{L"[kestpatcher] worker: repair=0 play=0 v2=0\n",
                                                   L"[kestpatcher] worker: repair=0 play=1 v2=0\n"}));
}

TEST_F(WorkerControl, TheV2BuildProbeTellsTheWindowWhatItFound) {
    // Each rule serves build.txt and names the single window call expected. "alpha-42 extra\n"
    // keeps its first word as the label. A rejected label, a 503 and a body cut after two bytes
    // each give mode 1 with no label, and only the 404 gives mode 2.
    struct Case {
        const char* rule;
        std::string call;
    } cases[] = {
        {R"({"path": "/unity/win/build.txt", "body": "alpha-42 extra\n"})", "alpha 1 alpha-42"},
        {R"({"path": "/unity/win/build.txt", "body": "bad/label"})", "alpha 1 "},
        {R"({"path": "/unity/win/build.txt", "status": 404})", "alpha 2 "},
        {R"({"path": "/unity/win/build.txt", "status": 503})", "alpha 1 "},
        {R"({"path": "/unity/win/build.txt", "mode": "truncate", "truncate_at": 2, "body": "alpha-9"})", "alpha 1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // reset drops the previous case's rule, so each probe sees only its own build.txt answer.
        ASSERT_TRUE(server.reset());
        ASSERT_TRUE(server.route(c.rule)) << server.error();
        // A fresh FakeUI per case means calls() holds only this probe's output.
        FakeUI probe_ui;
        kpatch::probe_v2_build(&probe_ui);
        EXPECT_EQ(probe_ui.calls(), std::vector<std::string>{c.call});
    }
}

TEST(WorkerRoute, EachRequestTakesItsPath) {
    using kpatch::WorkerRoute;
    // route_request chooses a path from the request and whether v2 is open. Without use_v2, a
    // request takes a V1 route whatever v2_open is. With use_v2 and v2 closed, it takes V2OffOnly,
    // or V2OffThenV1Play when Play is also asked.
    struct Case {
        kpatch::WorkerRequest request;
        bool v2_open;
        WorkerRoute route;
    } cases[] = {
        {{}, true, WorkerRoute::V1Update},
        {{.repair = true}, false, WorkerRoute::V1Update},
        {{.play = true}, false, WorkerRoute::V1Play},
        {{.play = true, .use_v2 = true}, true, WorkerRoute::V2Play},
        {{.play = true, .use_v2 = true}, false, WorkerRoute::V2OffThenV1Play},
        {{.use_v2 = true}, true, WorkerRoute::V2Check},
        {{.use_v2 = true}, false, WorkerRoute::V2OffOnly},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kpatch::route_request(c.request, c.v2_open), c.route)
            << c.request.repair << c.request.play << c.request.use_v2 << c.v2_open;
}

// decide_start takes the closing flag, the running-worker flag and the request. While closing,
// everything is dropped. While a worker runs, only a Play (with or without use_v2) is remembered
// and the rest is dropped. Otherwise the request starts.
TEST(WorkerRoute, OnlyAPlayWaitsForTheRunningWorker) {
    using kpatch::StartDecision;
    EXPECT_EQ(kpatch::decide_start(false, false, {.repair = true}), StartDecision::Start);
    EXPECT_EQ(kpatch::decide_start(false, true, {.play = true}), StartDecision::Remember);
    EXPECT_EQ(kpatch::decide_start(false, true, {.play = true, .use_v2 = true}), StartDecision::Remember);
    EXPECT_EQ(kpatch::decide_start(false, true, {.repair = true}), StartDecision::Drop);
    EXPECT_EQ(kpatch::decide_start(false, true, {.use_v2 = true}), StartDecision::Drop);
    EXPECT_EQ(kpatch::decide_start(true, false, {.play = true}), StartDecision::Drop) << "closing";
    EXPECT_EQ(kpatch::decide_start(true, true, {.play = true}), StartDecision::Drop);
}

TEST(PassOutcome, EachFetchFailureHasItsTextReportAndChooserState) {
    // Only FetchNotFound on the V2 side is not an error. It shows AlphaNotAvailable, reports no
    // step and carries no error code, and it sets alpha_mode to AlphaNotPublished; the -1 is the
    // alpha_mode every other case must give.
    struct Case {
        kpatch::FetchResult result;
        bool legacy;
        Text text;
        const wchar_t* step;
        bool with_error;
        int alpha;
    } cases[] = {
        {kpatch::FetchNotFound, true, Text::ErrorServerUnreachable, L"unreachable", true, -1},
        {kpatch::FetchNotFound, false, Text::AlphaNotAvailable, nullptr, false, kpatch::AlphaNotPublished},
        {kpatch::FetchUnreachable, true, Text::ErrorServerUnreachable, L"unreachable", true, -1},
        {kpatch::FetchUnreachable, false, Text::ErrorServerUnreachable, L"unreachable", true, -1},
        {kpatch::FetchNoSignature, true, Text::ErrorSignatureFetch, L"sig_fetch", true, -1},
        {kpatch::FetchBadSignature, true, Text::ErrorSignatureInvalid, L"sig_invalid", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.result << (c.legacy ? " V1" : " V2"));
        kpatch::FetchFailureView v = kpatch::describe_fetch_failure(c.result, c.legacy);
        EXPECT_EQ(v.text_id, c.text);
        EXPECT_EQ(v.with_error, c.with_error);
        EXPECT_EQ(v.alpha_mode, c.alpha);
        // full_progress is set only for the not-published case, the one outcome here that is not a
        // failure.
        EXPECT_EQ(v.full_progress, c.text == Text::AlphaNotAvailable);
        if (c.step)
            EXPECT_EQ(std::wstring(v.report_step ? v.report_step : L"(none)"), c.step);
        else
            EXPECT_EQ(v.report_step, nullptr);
        EXPECT_EQ(v.code_from_error, c.with_error) << "only failures with an error text carry its code";
    }
    // ready_text_id takes the repair flag and a count. A repair always reads RepairComplete.
    // Otherwise a count of 0 reads UpToDate and any other count reads UpdateComplete.
    EXPECT_EQ(kpatch::ready_text_id(true, 0), Text::RepairComplete);
    EXPECT_EQ(kpatch::ready_text_id(true, 3), Text::RepairComplete);
    EXPECT_EQ(kpatch::ready_text_id(false, 0), Text::UpToDate);
    EXPECT_EQ(kpatch::ready_text_id(false, 1), Text::UpdateComplete);
}

TEST(PassOutcome, ADownloadFailureBecomesItsTelemetryStepAndCode) {
    // Builds a DownloadResult from four fields and passes it through both stages: failure_facts,
    // then classify_patch_failure.
    auto download = [](kpatch::DownloadError error, kpatch::HttpError http, std::uint32_t status, std::uint32_t win) {
        kpatch::DownloadResult r;
        r.error = error;
        r.http_error = http;
        r.http_status = status;
        r.win_error = win;
        return kpatch::classify_patch_failure(kpatch::failure_facts(r));
    };
    using kpatch::DownloadError;
    using kpatch::HttpError;
    // A status error reports its HTTP status (404). A send/receive error with status 0 reports the
    // Windows error (12029). A too-slow transfer reports 0. Write errors go to disk_full for
    // ERROR_DISK_FULL and to write otherwise. InUse with ERROR_ACCESS_DENIED reports 32, not 5.
    struct Case {
        kpatch::PatchFailure got;
        const wchar_t* step;
        std::int64_t code;
    } cases[] = {
        {download(DownloadError::Transfer, HttpError::Status, 404, 0), L"download", 404},
        {download(DownloadError::Transfer, HttpError::SendReceive, 0, 12029), L"download", 12029},
        {download(DownloadError::Transfer, HttpError::TooSlow, 200, 0), L"download", 0},
        {download(DownloadError::Transfer, HttpError::Write, 200, ERROR_DISK_FULL), L"disk_full", 112},
        {download(DownloadError::Transfer, HttpError::Write, 200, ERROR_ACCESS_DENIED), L"write", 5},
        {download(DownloadError::Transfer, HttpError::Destination, 0, 0), L"write", 0},
        {download(DownloadError::Integrity, HttpError::None, 0, 0), L"verify", 0},
        {download(DownloadError::InUse, HttpError::None, 0, ERROR_ACCESS_DENIED), L"write", 32},
        {download(DownloadError::ReplaceFailed, HttpError::None, 0, ERROR_HANDLE_DISK_FULL), L"disk_full", 39},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.step, c.step) << c.code;
        EXPECT_EQ(c.got.code, c.code) << std::string(c.step, c.step + wcslen(c.step));
    }
    // fetch_failure_code follows the same rule on a plain HttpResult: the status for a status
    // error, the Windows error for a send/receive error.
    kpatch::HttpResult not_found;
    not_found.error = HttpError::Status;
    not_found.http_status = 404;
    EXPECT_EQ(kpatch::fetch_failure_code(not_found), 404);
    kpatch::HttpResult refused;
    refused.error = HttpError::SendReceive;
    refused.win_error = 12029;
    refused.http_status = 0;
    EXPECT_EQ(kpatch::fetch_failure_code(refused), 12029);
}

TEST(ButtonActions, EachButtonDoesItsOneThing) {
    // store uses -1 where store_client_v2 must stay empty. Raw values 1, 9 and -1 are cast to
    // UiButton, and each must give an action with no worker, no link and no store change.
    struct Case {
        int button;
        bool worker, repair, play, v2;
        const wchar_t* link;
        int store;  // -1 nothing, 0 legacy, 1 unity
    } cases[] = {
        {kpatch::Play, true, false, true, false, nullptr, -1},
        {1, false, false, false, false, nullptr, -1},
        {kpatch::Discord, false, false, false, false, L"/g/discord", -1},
        {kpatch::Facebook, false, false, false, false, L"/g/facebook", -1},
        {kpatch::Website, false, false, false, false, L"", -1},
        {kpatch::Repair, true, true, false, false, nullptr, -1},
        {kpatch::PlayV2, true, false, true, true, nullptr, -1},
        {kpatch::ChooseV1, false, false, false, false, nullptr, 0},
        {kpatch::ChooseV2, true, false, false, true, nullptr, 1},
        {9, false, false, false, false, nullptr, -1},
        {-1, false, false, false, false, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        kpatch::ButtonAction a = kpatch::button_action(static_cast<kpatch::UiButton>(c.button));
        EXPECT_EQ(a.start_worker, c.worker);
        EXPECT_EQ(a.request.repair, c.repair);
        EXPECT_EQ(a.request.play, c.play);
        EXPECT_EQ(a.request.use_v2, c.v2);
        EXPECT_EQ(a.link.has_value(), c.link != nullptr);
        // Both values are dereferenced only when both optionals are present, so a missing value
        // fails the has_value check instead of reading an empty optional.
        if (c.link && a.link) {
            EXPECT_EQ(*a.link, c.link);
        }
        EXPECT_EQ(a.store_client_v2.has_value(), c.store >= 0);
        if (c.store >= 0 && a.store_client_v2) {
            EXPECT_EQ(*a.store_client_v2, c.store == 1);
        }
    }
}

// The argument must equal --repair as a whole, in any case, and may be quoted. The first element
// is the program name and is never read as an option, so a bare "--repair" line asks for nothing.
TEST(CommandLine, RepairIsAWholeArgumentInAnyCase) {
    struct Case {
        const wchar_t* line;
        bool repair;
    } cases[] = {
        {L"launcher.exe --repair", true},
        {L"launcher.exe --REPAIR", true},
        {L"\"C:\\Program Files\\Kest\\launcher.exe\" --Repair", true},
        {L"launcher.exe other --repair", true},
        {L"launcher.exe \"--repair\"", true},
        {L"launcher.exe -repair", false},
        {L"launcher.exe --repairs", false},
        {L"launcher.exe --repair=1", false},
        {L"launcher.exe \"--repair now\"", false},
        {L"--repair", false},  // the program name itself
        {L"launcher.exe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kpatch::repair_requested(kpatch::split_command_line(c.line)), c.repair) << c.line;
}

}  // namespace
