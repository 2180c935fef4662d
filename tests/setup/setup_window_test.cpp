// The real KestSetup.exe window, driven like a person drives it: mouse presses and keys
// posted to the window at the places the layout puts its buttons, the shell's folder
// picker answered by typing a path into it. Observed through the window's automation
// properties (screen, status message, location flags), the files, the registry, the
// processes, and a loopback telemetry collector.
#include "tests/setup/setup_window_driver.h"

namespace {

using namespace kest_test;
using kpatch::SetupScreen;
namespace rect = kpatch::setup_rect;

TEST_F(SetupWindowTest, RefusedFolderKeepsInstallOffAndShowsWhy) {
    TestServer collector;
    ASSERT_TRUE(collector.ok()) << collector.error();
    SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", collector.url(L"").c_str());
    SetupWindowDriver setup;
    ASSERT_TRUE(setup.ok());
    ASSERT_EQ(setup.screen(), SetupScreen::Install);
    EXPECT_EQ(setup.location() & 1, 1) << "the default folder is allowed";

    // The Downloads folder: refused by a rule, whatever the picker makes of it.
    std::wstring downloads = kpatch::read_known_folders().downloads;
    ASSERT_FALSE(downloads.empty());
    ASSERT_TRUE(setup.choose_folder(downloads));
    EXPECT_EQ(setup.location(), 2 | 4);
    setup.click(rect::kMainButton);
    setup.key(VK_RETURN);  // a start would have shown the Permission screen by now
    EXPECT_EQ(setup.screen(), SetupScreen::Install);
    EXPECT_TRUE(children_of(setup.pid()).empty());
    EXPECT_FALSE(apps_entry_exists());

    // A good folder again: Install is on.
    std::wstring good = temp / L"Games";
    ASSERT_TRUE(CreateDirectoryW(good.c_str(), nullptr));
    ASSERT_TRUE(setup.choose_folder(good));
    EXPECT_EQ(setup.location(), 1);

    // Closed without installing: the funnel says so.
    setup.close();
    EXPECT_EQ(setup.wait_exit(), 0);
    auto events = collector.wait_for_requests(2, 10000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].body.find("\"event\":\"setup_opened\""), std::string::npos) << events[0].body;
    EXPECT_NE(events[1].body.find("\"event\":\"setup_closed\""), std::string::npos) << events[1].body;
    EXPECT_NE(events[1].body.find("\"mode\":\"install\""), std::string::npos) << events[1].body;
}

TEST_F(SetupWindowTest, ClosingWhileBusyIsIgnoredAndTheInstallFinishes) {
    SetupWindowDriver setup;
    ASSERT_TRUE(setup.ok());
    const std::wstring folder = fresh_folder();
    ASSERT_TRUE(setup.choose_folder(folder));
    ASSERT_EQ(setup.location() & 1, 1);

    // Hold the elevated copy still as soon as it exists: the window stays busy meanwhile.
    setup.click(rect::kMainButton);
    DWORD elevated = 0;
    ASSERT_TRUE(wait_until([&] {
        for (const auto& [pid, name] : children_of(setup.pid()))
            if (_wcsicmp(name.c_str(), L"KestSetup.exe") == 0) elevated = pid;
        return elevated != 0;
    }));
    suspend_process(elevated, true);
    ASSERT_TRUE(setup.wait_screen(SetupScreen::Installing));

    deliver(setup.hwnd(), WM_CLOSE, 0, 0);              // Alt+F4 and the taskbar
    deliver(setup.hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);  // the system menu
    setup.click(rect::kClose);                          // the window's own close button
    setup.key(VK_RETURN);                               // the main button is off too
    EXPECT_TRUE(IsWindow(setup.hwnd()));
    EXPECT_EQ(setup.screen(), SetupScreen::Installing);

    suspend_process(elevated, false);
    ASSERT_TRUE(setup.wait_screen(SetupScreen::Done));
    EXPECT_TRUE(kpatch::holds_install(folder));
    EXPECT_TRUE(file_exists(kpatch::desktop_shortcut_path()));

    // Done is not busy: the window closes.
    setup.close();
    EXPECT_EQ(setup.wait_exit(), 0);
    EXPECT_EQ(run_setup({L"--elevated-uninstall", folder}), 0);
}

