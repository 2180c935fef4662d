// The real launcher.exe as a player runs it, against a loopback patch server on the
// development configuration's address. Observed through the files on disk, the server's
// request log, the launcher's debug lines and its exit code.
#include "common/localization.h"
#include "launcher/patch/md5.h"
#include "launcher/ui/launcher_layout.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_capture.h"
#include "tests/support/files.h"
#include "tests/support/launcher_window.h"
#include "tests/support/published_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

namespace {

using kest_test::ChildProcess;
using kest_test::DebugCapture;
using kest_test::find_launcher_window;
using kest_test::TempDir;

// Upper bound for one patch pass to reach its final line, also used when waiting on other debug
// lines and on the self-updated launcher.
constexpr DWORD kPassTimeoutMs = 30000;

// Each test gets a fresh install folder holding a copy of launcher.exe, a separate working folder,
// a published tree served on the development port, and a debug-output capture whose lines are read
// per process id.
class Launcher : public ::testing::Test {
protected:
    // The launcher is copied into its own folder because it keeps settings.cfg and the game files
    // beside its exe rather than in the working directory. The demo client's bytes are read once
    // so that tests can publish them as a game file.
    void SetUp() override {
        ASSERT_TRUE(capture.ok());
        exe = install / L"launcher.exe";
        ASSERT_TRUE(CopyFileW((kest_test::exe_folder() + L"\\launcher.exe").c_str(), exe.c_str(), FALSE));
        game_client = kest_test::read_file(kest_test::exe_folder() + L"\\kest_demo_game.exe");
        ASSERT_FALSE(game_client.empty());
        // The stand-in game client writes its verdict and exits instead of showing a window.
        SetEnvironmentVariableW(L"KEST_DEMO_GAME_EXIT", L"1");
    }
    // Clears the variable so it does not carry over into later tests in this process.
    void TearDown() override { SetEnvironmentVariableW(L"KEST_DEMO_GAME_EXIT", nullptr); }

    // status.json is written into the tree before the server starts, so the first request already
    // sees it. The fixed port is needed because the launcher aims at the development
    // configuration's address.
    void serve(const std::string& status = R"({"maintenance": false})") {
        tree.put(L"status.json", status);
        server = std::make_unique<kest_test::TestServer>(
            kest_test::TestServerOptions{tree.path(), false, kest_test::kDevPatchServerPort});
        ASSERT_TRUE(server->ok()) << server->error();
    }
    // Adds one JSON rule that changes how the server answers a path, such as its status, its body,
    // how many times it applies, its pacing or a side effect.
    void route(const std::string& json) { ASSERT_TRUE(server->route(json)) << server->error(); }

    // The working directory is the other temp folder, so anything that appears in the install
    // folder shows that the launcher resolves paths from its own location.
    std::unique_ptr<ChildProcess> start(std::vector<std::wstring> args = {}) {
        auto child = std::make_unique<ChildProcess>(exe, args, elsewhere.path());
        EXPECT_TRUE(child->started()) << "CreateProcessW error " << child->start_error();
        return child;
    }
    // The final text of the next pass of that process (its "pass end: " debug line).
    std::string pass_end(ChildProcess& child, size_t nth = 1) {
        std::string found;
        // First waits for any pass end line from that process, then polls for the nth one, because
        // a launcher can run several passes, such as V1 then V2 or a later repair.
        capture.wait_for(child.id(), "pass end: ", kPassTimeoutMs);
        for (DWORD waited = 0; waited < kPassTimeoutMs; waited += 50) {
            size_t n = 0;
            for (const auto& l : capture.lines())
                if (l.pid == child.id() && l.text.find("[kestpatcher] pass end: ") == 0 && ++n == nth)
                    return l.text.substr(24, l.text.size() - 25);
            Sleep(50);
        }
        // Returned as text so that a missing line shows up as a mismatch in the caller's EXPECT_EQ
        // instead of aborting the test.
        return "(no pass end)";
    }
    // Closes the launcher as a player would, by posting WM_CLOSE to its window, and returns the
    // exit code. The optional elapsed value measures how long shutdown took, which the
    // cancellation tests bound.
    int close(ChildProcess& child, DWORD* elapsed = nullptr) {
        HWND window = find_launcher_window(child.id());
        EXPECT_NE(window, nullptr);
        DWORD start = GetTickCount();
        PostMessageW(window, WM_CLOSE, 0, 0);
        int code = child.wait(30000);
        if (elapsed) *elapsed = GetTickCount() - start;
        return code;
    }
    void click(ChildProcess& child, const kpatch::Rect& target) {
        HWND window = find_launcher_window(child.id());
        ASSERT_NE(window, nullptr);
        kest_test::click_layout_item(window, target);
    }
    // Clicks inside the play rectangle of build_layout(1), the same layout code the launcher draws
    // with.
    void press_play(ChildProcess& child) { click(child, kpatch::build_layout(1).play); }
    // Copies the default game and adds the demo client bytes as kest.exe, so Play has an
    // executable to start.
    std::map<std::wstring, std::string> game_with_client() {
        auto files = game;
        files[L"kest.exe"] = game_client;
        return files;
    }
    // Publishes files, serves them, and starts a launcher that has installed them.
    std::unique_ptr<ChildProcess> installed_launcher(const std::map<std::wstring, std::string>& files) {
        tree.publish(files);
        serve();
        auto child = start();
        EXPECT_EQ(pass_end(*child), "Update complete. Ready to play!");
        return child;
    }
    // Counts exact path matches in the server's request log since its last reset.
    int count_requests(const std::string& path) {
        int n = 0;
        for (const auto& r : server->requests()) n += r.path == path;
        return n;
    }
    // Counts the debug lines of one process that contain the text anywhere, not only at the start.
    int count_lines(DWORD pid, const std::string& text) {
        int n = 0;
        for (const auto& l : capture.lines()) n += l.pid == pid && l.text.find(text) != std::string::npos;
        return n;
    }
    // Compares every file byte for byte under the install folder. folder is a prefix, such as the
    // V2 subfolder, placed before each path.
    bool installed(const std::map<std::wstring, std::string>& files, const std::wstring& folder = L"") {
        for (const auto& [path, content] : files)
            if (kest_test::read_file(install / (folder + path)) != content) return false;
        return true;
    }
    // Downloads are written under a .part name first, so any left behind means an interrupted
    // transfer was not cleaned up.
    bool no_part_files(const std::wstring& folder) {
        for (const auto& name : kest_test::list_folder(folder))
            if (name.ends_with(L".part")) return false;
        return true;
    }

