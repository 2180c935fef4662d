/*
 * Tests the telemetry building blocks: install ids, the choice of endpoint, the funnel event wire
 * text with its caps, how patch and setup failures are turned into a step and a code, the
 * [telemetry] section of settings.cfg, setup's copy of the id under HKEY_CURRENT_USER, and
 * delivery to a loopback collector. Settings tests work on files in temporary folders, and the
 * registry tests redirect HKEY_CURRENT_USER to a scratch key while they run. Sends run in the
 * background and are counted by pending_send_count, so the delivery fixture drains them with
 * wait_for_pending_sends before it inspects the collector and again in TearDown.
 */
#include "common/debug_log.h"
#include "common/json.h"
#include "common/settings_document.h"
#include "common/system_info.h"
#include "telemetry/funnel_event.h"
#include "telemetry/install_id.h"
#include "telemetry/patch_failure_report.h"
#include "telemetry/pending_sends.h"
#include "telemetry/setup_identity.h"
#include "telemetry/telemetry_endpoint.h"
#include "telemetry/telemetry_state.h"
#include "tests/support/child_process.h"
#include "tests/telemetry/telemetry_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <windows.h>

#include <mutex>
#include <set>

namespace {

using kest_test::TempDir;
using kest_test::TestServer;
using kpatch::FunnelEvent;

// --- Install id

TEST(InstallId, IsARandomLowerCaseVersion4Uuid) {
    // 200 fresh ids must all be valid and distinct, with '4' at index 14 and one of 8, 9, a or b
    // at index 19.
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = kpatch::new_install_id();
        ASSERT_TRUE(kpatch::is_install_id(id)) << id;
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);

