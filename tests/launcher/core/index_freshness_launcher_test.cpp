// The real launcher.exe against indexes whose header line replays an older release, lacks
// the header, names the other client or has expired, and against a file whose SHA-256
// differs while its MD5 matches. Observed through the files on disk, the server's request
// log, the launcher's debug lines and the serial it keeps in the user's registry.
#include "launcher/patch/index_freshness.h"
#include "launcher/patch/md5.h"
#include "launcher/patch/serial_store.h"
#include "launcher/patch/sha256.h"
#include "launcher/patch/target.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_capture.h"
#include "tests/support/files.h"
#include "tests/support/launcher_window.h"
#include "tests/support/published_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>

namespace {

using kest_test::ChildProcess;
using kpatch::IndexTarget;

// The limit for one launcher pass, and for each polling loop below.
constexpr DWORD kPassTimeoutMs = 30000;
const std::string kRefusedOlder =
    "Error: the server offered an older update list than the one already installed \x97 patching blocked.";

// Seconds since the epoch, used for expiry times and the maintenance window.
std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Below the serial PublishedTree gives other tests, so nothing stored here refuses them.
std::uint64_t base_serial() {
    // Milliseconds since the epoch, less one hour.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()) -
           3600 * 1000;
}

// Builds one index entry: path=MD5, tab, size, tab, SHA-256, newline. The SHA-256 is passed in
// separately so a test can pair the right MD5 and size with another content's hash. The wide path
// is narrowed character by character.
std::string entry_line(const std::wstring& path, const std::string& content, const std::string& sha256) {
    return std::string(path.begin(), path.end()) + "=" + kpatch::md5_hex(content) + "\t" +
           std::to_string(content.size()) + "\t" + sha256 + "\n";
}

// Each test copies launcher.exe into a fresh install folder and publishes files with an index. It
// then serves them, runs the launcher and reads its pass-end debug line and the stored serial.
class IndexFreshness : public ::testing::Test {
protected:
    void SetUp() override {
        // Stored serials are cleared before and after each test, so one test's accepted serial
        // cannot refuse another test's index.
        clear_serials();
        ASSERT_TRUE(capture.ok());
        exe = install / L"launcher.exe";
        ASSERT_TRUE(CopyFileW((kest_test::exe_folder() + L"\\launcher.exe").c_str(), exe.c_str(), FALSE));
    }
    void TearDown() override { clear_serials(); }
    static void clear_serials() {
        for (auto t : {IndexTarget::V1, IndexTarget::V2})
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kpatch::kIndexSerialsKey,
                               kpatch::serial_value_name(t, kpatch::patch_base_url()).c_str());
    }