    DebugCapture capture;
    TempDir install, elsewhere;
    kest_test::PublishedTree tree;
    std::unique_ptr<kest_test::TestServer> server;
    std::wstring exe;
    std::string game_client;
    const std::map<std::wstring, std::string> game = {
        {L"data\\a.pak", "alpha"}, {L"data\\b.pak", std::string(100000, 'b')}, {L"readme.txt", "hello"}};
};

TEST_F(Launcher, AFirstStartInstallsEverythingAndASecondOneDownloadsNothing) {
    tree.publish(game);
    serve();
    auto first = start();
    EXPECT_EQ(pass_end(*first), "Update complete. Ready to play!");
    EXPECT_TRUE(installed(game));
    EXPECT_TRUE(kest_test::file_exists(install / L"settings.cfg")) << "settings.cfg lies beside the launcher";
    EXPECT_FALSE(kest_test::file_exists(elsewhere / L"settings.cfg"));
    EXPECT_EQ(close(*first), 0);

    // After reset, the log holds only the second launcher's requests, so the absence of any /get/
    // path shows that nothing was downloaded.
    ASSERT_TRUE(server->reset());
    auto second = start();
    EXPECT_EQ(pass_end(*second), "You're up to date. Ready to play!");
    for (const auto& r : server->requests()) EXPECT_NE(r.path.rfind("/get/", 0), 0u) << r.path;
    EXPECT_EQ(close(*second), 0);
}

TEST_F(Launcher, RepairRehashesEveryFileAndHealsADamagedOne) {
    tree.publish(game);
    serve();
    auto first = start();
    ASSERT_EQ(pass_end(*first), "Update complete. Ready to play!");
    close(*first);
    // Same size, other content, and the file's time put back: only a repair can tell.
    std::wstring damaged = install / L"data\\a.pak";
    WIN32_FILE_ATTRIBUTE_DATA before;
    // The old times are read first so that the last-write time can be put back after the content
    // is changed.
    GetFileAttributesExW(damaged.c_str(), GetFileExInfoStandard, &before);
    ASSERT_TRUE(kest_test::write_file(damaged, "alphX"));
    // Opened with FILE_WRITE_ATTRIBUTES only, which is enough for SetFileTime; the null creation
    // and access times are left unchanged.
    HANDLE h = CreateFileW(damaged.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    SetFileTime(h, nullptr, nullptr, &before.ftLastWriteTime);
    CloseHandle(h);

    auto normal = start();
    // The normal start must still report up to date, which shows the damage is invisible without a
    // repair.
    EXPECT_EQ(pass_end(*normal), "You're up to date. Ready to play!");
    close(*normal);
    // Given as --Repair here and as --repair in another test, and both forms must start a repair.
    auto repair = start({L"--Repair"});
    EXPECT_EQ(pass_end(*repair), "Repair complete. Ready to play!");
    EXPECT_TRUE(capture.seen(repair->id(), "worker: repair=1"));
    EXPECT_EQ(kest_test::read_file(damaged), "alpha");
    close(*repair);
}

// Waits until check() holds, polling; false at the deadline.
template <class Check>
bool eventually(Check check, DWORD timeout_ms = 10000) {
    // Sleeps 50 ms after each failed check. The final check after the loop lets a condition that
    // became true during the last sleep still count.
    for (DWORD waited = 0; waited < timeout_ms; waited += 50, Sleep(50))
        if (check()) return true;
    return check();
}

TEST_F(Launcher, ASecondStartOnTheSameFolderBringsTheFirstToTheFrontAndTouchesNothing) {
    tree.publish(game);
    serve();
    auto first = start();
    ASSERT_EQ(pass_end(*first), "Update complete. Ready to play!");
    HWND window = find_launcher_window(first->id());
    ASSERT_NE(window, nullptr);
    // Minimising first lets the later check show that the second start restored the window, not
    // merely that it was already visible.
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(eventually([&] { return IsIconic(window) != FALSE; }));
    // Deleting settings.cfg makes any write by the second launcher visible, since a starting
    // launcher creates it.
    ASSERT_TRUE(DeleteFileW((install / L"settings.cfg").c_str()));

    auto second = start();
    EXPECT_EQ(second->wait(10000), 0) << "the second launcher leaves at once";
    EXPECT_TRUE(
        capture.seen(second->id(), "instance: a launcher already runs in this folder -- brought it to the front"));
    EXPECT_FALSE(capture.seen(second->id(), "worker: ")) << "no pass of its own";
    EXPECT_FALSE(kest_test::file_exists(install / L"settings.cfg")) << "it wrote nothing, not even settings.cfg";
    EXPECT_TRUE(eventually([&] { return !IsIconic(window) && GetForegroundWindow() == window; }))
        << "the first window is restored and in front";
    EXPECT_EQ(count_requests("/index.txt"), 1) << "one pass only";

    // --repair while one runs: the running launcher repairs, the new one leaves.
    auto repair = start({L"--repair"});
    EXPECT_EQ(repair->wait(10000), 0);
    EXPECT_TRUE(capture.seen(repair->id(), "asked it to repair"));
    // The first launcher's second pass is the repair that the new process asked for.
    EXPECT_EQ(pass_end(*first, 2), "Repair complete. Ready to play!");
    EXPECT_TRUE(capture.seen(first->id(), "worker: repair=1"));
    EXPECT_FALSE(capture.seen(repair->id(), "worker: "));

    // The lock is per folder: a launcher in another folder runs beside it.
    TempDir other;
    ASSERT_TRUE(CopyFileW(exe.c_str(), (other / L"launcher.exe").c_str(), FALSE));
    // It shares its working folder with the other launchers, so it is the exe's folder, not the
    // working directory, that keeps instances apart.
    ChildProcess beside(other / L"launcher.exe", {}, elsewhere.path());
    ASSERT_TRUE(beside.started());
    EXPECT_EQ(pass_end(beside), "Update complete. Ready to play!");
    EXPECT_EQ(close(beside), 0);
    EXPECT_EQ(close(*first), 0);
}

TEST_F(Launcher, ServerAndSignatureFailuresBlockPatchingAndTouchNoFile) {
    // Each case overrides one route and expects the pass to stop with the given text before any
    // game file or the hash cache is written.
    struct Case {
        const char* what;
        std::string rule;
        std::string expected;
    } cases[] = {
        {"index 404", R"({"path": "/index.txt", "status": 404})",
         "Error: cannot reach the update server (http status 404)"},
        {"signature missing", R"({"path": "/index.txt.sig", "status": 404})",
         "Error: cannot fetch the update signature (http status 404) \x97 patching blocked."},
        {"signature bad", R"({"path": "/index.txt.sig", "body": ")" + kest_test::demo_signature("other") + R"("})",
         "Error: update list failed signature verification \x97 patching blocked."},
    };
    tree.publish(game);
    serve();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting per case stops the previous case's rule from applying to this one.
        ASSERT_TRUE(server->reset());
        std::string rule = c.rule;
        // A raw newline in a rule body would break the JSON string, so it is written as an escape;
        // only the first newline is replaced.
        if (auto nl = rule.find("\n"); nl != std::string::npos) rule.replace(nl, 1, "\\n");
        route(rule);
        auto child = start();
        EXPECT_EQ(pass_end(*child), c.expected);
        close(*child);
        // data is the folder of the first game files, so its absence shows that the refused index
        // led to no writes at all.
        EXPECT_FALSE(kest_test::file_exists(install / L"data")) << "no game file is touched";
        EXPECT_FALSE(kest_test::file_exists(install / L"launcher.hashcache"));
    }
}

TEST_F(Launcher, AnUnreachableServerIsReported) {
    // Without serve() nothing answers, so the error comes from the transport instead of an HTTP
    // status.
    auto child = start();  // nothing listens on the patch server's port
    EXPECT_EQ(pass_end(*child), "Error: cannot reach the update server (send/recv failed (12029))");
    close(*child);
}

TEST_F(Launcher, ANewIndexPublishedDuringTheDownloadsStartsASecondPass) {
    tree.publish(game);
    std::map<std::wstring, std::string> newer = game;
    newer[L"data\\a.pak"] = "alpha 2";
    std::string newer_index;
    // Builds the index in the form the launcher reads, one line per file as path=md5, a tab, then
    // the size. The map yields the lines in sorted path order.
    for (const auto& [path, content] : newer)
        newer_index += std::string(path.begin(), path.end()) + "=" + kpatch::md5_hex(content) + "\t" +
                       std::to_string(content.size()) + "\n";
    serve();
    // The first download of a.pak arrives corrupt while the server switches to the new release.
    tree.put(L"get\\data\\a.pak", "alpha 2");
    // The first a.pak request gets a corrupt body and publishes the new index as a side effect.
    // The launcher's failed check then refetches the index, finds that it changed and restarts the
    // pass.
    route(R"({"path": "/get/data/a.pak", "times": 1, "body": "alphX", "effects": )" +
          kest_test::PublishedTree::publish_effects(newer_index) + "}");
    auto child = start();
    EXPECT_EQ(pass_end(*child), "Update complete. Ready to play!");
    EXPECT_EQ(count_lines(child->id(), "verified index.txt"), 2) << "one restart, never more than three passes";
    EXPECT_TRUE(installed(newer));
    close(*child);
}

TEST_F(Launcher, ACorruptFirstDownloadIsHealedOnRetry) {
    tree.publish(game);
    serve();
    // The rule applies once, so the retry gets the real file and the launcher logs it as healed.
    route(R"({"path": "/get/readme.txt", "times": 1, "body": "hellX"})");
    auto child = start();
    EXPECT_EQ(pass_end(*child), "Update complete. Ready to play!");
    EXPECT_TRUE(capture.seen(child->id(), "integrity healed on retry: readme.txt"));
    EXPECT_TRUE(installed(game));
    close(*child);
}

TEST_F(Launcher, PlayWithACurrentInstallStartsTheGameWithAValidTokenAndQuits) {
    auto files = game_with_client();
    auto child = installed_launcher(files);
    press_play(*child);
    EXPECT_EQ(child->wait(30000), 0) << "the launcher quits after starting the game";
    std::string result;
    // Polls up to 100 times at 100 ms for the verdict file that the demo client writes in the
    // install folder.
    for (int i = 0; i < 100 && result.empty(); ++i, Sleep(100))
        result = kest_test::read_file(install / L"kest-game-result.txt");
    EXPECT_EQ(result.rfind("valid ", 0), 0u) << result;
}

TEST_F(Launcher, EnterPressesPlayAndTheCloseButtonEndsTheLauncher) {
    auto files = game_with_client();
    auto child = installed_launcher(files);
    // Enter is posted straight to the window as WM_KEYDOWN with VK_RETURN, so no focus change is
    // needed.
    PostMessageW(find_launcher_window(child->id()), WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(child->wait(30000), 0) << "Enter pressed Play: the game started and the launcher quit";
    std::string result;
    for (int i = 0; i < 100 && result.empty(); ++i, Sleep(100))
        result = kest_test::read_file(install / L"kest-game-result.txt");
    EXPECT_FALSE(result.empty()) << "the game client ran";

    auto second = start();
    EXPECT_EQ(pass_end(*second), "You're up to date. Ready to play!");
    DWORD started = GetTickCount();
    // The timer starts before the click, so the bound below covers the whole shutdown.
    click(*second, kpatch::build_layout(1).close);
    EXPECT_EQ(second->wait(10000), 0);
    EXPECT_LT(GetTickCount() - started, 5000u) << "the close button ends the process within the entry's time";
}

TEST_F(Launcher, PlayAfterANewReleasePatchesFirstAndDoesNotStartTheGame) {
    auto files = game_with_client();
    auto child = installed_launcher(files);
    // A new release is published after the first pass, so the applied index no longer matches the
    // server's when Play is pressed.
    files[L"readme.txt"] = "hello again";
    tree.publish(files);
    press_play(*child);
    EXPECT_EQ(pass_end(*child, 2), "Update complete. Ready to play!");
    EXPECT_TRUE(capture.seen(child->id(), "Play: the published index is not the applied one -- patching first"));
    EXPECT_EQ(kest_test::read_file(install / L"readme.txt"), "hello again");
    // No result file means this Play never started the game.
    EXPECT_FALSE(kest_test::file_exists(install / L"kest-game-result.txt"));
    close(*child);
}

TEST_F(Launcher, V2IsPatchedAndPrunedWhenChosenAndTheServerAllowsIt) {
    tree.publish(game);
    // The second publish, flagged true, places the files under the V2 tree.
    tree.publish({{L"Kest.exe", game_client}, {L"Data\\level1.bin", "level 1"}}, true);
    tree.put(L"unity\\win\\build.txt", "alpha-7\n");
    // client=unity in settings.cfg chooses V2 before the launcher starts.
    ASSERT_TRUE(kest_test::write_file(install / L"settings.cfg", "[launcher]\nclient=unity\n"));
    // What the previous V2 release installed: one file that the new index drops.
    CreateDirectoryW((install / L"unity").c_str(), nullptr);
    ASSERT_TRUE(kest_test::write_file(install / L"unity\\old.bin", "old"));
    // This previous V2 index lists old.bin, which the new index drops, so it must be pruned. Its
    // Kest.exe entry does not match the new file, so that file is downloaded.
    ASSERT_TRUE(kest_test::write_file(install / L"unity\\.index.txt",
                                      "old.bin=" + kpatch::md5_hex("old") + "\t3\nKest.exe=x\t1\n"));
    serve(R"({"v2Alpha": true})");
    auto child = start();
    // The V2 result is the second pass end; the first one belongs to the V1 pass.
    EXPECT_EQ(pass_end(*child, 2), "V2 (Alpha) is up to date. Ready to play!");
    EXPECT_TRUE(installed({{L"Kest.exe", game_client}, {L"Data\\level1.bin", "level 1"}}, L"unity\\"));
    EXPECT_FALSE(kest_test::file_exists(install / L"unity\\old.bin"));
    EXPECT_TRUE(capture.seen(child->id(), "unity: pruned 1 file(s) the new index dropped"));
    close(*child);
}

TEST_F(Launcher, V2SwitchedOffOrNotPublishedFallsBackToV1) {
    tree.publish(game);
    ASSERT_TRUE(kest_test::write_file(install / L"settings.cfg", "[launcher]\nclient=unity\n"));
    // On for the V1 pass, off by the time the V2 pass asks.
    serve(R"({"v2Alpha": false})");
    // Only the first status.json request says on, and later ones get the served off value. So the
    // V1 pass sees V2 enabled and the V2 pass sees it disabled.
    route(R"({"path": "/status.json", "times": 1, "body": "{\"v2Alpha\": true}"})");
    auto off = start();
    EXPECT_EQ(pass_end(*off, 2), "V2 (Alpha): coming soon");
    EXPECT_TRUE(capture.seen(off->id(), "v2Alpha flag off -- no Unity pass"));
    EXPECT_EQ(count_requests("/unity/win/index.txt"), 0);
    close(*off);

    // The setting is written again because the first launcher set client back to legacy.
    ASSERT_TRUE(kest_test::write_file(install / L"settings.cfg", "[launcher]\nclient=unity\n"));
    ASSERT_TRUE(server->reset());
    // Without a count, this rule answers every status.json request, so the flag stays on, but
    // nothing is published for V2 and its index gets a 404.
    route(R"({"path": "/status.json", "body": "{\"v2Alpha\": true}"})");
    auto missing = start();
    EXPECT_EQ(pass_end(*missing, 2), "V2 (Alpha): not available yet");
    EXPECT_TRUE(capture.seen(missing->id(), "unity/win/index.txt: 404 -- V2 (Alpha) not available in this release"));
    close(*missing);
    // After the 404, the stored choice is set back to legacy.
    EXPECT_NE(kest_test::read_file(install / L"settings.cfg").find("client=legacy"), std::string::npos);
}

TEST_F(Launcher, ANewerLauncherInTheIndexReplacesTheRunningOneOnce) {
    std::string current = kest_test::read_file(exe);
    // 28 bytes, counting the leading zero, are appended after the image, so the file still runs
    // but differs from the running exe.
    std::string newer = current + std::string("\0kest self-update test build", 28);  // a PE runs with an overlay
    std::map<std::wstring, std::string> files = game;
    files[L"launcher.update"] = newer;
    tree.publish(files);
    serve();
    auto old_process = start();
    EXPECT_EQ(old_process->wait(kPassTimeoutMs), 0) << "the old launcher quits after the swap";
    EXPECT_TRUE(capture.seen(old_process->id(), "self-update: installed launcher.update over launcher.exe"));

    // The new launcher, started by the old one, finishes its own pass without updating again.
    DWORD new_pid = 0;
    // The new launcher is the first process other than the old one to log a worker line; the
    // search polls up to 300 times at 100 ms.
    for (int i = 0; i < 300 && !new_pid; ++i, Sleep(100))
        for (const auto& l : capture.lines())
            if (l.pid != old_process->id() && l.text.find("worker: repair=") != std::string::npos) new_pid = l.pid;
    ASSERT_NE(new_pid, 0u);
    // Lets the test wait on a process that it did not create.
    kest_test::AdoptedProcess new_process(new_pid);
    ASSERT_TRUE(capture.wait_for(new_pid, "pass end: ", kPassTimeoutMs));
    EXPECT_FALSE(capture.seen(new_pid, "self-update: installed"));
    EXPECT_TRUE(capture.seen(new_pid, "instance: the previous launcher let go after"))
        << "the restarted launcher waited for the old one instead of leaving as a second start";
    EXPECT_EQ(kest_test::read_file(exe), newer);
    EXPECT_FALSE(kest_test::file_exists(exe + L".old")) << "the new launcher's worker removed it";
    PostMessageW(find_launcher_window(new_pid), WM_CLOSE, 0, 0);
    EXPECT_EQ(new_process.wait(30000), 0);
}

TEST_F(Launcher, ClosingTheWindowDuringADownloadStopsPromptlyAndLeavesNoPartialFile) {
    tree.publish({{L"big.bin", std::string(4000000, 'g')}});
    serve();
    // At 16384 bytes per 100 ms, the 4,000,000-byte file needs about 244 chunks, roughly 24 s, so
    // the close lands in the middle of the download.
    route(R"({"path": "/get/big.bin", "mode": "slow", "chunk": 16384, "interval_ms": 100, "file": "get/big.bin"})");
    auto child = start();
    ASSERT_TRUE(capture.wait_for(child->id(), "[kestpatcher] download ", kPassTimeoutMs));
    // After the download line appears, 700 ms lets several chunks arrive before the close.
    Sleep(700);
    DWORD elapsed = 0;
    EXPECT_EQ(close(*child, &elapsed), 0);
    // One chunk (100 ms here) plus at most 1.5 s for telemetry, with room for a slow machine;
    // the download itself would take another 20 seconds.
    EXPECT_LT(elapsed, 5000u);
    // Neither the final name nor any .part file may remain after the cancel.
    EXPECT_FALSE(kest_test::file_exists(install / L"big.bin"));
    EXPECT_TRUE(no_part_files(install.path()));
}

TEST_F(Launcher, ClosingTheWindowWhileTheIndexTricklesInEndsWithinSeconds) {
    tree.publish(game);
    serve();
    // 10 bytes every half second: the whole index would take minutes.
    route(R"({"path": "/index.txt", "mode": "slow", "chunk": 10, "interval_ms": 500, "file": "index.txt"})");
    auto child = start();
    ASSERT_TRUE(capture.wait_for(child->id(), "worker: repair=", kPassTimeoutMs));
    // Waits until the index request is actually in flight, so the close interrupts a transfer and
    // not a pass that has not yet begun.
    for (int i = 0; i < 200 && count_requests("/index.txt") == 0; ++i) Sleep(50);
    ASSERT_EQ(count_requests("/index.txt"), 1);
    DWORD elapsed = 0;
    EXPECT_EQ(close(*child, &elapsed), 0);
    EXPECT_LT(elapsed, 5000u);
}

TEST_F(Launcher, AFileThatTricklesInEndsThePassWithTheErrorLine) {
    // Three more files travel beside it (four connections): they arrive, the slow one fails.
    tree.publish({{L"slow.pak", std::string(200000, 's')}, {L"a.pak", "a"}, {L"b.pak", "b"}, {L"c.pak", "c"}});
    serve();
    // 100 bytes every 5 s: alive to every time-out, useless to a player.
    route(R"({"path": "/get/slow.pak", "mode": "slow", "chunk": 100, "interval_ms": 5000, "file": "get/slow.pak"})");
    auto child = start();
    EXPECT_EQ(pass_end(*child), "Error: slow.pak \x97 transfer too slow \x97 patching blocked.");
    EXPECT_FALSE(kest_test::file_exists(install / L"slow.pak"));
    EXPECT_TRUE(no_part_files(install.path()));
    // The three small files are complete even though the pass fails, so one slow file does not
    // throw away the finished ones.
    EXPECT_TRUE(installed({{L"a.pak", "a"}, {L"b.pak", "b"}, {L"c.pak", "c"}}));
    close(*child);
}

TEST_F(Launcher, KilledHalfwayThroughABigFileItAsksOnlyForTheRestNextTime) {
    // 100 << 20 is 104,857,600 bytes.
    const std::int64_t size = 100 << 20;
    std::string big(size, '\0');
    // Each 4-byte word holds its own offset, so a resume that joins at the wrong place changes the
    // content and fails the final comparison.
    for (std::int64_t i = 0; i < size; i += 4) std::memcpy(&big[i], &i, 4);
    tree.publish({{L"big.pak", big}});
    serve();
    // Served as a static host serves it (ETag, ranges), at about 25 MB/s.
    const std::string paced = R"({"path": "/get/big.pak", "mode": "static", "chunk": 262144, "interval_ms": 10})";
    route(paced);
    // Returns -1 while no .part file exists, which keeps the wait loop below waiting.
    auto part_size = [&] {
        WIN32_FILE_ATTRIBUTE_DATA facts{};
        if (!GetFileAttributesExW((install / L"big.pak.part").c_str(), GetFileExInfoStandard, &facts)) return -1ll;
        return (static_cast<long long>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
    };
    auto child = start();
    // Waits up to 3000 times 10 ms for half the file, then kills the process so the launcher gets
    // no chance to tidy up.
    for (int i = 0; i < 3000 && part_size() < size / 2; ++i) Sleep(10);
    child->kill();
    const long long kept = part_size();
    // The part must hold at least half but not all of the file, so the next start has something to
    // keep and something left to fetch.
    ASSERT_GE(kept, size / 2);
    ASSERT_LT(kept, size);
    ASSERT_TRUE(kest_test::file_exists(install / L"launcher.resume"));
    ASSERT_TRUE(server->reset());
    // The rule is routed again after the reset so the second start is paced the same way.
    route(paced);
    auto next = start();
    EXPECT_EQ(pass_end(*next), "Update complete. Ready to play!");
    std::vector<kest_test::RecordedRequest> fetches;
    for (const auto& r : server->requests())
        if (r.path == "/get/big.pak") fetches.push_back(r);
    ASSERT_EQ(fetches.size(), 1u);
    // There must be exactly one request whose Range starts at the kept size; for example, kept
    // 60000000 gives bytes=60000000-. The If-Range header asks for the range only while the file
    // on the server is unchanged.
    EXPECT_EQ(fetches[0].header("range"), "bytes=" + std::to_string(kept) + "-") << "only the rest";
    EXPECT_FALSE(fetches[0].header("if-range").empty());
    EXPECT_TRUE(installed({{L"big.pak", big}}));
    EXPECT_TRUE(no_part_files(install.path()));
    EXPECT_FALSE(kest_test::file_exists(install / L"launcher.resume"));
    close(*next);
}

TEST_F(Launcher, PlayWithTheGameClientGoneKeepsTheLauncherAndRestoresIt) {
    auto files = game_with_client();
    auto child = installed_launcher(files);
    ASSERT_TRUE(DeleteFileW((install / L"kest.exe").c_str()));  // an antivirus took it
    press_play(*child);
    // The failed start leads to a second pass that brings back kest.exe.
    EXPECT_EQ(pass_end(*child, 2), "Update complete. Ready to play!");
    EXPECT_TRUE(capture.seen(child->id(), "Play: could not start"));
    EXPECT_EQ(child->wait(0), -1) << "the player is never left with neither launcher nor game";
    EXPECT_TRUE(installed(files));
    press_play(*child);
    EXPECT_EQ(child->wait(30000), 0) << "the next Play starts the restored client";
    std::string result;
    for (int i = 0; i < 100 && result.empty(); ++i, Sleep(100))
        result = kest_test::read_file(install / L"kest-game-result.txt");
    EXPECT_EQ(result.rfind("valid ", 0), 0u) << result;
}

TEST_F(Launcher, APlayPressedDuringTheV2PassStartsTheV2ClientWhenItEnds) {
    tree.publish(game_with_client());
    tree.publish({{L"Kest.exe", game_client}, {L"Data\\big.bin", std::string(600000, 'v')}}, true);
    ASSERT_TRUE(kest_test::write_file(install / L"settings.cfg", "[launcher]\nclient=unity\n"));
    serve(R"({"v2Alpha": true})");
    // At 65536 bytes per 200 ms, the 600,000-byte V2 file takes about 2 s, so the V2 pass is still
    // busy when Play is pressed.
    route(R"({"path": "/get/unity/win/Data/big.bin", "mode": "slow", "chunk": 65536, "interval_ms": 200,
              "file": "get/unity/win/Data/big.bin"})");
    auto child = start();
    EXPECT_EQ(pass_end(*child), "Update complete. Ready to play!");
    // Waits until the V2 download is logged, so the press falls inside the V2 pass.
    ASSERT_TRUE(capture.wait_for(child->id(), "/get/unity/win/Data/big.bin", kPassTimeoutMs));
    press_play(*child);  // Play is already enabled by the V1 pass; the worker is still busy
    EXPECT_EQ(child->wait(60000), 0) << "the remembered Play started the game and closed the launcher";
    std::string result;
    for (int i = 0; i < 100 && result.empty(); ++i, Sleep(100))
        result = kest_test::read_file(install / L"unity\\kest-game-result.txt");
    EXPECT_EQ(result.rfind("valid ", 0), 0u) << "V2 runs in unity\\ with a valid token: " << result;
}

TEST_F(Launcher, AStoredV2ChoiceIsResetWhileTheServerHasV2Off) {
    tree.publish(game);
    ASSERT_TRUE(kest_test::write_file(install / L"settings.cfg", "[launcher]\nclient=unity\n"));
    serve(R"({"v2Alpha": false})");
    auto child = start();
    EXPECT_EQ(pass_end(*child), "Update complete. Ready to play!");
    ASSERT_TRUE(
        capture.wait_for(child->id(), "v2Alpha flag off: the saved client=unity is reset to legacy", kPassTimeoutMs));
    close(*child);
    EXPECT_NE(kest_test::read_file(install / L"settings.cfg").find("client=legacy"), std::string::npos);
    // The V2 index is never requested while the server's flag is off.
    EXPECT_EQ(count_requests("/unity/win/index.txt"), 0);
}

TEST_F(Launcher, ASecondStartAfterInstallingAFolderOfManyFilesHashesNothing) {
    std::map<std::wstring, std::string> files;
    // Twelve files of 1000 to 1011 bytes, all inside one subfolder.
    for (int i = 0; i < 12; ++i) files[L"data\\file" + std::to_wstring(i) + L".pak"] = std::string(1000 + i, 'k');
    tree.publish(files);
    serve();
    auto first = start();
    EXPECT_EQ(pass_end(*first), "Update complete. Ready to play!");
    close(*first);
    auto second = start();
    EXPECT_EQ(pass_end(*second), "You're up to date. Ready to play!");
    EXPECT_TRUE(capture.seen(second->id(), "checked 12 file(s): 0 hashed, 0 to download"))
        << "the times the download recorded vouch for every file, listed folder and all";
    close(*second);
}

TEST_F(Launcher, AnIndexThatChangesOnEveryRefetchGetsThreePassesAtMost) {
    tree.publish({{L"a.pak", "alpha"}});
    serve();
    // Builds a one-line index for the given content, in the form a.pak=md5, a tab, then the
    // length.
    auto next_index = [](const char* content) {
        return "a.pak=" + kpatch::md5_hex(content) + "\t" + std::to_string(std::strlen(content)) + "\n";
    };
    // Each bad download publishes a newer index. The first two rules fire once each, and the third
    // answers every later a.pak request, so no pass can succeed.
    route(R"({"path": "/get/a.pak", "times": 1, "body": "bad 1", "effects": )" +
          kest_test::PublishedTree::publish_effects(next_index("alpha2")) + "}");
    route(R"({"path": "/get/a.pak", "times": 1, "body": "bad 2", "effects": )" +
          kest_test::PublishedTree::publish_effects(next_index("alpha3")) + "}");
    route(R"({"path": "/get/a.pak", "prefix": true, "body": "bad 3", "effects": )" +
          kest_test::PublishedTree::publish_effects(next_index("alpha4")) + "}");
    auto child = start();
    EXPECT_EQ(pass_end(*child), "Error: a.pak \x97 integrity verification failed \x97 patching blocked.");
    // Three verified indexes mean the pass restarted twice and then gave up.
    EXPECT_EQ(count_lines(child->id(), "verified index.txt"), 3);
    std::string log;
    for (const auto& r : server->requests()) log += r.path + " ";
    EXPECT_EQ(count_requests("/index.txt"), 5)
        << "three passes and two re-fetches; the third pass retries instead: " << log;
    close(*child);
}

TEST_F(Launcher, KilledAtRandomPointsOfADownloadItStillConvergesToTheIndex) {
    std::map<std::wstring, std::string> files;
    for (int i = 0; i < 8; ++i)
        files[L"data\\part" + std::to_wstring(i) + L".pak"] = std::string(300000 + i, char('a' + i));
    tree.publish(files);
    serve();
    // Every file trickles in, so that a kill lands in the middle of some transfer.
    for (const auto& [path, content] : files) {
        std::string url = "/get/" + std::string(path.begin(), path.end());
        // Backslashes in the local path become slashes in the URL.
        std::replace(url.begin(), url.end(), '\\', '/');
        // At 16384 bytes per 30 ms, each file takes about 0.55 s, so a delay of up to 900 ms
        // usually lands inside some transfer.
        route(R"({"path": ")" + url +
              R"(", "prefix": true, "mode": "slow", "chunk": 16384, "interval_ms": 30,)"
              R"( "file": ")" +
              url.substr(1) + R"("})");
    }
    std::mt19937 random(20261210);  // a fixed seed: the same kill points on every run
    std::uniform_int_distribution<int> delay_ms(0, 900);
    int kills = 0;
    for (int round = 0; round < 6; ++round) {
        auto child = start();
        // Waits for the launcher's first line before the random delay, so the delay is counted
        // from when it is actually running.
        ASSERT_TRUE(capture.wait_for(child->id(), "[kestpatcher] ", kPassTimeoutMs));
        Sleep(delay_ms(random));
        // Once a pass has ended there is nothing left to interrupt, so the loop stops.
        if (capture.seen(child->id(), "pass end: ")) break;  // it finished before the kill
        child->kill();
        ++kills;
        // Whatever a real name holds is a whole, verified file.
        for (const auto& [path, content] : files) {
            std::wstring local = install / path;
            if (kest_test::file_exists(local)) {
                EXPECT_EQ(kest_test::read_file(local), content) << round;
            }
        }
    }
    // At least two kills must land, or the test never exercised an interrupted download.
    EXPECT_GE(kills, 2);
    auto last = start();
    // Either ready message counts, depending on how much the earlier rounds had already installed.
    EXPECT_NE(pass_end(*last).find("Ready to play!"), std::string::npos);
    EXPECT_TRUE(installed(files));
    // Any .part file would sit beside its target under data.
    EXPECT_TRUE(no_part_files(install / L"data"));
    close(*last);
}

TEST_F(Launcher, ShowsItsTextsInTheLanguageOfSettingsCfg) {
    tree.publish(game);
    serve();
    ASSERT_TRUE(kest_test::write_file(install / L"settings.cfg", "[locale]\nlanguage=de\nlocale_name=de\n"));
    auto child = start();
    // Debug lines reach us in the ANSI code page.
    std::wstring german = kpatch::language_text(1, kpatch::Text::UpdateComplete);
    char ansi[512] = {};
    // The captured lines are in the ANSI code page, so the wide text is converted into the zeroed
    // buffer before comparing.
    WideCharToMultiByte(CP_ACP, 0, german.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr);
    EXPECT_EQ(pass_end(*child), ansi);
    EXPECT_NE(german, kpatch::language_text(0, kpatch::Text::UpdateComplete));
    close(*child);
}

}  // namespace