TEST_F(SetupWindowTest, ARunningLauncherStopsTheReinstallUntilItIsClosed) {
    const std::wstring folder = fresh_folder();
    ASSERT_EQ(run_setup({L"--elevated-install", folder, L"--startmenu", L"0"}), 0);

    // A program under a launcher's name, running from the install folder.
    const std::wstring running = kpatch::path_join(folder, L"launcher-copy.exe");
    ASSERT_TRUE(CopyFileW(helper_exe().c_str(), running.c_str(), FALSE));
    const std::wstring held = temp / L"held.txt";
    write_file(held, "x");
    ReadySignal ready;
    auto launcher =
        std::make_unique<ChildProcess>(running, std::vector<std::wstring>{L"hold-file", held, L"60000", ready.name()});
    ASSERT_TRUE(ready.wait(30000));

    // The registered install is found: the window opens on "already installed".
    SetupWindowDriver setup;
    ASSERT_TRUE(setup.ok());
    ASSERT_EQ(setup.screen(), SetupScreen::Exists);
    setup.click(rect::kReinstall);
    EXPECT_EQ(setup.screen(), SetupScreen::Exists);
    EXPECT_EQ(setup.status(), kpatch::Text::CloseLauncherFirst) << "location " << setup.location();
    EXPECT_TRUE(children_of(setup.pid()).empty());

    // Another language from the list: the window and the message follow it.
    setup.click(rect::kLanguageButton);
    setup.click(kpatch::language_list_geometry(kpatch::kLanguageCount).item(1));  // Deutsch
    wchar_t title[128] = {};
    GetWindowTextW(setup.hwnd(), title, 128);
    EXPECT_EQ(std::wstring(title), kpatch::language_text(1, kpatch::Text::SetupTitle));
    EXPECT_EQ(setup.status(), kpatch::Text::CloseLauncherFirst);

    // The same press once it is closed reinstalls.
    launcher.reset();
    ASSERT_TRUE(wait_until([&] { return DeleteFileW(running.c_str()) != FALSE; }));
    setup.click(rect::kReinstall);
    ASSERT_TRUE(setup.wait_screen(SetupScreen::Done));
    EXPECT_EQ(setup.status(), std::nullopt);

    // "Open the launcher now" off: Finish only closes.
    ASSERT_TRUE(setup.untick_open_launcher());
    setup.click(rect::kMainButton);
    EXPECT_EQ(setup.wait_exit(), 0);
    EXPECT_EQ(run_setup({L"--elevated-uninstall", folder}), 0);
}

// "--preview installing - FILE": the whole window as a top-down 32-bit BMP at the window's
// scale, the second step card active and the bar at 60 %.
TEST_F(SetupWindowTest, PreviewWritesTheWholeWindow) {
    const std::wstring file = temp / L"installing.bmp";
    ASSERT_EQ(run_setup({L"--preview", L"installing", L"-", file}), 0);
    const std::string bmp = read_file(file);
    ASSERT_EQ(bmp.size(), 840u * 420 * 4 + 54);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    auto number = [&](size_t at) { return *reinterpret_cast<const std::int32_t*>(bmp.data() + at); };
    EXPECT_EQ(number(2), 840 * 420 * 4 + 54);
    EXPECT_EQ(number(10), 54);
    EXPECT_EQ(number(18), 840);
    EXPECT_EQ(number(22), -420);
    auto red = [&](int x, int y) {
        return static_cast<unsigned char>(bmp[54 + (static_cast<size_t>(y) * 840 + x) * 4 + 2]);
    };
    // The bar's inner span is x 15..253 at y 193..199: gold up to 60 %, dark after it.
    EXPECT_GT(red(100, 195), 0x80);
    EXPECT_GT(red(156, 195), 0x80);
    EXPECT_LT(red(160, 195), 0x40);
    EXPECT_LT(red(250, 195), 0x40);

    // At 150 % (forced), the window's size follows.
    SetEnvironmentVariableW(L"KEST_LAUNCHER_DPI", L"144");
    EXPECT_EQ(run_setup({L"--preview", L"done", L"de", file}), 0);
    SetEnvironmentVariableW(L"KEST_LAUNCHER_DPI", nullptr);
    EXPECT_EQ(read_file(file).size(), 1260u * 630 * 4 + 54);

    // A file that cannot be written.
    EXPECT_EQ(run_setup({L"--preview", L"done", L"-", temp / L"missing\\x.bmp"}), 2);
}

// A file in use stays in the folder (no restart delete inside a folder users can write
// to): the window shows the removal done and names the folder to delete by hand.
TEST_F(SetupWindowTest, AnUninstallThatLeavesAFileInUseNamesTheFolder) {
    const std::wstring folder = fresh_folder();
    ASSERT_EQ(run_setup({L"--elevated-install", folder, L"--startmenu", L"0"}), 0);
    ASSERT_TRUE(write_file(folder + L"\\settings.cfg", "[telemetry]\r\nenabled=0\r\n"));
    ASSERT_TRUE(write_file(folder + L"\\game.pak", "game"));
    kpatch::unique_file held(
        CreateFileW((folder + L"\\game.pak").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    SetupWindowDriver setup({L"--uninstall-ui", folder});
    ASSERT_TRUE(setup.ok());
    ASSERT_TRUE(setup.wait_screen(SetupScreen::Uninstall));
    setup.key(VK_RETURN);
    ASSERT_TRUE(setup.wait_screen(SetupScreen::Removed));
    EXPECT_EQ(setup.status(), kpatch::Text::RemovedFilesLeft);
    EXPECT_EQ(list_folder(folder), std::vector<std::wstring>{L"game.pak"});
    EXPECT_FALSE(apps_entry_exists());
    EXPECT_EQ(pending_renames_text().find(lower(folder)), std::wstring::npos);
    setup.close();
    EXPECT_EQ(setup.wait_exit(), 0);
}

}  // namespace
