// The whole pre-launch check as the patch worker runs it: requirements.txt in a game folder,
// the real machine under Wine, the question through the engine's UI seam, the runtime
// installer from a loopback patch server, and the system report at a loopback collector.
#include "common/json.h"
#include "common/feature_level.h"
#include "common/localization.h"
#include "common/system_info.h"
#include "common/settings_document.h"
#include "common/text_format.h"
#include "launcher/requirements/prelaunch_check.h"
#include "telemetry/pending_sends.h"
#include "tests/launcher/requirements/requirements_fixtures.h"
#include "tests/support/fake_ui.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using kest_test::requirements_fixture;
using kest_test::TempDir;
using kest_test::TestServer;

class AnsweringUI : public kest_test::FakeUI {
public:
    explicit AnsweringUI(bool yes) : yes_(yes) {}
    // Setting the status text records this call in the fake UI's call list, so the tests can see
    // where the question came in the order of calls. The caption and question are kept together
    // for comparison.
    bool ask(const std::wstring& caption, const std::wstring& question) override {
        set_status_text(L"(asked)");
        asked.push_back(caption + L"|" + question);
        return yes_;
    }
    std::vector<std::wstring> asked;

private:
    bool yes_;
};

// A window being closed: ask answers "no" without the player.
class ClosingUI : public kest_test::FakeUI {
public:
    // The comma operator counts the call and then returns false.
    bool ask(const std::wstring&, const std::wstring&) override { return ++asks, false; }
    bool closing() override { return true; }
    int asks = 0;
};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

class PrelaunchCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(collector.ok()) << collector.error();
        // Only POSTs to exactly /v1/launcher are routed.
        ASSERT_TRUE(collector.route(R"({"path": "/v1/launcher", "method": "POST", "status": 204})"));
        ASSERT_TRUE(patch_server.ok()) << patch_server.error();
        SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", collector.url(L"").c_str());
        // Language row 0 is reported as "en"; a test that switches rows puts this one back.
        kpatch::set_current_language_row(0);
    }
    void TearDown() override {
        // Background sends must finish before the variable is cleared and the collector is
        // destroyed with the fixture. Otherwise a late report could miss the collector or land in
        // the next test.
        kpatch::wait_for_pending_sends(5000);
        SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", nullptr);
        for (const wchar_t* name : {L"KEST_STANDIN_EXIT", L"KEST_STANDIN_FROM", L"KEST_STANDIN_TO"})
            SetEnvironmentVariableW(name, nullptr);
    }

    void requirements(const std::string& text) { ASSERT_TRUE(kest_test::write_file(game / L"requirements.txt", text)); }

    std::wstring check(kest_test::FakeUI& ui) {
        // The version string comes back as the report's patcher version. The "stopping" flag is
        // passed by address and is never set here.
        return kpatch::prelaunch_check(&ui, game.path(), {L"0123456789ab", patch_server.url(L"/"), &stopping});
    }

    // The n-th report at the collector, parsed.
    kpatch::JsonValue report(std::size_t n) {
        // Waits up to 10 seconds for n + 1 requests. EXPECT is used instead of ASSERT, so a
        // missing report gives an empty document rather than leaving the helper.
        auto requests = collector.wait_for_requests(n + 1, 10000);
        kpatch::JsonValue doc;
        EXPECT_GT(requests.size(), n);
        if (requests.size() > n) {
            EXPECT_EQ(requests[n].path, "/v1/launcher");
            EXPECT_EQ(requests[n].header("content-type"), "application/json");
            EXPECT_TRUE(kpatch::json_parse(requests[n].body, doc)) << requests[n].body;
        }
        return doc;
    }

    // Waits until settings.cfg remembers a sent report.
    bool wait_for_report_state() {
        // Polls settings.cfg in the game folder for up to 10 seconds (200 × 50 ms) for
        // telemetry.last_sent.
        for (int i = 0; i < 200; ++i) {
            kpatch::SettingsDocument doc;
            doc.load(game / L"settings.cfg");
            if (doc.value("telemetry", "last_sent")) return true;
            Sleep(50);
        }
        return false;
    }

    TempDir game;
    TempDir served;
    TestServer collector;
    // Declared after "served" so that folder exists before the server uses its path.
    TestServer patch_server{{.root = served.path()}};
    std::atomic<bool> stopping{false};
};