    // Files under get/ (or get/unity/win/) and a signed index of them with this header line.
    void publish(const std::map<std::wstring, std::string>& files, const std::string& header, bool v2 = false) {
        std::string index = header;
        for (const auto& [path, content] : files) {
            tree.put((v2 ? L"get\\unity\\win\\" : L"get\\") + path, content);
            index += entry_line(path, content, kpatch::sha256_hex(content));
        }
        // The index is published exactly as built, so an empty header gives a headerless index.
        tree.publish_exact_index(index, v2);
    }
    static std::string header(std::uint64_t serial, IndexTarget target = IndexTarget::V1,
                              std::int64_t expires = now_seconds() + 86400) {
        // The header carries the serial, the expiry and the target. By default the index expires a
        // day from now.
        return kpatch::index_header_line({serial, expires, target});
    }
    void serve(const std::string& status = R"({"maintenance": false})") {
        tree.put(L"status.json", status);
        server = std::make_unique<kest_test::TestServer>(
            kest_test::TestServerOptions{tree.path(), false, kest_test::kDevPatchServerPort});
        // A server that failed to start, for example over its port, fails the test here instead of
        // as a timeout later.
        ASSERT_TRUE(server->ok()) << server->error();
    }
    std::unique_ptr<ChildProcess> start() {
        auto child = std::make_unique<ChildProcess>(exe, std::vector<std::wstring>{}, elsewhere.path());
        EXPECT_TRUE(child->started()) << "CreateProcessW error " << child->start_error();
        return child;
    }
    std::string pass_end(ChildProcess& child, size_t nth = 1) {
        // First waits for any pass-end line from this process. It then polls until the nth one
        // appears.
        capture.wait_for(child.id(), "pass end: ", kPassTimeoutMs);
        for (DWORD waited = 0; waited < kPassTimeoutMs; waited += 50) {
            size_t n = 0;
            for (const auto& l : capture.lines())
                if (l.pid == child.id() && l.text.find("[kestpatcher] pass end: ") == 0 && ++n == nth)
                    return l.text.substr(24, l.text.size() - 25);
            Sleep(50);
        }
        // A readable sentinel, so the caller's comparison fails with a clear message.
        return "(no pass end)";
    }
    void close(ChildProcess& child) {
        HWND window = kest_test::find_launcher_window(child.id());
        EXPECT_NE(window, nullptr);
        // Closes the launcher through its window, as a user would, and expects exit code 0.
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(child.wait(30000), 0);
    }
    // The pass's result after one start of the launcher.
    std::string run_once(size_t nth = 1) {
        // The reset comes before each start, so file_requests then counts only this run's
        // requests.
        if (!server->reset()) return "(server reset failed)";
        auto child = start();
        std::string end = pass_end(*child, nth);
        close(*child);
        return end;
    }
    bool installed(const std::map<std::wstring, std::string>& files, const std::wstring& folder = L"") {
        for (const auto& [path, content] : files)
            if (kest_test::read_file(install / (folder + path)) != content) return false;
        return true;
    }
    int file_requests() {
        int n = 0;
        // Counts only requests whose path begins with /get/, which are file downloads.
        for (const auto& r : server->requests()) n += r.path.rfind("/get/", 0) == 0;
        return n;
    }
    bool logged(const std::string& text) {
        for (const auto& l : capture.lines())
            if (l.text.find(text) != std::string::npos) return true;
        return false;
    }
    std::optional<std::uint64_t> stored(IndexTarget t = IndexTarget::V1) {
        // Reads the serial the launcher keeps in the user's registry for this target and base URL.
        return kpatch::load_accepted_serial(t, kpatch::patch_base_url());
    }

    kest_test::DebugCapture capture;
    kest_test::TempDir install, elsewhere;
    kest_test::PublishedTree tree;
    std::unique_ptr<kest_test::TestServer> server;
    std::wstring exe;
    // Both releases have the same paths but different contents, so which release is installed can
    // be seen.
    const std::map<std::wstring, std::string> release1 = {{L"data\\a.pak", "alpha 1"}, {L"readme.txt", "one"}};
    const std::map<std::wstring, std::string> release2 = {{L"data\\a.pak", "alpha 2"}, {L"readme.txt", "two"}};
};

TEST_F(IndexFreshness, AnOlderOrHeaderlessIndexAfterANewerOneIsRefusedAndAnEqualSerialIsAccepted) {
    const std::uint64_t serial = base_serial();
    publish(release2, header(serial));
    serve();
    // A first, signed index is accepted, and its serial is stored.
    EXPECT_EQ(run_once(), "Update complete. Ready to play!");
    EXPECT_EQ(stored(), serial);
    ASSERT_TRUE(installed(release2));

    // A mirror replays the older release, correctly signed; then the same without a header.
    for (const std::string& old_header : {header(serial - 1), std::string()}) {
        SCOPED_TRACE(old_header.empty() ? "no header" : "lower serial");
        publish(release1, old_header);
        EXPECT_EQ(run_once(), kRefusedOlder);
        EXPECT_EQ(file_requests(), 0) << "nothing is downloaded";
        EXPECT_TRUE(installed(release2)) << "no file changes";
        EXPECT_EQ(stored(), serial);
    }
    // The refusal line names both the offered serial and the stored one.
    EXPECT_TRUE(logged("index REFUSED: serial " + std::to_string(serial - 1) + " is below " + std::to_string(serial) +
                       " accepted before: index.txt"));
    EXPECT_TRUE(logged("index REFUSED: no header, serial " + std::to_string(serial) + " accepted before: index.txt"));

    // The same serial again is a re-check of the release, accepted (here even with other files).
    publish(release1, header(serial));
    EXPECT_EQ(run_once(), "Update complete. Ready to play!");
    EXPECT_TRUE(installed(release1));
    // A higher serial is accepted and replaces the stored one.
    publish(release2, header(serial + 1));
    EXPECT_EQ(run_once(), "Update complete. Ready to play!");
    EXPECT_EQ(stored(), serial + 1);
}

