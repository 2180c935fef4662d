// The real launcher.exe after a complete pass: the game's requirements.txt is checked before
// Play, a probe DLL without its dependency becomes the status line's warning, and the system
// report reaches a loopback collector. Uses the development patch server's fixed port.
#include "common/json.h"
#include "common/localization.h"
#include "common/text_format.h"
#include "common/utf8.h"
#include "tests/launcher/requirements/requirements_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_capture.h"
#include "tests/support/files.h"
#include "tests/support/launcher_window.h"
#include "tests/support/published_tree.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using kest_test::ChildProcess;
using kest_test::TempDir;
using kest_test::TestServer;

TEST(LauncherRequirements, AProbeWithoutItsDependencyWarnsInsteadOfReadyAndIsReported) {
    // Collects the child's debug output. Lines are matched by process id.
    kest_test::DebugCapture capture;
    ASSERT_TRUE(capture.ok());
    TestServer collector;
    ASSERT_TRUE(collector.ok()) << collector.error();
    // Any POST under /v1/ is answered with 204, so whichever report path the launcher uses
    // succeeds.
    ASSERT_TRUE(collector.route(R"({"path": "/v1/", "prefix": true, "method": "POST", "status": 204})"));
    // Set before the child starts so the launcher inherits it. It is cleared at the end so later
    // tests in this process do not report here.
    SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", collector.url(L"/").c_str());

    kest_test::PublishedTree tree;
    // The published tree is the game the launcher patches. The probe DLLs are shipped in it, but
    // the probe's dependency is not.
    tree.publish({
        {L"readme.txt", "hello"},
        {L"kest_probe_ok.dll", kest_test::read_file(kest_test::requirements_fixture(L"kest_probe_ok.dll"))},
        {L"kest_probe_needs_dep.dll",
         kest_test::read_file(kest_test::requirements_fixture(L"kest_probe_needs_dep.dll"))},
        {L"requirements.txt",
         "v\t1\nos_min\t10.0.0\narch\tx64\nimport\tkernel32.dll\nprobe\tkest_probe_ok.dll\nprobe\tkest_probe_needs_dep."
         "dll\n"},
    });
    tree.put(L"status.json", R"({"maintenance": false})");
    TestServer patch_server({tree.path(), false, kest_test::kDevPatchServerPort});
    ASSERT_TRUE(patch_server.ok()) << patch_server.error();

    TempDir install, elsewhere;
    // The launcher runs from a copy in its own install folder, while the working directory is a
    // separate folder.
    const std::wstring exe = install / L"launcher.exe";
    ASSERT_TRUE(CopyFileW((kest_test::exe_folder() + L"\\launcher.exe").c_str(), exe.c_str(), FALSE));
    ChildProcess child(exe, {}, elsewhere.path());
    ASSERT_TRUE(child.started());
    // The expected warning is built from language row 0's text, with the probe's name filled in.
    // The launcher logs it after "pass end: " once the complete pass is over.
    const std::wstring warning = kpatch::format_text(kpatch::language_text(0, kpatch::Text::WarningComponentMissing),
                                                     {std::wstring_view(L"kest_probe_needs_dep.dll")});
    EXPECT_TRUE(capture.wait_for(child.id(), "pass end: " + kpatch::to_utf8(warning), 60000));

    std::vector<kest_test::RecordedRequest> reports;
    // Polls for up to 10 seconds (100 × 100 ms), because the report may arrive after the status
    // line is logged.
    for (int i = 0; i < 100 && reports.empty(); ++i) {
        for (const auto& r : collector.requests())
            if (r.path == "/v1/launcher") reports.push_back(r);
        if (reports.empty()) Sleep(100);
    }
    ASSERT_EQ(reports.size(), 1u);
    kpatch::JsonValue doc;
    ASSERT_TRUE(kpatch::json_parse(reports[0].body, doc)) << reports[0].body;
    EXPECT_EQ(kpatch::json_string_member(doc, "event"), "check_failed");
    // A failed probe is reported with the verdict "unmet_os".
    EXPECT_EQ(kpatch::json_string_member(doc, "verdict"), "unmet_os");
    std::string ids;
    for (const auto& c : kpatch::json_array_member(doc, "checks")->elements)
        ids += kpatch::json_string_member(c, "id") + "=" + kpatch::json_string_member(c, "status") + " ";
    // The import line passes, so it does not appear in the report's checks.
    EXPECT_EQ(ids, "os=ok arch=ok probe:kest_probe_ok.dll=ok probe:kest_probe_needs_dep.dll=failed ");

    HWND window = kest_test::find_launcher_window(child.id());
    ASSERT_NE(window, nullptr);
    // Closing the main window must end the launcher with exit code 0 within 30 seconds.
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.wait(30000), 0);
    SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", nullptr);
}