    // install_id_from_bytes forces the version and variant bits: the high nibble of byte 6 becomes
    // 4 and the top two bits of byte 8 become 10, so all-ones bytes give "4fff-bfff".
    unsigned char ones[16], zeros[16] = {};
    std::fill(std::begin(ones), std::end(ones), 0xFF);
    EXPECT_EQ(kpatch::install_id_from_bytes(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(kpatch::install_id_from_bytes(zeros), "00000000-0000-4000-8000-000000000000");

    // Valid means exactly 36 characters, lowercase hex, and hyphens at positions 8, 13, 18 and 23.
    // Upper case, 35 or 37 characters, moved hyphens, a 'g', the empty string and underscores are
    // all rejected.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"0123abcd-ef01-4234-8678-9abcdef01234", true},
        {"0123ABCD-ef01-4234-8678-9abcdef01234", false},
        {"0123abcd-ef01-4234-8678-9abcdef0123", false},
        {"0123abcd-ef01-4234-8678-9abcdef012345", false},
        {"0123abcdef01-4234-8678-9abcdef01234-", false},
        {"0123abcd-ef01-4234-8678-9abcdef0123g", false},
        {"", false},
        {"0123abcd_ef01_4234_8678_9abcdef01234", false},
    };
    for (const auto& c : cases) EXPECT_EQ(kpatch::is_install_id(c.text), c.valid) << c.text;
}

// --- Endpoint

TEST(TelemetryEndpoint, AcceptsHttpsAndLoopbackHttpOnly) {
    const wchar_t* built_in = L"https://telemetry.example.com";
    const struct {
        const wchar_t* value;
        const wchar_t* expected;
    } cases[] = {
        {nullptr, L"https://telemetry.example.com"},
        {L"https://t.example.org///", L"https://t.example.org"},
        {L"https://t.example.org/base/", L"https://t.example.org/base"},
        {L"http://127.0.0.1:5000/", L"http://127.0.0.1:5000"},
        {L"http://127.0.0.1", L"http://127.0.0.1"},
        {L"http://127.0.0.1/x", L"http://127.0.0.1/x"},
        {L"http://example.com", built_in},
        {L"http://localhost:5000", built_in},
        {L"http://127.0.0.1.example.com", built_in},
        {L"http://127.0.0.10:5000", built_in},
        {L"http://127.0.0.1@example.com", built_in},
        {L"http://127.0.0.1:80@example.com", built_in},
        {L"http://127.0.0.1:", built_in},
        {L"HTTPS://t.example.org", built_in},
        {L"ftp://t.example.org", built_in},
        {L"", built_in},
        {L"///", built_in},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kpatch::choose_telemetry_base_url(c.value, built_in), c.expected) << (c.value ? c.value : L"(none)");
    // The built-in URL gets the same trailing-slash stripping as an override.
    EXPECT_EQ(kpatch::choose_telemetry_base_url(nullptr, L"https://b.example.com/"), L"https://b.example.com");
}

TEST(TelemetryEndpoint, ReadsTheOverrideOnlyWhenShorterThan256Characters) {
    // A 22-character https prefix plus 233 letters gives exactly 255 characters, the longest
    // override that is read.
    std::wstring fits = L"https://t.example.org/" + std::wstring(255 - 22, L'a');
    ASSERT_EQ(fits.size(), 255u);
    SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", fits.c_str());
    EXPECT_EQ(kpatch::telemetry_base_url(), fits);
    // One more character, 256 in all, and the override is ignored in favour of the built-in URL.
    std::wstring too_long = fits + L"a";
    SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", too_long.c_str());
    std::wstring built_in = kpatch::telemetry_base_url();
    EXPECT_NE(built_in, too_long);
    SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", nullptr);
    EXPECT_EQ(kpatch::telemetry_base_url(), built_in) << "the built-in URL";
    EXPECT_FALSE(built_in.empty());
    // The built-in URL never ends in '/', so request paths such as "/v1/funnel" join it with a
    // single slash.
    EXPECT_NE(built_in.back(), L'/');
}

// --- Wire text

kpatch::SystemInfo wine_linux() {
    kpatch::SystemInfo os;
    os.major = 10;
    os.build = 19045;
    os.native_arch = "x64";
    os.wine = "8.0";
    os.wine_host = "Linux";
    return os;
}

// Key order: schema, source, event, install_id, channel "prod", version, lang, then os. Inside os,
// the wine keys appear only when they are non-empty. After os comes mode, only when it is
// non-empty, then step and code. Here mode is empty, so the text goes straight from os to step.
TEST(FunnelEventJson, HasTheKeysInOrderWithTheirCaps) {
    FunnelEvent e{"launcher",     "patch_failed", "0123abcd-ef01-4234-8678-9abcdef01234",
                  "a1b2c3d4e5f6", "de",           "",
                  "unreachable",  true,           404};
    EXPECT_EQ(
        kpatch::funnel_event_json(e, wine_linux()),
        R"({"schema":1,"source":"launcher","event":"patch_failed","install_id":"0123abcd-ef01-4234-8678-9abcdef01234",)"
        R"("channel":"prod","version":"a1b2c3d4e5f6","lang":"de","os":{"major":10,"minor":0,"build":19045,)"
        R"("native_arch":"x64","wine":"8.0","wine_host":"Linux"},"step":"unreachable","code":404})");

    kpatch::SystemInfo windows;
    windows.major = 10;
    windows.build = 22631;
    windows.native_arch = "arm64";
    // "pt-BR" is not two bytes long, so it is sent as "en"; the system report would send "pt"
    // instead.
    FunnelEvent setup{"setup", "setup_failed", "id", "2026.12.10", "pt-BR", "reinstall", "acl", true, -5};
    EXPECT_EQ(kpatch::funnel_event_json(setup, windows),
              R"({"schema":1,"source":"setup","event":"setup_failed","install_id":"id","channel":"prod",)"
              R"("version":"2026.12.10","lang":"en","os":{"major":10,"minor":0,"build":22631,"native_arch":"arm64"},)"
              R"("mode":"reinstall","step":"acl","code":-5})")
        << "a language code that is not 2 bytes is sent as en";

    // With an empty step and the flag false, the text ends after "mode", with no step and no code.
    FunnelEvent bare{"setup", "setup_opened", "id", "v", "", "install", "", false, 0};
    EXPECT_EQ(kpatch::funnel_event_json(bare, windows),
              R"({"schema":1,"source":"setup","event":"setup_opened","install_id":"id","channel":"prod",)"
              R"("version":"v","lang":"en","os":{"major":10,"minor":0,"build":22631,"native_arch":"arm64"},)"
              R"("mode":"install"})");
}

// Every string field has a byte cap, and a cut never splits a UTF-8 sequence: the 2-byte é and the
// 3-byte € are dropped whole instead of being cut partway.
TEST(FunnelEventJson, CutsLongValuesAtTheCapNeverInsideACharacter) {
    kpatch::SystemInfo os = wine_linux();
    os.native_arch = "averyverylongarch";
    os.wine = std::string(40, 'w');
    os.wine_host = "Linux\"\\x";
    FunnelEvent e{std::string(20, 's'),
                  std::string(40, 'e'),
                  std::string(35, 'i') + "\xC3\xA9",
                  std::string(31, 'v') + "\xE2\x82\xAC",
                  "\x01\x02",
                  std::string(20, 'm'),
                  std::string(30, 't'),
                  true,
                  INT64_MIN};
    std::string json = kpatch::funnel_event_json(e, os);
    kpatch::JsonValue v;
    ASSERT_TRUE(kpatch::json_parse(json, v)) << json;
    EXPECT_EQ(kpatch::json_string_member(v, "source"), std::string(16, 's'));
    EXPECT_EQ(kpatch::json_string_member(v, "event"), std::string(32, 'e'));
    EXPECT_EQ(kpatch::json_string_member(v, "install_id"), std::string(35, 'i')) << "é would cross the cap";
    EXPECT_EQ(kpatch::json_string_member(v, "version"), std::string(31, 'v'));
    EXPECT_EQ(kpatch::json_string_member(v, "lang"), "\x01\x02");
    EXPECT_EQ(kpatch::json_string_member(v, "mode"), std::string(16, 'm'));
    EXPECT_EQ(kpatch::json_string_member(v, "step"), std::string(24, 't'));
    EXPECT_NE(json.find(R"("code":-9223372036854775808})"), std::string::npos) << json;
    const kpatch::JsonValue* o = v.find("os");
    ASSERT_NE(o, nullptr);
    // The caps shown here: source 16, event 32, mode 16, step 24, native_arch 8 and wine 32 bytes.
    // wine_host keeps its quote and backslash and escapes them.
    EXPECT_EQ(kpatch::json_string_member(*o, "native_arch"), "averyver");
    EXPECT_EQ(kpatch::json_string_member(*o, "wine"), std::string(32, 'w'));
    EXPECT_EQ(kpatch::json_string_member(*o, "wine_host"), "Linux\"\\x");
    EXPECT_TRUE(kest_test::python_reads_json_object(json)) << json;
}

// --- Classification

TEST(PatchFailureClassification, DecidesOnNumbers) {
    using F = kpatch::PatchFailureFacts;
    // Cases: a Transfer failure gives "download" and uses the HTTP status when there is one (503
    // wins over the Windows error 12002), else the Windows error. Integrity gives "verify" with
    // code 0, even with a Windows error. Error 112 on a LocalWrite, or error 39 even on a
    // Transfer, gives "disk_full". Any other LocalWrite gives "write", and the fourth fact set to
    // true turns its code into 32.
    const struct {
        F facts;
        const wchar_t* step;
        std::int64_t code;
    } cases[] = {
        {{F::Transfer, 404, 0, false}, L"download", 404},     {{F::Transfer, 503, 12002, false}, L"download", 503},
        {{F::Integrity, 0, 0, false}, L"verify", 0},          {{F::Integrity, 0, 112, false}, L"verify", 0},
        {{F::LocalWrite, 0, 112, false}, L"disk_full", 112},  {{F::Transfer, 0, 39, false}, L"disk_full", 39},
        {{F::LocalWrite, 0, 5, false}, L"write", 5},          {{F::LocalWrite, 0, 5, true}, L"write", 32},
        {{F::Transfer, 0, 12029, false}, L"download", 12029}, {{F::Transfer, 0, 0, false}, L"download", 0},
    };
    for (const auto& c : cases) {
        kpatch::PatchFailure f = kpatch::classify_patch_failure(c.facts);
        EXPECT_EQ(f.step, c.step) << c.facts.kind << " " << c.facts.http_status << " " << c.facts.win_error;
        EXPECT_EQ(f.code, c.code) << c.facts.kind << " " << c.facts.http_status << " " << c.facts.win_error;
    }
    // A non-zero HTTP status wins over the Windows error; with no status, the Windows error is
    // used.
    EXPECT_EQ(kpatch::patch_failure_code(404, 12029), 404);
    EXPECT_EQ(kpatch::patch_failure_code(0, 12029), 12029);

    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 1;
    t.wDay = 9;
    // The day text is the year followed by the month and day, each zero-padded to two digits,
    // eight digits in all.
    EXPECT_EQ(kpatch::utc_day_text(t), "20260109");
}

TEST(SetupFailureFields, NameTheStepAndKeepTheLow16Bits) {
    // The high 16 bits choose the step (4 acl, 0x0B remove_files, 0 start, 8 registry), and
    // unknown values such as 0x0C or 0xFFFF fall back to "start". The low 16 bits, read as
    // unsigned, become the code, so 0xFFFF gives 65535.
    const struct {
        std::uint32_t result;
        const char* step;
        std::int64_t code;
    } cases[] = {
        {0x00040005, "acl", 5},
        {0x000B0020, "remove_files", 32},
        {0x00000002, "start", 2},
        {0x0008FFFF, "registry", 65535},
        {0x000C0005, "start", 5},
        {0xFFFFFFFF, "start", 65535},
        {0x000BFFFF, "remove_files", 65535},
    };
    for (const auto& c : cases) {
        auto f = kpatch::setup_failure_fields(c.result);
        EXPECT_EQ(f.step, c.step) << std::hex << c.result;
        EXPECT_EQ(f.code, c.code) << std::hex << c.result;
    }
}

// --- Settings: install id, opt-out, adoption

std::string settings_value(const std::wstring& path, const char* key) {
    kpatch::SettingsDocument doc;
    doc.load(path);
    return doc.value("telemetry", key).value_or("");
}

TEST(TelemetryState, CreatesStoresAndKeepsTheInstallId) {
    TempDir dir;
    const std::wstring cfg = dir / L"settings.cfg";
    // The first load of a missing file creates it with a fresh id and enabled=1; a second load
    // returns the same id.
    kpatch::TelemetryState s = kpatch::load_telemetry_state(cfg);
    EXPECT_TRUE(s.enabled);
    ASSERT_TRUE(kpatch::is_install_id(s.install_id));
    EXPECT_EQ(settings_value(cfg, "install_id"), s.install_id);
    EXPECT_EQ(settings_value(cfg, "enabled"), "1");
    EXPECT_EQ(kpatch::load_telemetry_state(cfg).install_id, s.install_id) << "never rotated";

    // Invalid ids are replaced; the other values are read as they are.
    ASSERT_TRUE(
        kest_test::write_file(cfg,
                              "[telemetry]\r\nenabled=yes\r\ninstall_id=0123ABCD-EF01-4234-8678-9ABCDEF01234\r\n"
                              "last_fp=00ff10\r\nlast_sent=-42\r\n"));
    s = kpatch::load_telemetry_state(cfg);
    EXPECT_TRUE(s.enabled) << "a value without digits reads as true";
    EXPECT_TRUE(kpatch::is_install_id(s.install_id));
    EXPECT_NE(s.install_id, "0123ABCD-EF01-4234-8678-9ABCDEF01234");
    EXPECT_EQ(s.last_fp, 0xff10u);
    EXPECT_EQ(s.last_sent, -42);
    EXPECT_EQ(settings_value(cfg, "enabled"), "yes") << "a set value is left as it is";

    // The section name is matched in any case, and every zero spelling, with or without a leading
    // space, opts out without writing an id.
    for (const char* off : {"0", " 0", "00"}) {
        ASSERT_TRUE(kest_test::write_file(cfg, std::string("[Telemetry]\nenabled=") + off + "\n"));
        s = kpatch::load_telemetry_state(cfg);
        EXPECT_FALSE(s.enabled) << off;
        EXPECT_EQ(settings_value(cfg, "install_id"), "") << "an opt-out creates no id";
    }
}

TEST(TelemetryState, EverySpellingOfOffAndEverySectionCounts) {
    const struct {
        const char* file;
        bool enabled;
    } cases[] = {
        {"", true},
        {"[telemetry]\nenabled=\n", true},
        {"[telemetry]\nenabled=1\n", true},
        {"[telemetry]\nenabled=yes\n", true},
        {"[telemetry]\nenabled=true\n", true},
        {"[telemetry]\nenabled=on\n", true},
        {"[telemetry]\nenabled=0\n", false},
        {"[telemetry]\nenabled=false\n", false},
        {"[telemetry]\nenabled=FALSE\n", false},
        {"[telemetry]\nenabled=No\n", false},
        {"[telemetry]\nenabled=no\n", false},
        {"[telemetry]\nenabled=off\n", false},
        {"[Telemetry]\nEnabled = OFF \n", false},
        {"[telemetry]\nenabled=oFf\n", false},
        // A second [telemetry] section: the opt-out holds wherever it is.
        {"[telemetry]\nenabled=1\n[graphics]\nquality=2\n[telemetry]\nenabled=0\n", false},
        {"[telemetry]\nenabled=0\n[telemetry]\nenabled=1\n", false},
        {"[telemetry]\ninstall_id=x\n[telemetry]\nenabled=no\n", false},
        {"[other]\nenabled=0\n", true},
    };
    TempDir dir;
    const std::wstring cfg = dir / L"settings.cfg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        kpatch::SettingsDocument doc;
        doc.parse(c.file);
        EXPECT_EQ(kpatch::telemetry_enabled(doc), c.enabled);
        ASSERT_TRUE(kest_test::write_file(cfg, c.file));
        kpatch::TelemetryState s = kpatch::load_telemetry_state(cfg);
        EXPECT_EQ(s.enabled, c.enabled);
        if (!c.enabled) {
            EXPECT_EQ(kest_test::read_file(cfg), c.file) << "an opt-out creates no id";
        }
    }
}

