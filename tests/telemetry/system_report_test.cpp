// The launcher's system report: its exact wire text with caps, limits and leave-outs, the
// fingerprint, when it is due, and the state written back only after a post that arrived,
// against a loopback collector.
#include "common/json.h"
#include "common/settings_document.h"
#include "deploy_config.h"
#include "telemetry/install_id.h"
#include "telemetry/pending_sends.h"
#include "telemetry/system_report.h"
#include "tests/telemetry/telemetry_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <climits>

namespace {

using kest_test::TempDir;
using kest_test::TestServer;
using kpatch::CheckResult;
using kpatch::SystemReport;

// A report with every field filled in; its checks cover every status and several id kinds, so the
// exact-text test also shows which check lines are left out.
SystemReport sample_report() {
    SystemReport r;
    r.event = "check_failed";
    r.install_id = "0123abcd-ef01-4234-8678-9abcdef01234";
    r.version = "0123456789ab";
    r.lang = "de";
    kpatch::SystemInfo& s = r.system;
    s.major = 10;
    s.minor = 0;
    s.build = 19045;
    s.ubr = 4291;
    s.edition = "Professional";
    s.display_version = "22H2";
    s.product_type = "workstation";
    s.native_arch = "x64";
    s.wine = "8.0";
    s.wine_host = "Linux";
    s.ram_mb = 16318;
    s.cpu_threads = 8;
    // The second adapter has an empty driver and a name with double quotes, so escaping and empty
    // strings are covered.
    s.gpus.push_back({0x10de, 0x2484, "31.0.15.3623", 8024, "NVIDIA GeForce RTX 3070"});
    s.gpus.push_back({0x8086, 0x9bc4, "", 128, "Intel(R) UHD \"Graphics\""});
    // On the wire 0xc100 is written as "12_1", and d3d_hresult is written as a plain number.
    s.d3d_feature_level = 0xc100;
    s.d3d_hresult = 1;
    // The three passing DLL lines (import:, delay:, dynamic:) are left out of the JSON. "os" and
    // "arch" are kept even though they pass, the "skipped" import line is kept, and an empty
    // detail drops the "detail" key.
    r.checks = {
        {"os", "ok", 0, "10.0.19045"},
        {"arch", "ok", 0, "x64"},
        {"import:kernel32.dll", "ok", 0, ""},
        {"delay:d3dcompiler_47.dll", "ok", 0, ""},
        {"dynamic:xinput1_4.dll", "ok", 0, ""},
        {"import:api-ms-win-core-file-l1-1-0.dll", "skipped", 0, ""},
        {"import:kest_missing.dll", "missing", 0, ""},
        {"probe:game.dll", "failed", 126, ""},
        {"redist:vcrt", "missing", 0, "absent"},
    };
    r.installs = {{"vcrt", "verify_failed", 0}};
    // verdict_name(2) gives "unmet_installable", as the table further down also shows.
    r.verdict = 2;
    return r;
}

// Compares the output byte for byte: keys in a fixed order, no white space, channel "prod" added,
// and the GPU ids written in decimal (0x10de is 4318, 0x2484 is 9348).
TEST(SystemReportJson, HasEveryKeyInOrderWithoutWhiteSpace) {
    const std::string expected =
        R"({"schema":1,"event":"check_failed","install_id":"0123abcd-ef01-4234-8678-9abcdef01234",)"
        R"("patcher":{"version":"0123456789ab","channel":"prod","lang":"de"},)"
        R"("os":{"major":10,"minor":0,"build":19045,"ubr":4291,"edition":"Professional","display_version":"22H2",)"
        R"("product_type":"workstation","native_arch":"x64","wine":"8.0","wine_host":"Linux"},)"
        R"("hw":{"ram_mb":16318,"cpu_threads":8,"gpus":[)"
        R"({"vendor_id":4318,"device_id":9348,"driver":"31.0.15.3623","vram_mb":8024,"name":"NVIDIA GeForce RTX 3070"},)"
        R"({"vendor_id":32902,"device_id":39876,"driver":"","vram_mb":128,"name":"Intel(R) UHD \"Graphics\""}],)"
        R"("d3d_feature_level":"12_1","d3d_hresult":1},)"
        R"("checks":[{"id":"os","status":"ok","code":0,"detail":"10.0.19045"},)"
        R"({"id":"arch","status":"ok","code":0,"detail":"x64"},)"
        R"({"id":"import:api-ms-win-core-file-l1-1-0.dll","status":"skipped","code":0},)"
        R"({"id":"import:kest_missing.dll","status":"missing","code":0},)"
        R"({"id":"probe:game.dll","status":"failed","code":126},)"
        R"({"id":"redist:vcrt","status":"missing","code":0,"detail":"absent"}],)"
        R"("installs":[{"id":"vcrt","result":"verify_failed","code":0}],"verdict":"unmet_installable"})";
    const std::string json = kpatch::build_report_json(sample_report());
    EXPECT_EQ(json, expected);
    kpatch::JsonValue parsed;
    // Both the project's parser and Python's strict json module must accept the same text.
    EXPECT_TRUE(kpatch::json_parse(json, parsed));
    EXPECT_TRUE(kest_test::python_reads_json_object(json));
}

