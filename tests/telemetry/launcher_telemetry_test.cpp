// "patch_failed" from the real launcher.exe: a loopback patch server that fails the update
// list, and a loopback collector named by KEST_TELEMETRY_URL. Observed through the
// collector's request log, settings.cfg and the launcher's debug lines.
#include "common/settings_document.h"
#include "common/system_info.h"
#include "deploy_config.h"
#include "launcher/patch/md5.h"
#include "telemetry/funnel_event.h"
#include "telemetry/install_id.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_capture.h"
#include "tests/support/published_tree.h"
#include "tests/telemetry/telemetry_support.h"

#include "tests/support/launcher_window.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using kest_test::ChildProcess;
using kest_test::TempDir;
using kest_test::TestServer;

// Upper bound for the launcher to log the end of its failing update pass; a pass that never ends
// fails the test after this wait instead of hanging.
constexpr DWORD kPassTimeoutMs = 30000;

// Each test gets a fresh install folder holding its own copy of launcher.exe, a patch server that
// serves a published tree but answers /index.txt with 404, and a collector that answers POST
// /v1/funnel with 204, named through KEST_TELEMETRY_URL.
class LauncherTelemetry : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(capture.ok());
        ASSERT_TRUE(collector.ok()) << collector.error();
        // With a 204 for the funnel path, a post that arrives counts as delivered; the
        // hanging-collector test resets this route before adding its own.
        ASSERT_TRUE(collector.route(R"({"path": "/v1/funnel", "method": "POST", "status": 204})"));
        exe = install / L"launcher.exe";
        // The copy makes the settings.cfg the launcher writes beside itself land in this test's
        // install folder, where setting() reads it.
        ASSERT_TRUE(CopyFileW((kest_test::exe_folder() + L"\\launcher.exe").c_str(), exe.c_str(), FALSE));
        tree.publish({{L"readme.txt", "hello"}});
        tree.put(L"status.json", R"({"maintenance": false})");
        // The patch server must listen on the development patch port, because that is where the
        // launcher's update pass connects.
        patch_server = std::make_unique<TestServer>(
            kest_test::TestServerOptions{tree.path(), false, kest_test::kDevPatchServerPort});
        ASSERT_TRUE(patch_server->ok()) << patch_server->error();
        // This 404 is what ends the pass with "cannot reach the update server (http status 404)"
        // and yields the reported step "unreachable" with code 404.
        ASSERT_TRUE(patch_server->route(R"({"path": "/index.txt", "status": 404})"));
        set_override(collector.url(L"/"));
    }
    // Clears the override so later tests in the same process fall back to the built-in URL.
    void TearDown() override { SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", nullptr); }

    void set_override(const std::wstring& url) { SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", url.c_str()); }

    // One launcher run that ends its pass on the 404, then is closed like a user would.
    // Returns the time from WM_CLOSE to the process's exit.
    DWORD run_failing_pass() {
        // The launcher is started in another folder, so anything it reads or writes has to be
        // found through its own path and not through the working directory.
        ChildProcess child(exe, {}, elsewhere.path());
        EXPECT_TRUE(child.started());
        EXPECT_TRUE(capture.wait_for(child.id(), "pass end: Error: cannot reach the update server (http status 404)",
                                     kPassTimeoutMs));
        // The window handle is needed only to post WM_CLOSE, the way a user would close it.
        HWND window = kest_test::find_launcher_window(child.id());
        EXPECT_NE(window, nullptr);
        // Timing starts just before WM_CLOSE, so the returned value covers only the exit,
        // including any wait for a telemetry post still in flight.
        ULONGLONG start = GetTickCount64();
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(child.wait(30000), 0);
        last_pid = child.id();
        return static_cast<DWORD>(GetTickCount64() - start);
    }
    // Reads settings.cfg again on each call; a missing file, section or key reads as "", so ""
    // means the launcher never wrote that key.
    std::string setting(const char* key) {
        kpatch::SettingsDocument doc;
        doc.load(install / L"settings.cfg");
        return doc.value("telemetry", key).value_or("");
    }
    // Static because it is also used for the built-in collector that one test starts; it keeps
    // only POSTs, in the order they were recorded.
    static std::vector<kest_test::RecordedRequest> posts(TestServer& server) {
        std::vector<kest_test::RecordedRequest> out;
        for (auto& r : server.requests())
            if (r.method == "POST") out.push_back(r);
        return out;
    }

    kest_test::DebugCapture capture;
    TempDir install, elsewhere;
    TestServer collector;
    kest_test::PublishedTree tree;
    std::unique_ptr<TestServer> patch_server;
    std::wstring exe;
    DWORD last_pid = 0;
};

TEST_F(LauncherTelemetry, AnIndex404IsReportedOnceADay) {
    run_failing_pass();
    auto log = posts(collector);
    // The collector is read right after the process exits, so exactly one recorded post shows that
    // the exit waited for the send to finish.
    ASSERT_EQ(log.size(), 1u) << "the exit waited for the post";
    EXPECT_EQ(log[0].path, "/v1/funnel");
    EXPECT_EQ(log[0].header("content-type"), "application/json");

    const std::string id = setting("install_id");
    ASSERT_TRUE(kpatch::is_install_id(id)) << id;
    EXPECT_EQ(setting("enabled"), "1");
    // last_fail holds "step:code"; this is the key that a second failure on the same UTC day is
    // compared against.
    EXPECT_EQ(setting("last_fail"), "unreachable:404");
    kpatch::SystemInfo os;
    kpatch::collect_basic_system_info(os);
    // The launcher reports as its version the first 12 hex digits of the MD5 of its own
    // executable.
    const std::string version = kpatch::md5_hex(kest_test::read_file(exe)).substr(0, 12);
    // Fields in order: source, event, id, version, lang "en", empty mode, step, a true flag, and
    // code 404; the body must equal funnel_event_json of this event with this machine's system
    // info.
    kpatch::FunnelEvent expected{"launcher", "patch_failed", id, version, "en", "", "unreachable", true, 404};
    EXPECT_EQ(log[0].body, kpatch::funnel_event_json(expected, os));
    EXPECT_EQ(log[0].body.rfind(R"({"schema":1,"source":"launcher","event":"patch_failed","install_id":")" + id, 0),
              0u);
    EXPECT_TRUE(kest_test::python_reads_json_object(log[0].body)) << log[0].body;

    // A second run with the same failure; the id must survive it, so the launcher reuses the
    // stored id instead of making a new one.
    run_failing_pass();
    EXPECT_EQ(posts(collector).size(), 1u) << "the same failure on the same UTC day sends nothing";
    EXPECT_EQ(setting("install_id"), id);
}

TEST_F(LauncherTelemetry, AnOptOutSendsNothingAndCreatesNoId) {
    // The opt-out is written before the launcher's first run, so no id can have been created
    // earlier.
    ASSERT_TRUE(kest_test::write_file(install / L"settings.cfg", "[telemetry]\r\nenabled=0\r\n"));
    run_failing_pass();
    EXPECT_TRUE(posts(collector).empty());
    EXPECT_EQ(setting("install_id"), "");
    EXPECT_EQ(setting("last_fail"), "");
}

TEST_F(LauncherTelemetry, ACollectorThatNeverAnswersDelaysTheExitByAtMostOneAndAHalfSeconds) {
    // reset drops the 204 route; in "silent" mode the collector takes the request but never
    // answers, so the post stays in flight until the launcher gives up on it.
    ASSERT_TRUE(collector.reset());
    ASSERT_TRUE(collector.route(R"({"path": "/v1/funnel", "mode": "silent"})"));
    DWORD exit_ms = run_failing_pass();
    // One recorded request proves that the post was sent and was still waiting for its answer when
    // the launcher exited.
    ASSERT_EQ(collector.requests().size(), 1u) << "the post was hanging at exit";
    // Without the cap the exit would wait for the post's 5 s time-out.
    EXPECT_LT(exit_ms, 3000u);
    // Together with the upper bound this brackets the launcher's cap on waiting for sends at exit,
    // which is about 1.5 s.
    EXPECT_GE(exit_ms, 1000u) << "the exit did wait for the post";
}

TEST_F(LauncherTelemetry, APlainHttpOverrideToAnotherHostIsIgnored) {
    // "localhost" reaches the collector, so a wrongly accepted override would be seen there.
    set_override(L"http://localhost:" + std::to_wstring(collector.port()));
    std::wstring built_in = kpatch::deploy::kTelemetryUrl;
    const std::wstring loopback = L"http://127.0.0.1:";
    std::unique_ptr<TestServer> built_in_collector;
    // When the built-in URL is a loopback http address, a second collector is started on its port
    // to check that the event went there.
    if (built_in.rfind(loopback, 0) == 0) {  // the development configuration: collect there too
        int port = _wtoi(built_in.c_str() + loopback.size());
        built_in_collector = std::make_unique<TestServer>(kest_test::TestServerOptions{L"", false, port});
        ASSERT_TRUE(built_in_collector->ok()) << built_in_collector->error();
        ASSERT_TRUE(built_in_collector->route(R"({"path": "/v1/funnel", "method": "POST", "status": 204})"));
    }
    run_failing_pass();
    // No request of any kind may reach the collector named by the rejected override.
    EXPECT_TRUE(collector.requests().empty());
    if (built_in_collector) {
        auto log = posts(*built_in_collector);
        ASSERT_EQ(log.size(), 1u) << "the built-in URL got the event";
        EXPECT_NE(log[0].body.find(R"("step":"unreachable","code":404})"), std::string::npos) << log[0].body;
    }
}

}  // namespace