// For example, "os=ok arch=ok " is built from two checks. The result is empty when the report has
// no checks array.
std::string check_ids(const kpatch::JsonValue& report) {
    std::string ids;
    if (const kpatch::JsonValue* checks = kpatch::json_array_member(report, "checks"))
        for (const kpatch::JsonValue& c : checks->elements)
            ids += kpatch::json_string_member(c, "id") + "=" + kpatch::json_string_member(c, "status") + " ";
    return ids;
}

TEST_F(PrelaunchCheck, WithoutARequirementsFileAllIsWellAndAReportGoesOnce) {
    AnsweringUI ui(true);
    EXPECT_EQ(check(ui), L"");
    EXPECT_EQ(ui.calls().front(), "status");
    EXPECT_TRUE(ui.asked.empty());
    kpatch::JsonValue first = report(0);
    EXPECT_EQ(kpatch::json_string_member(first, "event"), "launch");
    EXPECT_EQ(kpatch::json_string_member(first, "verdict"), "ok");
    // With no file at all, the only check is "requirements", which is skipped with the detail
    // "absent".
    EXPECT_EQ(check_ids(first), "requirements=skipped ");
    EXPECT_EQ(kpatch::json_string_member(*kpatch::json_array_member(first, "checks")->elements.data(), "detail"),
              "absent");
    const kpatch::JsonValue* patcher = first.find("patcher");
    ASSERT_TRUE(patcher);
    EXPECT_EQ(kpatch::json_string_member(*patcher, "version"), "0123456789ab");
    EXPECT_EQ(kpatch::json_string_member(*patcher, "lang"), "en");
    // The second run must see the saved report state, or it would send again and the count below
    // would be 2.
    ASSERT_TRUE(wait_for_report_state());

    // The same healthy machine again: nothing new to say.
    EXPECT_EQ(check(ui), L"");
    kpatch::wait_for_pending_sends(5000);
    EXPECT_EQ(collector.requests().size(), 1u);

    // A file without "v 1" is a different report.
    requirements("os_min\t10\n");
    // A file that does not start with the "v 1" line is not parsed. It is reported with the detail
    // "unparsed", which differs from the saved report, so a second report is sent.
    EXPECT_EQ(check(ui), L"");
    kpatch::JsonValue second = report(1);
    EXPECT_EQ(kpatch::json_string_member(*kpatch::json_array_member(second, "checks")->elements.data(), "detail"),
              "unparsed");

    // Another language is another report too.
    requirements("");
    // Waits for the report above to be saved, so the only change left for the next run is the
    // language.
    ASSERT_TRUE(wait_for_report_state());
    Sleep(100);
    kpatch::set_current_language_row(1);
    EXPECT_EQ(check(ui), L"");
    EXPECT_EQ(kpatch::json_string_member(*report(2).find("patcher"), "lang"), "de");
    // The language row is process-wide, so it is put back for the tests that follow.
    kpatch::set_current_language_row(0);
}

TEST_F(PrelaunchCheck, AProbeWithoutItsDependencyNamesIt) {
    ASSERT_TRUE(CopyFileW(requirements_fixture(L"kest_probe_needs_dep.dll").c_str(),
                          (game / L"kest_probe_needs_dep.dll").c_str(), FALSE));
    ASSERT_TRUE(
        CopyFileW(requirements_fixture(L"kest_probe_ok.dll").c_str(), (game / L"kest_probe_ok.dll").c_str(), FALSE));
    requirements(
        "v\t1\nos_min\t10.0.0\narch\tx64\nimport\tkernel32.dll\nprobe\tkest_probe_ok.dll\n"
        "probe\tkest_probe_needs_dep.dll\n");
    AnsweringUI ui(true);
    const std::wstring message = check(ui);
    EXPECT_EQ(message, kpatch::format_text(kpatch::ui_text(kpatch::Text::WarningComponentMissing),
                                           {std::wstring_view(L"kest_probe_needs_dep.dll")}));
    // The name appears in parentheses inside the warning.
    EXPECT_NE(message.find(L"(kest_probe_needs_dep.dll)"), std::wstring::npos);
    EXPECT_TRUE(ui.asked.empty());  // nothing to install for that

    kpatch::JsonValue first = report(0);
    EXPECT_EQ(kpatch::json_string_member(first, "event"), "check_failed");
    EXPECT_EQ(kpatch::json_string_member(first, "verdict"), "unmet_os");
    // The passing import line is left out of the report; passing probes are not.
    EXPECT_EQ(check_ids(first), "os=ok arch=ok probe:kest_probe_ok.dll=ok probe:kest_probe_needs_dep.dll=failed ");
    ASSERT_TRUE(wait_for_report_state());

    // A failing check reports on every launch.
    check(ui);
    // A second report arrives even though the first was already saved in settings.cfg.
    report(1);
}