TEST(SystemReportJson, LimitsCapsAndSubstitutions) {
    SystemReport r = sample_report();
    // The report keeps the first two bytes of "pt-BR" and sends "pt", while funnel_event_json
    // sends "en" for the same value.
    r.lang = "pt-BR";
    // An architecture name the code does not know is sent as "other".
    r.system.native_arch = "ia64";
    // Empty Wine fields drop the "wine" and "wine_host" keys entirely.
    r.system.wine.clear();
    r.system.wine_host.clear();
    // On the wire 0x9300 is written as "9_x".
    r.system.d3d_feature_level = 0x9300;
    // A negative 32-bit HRESULT must come back unchanged as a signed number.
    r.system.d3d_hresult = static_cast<std::int32_t>(0x887A0004);
    r.system.gpus.clear();
    // Nine adapters with 200-byte names: only the first eight are sent, and each name is cut to
    // 128 bytes.
    for (unsigned i = 0; i < 9; ++i) r.system.gpus.push_back({i, i, "", 0, std::string(200, 'g')});
    r.checks.clear();
    // 400 checks alternate between passing and missing imports. The passing ones are dropped
    // before the cap of 128 is applied, so missing0 through missing127 survive.
    for (int i = 0; i < 200; ++i) {
        r.checks.push_back({"import:ok" + std::to_string(i) + ".dll", "ok", 0, ""});  // left out, not counted
        r.checks.push_back({"import:missing" + std::to_string(i) + ".dll", "missing", 0, ""});
    }
    // This probe line comes after the 400 imports and is cut by the 128 cap, so its own caps are
    // checked further down, once it is the only check.
    r.checks.push_back({"probe:" + std::string(200, 'p'), "failed", 193, std::string(300, 'd')});
    // Nine installs: eight are kept, each id is cut to 16 bytes and each result to 32 bytes, and
    // the negative code -5 stays as it is.
    r.installs.assign(9, {"vcrt_long_identifier", "reboot_required_but_longer_than_32", -5});
    // A verdict outside the named range is sent as "ok".
    r.verdict = 7;

    const std::string json = kpatch::build_report_json(r);
    kpatch::JsonValue doc;
    ASSERT_TRUE(kpatch::json_parse(json, doc)) << json;
    EXPECT_EQ(kpatch::json_string_member(*doc.find("patcher"), "lang"), "pt");
    const kpatch::JsonValue& os = *doc.find("os");
    EXPECT_EQ(kpatch::json_string_member(os, "native_arch"), "other");
    EXPECT_EQ(os.find("wine"), nullptr);
    EXPECT_EQ(os.find("wine_host"), nullptr);
    const kpatch::JsonValue& hw = *doc.find("hw");
    EXPECT_EQ(kpatch::json_string_member(hw, "d3d_feature_level"), "9_x");
    EXPECT_EQ(kpatch::json_int_member(hw, "d3d_hresult"), static_cast<std::int32_t>(0x887A0004));
    const kpatch::JsonValue* gpus = kpatch::json_array_member(hw, "gpus");
    ASSERT_EQ(gpus->elements.size(), 8u);  // the ninth adapter is left out
    EXPECT_EQ(kpatch::json_int_member(gpus->elements[7], "vendor_id"), 7);
    EXPECT_EQ(kpatch::json_string_member(gpus->elements[0], "name").size(), 128u);
    const kpatch::JsonValue* checks = kpatch::json_array_member(doc, "checks");
    ASSERT_EQ(checks->elements.size(), 128u);  // the first 128 that are not passing DLL lines
    EXPECT_EQ(kpatch::json_string_member(checks->elements[0], "id"), "import:missing0.dll");
    EXPECT_EQ(kpatch::json_string_member(checks->elements[127], "id"), "import:missing127.dll");
    const kpatch::JsonValue* installs = kpatch::json_array_member(doc, "installs");
    ASSERT_EQ(installs->elements.size(), 8u);
    EXPECT_EQ(kpatch::json_string_member(installs->elements[0], "id"), "vcrt_long_identi");  // 16 bytes
    EXPECT_EQ(kpatch::json_string_member(installs->elements[0], "result").size(), 32u);
    EXPECT_EQ(kpatch::json_int_member(installs->elements[0], "code"), -5);
    EXPECT_EQ(kpatch::json_string_member(doc, "verdict"), "ok");

    // Caps of a check's id and detail.
    r.checks.erase(r.checks.begin(), r.checks.end() - 1);
    ASSERT_TRUE(kpatch::json_parse(kpatch::build_report_json(r), doc));
    const kpatch::JsonValue& probe = kpatch::json_array_member(doc, "checks")->elements[0];
    EXPECT_EQ(kpatch::json_string_member(probe, "id").size(), 96u);
    EXPECT_EQ(kpatch::json_string_member(probe, "detail").size(), 128u);

    // Both ends of the range map to "ok": -1 and 5 are outside it, and 0 is also "ok".
    for (int v = -1; v <= 5; ++v) {
        r.verdict = v;
        const char* names[] = {"ok", "ok", "fixed", "unmet_installable", "unmet_hardware", "unmet_os", "ok"};
        EXPECT_STREQ(kpatch::verdict_name(v), names[v + 1]);
    }
    // Any install entry gives "install_result", whatever its result or the verdict. With no
    // installs, verdict 0 gives "launch" and verdict 3 gives "check_failed".
    EXPECT_EQ(kpatch::report_event_name({}, 0), "launch");
    EXPECT_EQ(kpatch::report_event_name({}, 3), "check_failed");
    EXPECT_EQ(kpatch::report_event_name({{"vcrt", "ok", 0}}, 1), "install_result");
    EXPECT_EQ(kpatch::report_event_name({{"vcrt", "declined", 0}}, 2), "install_result");
}

