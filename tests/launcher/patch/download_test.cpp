// The download phase against a real loopback server: what reaches the disk on every path.
#include "launcher/patch/download.h"

#include "common/http_client.h"

#include "common/debug_log.h"
#include "launcher/patch/md5.h"
#include "launcher/patch/range_plan.h"
#include "launcher/patch/resume_journal.h"
#include "tests/support/fake_ui.h"
#include "tests/support/files.h"
#include "tests/support/nginx_server.h"
#include "tests/support/published_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

namespace {

using kest_test::base64;
using kpatch::DownloadOutcome;

// Fixture that serves a published tree from a loopback TestServer into a temporary game folder. It
// also captures every debug line so tests can assert on what was logged.
class DownloadPhase : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink can be called from transfer threads, so lines are appended under the mutex, and
        // logged() reads them under the same lock.
        kpatch::set_debug_sink([this](const std::wstring& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    // Clearing the sink stops later tests from writing into this fixture's vector after it is
    // destroyed.
    void TearDown() override { kpatch::set_debug_sink(nullptr); }

    void start_server() {
        // The server serves the tree's folder, so tests publish before calling this. Rules added
        // through route() then change the answers for particular paths.
        server = std::make_unique<kest_test::TestServer>(kest_test::TestServerOptions{tree.path()});
        ASSERT_TRUE(server->ok()) << server->error();
    }
    void route(const std::string& json) { ASSERT_TRUE(server->route(json)) << server->error(); }
    std::wstring local(const std::wstring& name) { return game / name; }

    // Runs the phase over the entries of the published index that differ from the game folder.
    DownloadOutcome run(int restarts_left = 2, std::vector<kpatch::PatchEntry> entries = {},
                        int connections = kpatch::kDefaultConnections) {
        // An empty list stands for every entry of the published index. index_bytes is refreshed on
        // each call so that a tree published again is what the phase sees.
        if (entries.empty()) entries = tree.entries();
        index_bytes = tree.index();
        // The trusted keys are the compiled-in demo key, and the game folder is the install root.
        kpatch::DownloadPhase phase{&ui,   kpatch::legacy_target, server->url(L"/"), keys,     index_bytes,    entries,
                                    cache, game.path(),           restarts_left,     stopping, L"launcher.exe"};
        phase.connections = connections;
        return kpatch::run_download_phase(phase);
    }
    // One at a time, as the status line of each file shows.
    DownloadOutcome run_serially() { return run(2, {}, 1); }
    // Only the first request for a.pak gets "alphX", which fails the MD5 of "alpha". The rule's
    // effects publish an index whose a.pak entry has the hash of "alpha2" and a size of 6, so when
    // the phase looks at the index again it finds a different release.
    void corrupt_first_download_and_publish_a_new_index() {
        std::string newer = "a.pak=" + kpatch::md5_hex("alpha2") + "\t6\n";
        route(R"({"path": "/get/a.pak", "times": 1, "body": "alphX", "effects": )" +
              kest_test::PublishedTree::publish_effects(newer) + "}");
    }
    // A substring match over every captured line, so callers can pass a line with or without its
    // prefix and newline.
    bool logged(const std::wstring& text) {
        std::lock_guard lock(mutex);
        for (const auto& l : lines)
            if (l.find(text) != std::wstring::npos) return true;
        return false;
    }
    // Any name ending in .part in the game folder's listing is a transfer that was not cleaned up.
    bool no_part_files() {
        for (const auto& name : kest_test::list_folder(game.path()))
            if (name.ends_with(L".part")) return false;
        return true;
    }

    kest_test::PublishedTree tree;
    kest_test::TempDir game;
    std::unique_ptr<kest_test::TestServer> server;
    kest_test::FakeUI ui;
    kpatch::HashCache cache;
    std::atomic<bool> stopping{false};
    std::string index_bytes;
    // The demo key, which development builds trust.
    std::span<const kpatch::PublicKey> keys = kpatch::compiled_in_trusted_keys();
    std::mutex mutex;
    std::vector<std::wstring> lines;
};

TEST_F(DownloadPhase, InstallsEveryFileAndRecordsItInTheCache) {
    tree.publish({{L"a.pak", "alpha"}, {L"data\\b.pak", std::string(70000, 'b')}, {L"launcher.exe", "new launcher"}});
    start_server();
    // With one connection the files go in turn, so the last status line names the third of three.
    DownloadOutcome out = run_serially();
    EXPECT_EQ(out.kind, DownloadOutcome::Installed);
    EXPECT_EQ(out.downloaded, 3);
    EXPECT_TRUE(out.launcher_replaced);
    EXPECT_EQ(kest_test::read_file(local(L"data\\b.pak")), std::string(70000, 'b'));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(ui.status(), L"Downloading launcher.exe  (3/3)");
    // data\b.pak is requested under /get/ with a forward slash in its URL.
    EXPECT_TRUE(logged(L"[kestpatcher] download " + server->url(L"/get/data/b.pak") + L"\n"));
    EXPECT_TRUE(no_part_files());
}

// Names with spaces, letters beyond ASCII and marks that may not stand in a request line
// travel escaped as UTF-8 and arrive under their own names, from our server and from nginx.
TEST_F(DownloadPhase, NamesThatNeedEscapingArriveUnderTheirOwnNames) {
    // The literal %20 in maps/a%20b.map checks that a percent sign is itself escaped rather than
    // passed on as an escape that is already done.
    const std::map<std::wstring, std::string> files{
        {L"Texturen \u00dc\\\u00e9t\u00e9 pack.pak", "summer"},
        {L"sons/\u00d1and\u00fa {1} [a^b] #2.bin", "bird"},
        {L"maps/a%20b.map", "percent"},
    };
    tree.publish(files);
    start_server();
    kest_test::NginxServer nginx(tree.path());
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    // The same tree is fetched from both servers. Each pass uses a new folder and a new cache, so
    // nothing from the first pass counts toward the second.
    for (const std::wstring& base : {server->url(L"/"), nginx.url(L"/")}) {
        SCOPED_TRACE(std::string(base.begin(), base.end()));
        kest_test::TempDir folder;
        index_bytes = tree.index();
        const std::vector<kpatch::PatchEntry> entries = tree.entries();
        kpatch::HashCache fresh;
        kpatch::DownloadPhase phase{&ui,   kpatch::legacy_target, base, keys,     index_bytes,    entries,
                                    fresh, folder.path(),         0,    stopping, L"launcher.exe"};
        DownloadOutcome out = kpatch::run_download_phase(phase);
        ASSERT_EQ(out.kind, DownloadOutcome::Installed) << out.failure.text.c_str();
        for (const auto& [name, bytes] : files) {
            std::wstring path = name;
            // The index may name paths with '/', but on disk they live under backslash paths.
            std::replace(path.begin(), path.end(), L'/', L'\\');
            EXPECT_EQ(kest_test::read_file(folder / path), bytes);
        }
    }
}

TEST_F(DownloadPhase, ACorruptFirstDownloadIsHealedByTheRetry) {
    tree.publish({{L"a.pak", "alpha"}});
    start_server();
    // "times": 1 limits the bad body to the first request, so the retry gets the real file.
    route(R"({"path": "/get/a.pak", "times": 1, "body": "alphX"})");
    DownloadOutcome out = run();
    EXPECT_EQ(out.kind, DownloadOutcome::Installed);
    EXPECT_EQ(kest_test::read_file(local(L"a.pak")), "alpha");
    EXPECT_TRUE(logged(L"[kestpatcher] integrity healed on retry: a.pak\n"));
    auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    // The last request carries the expected MD5 in its v query parameter.
    EXPECT_EQ(requests.back().path, "/get/a.pak?v=" + kpatch::md5_hex("alpha"));
}

TEST_F(DownloadPhase, ANewIndexPublishedMeanwhileRestartsThePassWhileTheBudgetLasts) {
    tree.publish({{L"a.pak", "alpha"}});
    start_server();
    // The server publishes a new release while the first download is in flight.
    corrupt_first_download_and_publish_a_new_index();
    // With a budget of one restart, the changed index ends the pass as Restart. Nothing is
    // installed, so a.pak never appears.
    DownloadOutcome out = run(1);
    EXPECT_EQ(out.kind, DownloadOutcome::Restart);
    EXPECT_EQ(ui.status(), L"A new update was published \u2014 starting the update again...");
    EXPECT_FALSE(kest_test::file_exists(local(L"a.pak")));
    EXPECT_TRUE(no_part_files());
}

TEST_F(DownloadPhase, WithNoRestartLeftTheFileIsRetriedInstead) {
    tree.publish({{L"a.pak", "alpha"}});
    start_server();
    corrupt_first_download_and_publish_a_new_index();
    // With no budget the phase retries a.pak instead of fetching the index again. The served file
    // is still "alpha", so the retry matches the index the pass was given.
    DownloadOutcome out = run(0);
    EXPECT_EQ(out.kind, DownloadOutcome::Installed);
    EXPECT_EQ(kest_test::read_file(local(L"a.pak")), "alpha");
    for (const auto& r : server->requests()) EXPECT_NE(r.path, "/index.txt") << "no re-fetch without a budget";
}

TEST_F(DownloadPhase, ABodyBeyondTheSignedSizeIsStoppedAndCountsAsCorrupt) {
    tree.publish({{L"a.pak", "alpha"}, {L"b.pak", "beta"}});
    start_server();
    ASSERT_TRUE(kest_test::write_file(local(L"a.pak"), "old a"));
    // "prefix": true makes the rule cover every request that starts with this path, so retries
    // with a query string get the same oversized body. 300000 bytes is far past the 5 bytes the
    // index signs.
    route(R"({"path": "/get/a.pak", "prefix": true, "body_b64": ")" + base64(std::string(300000, 'x')) + R"("})");
    // Endless mode never ends the body, so unless it is cut at the signed size (4 bytes for
    // "beta") this case would never finish.
    route(R"({"path": "/get/b.pak", "prefix": true, "mode": "endless"})");
    for (const wchar_t* name : {L"a.pak", L"b.pak"}) {
        auto entries = tree.entries();
        std::erase_if(entries, [&](const auto& e) { return e.path != name; });
        // Each file runs alone with no restart budget, so the oversized body must end the pass as
        // an integrity failure.
        DownloadOutcome out = run(0, entries);
        EXPECT_EQ(out.kind, DownloadOutcome::Failed) << name;
        EXPECT_EQ(out.failure.text, L"integrity verification failed");
        EXPECT_EQ(out.failure.error, kpatch::DownloadError::Integrity);
        EXPECT_EQ(out.final_text,
                  std::wstring(L"Error: ") + name + L" \u2014 integrity verification failed \u2014 patching blocked.");
        EXPECT_TRUE(no_part_files());
    }
    EXPECT_EQ(kest_test::read_file(local(L"a.pak")), "old a") << "the old file survives";
}

TEST_F(DownloadPhase, ACutConnectionKeepsTheOldFileAndFailsThePass) {
    tree.publish({{L"a.pak", std::string(50000, 'n')}});
    start_server();
    ASSERT_TRUE(kest_test::write_file(local(L"a.pak"), "old"));
    // The server sends 20000 of the 50000 bytes and then drops the connection.
    route(R"({"path": "/get/a.pak", "mode": "truncate", "truncate_at": 20000, "body_b64": ")" +
          base64(std::string(50000, 'n')) + R"("})");
    DownloadOutcome out = run();
    EXPECT_EQ(out.kind, DownloadOutcome::Failed);
    // The cut can show up in either of the two steps that read the body, so either text is
    // accepted.
    EXPECT_TRUE(out.failure.text.starts_with(L"read failed") || out.failure.text.starts_with(L"query data failed"))
        << out.failure.text.c_str();
    EXPECT_EQ(kest_test::read_file(local(L"a.pak")), "old");
    EXPECT_TRUE(no_part_files());
}