TEST_F(IndexFreshness, AnExpiredIndexStillPatchesAndWarnsWithItsDate) {
    // The index expired three days ago.
    const std::int64_t expired = now_seconds() - 3 * 86400;
    publish(release1, header(base_serial(), IndexTarget::V1, expired));
    serve();
    // The expected text uses the same date formatting the launcher uses for the warning.
    const std::wstring date = kpatch::utc_date_text(expired);
    EXPECT_EQ(run_once(), "Warning: the update list expired on " + std::string(date.begin(), date.end()) +
                              " \x97 the update server may be out of date.");
    EXPECT_TRUE(logged("index EXPIRED on " + std::string(date.begin(), date.end()) + ": index.txt"));
    EXPECT_TRUE(installed(release1));
}

TEST_F(IndexFreshness, AnIndexSignedForTheOtherClientIsRefused) {
    // The V1 index served in place of the V2 one: same keys, valid signature, wrong target.
    const std::uint64_t serial = base_serial();
    publish(release1, header(serial));
    // The V1 index stays valid, while the V2 index is published with a V1 target.
    publish({{L"Kest.exe", "v2 client"}}, header(serial, IndexTarget::V1), true);
    // The settings select the unity client, and the status document enables v2Alpha. The refusal
    // is read from the second pass-end line of the run.
    ASSERT_TRUE(kest_test::write_file(install / L"settings.cfg", "[launcher]\nclient=unity\n"));
    serve(R"({"v2Alpha": true})");
    EXPECT_EQ(run_once(2), "Error: the update list is signed for the other client \x97 patching blocked.");
    EXPECT_FALSE(kest_test::file_exists(install / L"unity\\Kest.exe"));
    // Nothing is stored for V2 after a refusal.
    EXPECT_EQ(stored(IndexTarget::V2), std::nullopt);

    // And the V2 index served as the V1 one.
    publish(release1, header(serial, IndexTarget::V2));
    // Removing readme.txt means any patch run would have to download it again. Its absence
    // afterwards shows nothing was fetched.
    std::filesystem::remove(std::filesystem::path(install / L"readme.txt"));
    EXPECT_EQ(run_once(), "Error: the update list is signed for the other client \x97 patching blocked.");
    EXPECT_FALSE(kest_test::file_exists(install / L"readme.txt"));
}

TEST_F(IndexFreshness, AFileWhoseSha256DiffersFailsItsCheckEvenWithTheRightMd5) {
    // A colliding twin stands for a file whose MD5 matches but whose content is not the
    // signed one: the index carries the SHA-256 of other bytes.
    std::string index = header(base_serial()) + entry_line(L"readme.txt", "one", kpatch::sha256_hex("twin")) +
                        entry_line(L"data\\a.pak", "alpha 1", kpatch::sha256_hex("alpha 1"));
    // The files are put one by one, because publish would compute the matching SHA-256.
    tree.put(L"get\\readme.txt", "one");
    tree.put(L"get\\data\\a.pak", "alpha 1");
    tree.publish_exact_index(index);
    serve();
    EXPECT_EQ(run_once(), "Error: readme.txt \x97 integrity verification failed \x97 patching blocked.");
    // Neither the file nor its .part download is left behind.
    EXPECT_FALSE(kest_test::file_exists(install / L"readme.txt"));
    EXPECT_FALSE(kest_test::file_exists(install / L"readme.txt.part"));
}

