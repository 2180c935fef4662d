// The pure halves of the pre-launch checks: the requirements.txt grammar, version texts, the
// single checks from machine facts, the verdict and the message it leads to, and the
// runtime installer's names and result words.
#include "common/feature_level.h"
#include "launcher/requirements/authenticode.h"
#include "launcher/requirements/checks.h"
#include "launcher/requirements/requirements_file.h"
#include "launcher/requirements/runtime_installer.h"
#include "launcher/requirements/verdict.h"
#include "launcher/requirements/versions.h"

#include <gtest/gtest.h>

namespace {

using kpatch::CheckResult;
using kpatch::Requirements;

// Checks, without stopping the test, that parse_requirements returns expect_ok, and prints the
// text on a mismatch. It returns the filled Requirements either way, so callers can inspect what a
// rejected or partly dropped file kept.
Requirements parsed(const std::string& text, bool expect_ok = true) {
    Requirements r;
    EXPECT_EQ(kpatch::parse_requirements(text, r), expect_ok) << text;
    return r;
}

TEST(RequirementsFile, ReadsEveryDirectiveInFileOrder) {
    // Mixes CRLF and LF endings, a trailing comment, an unknown directive and an upper-case V
    // line; the expectations show that none of them disturbs parsing, and that V\t7 does not
    // replace version 1.
    const std::string text =
        "# Kest requirements\r\n"
        "v\t1\r\n"
        "os_min\t10.0.17763\t# Windows 10 1809\r\n"
        "arch\tx64\n"
        "d3d_fl_min\t11_0\n"
        "import\tVCRUNTIME140.dll\t14.30\n"
        "delay\td3dcompiler_47.dll\n"
        "dynamic\tXInput1_4.dll\n"
        "probe\tkest_probe_ok.dll\n"
        "redist\tvcrt\t14.30.30704.0\tredist\\vc_redist.x64.exe\t" +
        std::string(32, 'A') + std::string(32, 'b') +
        "\n"
        "unknown\tignored\n"
        "V\t7\n";
    Requirements r = parsed(text);
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.os_min[0], 10u);
    EXPECT_EQ(r.os_min[1], 0u);
    EXPECT_EQ(r.os_min[2], 17763u);
    EXPECT_EQ(r.arch, "x64");
    // 11_0 puts the major 11 as 0xb in the top hex digit and the minor 0 below it, giving 0xb000.
    EXPECT_EQ(r.d3d_fl_min, 0xb000u);
    // The import, delay and dynamic lines share one list in file order and are told apart by kind.
    ASSERT_EQ(r.dlls.size(), 3u);
    // DLL names are lower-cased: VCRUNTIME140.dll is stored as vcruntime140.dll.
    EXPECT_EQ(r.dlls[0].name, "vcruntime140.dll");
    EXPECT_EQ(r.dlls[0].min_version, "14.30");
    EXPECT_EQ(r.dlls[0].kind, kpatch::DllRequirement::Import);
    EXPECT_EQ(r.dlls[1].kind, kpatch::DllRequirement::Delay);
    EXPECT_EQ(r.dlls[2].name, "xinput1_4.dll");
    EXPECT_EQ(r.dlls[2].kind, kpatch::DllRequirement::Dynamic);
    ASSERT_EQ(r.probes.size(), 1u);
    EXPECT_EQ(r.probes[0], "kest_probe_ok.dll");
    ASSERT_EQ(r.redists.size(), 1u);
    EXPECT_EQ(r.redists[0].id, "vcrt");
    EXPECT_EQ(r.redists[0].version, "14.30.30704.0");
    EXPECT_EQ(r.redists[0].path, "redist\\vc_redist.x64.exe");
    // The digest is lower-cased on parse, so 32 A followed by 32 b compares equal to 32 a followed
    // by 32 b.
    EXPECT_EQ(r.redists[0].sha256, std::string(32, 'a') + std::string(32, 'b'));
}