TEST(SystemReportFingerprint, IsFnv1aOfTheReportWithoutEventAndId) {
    // The published FNV-1a 64 test vectors (offset basis 0xcbf29ce484222325).
    EXPECT_EQ(kpatch::fnv1a64("", 0xcbf29ce484222325ull), 0xcbf29ce484222325ull);
    EXPECT_EQ(kpatch::fnv1a64("a", 0xcbf29ce484222325ull), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(kpatch::fnv1a64("foobar", 0xcbf29ce484222325ull), 0x85944171f73967e8ull);

    // The fingerprint is FNV-1a 64, seeded with kFnvOffsetBasis, over the JSON of a copy whose
    // event and install_id are cleared.
    SystemReport r = sample_report();
    SystemReport bare = r;
    bare.event.clear();
    bare.install_id.clear();
    EXPECT_EQ(kpatch::report_fingerprint(r),
              kpatch::fnv1a64(kpatch::build_report_json(bare), kpatch::deploy::kFnvOffsetBasis));

    SystemReport other = r;
    other.event = "launch";
    other.install_id = "ffffffff-ffff-4fff-bfff-ffffffffffff";
    // Because event and id are cleared first, changing them leaves the fingerprint unchanged. Any
    // other field changes it, for example lang or one more MB of RAM.
    EXPECT_EQ(kpatch::report_fingerprint(other), kpatch::report_fingerprint(r));
    other.lang = "en";
    EXPECT_NE(kpatch::report_fingerprint(other), kpatch::report_fingerprint(r));
    other = r;
    other.system.ram_mb += 1;
    EXPECT_NE(kpatch::report_fingerprint(other), kpatch::report_fingerprint(r));
}

TEST(SystemReportDue, SendsWhenSomethingIsWrongChangedOrAWeekPassed) {
    SystemReport healthy;
    SystemReport failing;
    failing.verdict = 3;
    SystemReport installed;
    installed.installs = {{"vcrt", "ok", 0}};
    // t and every last_sent value are in seconds; a week is 604800 s.
    const std::int64_t t = 1800000000;
    // Examples of the rules: with the same fingerprint, 10 s or 604799 s since the last send is
    // not due, while 604800 s is due. A last_sent in the future is due. A last_sent of LLONG_MIN
    // is due against t but not against LLONG_MIN + 1, so the elapsed time (1 s there) is computed
    // without overflow. Fingerprint 0 with last_sent 0 is due. A failing verdict or any install is
    // due whatever the fingerprint and time.
    const struct {
        const SystemReport* report;
        std::uint64_t fp, last_fp;
        std::int64_t now, last_sent;
        bool due;
    } cases[] = {
        {&healthy, 5, 5, t, t - 10, false},
        {&healthy, 5, 5, t, t, false},
        {&healthy, 5, 6, t, t - 10, true},       // the description changed
        {&healthy, 5, 5, t, t - 604799, false},  // not yet a week
        {&healthy, 5, 5, t, t - 604800, true},   // a week
        {&healthy, 5, 5, t, t + 1, true},        // the clock went back
        {&healthy, 5, 5, t, LLONG_MIN, true},    // a hostile last_sent
        {&healthy, 5, 5, LLONG_MIN + 1, LLONG_MIN, false},
        {&healthy, 0, 0, t, 0, true},  // never sent
        {&failing, 5, 5, t, t - 10, true},
        {&installed, 5, 5, t, t - 10, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(kpatch::report_due(*c.report, c.fp, c.now, c.last_fp, c.last_sent), c.due) << "case " << i;
    }
}

// Points the telemetry override at the loopback collector and keeps settings.cfg in a temporary
// folder.
class ReportCollector : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(collector.ok()) << collector.error();
        SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", collector.url(L"/").c_str());
        settings = dir / L"settings.cfg";
    }
    void TearDown() override {
        // Waits for sends still in flight before the override is cleared and the collector goes
        // away.
        kpatch::wait_for_pending_sends(5000);
        SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", nullptr);
    }
    kpatch::SettingsDocument state() {
        kpatch::SettingsDocument doc;
        doc.load(settings);
        return doc;
    }
    // Polls up to 200 × 50 ms = 10 s, because last_sent is written only after a post has arrived,
    // and that happens after maybe_send_report_at has returned.
    bool wait_for_state() {
        for (int i = 0; i < 200; ++i) {
            if (state().value("telemetry", "last_sent")) return true;
            Sleep(50);
        }
        return false;
    }

    TestServer collector;
    TempDir dir;
    std::wstring settings;
};

