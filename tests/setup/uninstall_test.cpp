#include "setup/engine/install_files.h"
#include "setup/engine/location_rules.h"
#include "setup/engine/progress_cell.h"
#include "setup/engine/setup_command.h"
#include "setup/engine/setup_result.h"
#include "setup/engine/uninstall.h"
#include "setup/engine/window_start.h"
#include "common/localization.h"
#include "tests/setup/setup_machine.h"
#include "tests/support/process_window.h"

#include <chrono>
#include <thread>

namespace {

using namespace kest_test;

class UninstallTest : public SetupMachineTest {
protected:
    void SetUp() override {
        SetupMachineTest::SetUp();
        ASSERT_EQ(run_setup({L"--elevated-install", dir, L"--startmenu", L"1"}), 0);
        ASSERT_TRUE(write_file(file(L"game.pak"), "game"));
        ASSERT_TRUE(CreateDirectoryW(file(L"data").c_str(), nullptr));
        ASSERT_TRUE(write_file(file(L"data\\level1.pak"), "level"));
        SetFileAttributesW(file(L"data\\level1.pak").c_str(), FILE_ATTRIBUTE_READONLY);
    }
    std::wstring file(const std::wstring& name) const { return kpatch::path_join(dir, name); }
    long uninstall(const std::wstring& folder, const std::wstring& progress = L"") {
        std::vector<std::wstring> args = {L"--elevated-uninstall", folder};
        if (!progress.empty()) args.insert(args.end(), {L"--progress", progress});
        return run_setup(args);
    }
    TempDir temp;
    std::wstring dir = temp / L"Kest";
};

TEST_F(UninstallTest, GuardRefusesBeforeTouchingAnything) {
    std::vector<std::wstring> before = list_folder(dir);
    // Without the marker, or without the launcher.
    ASSERT_TRUE(MoveFileW(file(L"kest-install.id").c_str(), file(L"id.bak").c_str()));
    EXPECT_EQ(uninstall(dir), 0xA0005);
    ASSERT_TRUE(MoveFileW(file(L"id.bak").c_str(), file(L"kest-install.id").c_str()));
    ASSERT_TRUE(MoveFileW(file(L"launcher.exe").c_str(), file(L"l.bak").c_str()));
    EXPECT_EQ(uninstall(dir), 0xA0005);
    ASSERT_TRUE(MoveFileW(file(L"l.bak").c_str(), file(L"launcher.exe").c_str()));

    // A copy of a real install in a folder other than the registered one.
    std::wstring other = temp / L"Other";
    ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(file(L"kest-install.id").c_str(), (other + L"\\kest-install.id").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(file(L"launcher.exe").c_str(), (other + L"\\launcher.exe").c_str(), FALSE));
    EXPECT_EQ(uninstall(other), 0xA0005);
    EXPECT_EQ(list_folder(other).size(), 2u);

    // A mapping named for a process other than the one that started the elevated copy: the
    // copy writes nothing into it.
    {
        std::wstring foreign = kpatch::progress_cell_name(GetCurrentProcessId() + 4, GetTickCount64());
        kpatch::unique_kernel_handle mapping(
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, foreign.c_str()));
        ASSERT_TRUE(mapping);
        auto* view = static_cast<volatile long*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 4));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(uninstall(other, foreign), 0xA0005);
        EXPECT_EQ(*view, 0);
        UnmapViewOfFile(const_cast<long*>(view));
    }

    // A launcher running from the folder (a helper under a launcher's name).
    std::wstring running = file(L"launcher-copy.exe");
    ASSERT_TRUE(CopyFileW(helper_exe().c_str(), running.c_str(), FALSE));
    std::wstring held = temp / L"held.txt";
    write_file(held, "x");
    {
        ReadySignal ready;
        ChildProcess launcher(running, {L"hold-file", held, L"60000", ready.name()});
        ASSERT_TRUE(ready.wait(30000));
        kpatch::ProgressCellHost cell;
        EXPECT_EQ(uninstall(dir, cell.name()), 0xA0020);
        EXPECT_EQ(cell.value(), 1);
    }
    DeleteFileW(running.c_str());

    // The registered path, after a user swapped a parent folder for a link to another place
    // that holds a marker and a launcher: refused, the other place untouched.
    std::wstring real = temp.path() + L"-moved";
    ASSERT_TRUE(MoveFileW(temp.path().c_str(), real.c_str()));
    ASSERT_TRUE(make_folder_link(temp.path(), real));
    EXPECT_EQ(uninstall(dir), 0xA0005);
    remove_folder_link(temp.path());
    ASSERT_TRUE(MoveFileW(real.c_str(), temp.path().c_str()));
    EXPECT_EQ(list_folder(dir), before);
    EXPECT_TRUE(apps_entry_exists());
    EXPECT_TRUE(file_exists(start_menu_link()));
    EXPECT_TRUE(file_exists(kpatch::protected_uninstaller_path()));
}

