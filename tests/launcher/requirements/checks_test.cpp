// The checks for real under Wine: probe DLLs built by the project (one loads, one lacks its
// dependency), DLL presence in the game folder and the system folder, and the runtime's file
// versions from the system folder, with fixtures swapped into the prefix's system32.
#include "launcher/requirements/checks.h"
#include "launcher/requirements/verdict.h"
#include "launcher/requirements/versions.h"
#include "tests/launcher/requirements/requirements_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using kest_test::requirements_fixture;
using kest_test::TempDir;
using kpatch::CheckResult;
using kpatch::Requirements;

// Parses the text into a Requirements value. A parse failure only marks the test failed and logs
// the text; whatever was parsed is still returned, so the test keeps running.
Requirements requirements(const std::string& text) {
    Requirements r;
    EXPECT_TRUE(kpatch::parse_requirements(text, r)) << text;
    return r;
}

// A fixed machine description, so the os, arch and d3d results do not depend on the Wine host the
// tests run on.
kpatch::SystemInfo windows10() {
    kpatch::SystemInfo info;
    info.major = 10;
    info.build = 19045;
    info.native_arch = "x64";
    info.d3d_feature_level = 0xb000;
    return info;
}

// A linear search by id. The returned pointer points into the vector, so it has to be fetched
// again after the vector is reassigned by a new run_checks call.
const CheckResult* find(const std::vector<CheckResult>& checks, const std::string& id) {
    for (const CheckResult& c : checks)
        if (c.id == id) return &c;
    return nullptr;
}

// Copies a fixture into the folder under the same name, overwriting any earlier copy. Because
// ASSERT_TRUE sits inside a void helper, a failure returns only from this helper, not from the
// calling test.
void copy_fixture(const std::wstring& name, const std::wstring& folder) {
    ASSERT_TRUE(CopyFileW(requirements_fixture(name).c_str(), (folder + L"\\" + name).c_str(), FALSE))
        << "fixture missing: " << std::string(name.begin(), name.end());
}

TEST(RequirementChecks, ResultsComeInTheFixedOrder) {
    TempDir game;
    // The lines are written in roughly the reverse of the expected result order. This shows that
    // run_checks fixes the order itself rather than following the file.
    Requirements r = requirements(
        "v\t1\n"
        "redist\tvcrt\t1.0\tvc.exe\t" +
        std::string(64, '0') +
        "\n"
        "probe\tabsent.dll\n"
        "dynamic\tuser32.dll\n"
        "delay\tgdi32.dll\n"
        "import\tkernel32.dll\n"
        "d3d_fl_min\t10_0\n"
        "arch\tx64\n"
        "os_min\t10.0.0\n");
    std::vector<CheckResult> checks = kpatch::run_checks(game.path(), r, windows10());
    std::vector<std::string> ids;
    for (const CheckResult& c : checks) ids.push_back(c.id);
    // The order is os, arch, d3d, then the dynamic, delay and import DLL lines, then probes, and
    // the redist check last.
    EXPECT_EQ(ids, (std::vector<std::string>{"os", "arch", "d3d", "dynamic:user32.dll", "delay:gdi32.dll",
                                             "import:kernel32.dll", "probe:absent.dll", "redist:vcrt"}));
    // Only an os line: one "os" result, always "ok" for os_min 0.0.0.
    checks = kpatch::run_checks(game.path(), requirements("v\t1\n"), kpatch::SystemInfo{});
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].id, "os");
    EXPECT_EQ(checks[0].status, "ok");
    EXPECT_EQ(checks[0].detail, "0.0.0");
    // A run where every result is "ok" gives verdict 0.
    EXPECT_EQ(kpatch::compute_verdict(checks), 0);
}