TEST_F(ReportCollector, PostsTheExactBytesAndRemembersThemOnlyAfterTheyArrived) {
    // The first route ("times": 1) answers the first post with 500; later posts fall through to
    // the 204 route.
    ASSERT_TRUE(collector.route(R"({"path": "/v1/launcher", "method": "POST", "status": 500, "times": 1})"));
    ASSERT_TRUE(collector.route(R"({"path": "/v1/launcher", "method": "POST", "status": 204})"));
    SystemReport r = sample_report();
    r.verdict = 0;
    r.installs.clear();
    r.event = "launch";
    // An empty install_id is filled from the telemetry state, which creates a new id in
    // settings.cfg; the test reads that id back.
    r.install_id.clear();  // filled from the telemetry state
    const std::int64_t now = 1800000000;

    // The first post fails: nothing is remembered.
    ASSERT_TRUE(kpatch::maybe_send_report_at(r, settings, now));
    auto requests = collector.wait_for_requests(1);
    ASSERT_EQ(requests.size(), 1u);
    kpatch::wait_for_pending_sends(5000);
    // No last_fp after the 500, so the same report is due again on the next call.
    EXPECT_FALSE(state().value("telemetry", "last_fp"));
    const std::string id = state().value("telemetry", "install_id").value_or("");
    ASSERT_TRUE(kpatch::is_install_id(id));
    SystemReport with_id = r;
    with_id.install_id = id;
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/launcher");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // The posted body is exactly build_report_json of the report with the stored id filled in.
    EXPECT_EQ(requests[0].body, kpatch::build_report_json(with_id));
    EXPECT_TRUE(kest_test::python_reads_json_object(requests[0].body));

    // So the next check sends again; this time it arrives and is remembered.
    ASSERT_TRUE(kpatch::maybe_send_report_at(r, settings, now + 60));
    ASSERT_TRUE(wait_for_state());
    char fp[17];
    // last_fp is stored as 16 zero-padded lowercase hex digits.
    std::snprintf(fp, sizeof fp, "%016llx", static_cast<unsigned long long>(kpatch::report_fingerprint(r)));
    EXPECT_EQ(state().value("telemetry", "last_fp").value_or(""), fp);
    const std::int64_t sent = std::stoll(state().value("telemetry", "last_sent").value_or("0"));
    // last_sent is the real clock time at which the post arrived, not the `now` that was passed
    // in, so the calls below measure from `sent`.
    EXPECT_LE(std::llabs(sent - static_cast<std::int64_t>(std::time(nullptr))), 60);

    // Unchanged within the week: nothing; a week later, or with the clock back: again.
    EXPECT_FALSE(kpatch::maybe_send_report_at(r, settings, sent + 3600));
    EXPECT_FALSE(kpatch::maybe_send_report_at(r, settings, sent + 604799));
    EXPECT_TRUE(kpatch::maybe_send_report_at(r, settings, sent + 604800));
    kpatch::wait_for_pending_sends(5000);
    EXPECT_TRUE(kpatch::maybe_send_report_at(r, settings, sent - 3600));
    kpatch::wait_for_pending_sends(5000);
    // Four requests in total: the failed one, the first delivered one, the one a week later, and
    // the one after the clock went back.
    EXPECT_EQ(collector.requests().size(), 4u);

    // A failing check is sent every time.
    r.verdict = 4;
    r.event = "check_failed";
    EXPECT_TRUE(kpatch::maybe_send_report_at(r, settings, sent + 10));
    EXPECT_TRUE(kpatch::maybe_send_report_at(r, settings, sent + 20));
    kpatch::wait_for_pending_sends(5000);
    EXPECT_EQ(collector.requests().size(), 6u);
}

TEST_F(ReportCollector, AnOptOutSendsNothing) {
    // With an opt-out, maybe_send_report_at returns false, posts nothing, and leaves the file byte
    // for byte as it was: no id and no state.
    ASSERT_TRUE(kest_test::write_file(settings, "[telemetry]\nenabled=0\n"));
    EXPECT_FALSE(kpatch::maybe_send_report_at(sample_report(), settings, 1800000000));
    kpatch::wait_for_pending_sends(5000);
    EXPECT_TRUE(collector.requests().empty());
    EXPECT_EQ(kest_test::read_file(settings), "[telemetry]\nenabled=0\n");
}

}  // namespace
