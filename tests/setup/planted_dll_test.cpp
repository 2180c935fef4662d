// DLLs a user puts beside the programs under the names of Windows DLLs that are not Known
// DLLs: beside KestSetup.exe in a download folder, beside the temporary uninstaller, and
// beside launcher.exe in the game folder. Wine is told to prefer such native DLLs, as
// Windows' search order would; none of them may be loaded, by the programs or by the
// elevated copy they start. A plain program that imports winhttp.dll is the control.
#include "common/localization.h"
#include "common/utf8.h"
#include "setup/engine/install_files.h"
#include "tests/setup/setup_machine.h"
#include "tests/support/debug_capture.h"
#include "tests/support/launcher_window.h"
#include "tests/support/process_window.h"

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace kest_test;

// Not crypt32.dll or bcrypt.dll: Wine's own winhttp delay-loads crypt32, which imports
// bcrypt, and Wine 8 resolves those without heeding the process's default DLL directories
// (Windows' loader heeds them), so under Wine such planted files come in through Wine
// whatever the program does.
const wchar_t* const kPlanted[] = {L"winhttp.dll", L"dxgi.dll", L"version.dll", L"msimg32.dll", L"wintrust.dll",
                                   L"d3d11.dll"};

class PlantedDll : public SetupMachineTest {
protected:
    void TearDown() override {
        SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", nullptr);
        SetupMachineTest::TearDown();
    }
    // A folder holding a copy of program and every planted DLL.
    std::wstring plant_beside(const std::wstring& folder, const std::wstring& program, const std::wstring& as) {
        CreateDirectoryW(folder.c_str(), nullptr);
        for (const wchar_t* name : kPlanted)
            EXPECT_TRUE(CopyFileW((exe_folder() + L"\\kest_planted_dll.dll").c_str(), (folder + L"\\" + name).c_str(),
                                  FALSE));
        std::wstring copy = folder + L"\\" + as;
        EXPECT_TRUE(CopyFileW(program.c_str(), copy.c_str(), FALSE));
        return copy;
    }
    // What was loaded, in lower case. Wine's own user32 imports version.dll, so under Wine a
    // version.dll beside any windowed program comes in with the process; on Windows user32
    // is a Known DLL and its imports are too. That one static load is not ours.
    static std::vector<std::wstring> markers(const std::wstring& folder, bool all = false) {
        std::vector<std::wstring> found;
        for (auto name : list_folder(folder)) {
            name = lower(name);
            if (!name.ends_with(L".loaded") && !name.ends_with(L".static")) continue;
            if (!all && name == L"version.dll.static") continue;
            found.push_back(name);
        }
        return found;
    }
    static std::string shown(const std::vector<std::wstring>& names) {
        std::string text;
        for (const auto& n : names) text += kpatch::to_utf8(n) + " ";
        return text;
    }
    TempDir temp;
};

TEST_F(PlantedDll, APlainImporterLoadsTheDllBesideIt) {
    std::wstring folder = temp / L"control";
    std::wstring exe = plant_beside(folder, exe_folder() + L"\\kest_plain_importer.exe", L"importer.exe");
    ChildProcess child(exe, {});
    ASSERT_TRUE(child.started());
    child.wait(60000);
    EXPECT_EQ(markers(folder, true), std::vector<std::wstring>{L"winhttp.dll.static"})
        << "without this the other cases prove nothing";
}

// The setup from a download folder, then the uninstall from a temporary copy in such a
// folder, which starts the protected uninstaller elevated; both send their telemetry
// (WinHTTP, BCrypt) and draw their window (msimg32).
TEST_F(PlantedDll, SetupAndTheTemporaryUninstallerLoadNone) {
    TestServer collector;
    ASSERT_TRUE(collector.ok()) << collector.error();
    SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", collector.url(L"").c_str());
    std::wstring dir = temp / L"Kest";
    ASSERT_EQ(run_setup({L"--elevated-install", dir, L"--startmenu", L"0"}), 0);

    std::wstring downloads = temp / L"Downloads";
    std::wstring setup = plant_beside(downloads, setup_exe(), L"KestSetup.exe");
    {
        ChildProcess window_process(setup, {});
        HWND window = nullptr;
        ASSERT_TRUE(wait_until(
            [&] { return (window = find_process_window(window_process.id(), L"KestSetupWnd")) != nullptr; }, 60000));
        EXPECT_FALSE(collector.wait_for_requests(1, 30000).empty()) << "the window sends setup_opened";
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(window_process.wait(60000), 0);
    }
    EXPECT_EQ(shown(markers(downloads)), "");

    std::wstring temp_folder = temp / L"UserTemp";
    std::wstring copy = plant_beside(temp_folder, setup_exe(), L"KestUninstall-4242.exe");
    {
        ChildProcess window_process(copy, {L"--uninstall-ui", dir});
        HWND window = nullptr;
        ASSERT_TRUE(wait_until(
            [&] { return (window = find_process_window(window_process.id(), L"KestSetupWnd")) != nullptr; }, 60000));
        PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
        EXPECT_TRUE(wait_until([&] { return !file_exists(dir) && !apps_entry_exists(); }, 120000));
        int exit_code = -1;
        for (int attempt = 0; attempt < 120 && exit_code == -1; ++attempt) {
            PostMessageW(window, WM_CLOSE, 0, 0);
            exit_code = window_process.wait(500);
        }
        EXPECT_EQ(exit_code, 0);
    }
    EXPECT_EQ(shown(markers(temp_folder)), "");
    EXPECT_GE(collector.requests().size(), 2u) << "the uninstall window reports its outcome";
}

// The launcher in a game folder that holds the planted DLLs: its first pass uses WinHTTP
// (nothing answers on the patch server's address) and its window draws.
TEST_F(PlantedDll, TheLauncherLoadsNone) {
    DebugCapture capture;
    ASSERT_TRUE(capture.ok());
    std::wstring game = temp / L"Game";
    std::wstring launcher = plant_beside(game, exe_folder() + L"\\launcher.exe", L"launcher.exe");
    ChildProcess child(launcher, {}, game);
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(capture.wait_for(child.id(), "pass end: ", 60000));
    HWND window = find_launcher_window(child.id());
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(child.wait(30000), 0);
    EXPECT_EQ(shown(markers(game)), "");
}

}  // namespace