TEST_F(PrelaunchCheck, ADirect3D12RequirementNamesTheLevelThisMachineReallyHas) {
    kpatch::SystemInfo direct;
    kpatch::collect_system_info(direct, 0xc000);
    ASSERT_NE(direct.d3d_feature_level, 0u) << "the probe found no level at all (no display?)";
    // The test only means something on a machine below the required level, so it is skipped
    // otherwise.
    if (direct.d3d_feature_level >= 0xc000) GTEST_SKIP() << "this machine has 12_0";

    requirements("v\t1\nd3d_fl_min\t12_0\n");
    AnsweringUI ui(true);
    const std::wstring message = check(ui);
    EXPECT_EQ(message,
              kpatch::format_text(kpatch::ui_text(kpatch::Text::WarningDirect3dLevel), {std::wstring_view(L"12.0")}));
    // The message names the required level, written with a dot, and not the level the machine has.
    EXPECT_EQ(message.find(L"10.0"), std::wstring::npos);

    kpatch::JsonValue sent = report(0);
    EXPECT_EQ(kpatch::json_string_member(sent, "verdict"), "unmet_hardware");
    std::string detail;
    for (const kpatch::JsonValue& c : kpatch::json_array_member(sent, "checks")->elements)
        if (kpatch::json_string_member(c, "id") == "d3d") detail = kpatch::json_string_member(c, "detail");
    // The report's detail carries the real machine's level as feature_level_text formats it.
    EXPECT_EQ(detail, kpatch::feature_level_text(direct.d3d_feature_level)) << "the level it has, not a fixed one";
}

class MissingRuntime : public PrelaunchCheck {
protected:
    void SetUp() override {
        PrelaunchCheck::SetUp();
        ASSERT_TRUE(ca.ok()) << ca.error();
        ASSERT_TRUE(swap.ok());
        // vcruntime140_1.dll is gone from the system folder; the others are old enough.
        ASSERT_TRUE(swap.put(L"vcruntime140.dll", requirements_fixture(L"kest_version_high.dll")));
        ASSERT_TRUE(swap.put(L"vcruntime140_1.dll", L""));
        ASSERT_TRUE(swap.put(L"msvcp140.dll", requirements_fixture(L"kest_version_high.dll")));
        // What the stand-in installer puts in place when it runs.
        for (const wchar_t* name : {L"vcruntime140.dll", L"vcruntime140_1.dll", L"msvcp140.dll"})
            ASSERT_TRUE(
                CopyFileW(requirements_fixture(L"kest_version_high.dll").c_str(), (runtime / name).c_str(), FALSE));
        ASSERT_TRUE(CreateDirectoryW((served / L"redist").c_str(), nullptr));
        const std::wstring installer = requirements_fixture(L"signed\\signed_microsoft.exe");
        ASSERT_TRUE(CopyFileW(installer.c_str(), (served / L"redist\\vc_redist.x64.exe").c_str(), FALSE));
        // Here the whole .sha256 file is used, with only trailing line ends removed.
        const std::string digest = trimmed(kest_test::read_file(installer + L".sha256"));
        requirements(
            "v\t1\nos_min\t10.0.0\nimport\tkernel32.dll\nimport\tvcruntime140_1.dll\n"
            "redist\tvcrt\t14.40.0.0\tredist\\vc_redist.x64.exe\t" +
            digest + "\n");
        SetEnvironmentVariableW(L"KEST_STANDIN_FROM", runtime.path().c_str());
        SetEnvironmentVariableW(L"KEST_STANDIN_TO", kest_test::system_folder().c_str());
    }

    kest_test::TrustedCodeSigningCa ca;
    kest_test::SystemDllSwap swap;
    TempDir runtime;
};