TEST(TelemetryState, NoRandomBytesMeansNoIdAndNothingSent) {
    // The injected generator reports failure; install_id_from_generator then returns "" instead of
    // an id made from an unfilled buffer.
    auto failing = [](void*, unsigned char*, unsigned long, unsigned long) -> long { return 0xC0000001L; };
    EXPECT_EQ(kpatch::install_id_from_generator(failing), "") << "not the all-zero id";
    EXPECT_TRUE(kpatch::is_install_id(kpatch::new_install_id()));

    TempDir dir;
    const std::wstring cfg = dir / L"settings.cfg";
    // An id source that yields "" disables this run and writes no file; claim_install_id with ""
    // writes nothing either.
    kpatch::TelemetryState s = kpatch::load_telemetry_state(cfg, [] { return std::string(); });
    EXPECT_FALSE(s.enabled) << "this run sends nothing";
    EXPECT_EQ(s.install_id, "");
    EXPECT_FALSE(kest_test::file_exists(cfg)) << "and stores nothing";
    EXPECT_EQ(kpatch::claim_install_id(cfg, ""), "");
    EXPECT_FALSE(kest_test::file_exists(cfg));
}

TEST(TelemetryState, AdoptsAnIdWrittenMeanwhileAndHonoursALateOptOut) {
    TempDir dir;
    const std::wstring cfg = dir / L"settings.cfg";
    const std::string theirs = "0123abcd-ef01-4234-8678-9abcdef01234";
    const std::string fresh = kpatch::new_install_id();
    ASSERT_TRUE(kest_test::write_file(cfg, "[telemetry]\r\ninstall_id=" + theirs + "\r\n"));
    // claim_install_id reads the file again before writing, so a valid id stored there meanwhile
    // is returned as is and nothing is added.
    EXPECT_EQ(kpatch::claim_install_id(cfg, fresh), theirs);
    EXPECT_EQ(settings_value(cfg, "install_id"), theirs);
    EXPECT_EQ(settings_value(cfg, "enabled"), "") << "nothing written when adopting";

    ASSERT_TRUE(kest_test::write_file(cfg, "[telemetry]\r\nenabled=0\r\n"));
    // An opt-out written meanwhile makes the claim return "" and store nothing.
    EXPECT_EQ(kpatch::claim_install_id(cfg, fresh), "");
    EXPECT_EQ(settings_value(cfg, "install_id"), "");

    ASSERT_TRUE(kest_test::write_file(cfg, "[graphics]\r\nquality=2\r\n"));
    EXPECT_EQ(kpatch::claim_install_id(cfg, fresh), fresh);
    // Otherwise a [telemetry] section is appended after the existing text, install_id first and
    // then enabled=1, with CRLF line ends.
    EXPECT_EQ(kest_test::read_file(cfg),
              "[graphics]\r\nquality=2\r\n[telemetry]\r\ninstall_id=" + fresh + "\r\nenabled=1\r\n");
}