TEST(RequirementsFile, GrammarEdges) {
    const std::string digest(64, 'c');
    // Parsed only when the last "v" line says 1.
    parsed("", false);
    parsed("v\t2\n", false);
    parsed("v\t1\nv\t2\n", false);
    // A later v line overrides an earlier one, so 2 followed by 1 parses.
    parsed("v\t2\nv\t1", true);
    parsed("v 1\n", false);      // a space is not a separator
    parsed(" v\t1\n", false);    // leading white space stays part of the directive
    parsed("v\t1 \t \n", true);  // trailing spaces and tabs go
    parsed("v\t1#comment\n", true);
    parsed("#v\t1\n", false);
    parsed("v\n", false);  // fewer than two fields

    // The v line is valid, so the bad lines below are dropped without failing the parse; only A
    // B.dll and the six-field redist named other survive.
    Requirements r = parsed(
        "v\t1\n"
        "import\t\n"                   // empty name (and, trimmed, one field)
        "import\t\t14.0\n"             // empty name
        "probe\t\tx\n"                 // empty probe name
        "import\tA B.dll\n"            // spaces belong to the field
        "redist\tvcrt\t14.0\tp.exe\n"  // four fields
        "redist\tvcrt\t14.0\tp.exe\t" +
        digest.substr(1) +
        "\n"  // 63 characters
        "redist\tother\t1.0\to.exe\t" +
        digest +
        "\textra\n"
        "Import\tupper.dll\n");  // directives are case-sensitive
    ASSERT_EQ(r.dlls.size(), 1u);
    EXPECT_EQ(r.dlls[0].name, "a b.dll");
    EXPECT_TRUE(r.probes.empty());
    ASSERT_EQ(r.redists.size(), 1u);
    // A trailing sixth field after the digest does not reject a redist line, while a 63-character
    // digest does.
    EXPECT_EQ(r.redists[0].id, "other");

    // A redist path must stay below the patch server's base URL.
    const struct {
        const char* path;
        bool kept;
    } paths[] = {
        {"redist\\vc_redist.x64.exe", true},
        {"redist/vc/vc_redist.x64.exe", true},
        {"vc..redist.exe", true},
        {".well/vc.exe", true},
        {"../vc_redist.x64.exe", false},
        {"redist\\..\\..\\x.exe", false},
        {"redist/../../x.exe", false},
        {"./vc.exe", false},
        {"redist/./vc.exe", false},
        {"redist/..", false},
        {"%2e%2e/vc.exe", false},
        {"/etc/vc.exe", false},
        {"\\\\host\\vc.exe", false},
        {"https://other.example/vc.exe", false},
    };
    for (const auto& c : paths) {
        r = parsed("v\t1\nredist\tvcrt\t14.0\t" + std::string(c.path) + "\t" + digest + "\n");
        EXPECT_EQ(r.redists.size(), c.kept ? 1u : 0u) << c.path;
    }

    // os_min parts not given stay 0; the last line wins.
    r = parsed("v\t1\nos_min\t6.3.9600\nos_min\t10\n");
    EXPECT_EQ(r.os_min[0], 10u);
    EXPECT_EQ(r.os_min[1], 0u);
    EXPECT_EQ(r.os_min[2], 0u);
    r = parsed("v\t1\nos_min\t10.1\n");
    EXPECT_EQ(r.os_min[1], 1u);
    EXPECT_EQ(r.os_min[2], 0u);
}