TEST(RequirementChecks, ProbeDllsLoadOrNameTheMissingDependency) {
    TempDir game;
    copy_fixture(L"kest_probe_ok.dll", game.path());
    copy_fixture(L"kest_probe_needs_dep.dll", game.path());
    // A directory carrying a DLL's name checks that presence means a file, not any directory
    // entry.
    ASSERT_TRUE(CreateDirectoryW((game / L"folder.dll").c_str(), nullptr));
    Requirements r = requirements(
        "v\t1\nprobe\tkest_probe_ok.dll\nprobe\tkest_probe_needs_dep.dll\nprobe\tabsent.dll\nprobe\tfolder.dll\n");

    std::vector<CheckResult> checks = kpatch::run_checks(game.path(), r, windows10());
    // There are five results. Index 0 is "os", so the four probes start at index 1, in file order.
    ASSERT_EQ(checks.size(), 5u);
    EXPECT_EQ(checks[1].id, "probe:kest_probe_ok.dll");
    EXPECT_EQ(checks[1].status, "ok");
    EXPECT_EQ(checks[1].code, 0);
    EXPECT_EQ(checks[2].id, "probe:kest_probe_needs_dep.dll");
    EXPECT_EQ(checks[2].status, "failed");
    EXPECT_EQ(checks[2].code, 126);  // ERROR_MOD_NOT_FOUND: its dependency is not in the game folder
    EXPECT_EQ(checks[3].status, "missing");
    // Code 2 is the Windows file-not-found error. It is given both for an absent file and for the
    // directory.
    EXPECT_EQ(checks[3].code, 2);
    EXPECT_EQ(checks[4].status, "missing");  // a folder is not a DLL
    EXPECT_EQ(checks[4].code, 2);

    // Each probe is freed at once.
    EXPECT_EQ(GetModuleHandleW((game / L"kest_probe_ok.dll").c_str()), nullptr);
    // The dependency is looked up by bare name. No copy of it may stay loaded from the failed load
    // or from a later one.
    EXPECT_EQ(GetModuleHandleW(L"kest_probe_dep.dll"), nullptr);

    const int verdict = kpatch::compute_verdict(checks);
    // One failed probe with everything else ok gives verdict 4.
    EXPECT_EQ(verdict, 4);
    kpatch::VerdictMessage message = kpatch::verdict_message(verdict, checks, "", true, "Linux");
    EXPECT_EQ(message.text_id, kpatch::Text::WarningComponentMissing);
    // The message names the probe that failed, not its missing dependency.
    EXPECT_EQ(message.name, "kest_probe_needs_dep.dll");

    // With its dependency beside it, the same probe loads (found through the game folder).
    ASSERT_TRUE(CopyFileW(requirements_fixture(L"unshipped\\kest_probe_dep.dll").c_str(),
                          (game / L"kest_probe_dep.dll").c_str(), FALSE));
    // The same requirements run again, so the result order is unchanged and index 2 is still the
    // dependent probe.
    checks = kpatch::run_checks(game.path(), r, windows10());
    EXPECT_EQ(checks[2].status, "ok");
    EXPECT_EQ(checks[2].code, 0);
    EXPECT_EQ(GetModuleHandleW((game / L"kest_probe_needs_dep.dll").c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"kest_probe_dep.dll"), nullptr);
}

TEST(RequirementChecks, DllLinesFindFilesInTheGameFolderThenTheSystemFolder) {
    TempDir game;
    copy_fixture(L"kest_probe_ok.dll", game.path());
    ASSERT_TRUE(CreateDirectoryW((game / L"folder.dll").c_str(), nullptr));
    // A one-byte file that is not a real DLL. DLL lines only test presence, so this still comes
    // back "ok".
    ASSERT_TRUE(kest_test::write_file(game / L"only_here.dll", "x"));
    Requirements r = requirements(
        "v\t1\n"
        "import\tKERNEL32.dll\n"       // the system folder, named in upper case
        "import\tKest_Probe_OK.DLL\n"  // the game folder, matched lower-cased
        "delay\tonly_here.dll\n"
        "dynamic\tfolder.dll\n"  // a directory is not a DLL
        "import\tkest_nowhere.dll\n"
        "import\tapi-ms-win-core-file-l1-1-0.dll\n"
        "dynamic\text-ms-win-made-up-l1-1-0.dll\n");
    std::vector<CheckResult> checks = kpatch::run_checks(game.path(), r, windows10());
    const struct {
        const char* id;
        const char* status;
    } expected[] = {
        {"import:kernel32.dll", "ok"},
        {"import:kest_probe_ok.dll", "ok"},
        {"delay:only_here.dll", "ok"},
        {"dynamic:folder.dll", "missing"},
        {"import:kest_nowhere.dll", "missing"},
        // Under Wine every API-set name is skipped (Wine answers for sets it does not carry).
        {"import:api-ms-win-core-file-l1-1-0.dll", "skipped"},
        {"dynamic:ext-ms-win-made-up-l1-1-0.dll", "skipped"},
    };
    // The extra result is "os" at index 0, which is why the loop compares against checks[i + 1].
    ASSERT_EQ(checks.size(), 1 + std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(checks[i + 1].id, expected[i].id);
        EXPECT_EQ(checks[i + 1].status, expected[i].status) << expected[i].id;
        // DLL-line results carry code 0 and an empty detail even when "missing". Probe lines
        // differ: they report code 2.
        EXPECT_EQ(checks[i + 1].code, 0);
        EXPECT_EQ(checks[i + 1].detail, "");
    }
    // Missing DLL lines with no failed probe also lead to verdict 4.
    EXPECT_EQ(kpatch::compute_verdict(checks), 4);
}