TEST_F(MissingRuntime, IsOfferedInstalledAndCheckedAgain) {
    SetEnvironmentVariableW(L"KEST_STANDIN_EXIT", L"3010");
    AnsweringUI ui(true);
    // Exit code 3010 leads to the "installed, restart advised" text and the result
    // "reboot_required".
    EXPECT_EQ(check(ui), kpatch::ui_text(kpatch::Text::ComponentsInstalledRestart));  // fixed, restart advised
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0], kpatch::ui_text(kpatch::Text::MissingComponent) + L"|" +
                               kpatch::ui_text(kpatch::Text::AskInstallRuntime));
    const std::vector<std::string> calls = ui.calls();
    // The pass ends with two status updates, then busy on and off around the install.
    const std::vector<std::string> expected_tail = {"status", "status", "busy on", "busy off"};
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()), expected_tail);

    kpatch::JsonValue sent = report(0);
    EXPECT_EQ(kpatch::json_string_member(sent, "event"), "install_result");
    EXPECT_EQ(kpatch::json_string_member(sent, "verdict"), "fixed");
    const kpatch::JsonValue* installs = kpatch::json_array_member(sent, "installs");
    ASSERT_TRUE(installs);
    ASSERT_EQ(installs->elements.size(), 1u);
    EXPECT_EQ(kpatch::json_string_member(installs->elements[0], "id"), "vcrt");
    EXPECT_EQ(kpatch::json_string_member(installs->elements[0], "result"), "reboot_required");
    EXPECT_EQ(kpatch::json_int_member(installs->elements[0], "code"), 3010);
    // The checks sent are the second run's.
    EXPECT_EQ(check_ids(sent), "os=ok redist:vcrt=ok ");

    // Installed without a restart: "ready to play".
    ASSERT_TRUE(swap.put(L"vcruntime140_1.dll", L""));
    SetEnvironmentVariableW(L"KEST_STANDIN_EXIT", L"0");
    EXPECT_EQ(check(ui), kpatch::ui_text(kpatch::Text::ComponentsInstalled));
}

TEST_F(MissingRuntime, DeclinedOrFailedLeavesTheWarning) {
    AnsweringUI no(false);
    EXPECT_EQ(check(no), kpatch::ui_text(kpatch::Text::WarningRuntimeMissing));
    EXPECT_EQ(no.asked.size(), 1u);
    // After a "no" the installer is never started, so busy mode never begins.
    for (const std::string& call : no.calls()) EXPECT_NE(call, "busy on");
    kpatch::JsonValue sent = report(0);
    EXPECT_EQ(kpatch::json_string_member(sent, "verdict"), "unmet_installable");
    EXPECT_EQ(kpatch::json_string_member(kpatch::json_array_member(sent, "installs")->elements[0], "result"),
              "declined");
    // Unlike passing lines, the failing import line is included in the report.
    EXPECT_EQ(check_ids(sent), "os=ok import:vcruntime140_1.dll=missing redist:vcrt=missing ");

    // The installer runs but fails: no second check, the same warning.
    SetEnvironmentVariableW(L"KEST_STANDIN_EXIT", L"1603");
    SetEnvironmentVariableW(L"KEST_STANDIN_FROM", nullptr);
    AnsweringUI yes(true);
    EXPECT_EQ(check(yes), kpatch::ui_text(kpatch::Text::WarningRuntimeMissing));
    sent = report(1);
    const kpatch::JsonValue& install = kpatch::json_array_member(sent, "installs")->elements[0];
    EXPECT_EQ(kpatch::json_string_member(install, "result"), "failed");
    // The installer's own exit code is reported unchanged.
    EXPECT_EQ(kpatch::json_int_member(install, "code"), 1603);
}

TEST_F(MissingRuntime, IsOfferedOncePerRunAndAClosingWindowIsNoRefusal) {
    // Shared by both passes of one launcher run. The first offer sets it, so the next pass does
    // not ask again.
    std::atomic<bool> offered{false};
    auto check_in_run = [&](kest_test::FakeUI& ui) {
        return kpatch::prelaunch_check(&ui, game.path(),
                                       {L"0123456789ab", patch_server.url(L"/"), &stopping, &offered});
    };
    ClosingUI closing;
    EXPECT_EQ(check_in_run(closing), kpatch::ui_text(kpatch::Text::WarningRuntimeMissing));
    // The question is asked once. Because the window is closing, the "no" is reported as
    // "abandoned" rather than "declined".
    EXPECT_EQ(closing.asks, 1);
    kpatch::JsonValue sent = report(0);
    EXPECT_EQ(kpatch::json_string_member(kpatch::json_array_member(sent, "installs")->elements[0], "result"),
              "abandoned");

    // The next complete pass of the same run: no second offer, the warning stays.
    AnsweringUI yes(true);
    EXPECT_EQ(check_in_run(yes), kpatch::ui_text(kpatch::Text::WarningRuntimeMissing));
    EXPECT_TRUE(yes.asked.empty());
    sent = report(1);
    EXPECT_EQ(kpatch::json_string_member(sent, "event"), "check_failed");
    ASSERT_NE(kpatch::json_array_member(sent, "installs"), nullptr);
    // The installs array is still present, but it is empty when no offer was made.
    EXPECT_TRUE(kpatch::json_array_member(sent, "installs")->elements.empty());
}

}  // namespace
