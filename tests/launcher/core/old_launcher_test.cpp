// A launcher from before the index header line, the SHA-256 column and status.json.sig (built
// from its own commit by OldLauncher.Build) installs a game from a tree today's kest-publish
// writes: players who have not updated their launcher yet still get the release.
#include "launcher/patch/sha256.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_capture.h"
#include "tests/support/files.h"
#include "tests/support/launcher_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <map>

namespace {

// A whole pass of the old launcher, downloads included, may take up to a minute.
constexpr DWORD kPassTimeoutMs = 60000;

TEST(OldLauncher, InstallsAGameFromATreeTodaysPublishWrites) {
    // Concatenating with L"" turns the macro's narrow string into a wide literal.
    const std::wstring old_dir = L"" KEST_OLD_LAUNCHER_DIR;
    // A non-empty missing.txt means no old launcher was built, and its text becomes the skip
    // reason.
    if (const std::string missing = kest_test::read_file(old_dir + L"/missing.txt"); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(kest_test::file_exists(old_dir + L"/launcher.exe"))
        << "no old launcher.exe in " << kest_test::unix_path(old_dir) << ": OldLauncher.Build makes it";

    kest_test::TempDir work, install, elsewhere;
    // One file sits in a nested folder, and one is 70000 bytes beside two small ones.
    const std::map<std::wstring, std::string> game = {
        {L"data\\a.pak", std::string(70000, 'a')}, {L"readme.txt", "one"}, {L"kest.exe", "client"}};
    // Both folders must exist before write_file can put files into them.
    CreateDirectoryW((work / L"game").c_str(), nullptr);
    CreateDirectoryW((work / L"game\\data").c_str(), nullptr);
    for (const auto& [path, content] : game) ASSERT_TRUE(kest_test::write_file(work / (L"game\\" + path), content));
    const std::string server_dir = kest_test::unix_path(work / L"server");
    // kest-publish signs the tree with the demo secret; a non-zero exit stops the test.
    ASSERT_EQ(kest_test::run_unix_program({KEST_PUBLISH_EXE, "publish", KEST_DEMO_SECRET_FILE, server_dir,
                                           kest_test::unix_path(work / L"game")}),
              0);
    // status.json is written with maintenance off and signed with the same key file.
    ASSERT_EQ(kest_test::run_unix_program({KEST_PUBLISH_EXE, "status", server_dir + "/status.json", "--maintenance",
                                           "off", "--v2", "closed", "--key", KEST_DEMO_SECRET_FILE}),
              0);
    // What the old launcher never saw: the header line, the SHA-256 column, the status signature.
    const std::string index = kest_test::read_file(work / L"server\\index.txt");
    // rfind from position 0 is a prefix test: the index must start with the header line.
    ASSERT_EQ(index.rfind("#kest serial:", 0), 0u) << index;
    // The readme's line ends with its size 3 and the SHA-256 of "one".
    EXPECT_NE(index.find("\t3\t" + kpatch::sha256_hex("one") + "\n"), std::string::npos) << index;
    EXPECT_TRUE(kest_test::file_exists(work / L"server\\status.json.sig"));

    kest_test::TestServer server({work / L"server", false, kest_test::kDevPatchServerPort});
    ASSERT_TRUE(server.ok()) << server.error();
    kest_test::DebugCapture capture;
    ASSERT_TRUE(capture.ok());
    const std::wstring exe = install / L"launcher.exe";
    // The old launcher is copied into an empty install folder, and the game must appear beside it
    // there.
    ASSERT_TRUE(CopyFileW((old_dir + L"/launcher.exe").c_str(), exe.c_str(), FALSE));
    kest_test::ChildProcess child(exe, {}, elsewhere.path());
    ASSERT_TRUE(child.started()) << "CreateProcessW error " << child.start_error();
    EXPECT_TRUE(capture.wait_for(child.id(), "[kestpatcher] pass end: Update complete. Ready to play!", kPassTimeoutMs));
    // Each game file must arrive byte for byte at its path under install.
    for (const auto& [path, content] : game)
        EXPECT_EQ(kest_test::read_file(install / path), content) << kest_test::unix_path(install / path);

    // The window must exist; WM_CLOSE then ends the launcher, which must exit with 0.
    HWND window = kest_test::find_launcher_window(child.id());
    EXPECT_NE(window, nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.wait(30000), 0);
}

}  // namespace