// Accepted texts have a major from 9 to 12 and a one-digit minor after an underscore, encoded as
// major << 12 | minor << 8, so 12_9 gives 0xc900. Anything else, including a trailing space, a
// two-digit minor or a dot, parses to 0.
TEST(RequirementsFile, FeatureLevels) {
    const struct {
        const char* text;
        std::uint32_t level;
    } cases[] = {
        {"11_0", 0xb000}, {"11_1", 0xb100}, {"10_1", 0xa100}, {"9_3", 0x9300}, {"12_2", 0xc200}, {"12_9", 0xc900},
        {"8_0", 0},       {"13_0", 0},      {"11_x", 0},      {"11_", 0},      {"11_10", 0},     {"11_0 ", 0},
        {"_0", 0},        {"11", 0},        {"", 0},          {"1a_0", 0},     {"11.0", 0},      {"-9_0", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(kpatch::parse_feature_level(c.text), c.level) << c.text;

    // feature_level_text reverses the encoding; both 0 and -1, which converts to 0xFFFFFFFF, read
    // none.
    EXPECT_EQ(kpatch::feature_level_text(0xb000), "11_0");
    EXPECT_EQ(kpatch::feature_level_text(0xa100), "10_1");
    EXPECT_EQ(kpatch::feature_level_text(0x9300), "9_3");
    EXPECT_EQ(kpatch::feature_level_text(0xc100), "12_1");
    EXPECT_EQ(kpatch::feature_level_text(0), "none");
    EXPECT_EQ(kpatch::feature_level_text(-1), "none");
}

TEST(Versions, CompareAndRuntimeNames) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"14.40.33810.0", "14.40.33810.0", 0},
        {"14.40.33810.0", "14.38.33130.0", 1},
        {"14.9", "14.10", -1},
        {"v14.30", "14.30.0.0", 0},
        {"V2", "v1", 1},
        {"14", "14.0.0.1", -1},
        {"", "0.0.0.0", 0},
        {"1.2.3.4.5", "1.2.3.4.6", 0},
        {"99999999999", "1", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kpatch::compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Each case is also checked with its arguments swapped, which keeps compare_versions
        // antisymmetric.
        EXPECT_EQ(kpatch::compare_versions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
    for (const char* name : {"vcruntime140.dll", "vcruntime140_1.dll", "msvcp140_2.dll", "concrt140.dll",
                             "vccorlib140.dll", "vcomp140.dll"})
        EXPECT_TRUE(kpatch::is_vc_runtime_dll(name)) << name;
    // Names are matched whole: the 120 names, ucrtbase.dll and xvcruntime140.dll with its extra
    // prefix are not runtime DLLs.
    for (const char* name : {"vcruntime120.dll", "msvcp120.dll", "ucrtbase.dll", "d3d11.dll", "xvcruntime140.dll"})
        EXPECT_FALSE(kpatch::is_vc_runtime_dll(name)) << name;
}

TEST(Checks, MachineFactsAgainstTheFile) {
    kpatch::SystemInfo info;
    info.major = 10;
    info.minor = 0;
    info.build = 18362;
    const struct {
        std::uint32_t min[3];
        const char* status;
    } os_cases[] = {
        {{0, 0, 0}, "ok"},      {{10, 0, 18362}, "ok"}, {{10, 0, 18363}, "failed"}, {{6, 3, 99999}, "ok"},
        {{10, 1, 0}, "failed"}, {{11, 0, 0}, "failed"}, {{9, 99, 99999}, "ok"},
    };
    // The minimum is compared as major, then minor, then build: 6.3.99999 and 9.99.99999 pass
    // against 10.0.18362 because their major is lower, while 10.1.0 fails on the minor. detail
    // always reports the machine's own version.
    for (const auto& c : os_cases) {
        CheckResult r = kpatch::os_check(info, c.min);
        EXPECT_EQ(r.status, c.status) << c.min[0] << "." << c.min[1] << "." << c.min[2];
        EXPECT_EQ(r.id, "os");
        EXPECT_EQ(r.detail, "10.0.18362");
    }

    const struct {
        const char* native;
        const char* required;
        const char* status;
    } arch_cases[] = {
        {"x64", "x64", "ok"}, {"arm64", "x64", "ok"}, {"x86", "x64", "failed"}, {"other", "x64", "failed"},
        {"x86", "x86", "ok"}, {"x86", "arm64", "ok"}, {"x86", "X64", "ok"},
    };
    // Only a requirement spelled exactly x64 is enforced: arm64 hardware satisfies it, and x86 or
    // unknown hardware fails it. x86 still passes requirements of arm64 or X64. detail is the
    // native architecture.
    for (const auto& c : arch_cases) {
        info.native_arch = c.native;
        CheckResult r = kpatch::arch_check(info, c.required);
        EXPECT_EQ(r.status, c.status) << c.native << " for " << c.required;
        EXPECT_EQ(r.detail, c.native);
    }

    info.d3d_feature_level = 0xa100;
    info.d3d_hresult = 1;
    // Level 10_1 obtained against 11_0 fails, with detail 10_1 and the probe's result passed
    // through as code; asking for exactly the level obtained passes.
    CheckResult d3d = kpatch::d3d_check(info, 0xb000);
    EXPECT_EQ(d3d.status, "failed");
    EXPECT_EQ(d3d.detail, "10_1");
    EXPECT_EQ(d3d.code, 1);
    EXPECT_EQ(kpatch::d3d_check(info, 0xa100).status, "ok");
    // When no level was obtained, the detail reads none and the failing HRESULT is kept in code.
    info.d3d_feature_level = 0;
    info.d3d_hresult = static_cast<std::int32_t>(0x8007007E);
    d3d = kpatch::d3d_check(info, 0x9100);
    EXPECT_EQ(d3d.status, "failed");
    EXPECT_EQ(d3d.detail, "none");
    EXPECT_EQ(d3d.code, static_cast<std::int32_t>(0x8007007E));

    // vcrt_check reports the lowest of the three installed versions as detail and compares it with
    // the minimum; 14.29.30133.0 equals 14.29.30133 because the missing fourth part is 0.
    const std::string all[3] = {"14.44.35211.0", "14.29.30133.0", "14.40.33810.0"};
    CheckResult vcrt = kpatch::vcrt_check(all, "14.29.30133");
    EXPECT_EQ(vcrt.id, "redist:vcrt");
    EXPECT_EQ(vcrt.status, "ok");
    EXPECT_EQ(vcrt.detail, "14.29.30133.0");  // the lowest of the three
    vcrt = kpatch::vcrt_check(all, "14.30.0.0");
    EXPECT_EQ(vcrt.status, "missing");
    EXPECT_EQ(vcrt.detail, "14.29.30133.0");
    // An empty entry means one runtime is absent: the result is missing, detail absent and code 0,
    // whatever the minimum.
    const std::string one_absent[3] = {"14.44.35211.0", "", "14.40.33810.0"};
    vcrt = kpatch::vcrt_check(one_absent, "1.0");
    EXPECT_EQ(vcrt.status, "missing");
    EXPECT_EQ(vcrt.detail, "absent");
    EXPECT_EQ(vcrt.code, 0);

    // api-ms- and ext-ms- count only as a prefix of the name.
    EXPECT_TRUE(kpatch::is_api_set_name("api-ms-win-core-file-l1-1-0.dll"));
    EXPECT_TRUE(kpatch::is_api_set_name("ext-ms-win-gdi-dc-l1-2-0.dll"));
    EXPECT_FALSE(kpatch::is_api_set_name("xapi-ms-win.dll"));
}

// Turns a braced list into a vector so the table rows can hold their check lists inline.
std::vector<CheckResult> results(std::initializer_list<CheckResult> list) { return list; }

// The rows fix the precedence. A failed os or arch gives 4 before anything else, and a failed d3d
// gives 3. A missing VC runtime import or dynamic DLL gives 2, even beside other missing DLLs, and
// any other missing import gives 4. Missing delay DLLs and skipped API sets are ignored.
TEST(Verdict, FirstRuleThatAppliesWins) {
    const CheckResult os_ok{"os", "ok", 0, "10.0.18362"};
    const CheckResult os_failed{"os", "failed", 0, "6.1.7601"};
    const CheckResult arch_failed{"arch", "failed", 0, "x86"};
    const CheckResult d3d_failed{"d3d", "failed", 0, "10_1"};
    const CheckResult vc_import_missing{"import:vcruntime140_1.dll", "missing", 0, ""};
    const CheckResult vc_dynamic_missing{"dynamic:msvcp140_2.dll", "missing", 0, ""};
    const CheckResult vc_delay_missing{"delay:vcruntime140.dll", "missing", 0, ""};
    const CheckResult other_missing{"import:xinput1_4.dll", "missing", 0, ""};
    const CheckResult other_delay_missing{"delay:d3dcompiler_47.dll", "missing", 0, ""};
    const CheckResult api_skipped{"import:api-ms-win-core-file-l1-1-0.dll", "skipped", 0, ""};
    const CheckResult probe_126{"probe:game.dll", "failed", 126, ""};
    const CheckResult probe_127{"probe:game.dll", "failed", 127, ""};  // an entry point missing: an old runtime
    const CheckResult probe_193{"probe:game.dll", "failed", 193, ""};
    const CheckResult probe_missing{"probe:game.dll", "missing", 2, ""};
    const CheckResult vcrt_missing{"redist:vcrt", "missing", 0, "absent"};
    const CheckResult vcrt_ok{"redist:vcrt", "ok", 0, "14.44.35211.0"};
    const CheckResult vcrt_old{"redist:vcrt", "missing", 0, "14.29.30133.0"};  // older than the line asks for
    const CheckResult requirements_skipped{"requirements", "skipped", 0, "absent"};

    const struct {
        std::vector<CheckResult> checks;
        // A probe failing with 126 or 127 becomes 2 only when the vcrt line is missing, whether
        // absent or too old; with vcrt ok or no vcrt line it is 4. Code 193 and a missing probe
        // give 4 regardless. A missing vcrt alone changes nothing.
        int verdict;
    } cases[] = {
        {results({os_ok}), 0},
        {results({requirements_skipped}), 0},
        {results({os_failed, d3d_failed, vc_import_missing}), 4},
        {results({os_ok, arch_failed, d3d_failed}), 4},
        {results({os_ok, d3d_failed, vc_import_missing, other_missing}), 3},
        {results({os_ok, vc_import_missing}), 2},
        {results({os_ok, vc_dynamic_missing, other_missing}), 2},
        {results({os_ok, vc_delay_missing}), 0},
        {results({os_ok, other_delay_missing, api_skipped}), 0},
        {results({os_ok, other_missing}), 4},
        {results({os_ok, probe_126, vcrt_missing}), 2},
        {results({os_ok, probe_126, vcrt_ok}), 4},
        {results({os_ok, probe_126}), 4},
        {results({os_ok, probe_193, vcrt_missing}), 4},
        {results({os_ok, probe_127, vcrt_missing}), 2},
        {results({os_ok, probe_127, vcrt_old}), 2},
        {results({os_ok, probe_126, vcrt_old}), 2},
        {results({os_ok, probe_127, vcrt_ok}), 4},
        {results({os_ok, probe_127}), 4},
        {results({os_ok, probe_missing}), 4},
        {results({os_ok, vcrt_missing}), 0},
    };
    // The row index in the failure message identifies the failing case.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(kpatch::compute_verdict(cases[i].checks), cases[i].verdict) << "case " << i;
}

// verdict_message takes the verdict, the checks, the installer's result word, whether it runs
// under Wine, the host name and optionally the level needed; the rows below pin the text chosen
// for each combination.
TEST(Verdict, MessageForEachOutcome) {
    const std::vector<CheckResult> none;
    using kpatch::verdict_message;
    // Verdict 0 shows no text. Verdict 1 takes its text from the installer result word: ok or
    // reboot_required.
    EXPECT_EQ(verdict_message(0, none, "", false, "").text_id, std::nullopt);
    EXPECT_EQ(verdict_message(1, none, "ok", false, "").text_id, kpatch::Text::ComponentsInstalled);
    EXPECT_EQ(verdict_message(1, none, "reboot_required", false, "").text_id, kpatch::Text::ComponentsInstalledRestart);
    // WarningRuntimeMissing promises an offer on the next start: only with a runtime to offer.
    EXPECT_EQ(
        verdict_message(
            2, results({{"import:vcruntime140_1.dll", "missing", 0, ""}, {"redist:vcrt", "missing", 0, "absent"}}),
            "declined", false, "")
            .text_id,
        kpatch::Text::WarningRuntimeMissing);
    // Without a redist line there is no runtime to offer, so verdict 2 falls back to the component
    // text, naming the DLL found after import:.
    auto missing = verdict_message(2, results({{"os", "ok", 0, ""}, {"import:vcruntime140_1.dll", "missing", 0, ""}}),
                                   "", false, "");
    EXPECT_EQ(missing.text_id, kpatch::Text::WarningComponentMissing);
    EXPECT_EQ(missing.name, "vcruntime140_1.dll");
    EXPECT_EQ(verdict_message(3, none, "", false, "").text_id, kpatch::Text::WarningDirect3dLevel);
    // With no minimum passed, level_needed defaults to 10.0.
    EXPECT_EQ(verdict_message(3, none, "", false, "").level_needed, "10.0");
    // Under Wine with no d3d result, only host Darwin gets the Mac text; every other host, even an
    // empty or unknown one, gets the Vulkan driver text.
    EXPECT_EQ(verdict_message(3, none, "", true, "Darwin").text_id, kpatch::Text::WarningMacDirect3d);
    EXPECT_EQ(verdict_message(3, none, "", true, "Linux").text_id, kpatch::Text::WarningVulkanDriver);
    EXPECT_EQ(verdict_message(3, none, "", true, "unknown").text_id, kpatch::Text::WarningVulkanDriver);
    EXPECT_EQ(verdict_message(3, none, "", true, "").text_id, kpatch::Text::WarningVulkanDriver);
    // The level the game needs is named; under Wine a level obtained, just too low, is the
    // driver's message too (Vulkan and macOS are for a probe that found nothing).
    const struct {
        CheckResult d3d;
        bool wine;
        const char* host;
        kpatch::Text text_id;
    } levels[] = {
        {{"d3d", "failed", 1, "11_0"}, false, "", kpatch::Text::WarningDirect3dLevel},
        {{"d3d", "failed", 1, "11_0"}, true, "Linux", kpatch::Text::WarningDirect3dLevel},
        {{"d3d", "failed", 1, "11_0"}, true, "Darwin", kpatch::Text::WarningDirect3dLevel},
        {{"d3d", "failed", -2005270524, "none"}, false, "", kpatch::Text::WarningDirect3dLevel},
        {{"d3d", "failed", -2005270524, "none"}, true, "Linux", kpatch::Text::WarningVulkanDriver},
        {{"d3d", "failed", -2005270524, "none"}, true, "Darwin", kpatch::Text::WarningMacDirect3d},
    };
    for (const auto& c : levels) {
        // The 0xc000 minimum is rendered as 12.0, with major and minor joined by a dot.
        auto m = verdict_message(3, results({{"os", "ok", 0, ""}, c.d3d}), "", c.wine, c.host, 0xc000);
        EXPECT_EQ(m.text_id, c.text_id) << c.d3d.detail << " " << c.host;
        if (m.text_id == kpatch::Text::WarningDirect3dLevel) {
            EXPECT_EQ(m.level_needed, "12.0");
        }
    }

    // For verdict 4, an os failure and an arch failure both lead to the Windows version text.
    EXPECT_EQ(verdict_message(4, results({{"os", "failed", 0, ""}}), "", false, "").text_id,
              kpatch::Text::WarningWindowsVersion);
    EXPECT_EQ(verdict_message(4, results({{"os", "ok", 0, ""}, {"arch", "failed", 0, ""}}), "", false, "").text_id,
              kpatch::Text::WarningWindowsVersion);
    // The first unmet result with a ":" that is neither "delay:" nor "redist:" names the part.
    auto m = verdict_message(4,
                             results({{"os", "ok", 0, ""},
                                      {"import:ok.dll", "ok", 0, ""},
                                      {"delay:late.dll", "missing", 0, ""},
                                      {"redist:vcrt", "missing", 0, "absent"},
                                      {"probe:kest_probe_needs_dep.dll", "failed", 126, ""},
                                      {"import:xinput1_4.dll", "missing", 0, ""}}),
                             "", false, "");
    EXPECT_EQ(m.text_id, kpatch::Text::WarningComponentMissing);
    EXPECT_EQ(m.name, "kest_probe_needs_dep.dll");
    m = verdict_message(4, results({{"import:a:b.dll", "missing", 0, ""}}), "", false, "");
    EXPECT_EQ(m.name, "a:b.dll");  // after the first ":" only
    // A result without a colon, such as requirements, names no part and falls back to the Windows
    // version text.
    EXPECT_EQ(verdict_message(4, results({{"requirements", "failed", 0, ""}}), "", false, "").text_id,
              kpatch::Text::WarningWindowsVersion);
}

TEST(RuntimeInstaller, NamesAndResultWords) {
    // Backslashes in the redist path become slashes, and the result is appended to the base URL as
    // given.
    EXPECT_EQ(kpatch::runtime_download_url(L"http://127.0.0.1:18480/", "redist\\vc\\vc_redist.x64.exe"),
              L"http://127.0.0.1:18480/redist/vc/vc_redist.x64.exe");
    EXPECT_EQ(kpatch::runtime_download_url(L"https://p.example.com/live/", "vc_redist.x64.exe"),
              L"https://p.example.com/live/vc_redist.x64.exe");
    // The temp file is kest-prereq\<id>_setup_<number>.exe under the given temp path.
    EXPECT_EQ(kpatch::runtime_temp_file(L"C:\\Users\\p\\AppData\\Local\\Temp\\", "vcrt", 123456789012ull),
              L"C:\\Users\\p\\AppData\\Local\\Temp\\kest-prereq\\vcrt_setup_123456789012.exe");

    const struct {
        DWORD exit_code;
        const char* result;
    } exits[] = {
        {0, "ok"},     {1638, "ok"},    {3010, "reboot_required"}, {1641, "reboot_required"}, {5100, "failed"},
        {1, "failed"}, {258, "failed"}, {1223, "failed"},          {0xC0000005, "failed"},
    };
    // Exit codes 0 and 1638 count as ok, 3010 and 1641 as reboot_required, and every other code as
    // failed, including 1223 when the process itself returns it. code keeps the exit code as
    // int32, so values above 0x7FFFFFFF become negative.
    for (const auto& c : exits) {
        kpatch::InstallResult r = kpatch::install_result_for_exit("vcrt", c.exit_code);
        EXPECT_EQ(r.id, "vcrt");
        EXPECT_EQ(r.result, c.result) << c.exit_code;
        EXPECT_EQ(r.code, static_cast<std::int32_t>(c.exit_code));
    }
    // A start that fails with ERROR_CANCELLED maps to declined, unlike exit code 1223; any other
    // start error is failed, with the error kept as code.
    kpatch::InstallResult declined = kpatch::install_result_for_start_failure("vcrt", ERROR_CANCELLED);
    EXPECT_EQ(declined.result, "declined");
    EXPECT_EQ(declined.code, 1223);
    kpatch::InstallResult failed = kpatch::install_result_for_start_failure("vcrt", ERROR_ACCESS_DENIED);
    EXPECT_EQ(failed.result, "failed");
    EXPECT_EQ(failed.code, 5);
}

TEST(RuntimeInstaller, OnlyAValidSignatureByExactlyTheRuntimePublisherIsTrusted) {
    using kpatch::SignatureCheck;
    EXPECT_TRUE(kpatch::is_trusted_runtime_signature(SignatureCheck{0, true, L"Microsoft Corporation"}));
    // Acceptance needs status 0, the second field true and a signer equal to the expected
    // publisher string exactly. A longer or shorter name, a different case, a leading space or an
    // empty signer is refused, and so is any nonzero status even with the right signer.
    const SignatureCheck refused[] = {
        {0, true, L"Microsoft Corporation Ltd"},
        {0, true, L"Microsoft Corporatio"},
        {0, true, L"microsoft corporation"},
        {0, true, L" Microsoft Corporation"},
        {0, true, L"Example Games Ltd"},
        {0, true, L""},
        {0, false, L""},
        {static_cast<LONG>(0x800B0109), true, L"Microsoft Corporation"},  // untrusted root
        {static_cast<LONG>(0x80096010), true, L"Microsoft Corporation"},  // bad digest
        {static_cast<LONG>(0x800B0100), false, L""},                      // no signature
    };
    for (const auto& s : refused) EXPECT_FALSE(kpatch::is_trusted_runtime_signature(s)) << std::hex << s.status;
}

}  // namespace