TEST_F(IndexFreshness, ATamperedStatusJsonNeitherLocksPlayNorShowsItsTextWhileASignedOneDoes) {
    const long long now = static_cast<long long>(now_seconds());
    // The maintenance window began a minute ago and lasts an hour, so it is active during the
    // test.
    const std::string active = R"({"maintenance": true, "starts_at": )" + std::to_string(now - 60) +
                               R"(, "ends_at": )" + std::to_string(now + 3600) + "}";
    publish(release1, header(base_serial()));
    serve(active);
    // Signed by the index key, but over other bytes: a mirror changed the document.
    tree.put(L"status.json.sig", kest_test::demo_signature(R"({"maintenance": false})"));
    auto tampered = start();
    // A bad signature makes the launcher treat the status as unreachable, so the gate stays open.
    ASSERT_TRUE(capture.wait_for(tampered->id(), "gate: none, Play open", kPassTimeoutMs));
    EXPECT_TRUE(capture.seen(tampered->id(), "status.json: signature REFUSED -- treated as unreachable"));
    EXPECT_FALSE(capture.seen(tampered->id(), "Play locked"));
    close(*tampered);

    // A signature over the bytes actually served is accepted, so the maintenance gate locks Play.
    tree.put(L"status.json.sig", kest_test::demo_signature(active));
    auto signed_status = start();
    EXPECT_TRUE(capture.wait_for(signed_status->id(), "gate: active, Play locked", kPassTimeoutMs));
    close(*signed_status);
}

// launcher_signed_status.exe: launcher.exe built as a release is in this respect, believing
// status.json only with a valid status.json.sig (KEST_REQUIRE_SIGNED_STATUS ON).
class SignedStatusRequired : public IndexFreshness {
protected:
    void SetUp() override {
        IndexFreshness::SetUp();
        // The signed-status build overwrites launcher.exe under the same name, so every fixture
        // helper applies unchanged.
        ASSERT_TRUE(CopyFileW((kest_test::exe_folder() + L"\\launcher_signed_status.exe").c_str(), exe.c_str(), FALSE));
    }
};

TEST_F(SignedStatusRequired, AnUnsignedOrTamperedStatusJsonIsUnreachableAndOnlyASignedOneLocksPlay) {
    const long long now = static_cast<long long>(now_seconds());
    const std::string active = R"({"maintenance": true, "starts_at": )" + std::to_string(now - 60) +
                               R"(, "ends_at": )" + std::to_string(now + 3600) + "}";
    publish(release1, header(base_serial()));
    serve(active);
    struct Case {
        const char* name;
        std::optional<std::string> signed_bytes;  // what status.json.sig signs; none: no .sig
        const char* debug_line;
    };
    // Neither case has a valid signature: one has no .sig at all, the other signs different bytes.
    const Case cases[] = {
        {"unsigned", std::nullopt, "status.json: no signature (status.json.sig) -- treated as unreachable"},
        {"tampered", R"({"maintenance": false})", "status.json: signature REFUSED -- treated as unreachable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes any .sig left by the previous case. The unsigned case then leaves none.
        std::filesystem::remove(std::filesystem::path(tree.file(L"status.json.sig")));
        if (c.signed_bytes) tree.put(L"status.json.sig", kest_test::demo_signature(*c.signed_bytes));
        auto child = start();
        ASSERT_TRUE(capture.wait_for(child->id(), "gate: none, Play open", kPassTimeoutMs));
        EXPECT_TRUE(capture.seen(child->id(), c.debug_line));
        EXPECT_FALSE(capture.seen(child->id(), "Play locked"));
        const std::string end = pass_end(*child);
        // Even with the status treated as unreachable, the pass still completes.
        EXPECT_TRUE(end.ends_with("Ready to play!")) << end;
        close(*child);
    }

    tree.put(L"status.json.sig", kest_test::demo_signature(active));
    auto signed_status = start();
    EXPECT_TRUE(capture.wait_for(signed_status->id(), "gate: active, Play locked", kPassTimeoutMs));
    close(*signed_status);
}

}  // namespace