TEST(TelemetryState, WithoutTheLockTheNewIdServesThisRunOnly) {
    TempDir dir;
    const std::wstring cfg = dir / L"settings.cfg";
    ASSERT_TRUE(kest_test::write_file(cfg, "[telemetry]\r\nenabled=1\r\n"));
    kest_test::ReadySignal ready;
    // A helper process holds the settings lock for 8000 ms and signals once it has the lock, so
    // the load below is sure to find it taken.
    kest_test::ChildProcess holder(kest_test::helper_exe(), {L"hold-lock", L"8000", ready.name()});
    ASSERT_TRUE(ready.wait(10000));
    kpatch::TelemetryState s = kpatch::load_telemetry_state(cfg);  // waits 5 s for the lock
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(kpatch::is_install_id(s.install_id));
    // After its 5 s wait the load gives up, returns a valid id for this run, and leaves the file
    // unchanged.
    EXPECT_EQ(kest_test::read_file(cfg), "[telemetry]\r\nenabled=1\r\n");
}

// --- Setup identity, with HKEY_CURRENT_USER redirected to a scratch key

class ScratchCurrentUser {
public:
    ScratchCurrentUser() {
        name_ = L"Software\\KestTest\\hkcu-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64());
        RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        if (key_) ok_ = RegOverridePredefKey(HKEY_CURRENT_USER, key_) == ERROR_SUCCESS;
    }
    ~ScratchCurrentUser() {
        // The override is undone before the tree is deleted, so that the delete resolves
        // HKEY_CURRENT_USER to the real key, where the scratch subkey lives.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (key_) RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    }
    bool ok() const { return ok_; }
    std::string install_id() const {
        wchar_t buf[128] = {};
        // One wchar_t of the 128 is kept back so the buffer always ends in a null; a longer value
        // fails to read and gives "(none)".
        DWORD size = sizeof buf - sizeof(wchar_t);
        if (RegGetValueW(HKEY_CURRENT_USER, kpatch::kInstallIdKey, kpatch::kInstallIdValue, RRF_RT_REG_SZ, nullptr, buf,
                         &size) != ERROR_SUCCESS)
            return "(none)";
        // Narrows each wchar_t to a byte, which is enough for the ASCII ids used here.
        return std::string(buf, buf + wcslen(buf));
    }
    void set_install_id(const std::wstring& id) {
        // The size passed includes the terminating null.
        RegSetKeyValueW(HKEY_CURRENT_USER, kpatch::kInstallIdKey, kpatch::kInstallIdValue, REG_SZ, id.c_str(),
                        static_cast<DWORD>((id.size() + 1) * sizeof(wchar_t)));
    }

private:
    std::wstring name_;
    HKEY key_ = nullptr;
    bool ok_ = false;
};

TEST(SetupIdentity, TakesTheFileTheRegistryOrANewIdAndRemembersIt) {
    ScratchCurrentUser hkcu;
    ASSERT_TRUE(hkcu.ok());
    TempDir dir;
    const std::string in_file = "11111111-2222-4333-8444-555555555555";
    const std::string in_registry = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

    // With no folder and an empty registry, a new id is made and stored in the registry; a folder
    // without settings.cfg then gets the registry's id.
    kpatch::SetupTelemetry fresh = kpatch::setup_telemetry_identity(L"");
    EXPECT_TRUE(fresh.enabled);
    ASSERT_TRUE(kpatch::is_install_id(fresh.install_id));
    EXPECT_EQ(hkcu.install_id(), fresh.install_id);
    EXPECT_EQ(kpatch::setup_telemetry_identity(dir.path()).install_id, fresh.install_id) << "no file: the registry";

    hkcu.set_install_id(std::wstring(in_registry.begin(), in_registry.end()));
    ASSERT_TRUE(kest_test::write_file(dir / L"settings.cfg", "[telemetry]\r\ninstall_id=" + in_file + "\r\n"));
    // A valid id in the folder's settings.cfg wins over the registry, and it is written back to
    // the registry on every start.
    EXPECT_EQ(kpatch::setup_telemetry_identity(dir.path()).install_id, in_file);
    EXPECT_EQ(hkcu.install_id(), in_file) << "written on every start";

    hkcu.set_install_id(L"NOT-A-VALID-ID");
    ASSERT_TRUE(kest_test::write_file(dir / L"settings.cfg", "[telemetry]\r\ninstall_id=bad\r\n"));
    // Both ids invalid: a new one is made and stored.
    kpatch::SetupTelemetry replaced = kpatch::setup_telemetry_identity(dir.path());
    EXPECT_TRUE(kpatch::is_install_id(replaced.install_id));
    EXPECT_EQ(hkcu.install_id(), replaced.install_id);

    hkcu.set_install_id(L"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee" + std::wstring(40, L'x'));  // over 128 bytes
    // A registry value too long for the reader is not used, so a new id results.
    EXPECT_NE(kpatch::setup_telemetry_identity(L"").install_id, in_registry);

    // An opt-out: nothing is sent and the registry is left alone.
    hkcu.set_install_id(std::wstring(in_registry.begin(), in_registry.end()));
    ASSERT_TRUE(
        kest_test::write_file(dir / L"settings.cfg", "[telemetry]\r\nenabled=0\r\ninstall_id=" + in_file + "\r\n"));
    // An opt-out in the folder leaves the id empty and the registry id untouched.
    kpatch::SetupTelemetry off = kpatch::setup_telemetry_identity(dir.path());
    EXPECT_FALSE(off.enabled);
    EXPECT_EQ(off.install_id, "");
    EXPECT_EQ(hkcu.install_id(), in_registry);
}

TEST(SetupIdentity, AnOptOutOutlivesTheUninstallAndHoldsInTheNextInstall) {
    ScratchCurrentUser hkcu;
    ASSERT_TRUE(hkcu.ok());
    const std::string id = "11111111-2222-4333-8444-555555555555";
    hkcu.set_install_id(std::wstring(id.begin(), id.end()));
    {
        // The uninstall window reads the folder it removes: the opt-out is remembered.
        TempDir old_install;
        ASSERT_TRUE(kest_test::write_file(old_install / L"settings.cfg",
                                          "[telemetry]\r\ninstall_id=" + id + "\r\nenabled=Off\r\n"));
        // stored_telemetry_choice remembers the choice outside the folder, so it still counts once
        // the folder has been removed.
        kpatch::SetupTelemetry removing = kpatch::setup_telemetry_identity(old_install.path());
        EXPECT_FALSE(removing.enabled);
        EXPECT_TRUE(removing.opted_out);
        EXPECT_EQ(kpatch::stored_telemetry_choice(), false);
    }
    // The next setup, with no previous folder left: still opted out, and the new install's
    // settings.cfg says so before the launcher first reads it.
    kpatch::SetupTelemetry next = kpatch::setup_telemetry_identity(L"");
    EXPECT_FALSE(next.enabled);
    EXPECT_TRUE(next.opted_out);
    EXPECT_EQ(next.install_id, "");
    EXPECT_EQ(hkcu.install_id(), id) << "the id is left as it was";
    TempDir new_install;
    const std::wstring cfg = new_install / L"settings.cfg";
    ASSERT_TRUE(kest_test::write_file(cfg, "[locale]\r\nlanguage=de\r\n"));
    // store_telemetry_opt_out appends a [telemetry] section with enabled=0 after any existing
    // text.
    EXPECT_TRUE(kpatch::store_telemetry_opt_out(cfg));
    EXPECT_EQ(kest_test::read_file(cfg), "[locale]\r\nlanguage=de\r\n[telemetry]\r\nenabled=0\r\n");
    kpatch::TelemetryState launcher = kpatch::load_telemetry_state(cfg);
    EXPECT_FALSE(launcher.enabled);
    EXPECT_EQ(settings_value(cfg, "install_id"), "") << "the launcher makes no id either";
    ASSERT_TRUE(kest_test::write_file(cfg, "[telemetry]\r\nenabled=no\r\n"));
    // An existing opt-out, in any spelling, is left exactly as it was written.
    EXPECT_TRUE(kpatch::store_telemetry_opt_out(cfg));
    EXPECT_EQ(kest_test::read_file(cfg), "[telemetry]\r\nenabled=no\r\n") << "an opt-out is kept as written";

    // Opting in again in an install's settings.cfg is remembered the same way.
    TempDir back_on;
    ASSERT_TRUE(kest_test::write_file(back_on / L"settings.cfg", "[telemetry]\r\nenabled=1\r\n"));
    // An opt-in found in a folder replaces the remembered choice, so a setup with no folder is
    // enabled again.
    EXPECT_TRUE(kpatch::setup_telemetry_identity(back_on.path()).enabled);
    EXPECT_EQ(kpatch::stored_telemetry_choice(), true);
    EXPECT_TRUE(kpatch::setup_telemetry_identity(L"").enabled);

    // No random bytes and no id anywhere: nothing is sent and nothing is written.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kpatch::kInstallIdKey, kpatch::kInstallIdValue);
    // No registry id and an id source that yields "": disabled for this run, but not marked
    // opted_out, and the registry stays empty.
    kpatch::SetupTelemetry no_id = kpatch::setup_telemetry_identity(L"", [] { return std::string(); });
    EXPECT_FALSE(no_id.enabled);
    EXPECT_FALSE(no_id.opted_out) << "not the player's choice: nothing to write into the install";
    EXPECT_EQ(hkcu.install_id(), "(none)");
}

TEST(SetupIdentity, StoreInstallIdWritesOnlyWhereNoValidIdIs) {
    TempDir dir;
    const std::wstring cfg = dir / L"settings.cfg";
    const std::string id = "11111111-2222-4333-8444-555555555555";
    // An invalid id is refused without creating the file.
    EXPECT_FALSE(kpatch::store_install_id(cfg, "not-an-id"));
    EXPECT_FALSE(kest_test::file_exists(cfg));
    EXPECT_TRUE(kpatch::store_install_id(cfg, id));
    EXPECT_EQ(kest_test::read_file(cfg), "[telemetry]\r\ninstall_id=" + id + "\r\nenabled=1\r\n");
    // Returns true, yet the valid id already stored stays.
    EXPECT_TRUE(kpatch::store_install_id(cfg, "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
    EXPECT_EQ(settings_value(cfg, "install_id"), id) << "an existing valid id stays";

    ASSERT_TRUE(kest_test::write_file(cfg, "[telemetry]\r\nenabled=0\r\n"));
    // An existing enabled=0 is kept when the id is added.
    EXPECT_TRUE(kpatch::store_install_id(cfg, id));
    EXPECT_EQ(settings_value(cfg, "enabled"), "0") << "a set value is kept";
}

// --- Delivery, against a loopback collector

class Collector : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.error();
        // The trailing "/" is dropped, so funnel posts go to "/kest/v1/funnel".
        std::wstring base = server.url(L"/kest/");  // trailing "/" is removed
        SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", base.c_str());
        // Debug lines may come from sending threads, so they are collected under the mutex.
        kpatch::set_debug_sink([this](const std::wstring& line) {
            std::lock_guard lock(mutex);
            debug.push_back(line);
        });
    }
    void TearDown() override {
        // Drains sends before the sink and the override are removed, so that no sending thread
        // reaches them afterwards.
        kpatch::wait_for_pending_sends(20000);
        kpatch::set_debug_sink({});
        SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", nullptr);
    }
    bool debug_seen(const std::wstring& text) {
        std::lock_guard lock(mutex);
        for (const auto& l : debug)
            if (l == text) return true;
        return false;
    }
    std::vector<kest_test::RecordedRequest> posts() {
        std::vector<kest_test::RecordedRequest> out;
        for (auto& r : server.requests())
            if (r.method == "POST") out.push_back(r);
        return out;
    }
    // Waits until nothing is in flight.
    void drain() { kpatch::wait_for_pending_sends(20000); }

    TestServer server;
    TempDir dir;
    std::mutex mutex;
    std::vector<std::wstring> debug;
};

TEST_F(Collector, PostsTheExactBodyAsJsonToTheFunnelPath) {
    ASSERT_TRUE(server.route(R"({"path": "/kest/v1/funnel", "method": "POST", "status": 204})"));
    FunnelEvent e{
        "setup", "setup_opened", "0123abcd-ef01-4234-8678-9abcdef01234", "2026.12.10", "fr", "install", "", false, 0};
    // The send is asynchronous; drain() waits until it has finished.
    kpatch::send_funnel_event(e);
    drain();
    auto log = posts();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/kest/v1/funnel");
    EXPECT_EQ(log[0].header("content-type"), "application/json");
    kpatch::SystemInfo os;
    kpatch::collect_basic_system_info(os);
    EXPECT_EQ(log[0].body, kpatch::funnel_event_json(e, os));
    // The test host is expected to report Wine on Linux.
    EXPECT_NE(log[0].body.find(R"("wine_host":"Linux"})"), std::string::npos) << log[0].body;
    EXPECT_TRUE(kest_test::python_reads_json_object(log[0].body)) << log[0].body;
    EXPECT_TRUE(debug.empty());
}

TEST_F(Collector, AFailedSendLeavesOnlyTheDebugLine) {
    // With no method in the route, any request gets 500, and the only trace the send leaves is the
    // debug line.
    ASSERT_TRUE(server.route(R"({"path": "/kest/v1/funnel", "status": 500})"));
    kpatch::send_funnel_event({"setup", "setup_closed", "id", "v", "en", "install", "", false, 0});
    drain();
    EXPECT_TRUE(debug_seen(L"[kestpatcher] telemetry not sent: http status 500\n"));
    EXPECT_EQ(kpatch::pending_send_count(), 0);
}

TEST_F(Collector, ExitWaitGivesUpOnAHangingCollectorAfterOneAndAHalfSeconds) {
    ASSERT_TRUE(server.route(R"({"path": "/kest/v1/funnel", "mode": "silent"})"));
    kpatch::send_funnel_event({"setup", "setup_closed", "id", "v", "en", "install", "", false, 0});
    // Waiting until the server has the request makes sure the send is in flight before the timed
    // wait starts.
    server.wait_for_requests(1, 10000);
    EXPECT_EQ(kpatch::pending_send_count(), 1);
    ULONGLONG start = GetTickCount64();
    kpatch::wait_for_pending_sends(1500);
    ULONGLONG waited = GetTickCount64() - start;
    EXPECT_GE(waited, 1450u);
    EXPECT_LT(waited, 3000u);
    EXPECT_EQ(kpatch::pending_send_count(), 1) << "still hanging";
    // Stopping the server makes the hanging post fail, so drain() in TearDown can finish.
    server.stop();  // the post fails now; TearDown waits for its thread
}

TEST_F(Collector, PatchFailuresAreSentOncePerKeyAndUtcDay) {
    ASSERT_TRUE(server.route(R"({"path": "/kest/v1/funnel", "method": "POST", "status": 200})"));
    const std::wstring cfg = dir / L"settings.cfg";
    // With the day given explicitly, the key "step:code" is sent once per day: a repeat on the
    // same day returns false and posts nothing.
    EXPECT_TRUE(kpatch::report_patch_failure_on(cfg, L"unreachable", 404, L"a1b2c3d4e5f6", L"de", "20261210"));
    EXPECT_FALSE(kpatch::report_patch_failure_on(cfg, L"unreachable", 404, L"a1b2c3d4e5f6", L"de", "20261210"));
    EXPECT_EQ(settings_value(cfg, "last_fail"), "unreachable:404");
    EXPECT_EQ(settings_value(cfg, "last_fail_day"), "20261210");
    EXPECT_TRUE(kpatch::report_patch_failure_on(cfg, L"unreachable", 404, L"a1b2c3d4e5f6", L"de", "20261211"))
        << "the next day";
    // Two failures that alternate are each reported every time.
    EXPECT_TRUE(kpatch::report_patch_failure_on(cfg, L"download", 503, L"a1b2c3d4e5f6", L"de", "20261211"));
    EXPECT_TRUE(kpatch::report_patch_failure_on(cfg, L"unreachable", 404, L"a1b2c3d4e5f6", L"de", "20261211"));
    EXPECT_TRUE(kpatch::report_patch_failure_on(cfg, L"write", -1, L"a1b2c3d4e5f6", L"de", "20261211"));
    drain();

    auto log = posts();
    ASSERT_EQ(log.size(), 5u);
    const std::string id = settings_value(cfg, "install_id");
    ASSERT_TRUE(kpatch::is_install_id(id));
    kpatch::SystemInfo os;
    kpatch::collect_basic_system_info(os);
    // Each post has a thread of its own: they arrive in any order.
    auto count_with = [&](const std::string& text) {
        return std::count_if(log.begin(), log.end(),
                             [&](const auto& r) { return r.body.find(text) != std::string::npos; });
    };
    FunnelEvent first{"launcher", "patch_failed", id, "a1b2c3d4e5f6", "de", "", "unreachable", true, 404};
    // The body has no day or time in it, so the three unreachable:404 reports are identical byte
    // for byte.
    EXPECT_EQ(count_with(kpatch::funnel_event_json(first, os)), 3) << "the same failure, reported on three occasions";
    EXPECT_EQ(count_with(R"("step":"unreachable","code":404})"), 3);
    EXPECT_EQ(count_with(R"("step":"download","code":503})"), 1);
    EXPECT_EQ(count_with(R"("step":"write","code":-1})"), 1);
    for (const auto& r : log) EXPECT_TRUE(kest_test::python_reads_json_object(r.body)) << r.body;

    // The real clock: today's UTC day is what a second report is compared with.
    EXPECT_TRUE(kpatch::report_patch_failure(cfg, L"sig_invalid", 0, L"v", L"en"));
    EXPECT_FALSE(kpatch::report_patch_failure(cfg, L"sig_invalid", 0, L"v", L"en"));
    SYSTEMTIME now;
    GetSystemTime(&now);
    EXPECT_EQ(settings_value(cfg, "last_fail_day"), kpatch::utc_day_text(now));
}

TEST_F(Collector, AnOptOutSendsNothingAndCreatesNoId) {
    const std::wstring cfg = dir / L"settings.cfg";
    ASSERT_TRUE(kest_test::write_file(cfg, "[telemetry]\r\nenabled=0\r\n"));
    // With an opt-out it returns false, posts nothing, and leaves the file unchanged.
    EXPECT_FALSE(kpatch::report_patch_failure(cfg, L"unreachable", 404, L"v", L"en"));
    drain();
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(kest_test::read_file(cfg), "[telemetry]\r\nenabled=0\r\n");
}

}  // namespace