TEST(RequirementChecks, FileVersionReadsTheVersionResource) {
    // The version resource is given as four dotted parts.
    EXPECT_EQ(kpatch::file_version(requirements_fixture(L"kest_version_high.dll")), "14.44.35211.0");
    EXPECT_EQ(kpatch::file_version(requirements_fixture(L"kest_version_low.dll")), "14.29.30133.0");
    // An empty string stands for both "no version resource" and "no such file".
    EXPECT_EQ(kpatch::file_version(requirements_fixture(L"kest_no_version.dll")), "");
    EXPECT_EQ(kpatch::file_version(requirements_fixture(L"no_such_file.dll")), "");
}

TEST(RequirementChecks, RuntimeVersionsComeFromTheSystemFolder) {
    // The swap puts files into the prefix's system32. The ASSERT on ok() stops the test before any
    // run if that cannot be done.
    kest_test::SystemDllSwap swap;
    ASSERT_TRUE(swap.ok());
    ASSERT_TRUE(swap.put(L"vcruntime140.dll", requirements_fixture(L"kest_version_high.dll")));
    ASSERT_TRUE(swap.put(L"vcruntime140_1.dll", requirements_fixture(L"kest_version_low.dll")));
    ASSERT_TRUE(swap.put(L"msvcp140.dll", requirements_fixture(L"kest_version_high.dll")));
    TempDir game;
    // The installer is never run in this test. The digest only fills the redist line's hash field.
    const std::string digest(64, 'a');

    std::vector<CheckResult> checks = kpatch::run_checks(
        game.path(), requirements("v\t1\nredist\tvcrt\t14.29.30133.0\tvc.exe\t" + digest + "\n"), windows10());
    const CheckResult* vcrt = find(checks, "redist:vcrt");
    ASSERT_TRUE(vcrt);
    EXPECT_EQ(vcrt->status, "ok");
    EXPECT_EQ(vcrt->detail, "14.29.30133.0");  // the lowest of the three files

    Requirements newer =
        requirements("v\t1\nimport\tvcruntime140_1.dll\nredist\tvcrt\t14.30\tvc.exe\t" + digest + "\n");
    checks = kpatch::run_checks(game.path(), newer, windows10());
    vcrt = find(checks, "redist:vcrt");
    ASSERT_TRUE(vcrt);
    EXPECT_EQ(vcrt->status, "missing");
    EXPECT_EQ(vcrt->detail, "14.29.30133.0");
    EXPECT_EQ(kpatch::compute_verdict(checks), 0);  // an old runtime alone does not hold the game back

    // A runtime file without a version resource counts as absent.
    ASSERT_TRUE(swap.put(L"vcruntime140.dll", requirements_fixture(L"kest_no_version.dll")));
    checks = kpatch::run_checks(game.path(), newer, windows10());
    vcrt = find(checks, "redist:vcrt");
    ASSERT_TRUE(vcrt);
    EXPECT_EQ(vcrt->status, "missing");
    // One of the three files lacks a version, so the whole runtime counts as absent, even though
    // the others still have versions.
    EXPECT_EQ(vcrt->detail, "absent");

    // vcruntime140_1.dll gone: its import line is missing too, and the runtime is installable.
    ASSERT_TRUE(swap.put(L"vcruntime140.dll", requirements_fixture(L"kest_version_high.dll")));
    // An empty source path removes the file from the system folder.
    ASSERT_TRUE(swap.put(L"vcruntime140_1.dll", L""));
    checks = kpatch::run_checks(game.path(), newer, windows10());
    const CheckResult* import = find(checks, "import:vcruntime140_1.dll");
    ASSERT_TRUE(import);
    EXPECT_EQ(import->status, "missing");
    vcrt = find(checks, "redist:vcrt");
    ASSERT_TRUE(vcrt);
    EXPECT_EQ(vcrt->status, "missing");
    EXPECT_EQ(vcrt->detail, "absent");
    // A missing import line together with a redist that can install it gives verdict 2.
    EXPECT_EQ(kpatch::compute_verdict(checks), 2);
}

}  // namespace