// The window closes while a.pak is coming in: the stop is set from the transfer's own
// progress report, so it lands mid-transfer whatever the machine's speed.
class StopOnFileProgress : public kest_test::FakeUI {
public:
    explicit StopOnFileProgress(std::atomic<bool>& stopping) : stopping_(stopping) {}
    // The stop is set at most once, at the first report strictly between 0 and 100, and the
    // percent and tick count are recorded at that moment. Every report, even after the stop,
    // updates last.
    void set_file_progress(int p) override {
        FakeUI::set_file_progress(p);
        last = p;
        if (p > 0 && p < 100 && !stopping_) {
            stopped_at_percent = p;
            stopped_at = GetTickCount64();
            stopping_ = true;
        }
    }
    // -1 means no report has arrived, or no stop was set.
    int last = -1, stopped_at_percent = -1;
    ULONGLONG stopped_at = 0;

private:
    std::atomic<bool>& stopping_;
};

TEST_F(DownloadPhase, StoppingMidTransferEndsQuietlyAndKeepsTheOldFile) {
    tree.publish({{L"a.pak", std::string(400000, 's')}, {L"b.pak", "b"}});
    start_server();
    ASSERT_TRUE(kest_test::write_file(local(L"a.pak"), "old"));
    // About 10 s for the whole body.
    route(R"({"path": "/get/a.pak", "mode": "slow", "chunk": 4096, "interval_ms": 100, "body_b64": ")" +
          base64(std::string(400000, 's')) + R"("})");
    StopOnFileProgress closing(stopping);
    const std::vector<kpatch::PatchEntry> entries = tree.entries();
    index_bytes = tree.index();
    kpatch::DownloadPhase phase{
        &closing, kpatch::legacy_target, server->url(L"/"), keys, index_bytes, entries, cache, game.path(), 2,
        stopping, L"launcher.exe"};
    // With one connection b.pak can only start after a.pak, so a stop honoured during a.pak leaves
    // b.pak never fetched.
    phase.connections = 1;
    DownloadOutcome out = kpatch::run_download_phase(phase);
    const ULONGLONG ended = GetTickCount64();
    EXPECT_EQ(out.kind, DownloadOutcome::Stopped);
    ASSERT_GT(closing.stopped_at_percent, 0) << "the stop came during the transfer";
    EXPECT_LT(closing.last, 100) << "the transfer did not go on to the end";
    // 5000 ms is half of the roughly 10 s body (400000 bytes at 4096 every 100 ms). Ending sooner
    // than that shows the stop took effect at a chunk boundary.
    EXPECT_LT(ended - closing.stopped_at, 5000u) << "it ended at the next chunk, not with the body";
    EXPECT_EQ(kest_test::read_file(local(L"a.pak")), "old");
    EXPECT_FALSE(kest_test::file_exists(local(L"b.pak")));
    EXPECT_TRUE(no_part_files());
}