TEST_F(UninstallTest, RemovesEverythingButNeverEntersALink) {
    // A link inside the folder to a folder outside it: removed as a link, its target stays.
    std::wstring outside = temp / L"Outside";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(write_file(outside + L"\\keep.txt", "keep"));
    ASSERT_TRUE(make_folder_link(file(L"linked"), outside));
    ASSERT_EQ(read_file(file(L"linked\\keep.txt")), "keep");

    kpatch::ProgressCellHost cell;
    // The registered folder written another way (case, slashes, trailing separator) is accepted.
    std::wstring spelled = kest_test::lower(dir);
    for (auto& c : spelled)
        if (c == L'\\') c = L'/';
    long code = uninstall(spelled + L"/", cell.name());
    EXPECT_EQ(cell.value(), 5);
    // On Windows the junction goes; Wine opens a symbolic link's target instead of the link,
    // so there the link is left and reported, never followed.
    EXPECT_TRUE(code == 0 ? !file_exists(file(L"linked"))
                          : code == static_cast<long>(kpatch::kResultFilesLeft) && file_exists(file(L"linked")))
        << std::hex << code;
    EXPECT_EQ(read_file(outside + L"\\keep.txt"), "keep");
    EXPECT_EQ(pending_renames_text().find(lower(temp.path())), std::wstring::npos)
        << "nothing in or behind the folder waits for a restart";
    remove_folder_link(file(L"linked"));
    RemoveDirectoryW(dir.c_str());
    EXPECT_FALSE(file_exists(dir));
    EXPECT_FALSE(apps_entry_exists());
    EXPECT_FALSE(file_exists(start_menu_link()));
    EXPECT_FALSE(file_exists(kpatch::protected_uninstaller_folder()));
    // The program run (not a temporary copy) never schedules itself.
    EXPECT_EQ(pending_renames_text().find(lower(setup_exe())), std::wstring::npos);
}