// The offered runtime installer runs long; the player closes the launcher meanwhile: the
// launcher ends within seconds, leaves the installer running and reports it abandoned.
TEST(LauncherRequirements, ClosingDuringALongRuntimeInstallEndsTheLauncherAtOnce) {
    kest_test::DebugCapture capture;
    ASSERT_TRUE(capture.ok());
    kest_test::TrustedCodeSigningCa ca;
    ASSERT_TRUE(ca.ok()) << ca.error();
    kest_test::SystemDllSwap swap;
    ASSERT_TRUE(swap.ok());
    // With vcruntime140_1.dll removed, the runtime is missing and the launcher offers the redist.
    ASSERT_TRUE(swap.put(L"vcruntime140_1.dll", L""));
    TestServer collector;
    ASSERT_TRUE(collector.ok()) << collector.error();
    ASSERT_TRUE(collector.route(R"({"path": "/v1/", "prefix": true, "method": "POST", "status": 204})"));
    SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", collector.url(L"/").c_str());

    const std::wstring installer = kest_test::requirements_fixture(L"signed\\signed_microsoft.exe");
    // Only the first 64 characters of the .sha256 file are used, so anything after the digest is
    // ignored.
    std::string digest = kest_test::read_file(installer + L".sha256").substr(0, 64);
    kest_test::PublishedTree tree;
    tree.publish({{L"readme.txt", "hello"},
                  {L"requirements.txt",
                   "v\t1\nimport\tvcruntime140_1.dll\nredist\tvcrt\t14.40.0.0\t"
                   "redist/vc_redist.x64.exe\t" +
                       digest + "\n"}});
    // The installer is served at the path named in the redist line.
    tree.put(L"redist\\vc_redist.x64.exe", kest_test::read_file(installer));
    tree.put(L"status.json", R"({"maintenance": false})");
    TestServer patch_server({tree.path(), false, kest_test::kDevPatchServerPort});
    ASSERT_TRUE(patch_server.ok()) << patch_server.error();

    TempDir install, elsewhere, scratch;
    const std::wstring hold = scratch / L"hold", log = scratch / L"standin.log";
    ASSERT_TRUE(kest_test::write_file(hold, "x"));
    SetEnvironmentVariableW(L"KEST_STANDIN_HOLD", hold.c_str());  // inherited by the launcher and the installer
    SetEnvironmentVariableW(L"KEST_STANDIN_LOG", log.c_str());
    const std::wstring exe = install / L"launcher.exe";
    ASSERT_TRUE(CopyFileW((kest_test::exe_folder() + L"\\launcher.exe").c_str(), exe.c_str(), FALSE));
    ChildProcess child(exe, {}, elsewhere.path());
    // The child has already inherited both variables. They are cleared at once so later children
    // do not get them.
    SetEnvironmentVariableW(L"KEST_STANDIN_HOLD", nullptr);
    SetEnvironmentVariableW(L"KEST_STANDIN_LOG", nullptr);
    ASSERT_TRUE(child.started());

    // The player says yes to the offer.
    HWND question = nullptr;
    // Waits up to 60 seconds (1200 × 50 ms) for a #32770 window, the standard dialog class, owned
    // by the launcher.
    for (int i = 0; i < 1200 && !question; ++i, Sleep(50))
        question = kest_test::find_process_window(child.id(), L"#32770", true);
    ASSERT_NE(question, nullptr) << "the runtime was not offered";
    PostMessageW(question, WM_COMMAND, IDYES, 0);
    for (int i = 0; i < 600 && !kest_test::file_exists(log); ++i) Sleep(50);
    ASSERT_TRUE(kest_test::file_exists(log)) << "the installer did not start";

    HWND window = kest_test::find_launcher_window(child.id());
    ASSERT_NE(window, nullptr);
    const ULONGLONG closed_at = GetTickCount64();
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.wait(30000), 0);
    // The launcher must be gone within 5 seconds of the close, well before the installer ends.
    EXPECT_LT(GetTickCount64() - closed_at, 5000u);
    EXPECT_TRUE(kest_test::file_exists(hold)) << "the installer was still running";
    DeleteFileW(hold.c_str());  // lets the stand-in end
    EXPECT_TRUE(capture.seen(child.id(), "runtime installer left running"));

    std::string result;
    // Reports are scanned in order. The last one with a non-empty installs array decides the
    // result.
    for (const auto& r : collector.requests()) {
        kpatch::JsonValue doc;
        if (r.path != "/v1/launcher" || !kpatch::json_parse(r.body, doc)) continue;
        if (const kpatch::JsonValue* installs = kpatch::json_array_member(doc, "installs"))
            if (!installs->elements.empty()) result = kpatch::json_string_member(installs->elements[0], "result");
    }
    EXPECT_EQ(result, "abandoned");
    SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", nullptr);
}

}  // namespace