TEST_F(DownloadPhase, AFileHeldOpenByAnotherProgramIsReportedInUse) {
    tree.publish({{L"a.pak", "alpha"}});
    start_server();
    ASSERT_TRUE(kest_test::write_file(local(L"a.pak"), "old"));
    // A share mode of 0 refuses every other open of a.pak while this handle lives.
    HANDLE held = CreateFileW(local(L"a.pak").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    DownloadOutcome out = run();
    // The handle is closed only after the run, so a.pak stays locked for the whole pass.
    CloseHandle(held);
    EXPECT_EQ(out.kind, DownloadOutcome::Failed);
    EXPECT_EQ(out.failure.text, L"cannot replace the file \u2014 it is in use (is the game already running?)");
    EXPECT_EQ(out.failure.error, kpatch::DownloadError::InUse);
    // Which code comes back depends on the step at which the locked file is met, so both are
    // accepted.
    EXPECT_TRUE(out.failure.win_error == ERROR_ACCESS_DENIED || out.failure.win_error == ERROR_SHARING_VIOLATION)
        << out.failure.win_error;
    EXPECT_EQ(kest_test::read_file(local(L"a.pak")), "old");
    EXPECT_TRUE(no_part_files());
}

TEST_F(DownloadPhase, EmptyFilesShowFullTotalProgressAfterEach) {
    tree.publish({{L"empty1", ""}, {L"empty2", ""}});
    start_server();
    // Empty files have no bytes to report progress on, yet each must still bring the total bar to
    // 100.
    EXPECT_EQ(run().kind, DownloadOutcome::Installed);
    auto calls = ui.calls();
    // Exactly two "total 100" reports, one after each empty file.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "total 100"), 2);
    EXPECT_TRUE(kest_test::file_exists(local(L"empty2")));
}

// --- Four transfers at once: the pass behaves as it does with one.

std::string slow_rule(const std::string& path, size_t bytes, char fill, int interval_ms = 20) {
    // The body goes out in 4096-byte chunks, one every interval_ms. For example, 120000 bytes at
    // 20 ms is about 30 chunks, or roughly 600 ms.
    return R"({"path": ")" + path + R"(", "mode": "slow", "chunk": 4096, "interval_ms": )" +
           std::to_string(interval_ms) + R"(, "body_b64": ")" + base64(std::string(bytes, fill)) + R"("})";
}

TEST_F(DownloadPhase, FourFilesTravelAtOnceAndTheScreenKeepsItsMeaning) {
    std::map<std::wstring, std::string> files;
    // Six files against four connections mean later files only start once earlier ones finish.
    for (wchar_t c = L'a'; c <= L'f'; ++c) files[std::wstring(1, c) + L".pak"] = std::string(120000, static_cast<char>(c));
    tree.publish(files);
    start_server();
    for (char c = 'a'; c <= 'f'; ++c) route(slow_rule(std::string("/get/") + c + ".pak", 120000, c));
    // At every report to the window, count the transfers in flight (their .part files): each
    // file takes about 600 ms, so the count is taken many times while four are on their way.
    std::atomic<int> most_in_flight{0};
    // The hook runs on every window report, possibly from several threads, so the maximum is kept
    // in an atomic.
    ui.on_call = [&](const std::string&) {
        int parts = 0;
        for (const auto& name : kest_test::list_folder(game.path())) parts += name.ends_with(L".part");
        // Raises most_in_flight to parts unless it is already as high. A failed
        // compare_exchange_weak reloads m, and the loop ends once parts is no longer above m.
        for (int m = most_in_flight; parts > m && !most_in_flight.compare_exchange_weak(m, parts);) {
        }
    };
    DownloadOutcome out = run();
    // Cleared so the hook no longer captures locals of this test after the run.
    ui.on_call = nullptr;
    EXPECT_EQ(out.kind, DownloadOutcome::Installed);
    EXPECT_EQ(out.downloaded, 6);
    // Three rather than four, because the count is only sampled at reports and may miss the moment
    // all four are open.
    EXPECT_GE(most_in_flight.load(), 3) << "the fourth file starts while three are on their way";
    for (const auto& [name, bytes] : files) EXPECT_EQ(kest_test::read_file(local(name)), bytes);
    EXPECT_EQ(cache.size(), 6u);
    // "Total" counts the bytes of all files and never goes back; "This file" stays within 0..100.
    int total = 0;
    for (const std::string& call : ui.calls()) {
        // rfind(..., 0) == 0 is a starts-with test.
        if (call.rfind("total ", 0) == 0) {
            int t = std::stoi(call.substr(6));
            EXPECT_GE(t, total) << "the total bar went back";
            total = t;
        } else if (call.rfind("file ", 0) == 0) {
            int f = std::stoi(call.substr(5));
            EXPECT_TRUE(f >= 0 && f <= 100) << call;
        }
    }
    EXPECT_EQ(total, 100);
    EXPECT_TRUE(ui.status().starts_with(L"Downloading ") && ui.status().ends_with(L"/6)")) << ui.status().c_str();
    EXPECT_TRUE(no_part_files());
}

TEST_F(DownloadPhase, WithFourInFlightTheFirstFailureEndsThePassAndStopsTheOthers) {
    tree.publish({{L"a.pak", "alpha"},
                  {L"b.pak", std::string(400000, 'b')},
                  {L"c.pak", std::string(400000, 'c')},
                  {L"d.pak", std::string(400000, 'd')}});
    start_server();
    for (const wchar_t* name : {L"b.pak", L"c.pak", L"d.pak"}) ASSERT_TRUE(kest_test::write_file(local(name), "old"));
    // a.pak fails with a 404 after 300 ms. b, c and d are mid-transfer at that point, since 400000
    // bytes at 4096 every 50 ms take about 5 s.
    route(R"({"path": "/get/a.pak", "status": 404, "delay_ms": 300})");
    // At 80 KiB/s the others would take five seconds.
    for (char c : {'b', 'c', 'd'}) route(slow_rule(std::string("/get/") + c + ".pak", 400000, c, 50));
    DownloadOutcome out = run();
    EXPECT_EQ(out.kind, DownloadOutcome::Failed);
    // The outcome names the file that failed, not the ones that were stopped because of it.
    EXPECT_EQ(out.failed_name, L"a.pak");
    EXPECT_EQ(out.failure.text, L"http status 404");
    EXPECT_EQ(out.final_text, L"Error: a.pak \u2014 http status 404 \u2014 patching blocked.");
    for (const wchar_t* name : {L"b.pak", L"c.pak", L"d.pak"})
        EXPECT_EQ(kest_test::read_file(local(name)), "old") << "stopped within a chunk, the old file kept";
    // No file counts as downloaded: a.pak failed and the other three were cut off.
    EXPECT_EQ(out.downloaded, 0);
    EXPECT_TRUE(no_part_files());
}

TEST_F(DownloadPhase, WithFourInFlightAStopEndsEveryTransferWithinAChunk) {
    std::map<std::wstring, std::string> files;
    for (wchar_t c = L'a'; c <= L'd'; ++c) files[std::wstring(1, c) + L".pak"] = std::string(400000, 's');
    tree.publish(files);
    start_server();
    for (char c = 'a'; c <= 'd'; ++c) {
        ASSERT_TRUE(kest_test::write_file(local(std::wstring(1, c) + L".pak"), "old"));
        route(slow_rule(std::string("/get/") + c + ".pak", 400000, 's', 50));
    }
    // The closer waits for all four requests to arrive (giving up after 10 s), lets them run 200
    // ms, then sets the stop from another thread while four transfers are in flight.
    std::thread closer([this] {
        server->wait_for_requests(4, 10000);
        Sleep(200);
        stopping = true;
    });
    DownloadOutcome out = run();
    // Joined before the checks, so the thread is done touching the server and the stop flag.
    closer.join();
    EXPECT_EQ(out.kind, DownloadOutcome::Stopped);
    EXPECT_EQ(out.downloaded, 0);
    for (const auto& [name, bytes] : files) EXPECT_EQ(kest_test::read_file(local(name)), "old");
    EXPECT_TRUE(no_part_files());
}

TEST_F(DownloadPhase, WithFourInFlightACorruptFileStillRechecksTheIndexThenRetries) {
    // Budget 1 must end as Restart and budget 0 must heal by retrying. The folder is wiped so the
    // second pass starts empty.
    for (int budget : {1, 0}) {
        SCOPED_TRACE(budget);
        kest_test::remove_tree(game.path());
        CreateDirectoryW(game.path().c_str(), nullptr);
        tree.publish({{L"a.pak", "alpha"}, {L"b.pak", "beta"}, {L"c.pak", "gamma"}, {L"d.pak", "delta"}});
        // A new server replaces the old one, so the rules routed in the previous pass do not carry
        // over.
        start_server();
        corrupt_first_download_and_publish_a_new_index();
        DownloadOutcome out = run(budget);
        if (budget > 0) {
            EXPECT_EQ(out.kind, DownloadOutcome::Restart);
            EXPECT_EQ(ui.status(), L"A new update was published \u2014 starting the update again...");
            EXPECT_FALSE(kest_test::file_exists(local(L"a.pak")));
        } else {
            EXPECT_EQ(out.kind, DownloadOutcome::Installed);
            EXPECT_EQ(out.downloaded, 4);
            EXPECT_EQ(kest_test::read_file(local(L"a.pak")), "alpha");
            EXPECT_TRUE(logged(L"[kestpatcher] integrity healed on retry: a.pak\n"));
        }
        EXPECT_TRUE(no_part_files());
    }
}

// --- Resuming after a stop, from the project's server (ETag, Last-Modified, Range, If-Range).

class ResumeDownload : public DownloadPhase {
protected:
    // 100 << 20 is 100 MiB, large enough that stopping at half leaves a sizeable part to resume.
    static constexpr std::int64_t kSize = 100 << 20;
    void SetUp() override {
        DownloadPhase::SetUp();
        content.resize(kSize);
        // Each 8-byte word is the offset times an odd constant, so the content is the same on
        // every run and every word differs. A range joined at the wrong offset would therefore
        // change the hash.
        for (std::int64_t i = 0; i < kSize; i += 8) {
            const std::uint64_t v = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull;
            std::memcpy(&content[i], &v, 8);
        }
        tree.publish({{L"big.pak", content}, {L"small.pak", "small"}});
        start_server();
    }
    std::vector<kpatch::PatchEntry> only(const wchar_t* name) {
        auto entries = tree.entries();
        std::erase_if(entries, [&](const auto& e) { return e.path != name; });
        return entries;
    }
    // Downloads big.pak until "This file" reaches half, then stops: the .part and its record stay.
    std::int64_t stop_at_half() {
        // Clears what the server recorded before and after the stopped download, so requests()
        // afterwards lists only the next run.
        EXPECT_TRUE(server->reset());
        ui.on_call = [this](const std::string& call) {
            // The stop is set on the first "file" report of 50 percent or more, so the kept part
            // holds at least half of the file.
            if (call.rfind("file ", 0) == 0 && std::stoi(call.substr(5)) >= 50) stopping = true;
        };
        DownloadOutcome out = run(2, only(L"big.pak"));
        ui.on_call = nullptr;
        stopping = false;
        EXPECT_EQ(out.kind, DownloadOutcome::Stopped);
        const std::int64_t kept = part_size();
        EXPECT_GE(kept, kSize / 2);
        EXPECT_LT(kept, kSize);
        // launcher.resume is the journal that lets the next run resume the kept part.
        EXPECT_TRUE(kest_test::file_exists(game / L"launcher.resume"));
        EXPECT_TRUE(server->reset());
        return kept;
    }
    std::int64_t part_size() {
        WIN32_FILE_ATTRIBUTE_DATA facts{};
        if (!GetFileAttributesExW(local(L"big.pak.part").c_str(), GetFileExInfoStandard, &facts)) return -1;
        // The high and low 32-bit halves are joined into a 64-bit size. -1 means there is no
        // .part.
        return (std::int64_t{facts.nFileSizeHigh} << 32) | facts.nFileSizeLow;
    }
    // A whole install means the right bytes are in place, with no .part and no journal left.
    bool installed_whole() {
        return kest_test::read_file(local(L"big.pak")) == content && no_part_files() &&
               !kest_test::file_exists(game / L"launcher.resume");
    }
    std::string content;
};

TEST_F(ResumeDownload, TheNextAttemptAsksOnlyForTheRest) {
    const std::int64_t kept = stop_at_half();
    DownloadOutcome out = run(2, only(L"big.pak"));
    EXPECT_EQ(out.kind, DownloadOutcome::Installed) << out.failure.text.c_str();
    EXPECT_TRUE(installed_whole());
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The resume asks for the open range from the first missing byte. For example, if 60 MiB were
    // kept, it asks for bytes=62914560-.
    EXPECT_EQ(requests[0].header("range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_FALSE(requests[0].header("if-range").empty()) << "the validator the first answer carried";
    // The resumed file verified on the first try, with no retry.
    EXPECT_FALSE(logged(L"integrity healed"));
}

TEST_F(ResumeDownload, AnythingButTheRestStartsOverFromTheFirstByte) {
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        bool retried;  // the kept bytes were bad: the final hash fails, a fresh download mends it
    } cases[] = {
        {"the file changed on the server (a new validator)",
         [this] {
             // Setting a new last-write time on the served file changes its validator, so the
             // If-Range sent with the resume no longer matches.
             HANDLE f = CreateFileW(tree.file(L"get\\big.pak").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
             FILETIME later{0x10000000, 0x01E00000};
             SetFileTime(f, nullptr, nullptr, &later);
             CloseHandle(f);
         },
         false},
        {"a server that ignores ranges",
         [this] {
             // This rule serves the file whole whatever Range the request carries.
             ASSERT_TRUE(server->route(R"({"path": "/get/big.pak", "file": "get/big.pak"})")) << server->error();
         },
         false},
        {"the kept bytes were damaged",
         [this] {
             // Four bytes at offset 4096 of the kept part are overwritten while its size stays the
             // same. The resume therefore goes ahead, and only the final hash can catch the
             // damage.
             HANDLE f = CreateFileW(local(L"big.pak.part").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
             SetFilePointer(f, 4096, nullptr, FILE_BEGIN);
             DWORD written = 0;
             WriteFile(f, "!!!!", 4, &written, nullptr);
             CloseHandle(f);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t kept = stop_at_half();
        c.meanwhile();
        // No restart budget, so damaged bytes can only be healed by retrying the file.
        DownloadOutcome out = run(0, only(L"big.pak"));
        EXPECT_EQ(out.kind, DownloadOutcome::Installed) << out.failure.text.c_str();
        EXPECT_TRUE(installed_whole()) << "never a bad file in place";
        auto requests = server->requests();
        // The first request is always the resume. Only damaged kept bytes need a second, fresh
        // request.
        ASSERT_EQ(requests.size(), c.retried ? 2u : 1u);
        EXPECT_EQ(requests[0].header("range"), "bytes=" + std::to_string(kept) + "-");
        EXPECT_EQ(logged(L"integrity healed on retry: big.pak"), c.retried);
        if (c.retried) {
            EXPECT_EQ(requests[1].path, "/get/big.pak?v=" + kpatch::md5_hex(content));
            EXPECT_EQ(requests[1].header("range"), "") << "a fresh download";
        }
        // big.pak is deleted so the next case's stop_at_half downloads it again from scratch.
        ASSERT_TRUE(DeleteFileW(local(L"big.pak").c_str()));
        tree.publish({{L"big.pak", content}, {L"small.pak", "small"}});  // the server's file as it was
        // The log is emptied so the "healed" check sees only the next case.
        lines.clear();
    }
}

TEST_F(ResumeDownload, AKeptPartOfAFileThePassNoLongerWantsIsRemoved) {
    stop_at_half();
    DownloadOutcome out = run(2, only(L"small.pak"));
    EXPECT_EQ(out.kind, DownloadOutcome::Installed);
    EXPECT_TRUE(no_part_files());
    EXPECT_FALSE(kest_test::file_exists(game / L"launcher.resume"));
}

// Each record holds a path, a 32-character hash, a size and a validator, which may be an ETag or a
// date. The second record's size is above 2^31, so sizes must round-trip as 64 bits.
TEST(ResumeJournal, RecordsRoundTripAndBadLinesAreSkipped) {
    std::vector<kpatch::ResumeRecord> records = {
        {L"big.pak", std::string(32, 'a'), 104857600, "\"6b1e7cb2-6400000\""},
        {L"data/\u00e9t\u00e9 pack.kpk", std::string(32, 'b'), 2147483748, "Sun, 13 Dec 2026 11:08:34 GMT"},
    };
    const std::string text = kpatch::serialize_resume_journal(records);
    EXPECT_EQ(kpatch::parse_resume_journal(text), records);
    // Each line after the header breaks a single rule, and only ok.pak is valid.
    const std::string bad = std::string(kpatch::kResumeJournalHeader) + "\n" +
                            "..\\evil.pak\t" + std::string(32, 'a') + "\t5\t\"x\"\n" +  // leaves the root
                            "a.pak\tshort\t5\t\"x\"\n" +                               // not a hash
                            "a.pak\t" + std::string(32, 'a') + "\t-5\t\"x\"\n" +       // not a size
                            "a.pak\t" + std::string(32, 'a') + "\t5\t\n" +             // no validator
                            "a.pak\t" + std::string(32, 'a') + "\t5\t\"x\"\textra\n" +
                            "ok.pak\t" + std::string(32, 'c') + "\t7\t\"v\"\n";
    auto parsed = kpatch::parse_resume_journal(bad);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].path, L"ok.pak");
    // Without the header line the whole text is rejected, even though its one line is valid.
    EXPECT_TRUE(kpatch::parse_resume_journal("not a journal\nok.pak\t" + std::string(32, 'c') + "\t7\t\"v\"\n").empty());
}

TEST(RangePlan, BigFilesGoInPiecesOfAtMostOneGibibyte) {
    // G is 1 GiB, and big is 2^31 + 100, which takes three pieces.
    const std::int64_t G = std::int64_t{1} << 30, big = (std::int64_t{1} << 31) + 100;
    struct Case {
        std::int64_t size, have;
        bool plain;
        std::int64_t first, last;  // last -1: open
    } cases[] = {
        {1000, 0, true, 0, -1},               // a small file whole
        {1000, 400, false, 400, -1},          // the rest of a kept part
        {0, 0, true, 0, -1},                  // an empty file
        {0x7FFFFFFE, 0, true, 0, -1},         // the largest whole body
        {0x7FFFFFFF, 0, false, 0, G - 1},     // 2^31 - 1: in pieces
        {big, 0, false, 0, G - 1},
        {big, G, false, G, 2 * G - 1},
        {big, 2 * G, false, 2 * G, big - 1},  // the last 100 bytes
        {big, 5, false, 5, G + 4},            // a kept part of a big file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " with " << c.have);
        // plain means a request without Range. Bodies up to 0x7FFFFFFE bytes are asked for whole,
        // but a kept part is never plain. From 2^31 - 1 on, pieces are capped at G: with 5 bytes
        // kept of big, the request is 5..G+4, exactly G bytes.
        kpatch::RangeAsk ask = kpatch::next_range(c.size, c.have);
        EXPECT_EQ(ask.plain, c.plain);
        if (c.plain) continue;
        EXPECT_EQ(ask.first, c.first);
        EXPECT_EQ(ask.last.value_or(-1), c.last);
        // With the open end filled in from the size, no piece is longer than G.
        EXPECT_LE(ask.last_or_end(c.size) - ask.first + 1, G);
    }
}

TEST(DownloadSettings, ConnectionsStayWithinOneToSixteen) {
    // A missing or unparsable setting gives 4, and numbers are clamped to 1..16, so "0" and "-3"
    // become 1 and "64" becomes 16.
    EXPECT_EQ(kpatch::connections_from_setting(std::nullopt), 4);
    EXPECT_EQ(kpatch::connections_from_setting("1"), 1);
    EXPECT_EQ(kpatch::connections_from_setting("16"), 16);
    EXPECT_EQ(kpatch::connections_from_setting("0"), 1);
    EXPECT_EQ(kpatch::connections_from_setting("64"), 16);
    EXPECT_EQ(kpatch::connections_from_setting("-3"), 1);
    EXPECT_EQ(kpatch::connections_from_setting("many"), 4);
}

// 2^31 + 100 bytes of "x" and their MD5.
kpatch::PatchEntry huge_entry() {
    const std::int64_t size = (std::int64_t{1} << 31) + 100;
    std::string block(1 << 20, 'x');
    kpatch::Md5 md5;
    // The MD5 is fed in 1 MiB blocks. The size is 2048 whole blocks plus 100 bytes, so the last
    // update is 100 bytes.
    for (std::int64_t left = size; left > 0; left -= static_cast<std::int64_t>(block.size()))
        md5.update(block.data(), static_cast<size_t>(std::min<std::int64_t>(left, block.size())));
    return {L"huge.pak", md5.finish_hex(), size};
}

TEST_F(DownloadPhase, AFileOverTwoGibibytesArrivesWholeAndVerifies) {
    const kpatch::PatchEntry big = huge_entry();
    start_server();
    // Unlike the next test, the rule gives no announce_length and no ranges. The server streams
    // total bytes in 1 MiB chunks.
    route(R"({"path": "/get/huge.pak", "mode": "endless", "chunk": 1048576, "total": )" + std::to_string(big.size) +
          "}");
    DownloadOutcome out = run(0, {big});
    EXPECT_EQ(out.kind, DownloadOutcome::Installed) << out.failure.text.c_str();
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    ASSERT_TRUE(GetFileAttributesExW(local(L"huge.pak").c_str(), GetFileExInfoStandard, &facts));
    EXPECT_EQ((std::int64_t{facts.nFileSizeHigh} << 32) | facts.nFileSizeLow, big.size);
    // The cache records the full 64-bit size.
    EXPECT_EQ(cache[kpatch::cache_key(L"huge.pak")].size, big.size);
    auto calls = ui.calls();
    for (const std::string& call : calls) {
        if (call.rfind("file ", 0) != 0 && call.rfind("total ", 0) != 0) continue;
        int percent = std::stoi(call.substr(call.find(' ') + 1));
        EXPECT_GE(percent, 0) << call;
        EXPECT_LE(percent, 100) << call;
    }
    EXPECT_EQ(calls.back(), "total 100");
    // Progress reports go out on each change of percentage, so about a hundred per bar, far below
    // the 2048 chunks.
    EXPECT_LT(calls.size(), 500u) << "the window hears of each percentage once, not of every chunk";
    DeleteFileW(local(L"huge.pak").c_str());
}

// With its Content-Length, from a server that takes Range requests (as the usual static
// servers and CDNs do): Windows and Wine's WinINet deliver the body in one piece; a stack
// that keeps the length in 32 bits (Wine's WinHTTP) stops after 2^31 - 1 bytes, and the
// client asks for the rest and joins it on.
TEST_F(DownloadPhase, AFileOverTwoGibibytesWithItsLengthArrivesWholeFromAServerThatTakesRanges) {
    const kpatch::PatchEntry big = huge_entry();
    start_server();
    // "ranges": true lets this server answer Range requests, so a body cut short at 2^31 - 1 bytes
    // can be completed with a request for the rest.
    route(R"({"path": "/get/huge.pak", "mode": "endless", "chunk": 1048576, "ranges": true, "announce_length": )" +
          std::to_string(big.size) + R"(, "total": )" + std::to_string(big.size) + "}");
    DownloadOutcome out = run(0, {big});
    EXPECT_EQ(out.kind, DownloadOutcome::Installed) << out.failure.text.c_str();
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    ASSERT_TRUE(GetFileAttributesExW(local(L"huge.pak").c_str(), GetFileExInfoStandard, &facts));
    EXPECT_EQ((std::int64_t{facts.nFileSizeHigh} << 32) | facts.nFileSizeLow, big.size);
    EXPECT_EQ(cache[kpatch::cache_key(L"huge.pak")].hash, big.hash) << "verified whole";
    DeleteFileW(local(L"huge.pak").c_str());
}

TEST_F(DownloadPhase, ALengthPastTwoGibibytesIsNeverTakenForAShorterBody) {
    // The length is read as 64 bits. Windows and Wine's WinINet then deliver the whole body;
    // a stack that stops after 2^31 - 1 bytes (Wine's WinHTTP) must fail here, since this
    // server answers a Range request with the whole body again, never pass as the whole file.
    const kpatch::PatchEntry big = huge_entry();
    start_server();
    route(R"({"path": "/get/huge.pak", "mode": "endless", "chunk": 1048576, "announce_length": )" +
          std::to_string(big.size) + R"(, "total": )" + std::to_string(big.size) + "}");
    std::uint64_t received = 0, announced = 0;
    // The callback adds up the bytes and keeps the announced length, and returning true keeps the
    // transfer going.
    kpatch::HttpResult r = kpatch::http_request(
        server->url(L"/get/huge.pak"), L"GET", nullptr, nullptr, kpatch::kHttpGetTimeoutMs,
        [&](const char*, std::size_t n, std::uint64_t length) {
            received += n;
            announced = length;
            return true;
        },
        nullptr);
    EXPECT_EQ(announced, static_cast<std::uint64_t>(big.size));
    // The request either delivers every byte or fails with a Read error. It must never succeed on
    // a short body.
    if (r)
        EXPECT_EQ(received, static_cast<std::uint64_t>(big.size));
    else
        EXPECT_EQ(r.error, kpatch::HttpError::Read) << r.text.c_str();
}


// 2^31 + 100 zero bytes under get\huge.pak, sparse (no byte is written), and their MD5.
constexpr std::int64_t kHugeZerosSize = (std::int64_t{1} << 31) + 100;
constexpr char kHugeZerosMd5[] = "59be9e5f730fb8ab8764ecd13a19ef5f";
// Moving the file pointer to the size and setting the end grows the file without writing any byte,
// and the unwritten bytes read back as zeros.
bool put_huge_zeros(const kest_test::TempDir& www) {
    CreateDirectoryW((www / L"get").c_str(), nullptr);
    HANDLE f = CreateFileW((www / L"get\\huge.pak").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER end;
    end.QuadPart = kHugeZerosSize;
    const bool ok = SetFilePointerEx(f, end, nullptr, FILE_BEGIN) && SetEndOfFile(f);
    CloseHandle(f);
    return ok;
}

// nginx, the static host the README recommends: keep-alive connections, ETag, ranges. A
// sparse file of 2^31 + 100 zero bytes arrives in pieces of at most 1 GiB, each answered 206.
TEST_F(DownloadPhase, AFileOverTwoGibibytesArrivesWholeFromNginx) {
    const std::int64_t size = kHugeZerosSize;
    kest_test::TempDir www;
    ASSERT_TRUE(put_huge_zeros(www));
    kest_test::NginxServer nginx(www.path());
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    const kpatch::PatchEntry big{L"huge.pak", kHugeZerosMd5, size};
    // The index is written by hand in the form name=hash, a tab, then the size.
    index_bytes = "huge.pak=" + big.hash + "\t" + std::to_string(size) + "\n";
    const std::vector<kpatch::PatchEntry> entries{big};
    kpatch::DownloadPhase phase{&ui,   kpatch::legacy_target, nginx.url(L"/"), keys,     index_bytes,    entries,
                                cache, game.path(),           0,               stopping, L"launcher.exe"};
    DownloadOutcome out = kpatch::run_download_phase(phase);
    EXPECT_EQ(out.kind, DownloadOutcome::Installed) << out.failure.text.c_str();
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    ASSERT_TRUE(GetFileAttributesExW(local(L"huge.pak").c_str(), GetFileExInfoStandard, &facts));
    EXPECT_EQ((std::int64_t{facts.nFileSizeHigh} << 32) | facts.nFileSizeLow, size);
    EXPECT_EQ(cache[kpatch::cache_key(L"huge.pak")].hash, big.hash) << "verified whole";
    // Each piece after the first carries the first answer's ETag in If-Range (nginx logs its
    // quotes as \x22), so a file replaced between pieces would start over.
    std::vector<std::string> log;
    std::string text = nginx.access_log();
    // The log is split on '\n'. Any text after the last newline is dropped.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        log.push_back(text.substr(at, end - at));
    ASSERT_EQ(log.size(), 3u) << text;
    // The first piece is bytes 0..2^30 - 1. There is no ETag yet, so If-Range is logged as "-",
    // and the answer is 206 with 1073741824 bytes.
    EXPECT_EQ(log[0], "GET /get/huge.pak range=\"bytes=0-1073741823\" if_range=\"-\" 206 1073741824");
    EXPECT_TRUE(log[1].starts_with("GET /get/huge.pak range=\"bytes=1073741824-2147483647\" if_range=\"\\x22") &&
                log[1].ends_with("\\x22\" 206 1073741824"))
        << log[1];
    // The last piece, 2147483648..2147483747, is the final 100 bytes.
    EXPECT_TRUE(log[2].starts_with("GET /get/huge.pak range=\"bytes=2147483648-2147483747\" if_range=\"\\x22") &&
                log[2].ends_with("\\x22\" 206 100"))
        << log[2];
    DeleteFileW(local(L"huge.pak").c_str());
}

// One GET of the whole body from nginx, which keeps connections open. Windows and Wine's
// WinINet deliver it in one piece. A stack that ends it after 2^31 - 1 bytes with the rest
// still on the connection (Wine's WinHTTP) must never send its Range request for the rest on
// that connection.
TEST(HttpClientNginx, ABodyCutAtTwoGibibytesIsJoinedOnAFreshConnection) {
    kest_test::TempDir www;
    ASSERT_TRUE(put_huge_zeros(www));
    kest_test::NginxServer nginx(www.path());
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    std::uint64_t received = 0;
    kpatch::Md5 md5;
    kpatch::HttpResult r = kpatch::http_request(
        nginx.url(L"/get/huge.pak"), L"GET", nullptr, nullptr, kpatch::kHttpGetTimeoutMs,
        [&](const char* bytes, std::size_t n, std::uint64_t) {
            received += n;
            md5.update(bytes, n);
            return true;
        },
        nullptr);
    EXPECT_TRUE(r) << r.text.c_str();
    EXPECT_EQ(received, static_cast<std::uint64_t>(kHugeZerosSize));
    EXPECT_EQ(md5.finish_hex(), kHugeZerosMd5);
    const std::string log = nginx.access_log();
    // The 101 bytes asked for from 2147483647 are 2^31 + 100 minus the 2^31 - 1 already received.
    // No If-Range is sent for them.
    if (std::count(log.begin(), log.end(), '\n') > 1) {  // the cut happened: the rest came as 206
        EXPECT_NE(log.find("range=\"bytes=2147483647-\" if_range=\"-\" 206 101\n"), std::string::npos) << log;
    }
}

TEST(DownloadTexts, MoveFailures) {
    // Access denied and sharing violation both map to the in-use text. Any other code, such as 112
    // for ERROR_DISK_FULL, gives a generic text with the number.
    EXPECT_EQ(kpatch::replace_failure_text(ERROR_ACCESS_DENIED), kpatch::kFileInUse);
    EXPECT_EQ(kpatch::replace_failure_text(ERROR_SHARING_VIOLATION), kpatch::kFileInUse);
    EXPECT_EQ(kpatch::replace_failure_text(ERROR_DISK_FULL), L"cannot replace the downloaded file (error 112)");
}

}  // namespace