// A file in use stays where it is and the result says files were left: a restart delete
// by path inside a folder that users can write to would let a link made later choose what
// SYSTEM deletes at the next start.
TEST_F(UninstallTest, AHeldFileStaysWithoutARestartDeleteAndForeignLinksStay) {
    // The Start-menu link now points to another folder's launcher: it is not ours to remove.
    std::wstring other = temp / L"Other";
    ASSERT_TRUE(make_link(start_menu_link(), other + L"\\launcher.exe", other));
    kpatch::unique_file held(
        CreateFileW(file(L"game.pak").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(uninstall(dir), static_cast<long>(kpatch::kResultFilesLeft));
    held.reset();
    std::wstring pending = pending_renames_text();
    EXPECT_EQ(pending.find(kest_test::lower(dir)), std::wstring::npos) << pending;
    EXPECT_EQ(list_folder(dir), std::vector<std::wstring>{L"game.pak"});
    EXPECT_FALSE(file_exists(file(L"launcher.exe")));
    EXPECT_FALSE(file_exists(file(L"data")));
    EXPECT_FALSE(apps_entry_exists());
    LinkFacts link = read_link(start_menu_link());
    EXPECT_TRUE(link.loaded);
    EXPECT_TRUE(kpatch::same_path(link.target, other + L"\\launcher.exe"));
    DeleteFileW(file(L"game.pak").c_str());
    RemoveDirectoryW(dir.c_str());
}

// Settings > Apps: Windows runs the registered UninstallString. The protected copy copies
// itself to the temp folder and starts that copy, which shows the window; the user confirms;
// the elevated copy removes the install; the window closes and the copy deletes itself.
TEST_F(UninstallTest, TheWholeSettingsAppsPath) {
    // Telemetry off for this install: the window sends nothing and leaves HKCU alone.
    ASSERT_TRUE(write_file(file(L"settings.cfg"), "[telemetry]\r\nenabled=0\r\n"));
    wchar_t command[1024];
    DWORD size = sizeof command;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kpatch::kAppsEntryKey, L"UninstallString",
                           RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, command, &size),
              0);
    auto args = kpatch::split_command_line((std::wstring(L"x ") + command).c_str());
    ASSERT_EQ(args.size(), 3u);
    ASSERT_TRUE(kpatch::same_path(args[1], kpatch::protected_uninstaller_path()));

    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    kpatch::unique_kernel_handle first(pi.hProcess);
    ASSERT_EQ(WaitForSingleObject(first.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(first.get(), &code);
    EXPECT_EQ(code, 0u);
    wchar_t temp_dir[MAX_PATH];
    GetTempPathW(MAX_PATH, temp_dir);
    std::wstring copy = std::wstring(temp_dir) + L"KestUninstall-" + std::to_wstring(pi.dwProcessId) + L".exe";
    EXPECT_TRUE(file_exists(copy));

    HWND window = nullptr;
    ASSERT_TRUE(wait_until([&] { return (window = FindWindowW(L"KestSetupWnd", nullptr)) != nullptr; }, 60000));
    DWORD window_pid = 0;
    GetWindowThreadProcessId(window, &window_pid);
    AdoptedProcess copy_process(window_pid);
    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_TRUE(wait_until([&] { return !file_exists(dir) && !apps_entry_exists(); }, 120000));
    // The busy screen cannot be closed: the window takes WM_CLOSE once the elevated copy has
    // ended and it shows the result, which may be a moment after the files are gone.
    int exit_code = -1;
    for (int attempt = 0; attempt < 120 && exit_code == -1; ++attempt) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        exit_code = copy_process.wait(500);
    }
    EXPECT_EQ(exit_code, 0);
    EXPECT_TRUE(wait_until([&] { return !file_exists(copy); }, 60000)) << "the temporary copy deletes itself";

    EXPECT_FALSE(file_exists(dir));
    EXPECT_FALSE(file_exists(start_menu_link()));
    // The elevated work ran from the protected uninstaller, never from the copy in the
    // user's temp folder: its running file was renamed aside in its own folder and goes,
    // with the folder, at the next restart.
    EXPECT_FALSE(file_exists(kpatch::protected_uninstaller_path()));
    EXPECT_NE(pending_renames_text().find(lower(kpatch::protected_uninstaller_folder() + L"\\uninstall-")),
              std::wstring::npos)
        << pending_renames_text();
    EXPECT_TRUE(link_gone_or_pending(kpatch::protected_uninstaller_folder()));
    EXPECT_FALSE(apps_entry_exists());
}

using WindowModes = SetupMachineTest;

// The start screen, folder and language of the two window modes.
TEST_F(WindowModes, StartFolderAndLanguage) {
    TempDir temp;
    std::wstring installed = temp / L"Installed";
    ASSERT_TRUE(CreateDirectoryW(installed.c_str(), nullptr));
    ASSERT_TRUE(write_file(installed + L"\\kest-install.id", "kest-install 1\r\nkey=Kest\r\n"));
    ASSERT_TRUE(write_file(installed + L"\\settings.cfg", "[locale]\r\nlanguage=de\r\n"));
    ASSERT_EQ(kpatch::write_apps_entry(installed, L"C:\\x\\uninstall.exe"), 0u);

    kpatch::WindowStart start = kpatch::install_window_start();
    EXPECT_TRUE(start.already_installed);
    EXPECT_TRUE(kpatch::same_path(start.folder, installed));
    kpatch::choose_start_language(start);
    EXPECT_EQ(kpatch::current_language_code(), L"de");

    // A registered folder whose files are gone: a fresh install into the default folder, in
    // the Windows language (English here), whatever its settings.cfg says.
    DeleteFileW((installed + L"\\kest-install.id").c_str());
    start = kpatch::install_window_start();
    EXPECT_FALSE(start.already_installed);
    EXPECT_EQ(start.folder, kpatch::default_install_folder());
    kpatch::choose_start_language(start);
    EXPECT_EQ(kpatch::current_language_code(), L"en");

    // Uninstall mode reads the folder it removes, letter case of the code ignored.
    ASSERT_TRUE(write_file(installed + L"\\settings.cfg", "[locale]\r\nlanguage=HU\r\n"));
    start = kpatch::uninstall_window_start(installed + L"/");
    EXPECT_TRUE(start.uninstall);
    EXPECT_EQ(start.folder, installed);
    kpatch::choose_start_language(start);
    EXPECT_EQ(kpatch::current_language_code(), L"hu");
    kpatch::set_current_language_row(0);
}

// Only a temporary copy (its name begins "KestUninstall-", any case) deletes itself when its
// window closes; the same program under another name stays.
TEST_F(WindowModes, OnlyATemporaryCopyDeletesItself) {
    TempDir temp;
    std::wstring folder = temp / L"Kest";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(write_file(folder + L"\\settings.cfg", "[telemetry]\r\nenabled=0\r\n"));
    std::wstring named = temp / L"uninstall.exe";
    std::wstring copy = temp / L"kestUNINSTALL-77.exe";
    ASSERT_TRUE(CopyFileW(setup_exe().c_str(), named.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(setup_exe().c_str(), copy.c_str(), FALSE));
    ChildProcess keeps(named, {L"--uninstall-ui", folder});
    ChildProcess goes(copy, {L"--uninstall-ui", folder});
    HWND keeps_window = nullptr, goes_window = nullptr;
    ASSERT_TRUE(wait_until([&] { return (keeps_window = find_process_window(keeps.id(), L"KestSetupWnd")) != nullptr; },
                           60000));
    ASSERT_TRUE(
        wait_until([&] { return (goes_window = find_process_window(goes.id(), L"KestSetupWnd")) != nullptr; }, 60000));
    PostMessageW(keeps_window, WM_CLOSE, 0, 0);
    EXPECT_EQ(keeps.wait(60000), 0);
    PostMessageW(goes_window, WM_CLOSE, 0, 0);
    EXPECT_EQ(goes.wait(60000), 0);
    EXPECT_TRUE(wait_until([&] { return !file_exists(copy); }, 60000));
    // The one that stays had as long as the copy to be deleted.
    EXPECT_TRUE(file_exists(named));
    EXPECT_TRUE(file_exists(folder + L"\\settings.cfg")) << "closing the window removes nothing";
}

// The uninstall launcher without a usable temp folder starts nothing and exits 1.
TEST_F(WindowModes, UninstallLauncherWithoutATempFolderExits1) {
    wchar_t tmp[1024] = {}, temp_var[1024] = {};
    GetEnvironmentVariableW(L"TMP", tmp, 1024);
    GetEnvironmentVariableW(L"TEMP", temp_var, 1024);
    SetEnvironmentVariableW(L"TMP", L"C:\\no\\such\\folder");
    SetEnvironmentVariableW(L"TEMP", L"C:\\no\\such\\folder");
    long code = run_setup({L"--uninstall"});
    SetEnvironmentVariableW(L"TMP", tmp[0] ? tmp : nullptr);
    SetEnvironmentVariableW(L"TEMP", temp_var[0] ? temp_var : nullptr);
    EXPECT_EQ(code, 1);
}

using RemoveTree = SetupMachineTest;  // puts the restart-delete list back

TEST_F(RemoveTree, ReadOnlyNestedAndLinkedContent) {
    TempDir temp;
    std::wstring root = temp / L"tree";
    std::wstring outside = temp / L"outside";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(write_file(outside + L"\\keep.txt", "keep"));
    ASSERT_TRUE(CreateDirectoryW((root + L"\\a").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr));
    ASSERT_TRUE(write_file(root + L"\\a\\b\\ro.txt", "x"));
    SetFileAttributesW((root + L"\\a\\b\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((root + L"\\a").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(make_folder_link(root + L"\\a\\link", outside));
    std::vector<std::wstring> left = kpatch::remove_tree(root);
    // Gone (a junction on Windows), or left and reported (Wine follows a symbolic link when
    // opening it, so it is never deleted through): the folders above it stay then too.
    std::vector<std::wstring> expected_left;
    if (file_exists(root + L"\\a\\link")) expected_left = {root + L"\\a\\link", root + L"\\a", root};
    EXPECT_EQ(left, expected_left);
    EXPECT_EQ(read_file(outside + L"\\keep.txt"), "keep");
    EXPECT_FALSE(file_exists(root + L"\\a\\b")) << "read-only files go at once";
    EXPECT_FALSE(read_pending_renames().has_value() &&
                 pending_renames_text().find(lower(temp.path())) != std::wstring::npos)
        << "nothing waits for a restart";
    remove_folder_link(root + L"\\a\\link");
    RemoveDirectoryW((root + L"\\a").c_str());
    RemoveDirectoryW(root.c_str());
    EXPECT_FALSE(file_exists(root));

    // A link given as the tree itself is left alone and reported: its target's content stays.
    std::wstring top_link = temp / L"toplink";
    ASSERT_TRUE(make_folder_link(top_link, outside));
    EXPECT_EQ(kpatch::remove_tree(top_link), std::vector<std::wstring>{top_link});
    EXPECT_EQ(read_file(outside + L"\\keep.txt"), "keep");
    remove_folder_link(top_link);
}

}  // namespace
