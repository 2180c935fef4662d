/*
 * Checks the setup engine's pure helpers and the exit codes of the setup executable itself.
 * Command lines are split and turned into a mode, folder, progress name and Start-menu flag, and
 * the argument strings built for the elevated copy must parse back to the same values. Other tests
 * cover the uninstall-copy and self-delete command lines, result texts, build-date versions,
 * guarded image names and the Apps entry values. The folder ACL calls are run on real paths, and a
 * table checks which progress mapping names an elevated copy accepts. Most tests run a table of
 * inputs through one function; one starts KestSetup.exe beside the test as a child process.
 */
#include "common/utf8.h"
#include "setup/engine/apps_entry.h"
#include "setup/engine/folder_acl.h"
#include "setup/engine/location_rules.h"
#include "setup/engine/progress_cell.h"
#include "setup/engine/running_guard.h"
#include "setup/engine/setup_command.h"
#include "setup/engine/setup_result.h"
#include "setup/engine/uninstall.h"
#include "setup/engine/uninstall_launcher.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using kpatch::SetupMode;

// The arguments exactly as a process started with this command line receives them.
kpatch::SetupCommand parse(const std::wstring& after_program) {
    // The quoted program path comes first so that split_command_line returns it as argument zero,
    // which parse_setup_command skips. Without it the first option would be taken as the program
    // name, as the last checks of ModesValuesAndPrecedence show.
    std::wstring line = L"\"C:\\x\\KestSetup.exe\" " + after_program;
    return kpatch::parse_setup_command(kpatch::split_command_line(line.c_str()));
}

// The table fixes the parser's rules. Option names match in any case, but only as whole names:
// --uninstallx falls back to the install window. Unknown options are ignored. --startmenu turns
// the menu off only for exactly 0, so 00, no or a missing value keep it on. Options before the
// mode still count. A repeated --elevated-install keeps its first value, and --elevated-install
// wins over --uninstall and over an earlier --elevated-uninstall. --preview wins over --uninstall.
// --uninstall-ui followed by --uninstall gives the launcher mode with no folder.
TEST(SetupCommand, ModesValuesAndPrecedence) {
    // Each row holds the text after the program name and the mode, folder, progress name and
    // Start-menu flag it must produce.
    struct Case {
        const wchar_t* line;
        SetupMode mode;
        const wchar_t* dir;
        const wchar_t* progress;
        bool start_menu;
    } cases[] = {
        {L"", SetupMode::InstallWindow, L"", L"", true},
        {L"--something else", SetupMode::InstallWindow, L"", L"", true},
        {L"--elevated-install \"C:\\Program Files\\Kest\" --startmenu 1 --progress Local\\KestSetup-1-2",
         SetupMode::ElevatedInstall, L"C:\\Program Files\\Kest", L"Local\\KestSetup-1-2", true},
        {L"--ELEVATED-INSTALL D:\\K --startmenu 0", SetupMode::ElevatedInstall, L"D:\\K", L"", false},
        {L"--elevated-install D:\\K --startmenu 00", SetupMode::ElevatedInstall, L"D:\\K", L"", true},
        {L"--elevated-install D:\\K --startmenu no", SetupMode::ElevatedInstall, L"D:\\K", L"", true},
        {L"--elevated-install D:\\K --startmenu", SetupMode::ElevatedInstall, L"D:\\K", L"", true},
        {L"--progress P --startmenu 0 --elevated-install D:\\K", SetupMode::ElevatedInstall, L"D:\\K", L"P", false},
        {L"--elevated-install", SetupMode::ElevatedInstall, L"", L"", true},
        {L"--elevated-install \"\"", SetupMode::ElevatedInstall, L"", L"", true},
        {L"--elevated-install A --elevated-install B", SetupMode::ElevatedInstall, L"A", L"", true},
        {L"--uninstall --elevated-install D:\\K", SetupMode::ElevatedInstall, L"D:\\K", L"", true},
        {L"--elevated-uninstall D:\\K --elevated-install E:\\K", SetupMode::ElevatedInstall, L"E:\\K", L"", true},
        {L"--elevated-uninstall \"D:\\My Games\\Kest\" --progress P", SetupMode::ElevatedUninstall,
         L"D:\\My Games\\Kest", L"P", true},
        {L"--uninstall --preview done - out.bmp", SetupMode::Preview, L"", L"", true},
        {L"--uninstall-ui D:\\K --uninstall", SetupMode::UninstallLauncher, L"", L"", true},
        {L"--Uninstall-UI \"D:\\K\"", SetupMode::UninstallWindow, L"D:\\K", L"", true},
        {L"--uninstall-ui", SetupMode::UninstallWindow, L"", L"", true},
        {L"--uninstallx", SetupMode::InstallWindow, L"", L"", true},
    };
    for (const auto& c : cases) {
        auto cmd = parse(c.line);
        // Each expectation streams the line, so a failing row names itself.
        EXPECT_EQ(cmd.mode, c.mode) << c.line;
        EXPECT_EQ(cmd.dir, c.dir) << c.line;
        EXPECT_EQ(cmd.progress, c.progress) << c.line;
        EXPECT_EQ(cmd.start_menu, c.start_menu) << c.line;
    }
    // --preview takes every following argument into its list, a lone hyphen included, so three
    // words give three entries and one word gives one.
    EXPECT_EQ(parse(L"--preview done - out.bmp").preview, (std::vector<std::wstring>{L"done", L"-", L"out.bmp"}));
    EXPECT_EQ(parse(L"--preview done").preview.size(), 1u);
    // The program name is never an option, whatever the copy is called.
    EXPECT_EQ(kpatch::parse_setup_command(kpatch::split_command_line(L"--uninstall")).mode, SetupMode::InstallWindow);
    // Here --elevated-install is the program name, so D:\K is only a stray argument and no folder
    // is taken.
    EXPECT_EQ(kpatch::parse_setup_command(kpatch::split_command_line(L"--elevated-install D:\\K")).dir, L"");
}

TEST(SetupCommand, WhatTheWindowPassesComesBackWhole) {
    // The folders cover a space, a drive root ending in a backslash, embedded quotes and a doubled
    // trailing backslash. Backslashes before a quote are special under the usual Windows
    // command-line rules, so each folder must come back unchanged through the argument builders
    // and split_command_line.
    for (std::wstring dir : {L"C:\\Program Files\\Kest", L"D:\\", L"E:\\a \"q\" b", L"E:\\x\\\\"}) {
        // A false start_menu must come back as false, which the parser only produces from an
        // explicit 0.
        auto install = parse(kpatch::elevated_install_arguments(dir, false, L"Local\\KestSetup-7-8"));
        EXPECT_EQ(install.mode, SetupMode::ElevatedInstall);
        EXPECT_EQ(install.dir, dir);
        EXPECT_FALSE(install.start_menu);
        EXPECT_EQ(install.progress, L"Local\\KestSetup-7-8");
        // An empty progress name comes back empty.
        auto uninstall = parse(kpatch::elevated_uninstall_arguments(dir, L""));
        EXPECT_EQ(uninstall.mode, SetupMode::ElevatedUninstall);
        EXPECT_EQ(uninstall.dir, dir);
        EXPECT_EQ(uninstall.progress, L"");
    }
    // With the Start menu on and no progress name, the string is exactly the mode, the quoted
    // folder and --startmenu 1, with no --progress option.
    EXPECT_EQ(kpatch::elevated_install_arguments(L"C:\\K", true, L""), L"--elevated-install \"C:\\K\" --startmenu 1");
}

TEST(SetupCommand, UninstallLauncherAndSelfDeleteLines) {
    // The temporary copy gets --uninstall-ui and the quoted folder; parsed back, this is the
    // uninstall window for that folder, not the launcher mode.
    EXPECT_EQ(kpatch::uninstall_copy_command(L"C:\\T\\KestUninstall-12.exe", L"D:\\My Games\\Kest"),
              L"\"C:\\T\\KestUninstall-12.exe\" --uninstall-ui \"D:\\My Games\\Kest\"");
    // A bare drive such as D: must still come back as the folder.
    auto cmd = parse(kpatch::uninstall_copy_command(L"C:\\T\\KestUninstall-12.exe", L"D:"));
    EXPECT_EQ(cmd.mode, SetupMode::UninstallWindow);
    EXPECT_EQ(cmd.dir, L"D:");
    // cmd.exe is taken from the given system folder. ping -n 3 to the loopback address waits about
    // two seconds before del removes the copy's file.
    EXPECT_EQ(kpatch::self_delete_command(L"C:\\windows\\system32", L"C:\\T\\KestUninstall-12.exe"),
              L"\"C:\\windows\\system32\\cmd.exe\" /c ping -n 3 127.0.0.1 >nul & del /f /q "
              L"\"C:\\T\\KestUninstall-12.exe\"");

    // A file in the install folder uninstalls its own folder (a drive root gives "D:"); the
    // protected copy takes the registered folder.
    EXPECT_EQ(kpatch::uninstall_folder_for(L"D:\\uninstall.exe", L"C:\\PF\\Kest Uninstall\\uninstall.exe", L"E:\\K"),
              L"D:");
    EXPECT_EQ(
        kpatch::uninstall_folder_for(L"D:\\Kest\\uninstall.exe", L"C:\\PF\\Kest Uninstall\\uninstall.exe", L"E:\\K"),
        L"D:\\Kest");
    // The match on the protected path ignores case, so an upper-case spelling of it still yields
    // the registered folder E:\K.
    EXPECT_EQ(kpatch::uninstall_folder_for(L"c:\\pf\\kest uninstall\\UNINSTALL.EXE",
                                           L"C:\\PF\\Kest Uninstall\\uninstall.exe", L"E:\\K"),
              L"E:\\K");

    // The temporary copy is recognised by the KestUninstall- prefix on the file name, in any case;
    // the bare prefix alone is enough.
    EXPECT_TRUE(kpatch::is_temporary_uninstaller(L"C:\\T\\KestUninstall-1234.exe"));
    EXPECT_TRUE(kpatch::is_temporary_uninstaller(L"C:\\T\\kestuninstall-1234.EXE"));
    EXPECT_TRUE(kpatch::is_temporary_uninstaller(L"KESTUNINSTALL-"));
    EXPECT_FALSE(kpatch::is_temporary_uninstaller(L"C:\\Kest\\uninstall.exe"));
    // A folder carrying the prefix does not count, and neither does the name without the hyphen.
    EXPECT_FALSE(kpatch::is_temporary_uninstaller(L"C:\\KestUninstall-1\\uninstall.exe"));
    EXPECT_FALSE(kpatch::is_temporary_uninstaller(L"C:\\T\\KestUninstall.exe"));
}

TEST(SetupResult, TextsVersionsAndNames) {
    // describe_result reads the step from the bits above the low 16 and the system error from the
    // low 16. For example, 0x20091 is step 2 and 0x91, error 145. The text ends with neither a
    // period nor a newline.
    std::wstring text = kpatch::describe_result(0x20091);
    EXPECT_EQ(text.rfind(L"step 2, error 145", 0), 0u) << text;
    EXPECT_NE(text.back(), L'.');
    EXPECT_NE(text.back(), L'\n');
    std::wstring access = kpatch::describe_result(0x50005);
    // Error 5 has system text, which follows the numbers after a colon and a space.
    EXPECT_EQ(access.rfind(L"step 5, error 5: ", 0), 0u) << access;
    // 0x3FFFF is step 3 with all of the low 16 bits set, 65535, and the text stops after the
    // number.
    EXPECT_EQ(kpatch::describe_result(0x3FFFF), L"step 3, error 65535");  // no system text

    // A date in the form "Mmm dd yyyy", with a space-padded day, becomes year.month.day with
    // two-digit month and day. For example, "Jan  2 2027" gives 2027.01.02.
    EXPECT_EQ(kpatch::version_from_build_date("Nov 19 2026"), L"2026.11.19");
    EXPECT_EQ(kpatch::version_from_build_date("Jan  2 2027"), L"2027.01.02");
    EXPECT_EQ(kpatch::version_from_build_date("Dec 31 2026"), L"2026.12.31");
    // An unknown month name gives 01 rather than failing.
    EXPECT_EQ(kpatch::version_from_build_date("Xyz  5 2026"), L"2026.01.05");
    // The setup's own version has the same ten-character yyyy.mm.dd shape.
    EXPECT_EQ(kpatch::setup_version().size(), 10u);

    // launcher.exe, launcher.old.exe and kest.exe match in any case. A longer extension, a shorter
    // stem or the setup's own name do not.
    EXPECT_TRUE(kpatch::is_guarded_image_name(L"launcher.exe"));
    EXPECT_TRUE(kpatch::is_guarded_image_name(L"LAUNCHER.old.exe"));
    EXPECT_TRUE(kpatch::is_guarded_image_name(L"Kest.EXE"));
    EXPECT_FALSE(kpatch::is_guarded_image_name(L"kest.exe.bak"));
    EXPECT_FALSE(kpatch::is_guarded_image_name(L"launche.exe"));
    EXPECT_FALSE(kpatch::is_guarded_image_name(L"KestSetup.exe"));

    auto values = kpatch::apps_entry_values(L"D:\\Kest", L"C:\\PF\\Kest Uninstall\\uninstall.exe", L"2026.11.19",
                                            L"https://example.test");
    // apps_entry_values returns ten values, and only the icon at index 1 and the uninstall command
    // at index 5 are checked.
    ASSERT_EQ(values.size(), 10u);
    // The icon comes from the protected uninstaller, never from the folder users can change.
    EXPECT_EQ(values[1].text, L"C:\\PF\\Kest Uninstall\\uninstall.exe,0");
    // The uninstall command quotes the protected path and adds --uninstall. The journey test
    // starts this string through CreateProcessW.
    EXPECT_EQ(values[5].text, L"\"C:\\PF\\Kest Uninstall\\uninstall.exe\" --uninstall");
    // The icon is the uninstaller path plus ",0", whatever the install folder, even a drive root.
    EXPECT_EQ(kpatch::apps_entry_values(L"D:\\", L"u", L"v", L"h")[1].text, L"u,0");
}

// The elevated modes without a directory end before doing anything, with 0x10000 (Wine
// hands Linux only the low byte; a Windows parent sees the whole code).
TEST(SetupCommand, ElevatedModesWithoutADirectoryExit0x10000) {
    // KestSetup.exe is expected in the folder of the test executable.
    std::wstring setup = kest_test::exe_folder() + L"\\KestSetup.exe";
    // A missing value and an explicit empty string both count as no folder, for either elevated
    // mode and in any case.
    for (auto args :
         {std::vector<std::wstring>{L"--elevated-install"}, std::vector<std::wstring>{L"--elevated-install", L""},
          std::vector<std::wstring>{L"--elevated-uninstall"},
          std::vector<std::wstring>{L"--ELEVATED-UNINSTALL", L""}}) {
        kest_test::ChildProcess child(setup, args);
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.wait(60000), 0x10000) << args[0];
    }
    // A preview of the done screen exits with 1 instead.
    kest_test::ChildProcess preview(setup, {L"--preview", L"done"});
    EXPECT_EQ(preview.wait(60000), 1);
}

}  // namespace

namespace {

// Wine stores no ACLs (SetSecurityInfo succeeds and keeps nothing): these check the calls'
// results and where they land.
TEST(FolderAcl, TheCallsSucceedOnRealFoldersAndRefuseTheRest) {
    kest_test::TempDir temp;
    // Each call returns a Windows error code, with 0 meaning success.
    EXPECT_EQ(kpatch::grant_users_modify(temp.path()), 0u);
    // A missing path gives ERROR_FILE_NOT_FOUND, and a file gives ERROR_BAD_PATHNAME, so
    // grant_users_modify succeeds only on an existing folder.
    EXPECT_EQ(kpatch::grant_users_modify(temp / L"missing"), static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(kest_test::write_file(temp / L"file.txt", "x"));
    EXPECT_EQ(kpatch::grant_users_modify(temp / L"file.txt"), static_cast<unsigned long>(ERROR_BAD_PATHNAME));

    std::wstring guarded = temp / L"Guarded";
    // make_protected_folder creates the folder when it is absent and succeeds again on an existing
    // one. A file in its place is refused as above, and a path whose parents do not exist fails
    // with a nonzero code.
    EXPECT_EQ(kpatch::make_protected_folder(guarded), 0u);
    EXPECT_TRUE(kpatch::is_existing_folder(guarded));
    EXPECT_EQ(kpatch::make_protected_folder(guarded), 0u) << "an existing folder gets the rules again";
    EXPECT_EQ(kpatch::make_protected_folder(temp / L"file.txt"), static_cast<unsigned long>(ERROR_BAD_PATHNAME));
    EXPECT_NE(kpatch::make_protected_folder(temp / L"no\\such\\parent"), 0u);
}

}  // namespace

// The elevated copy writes its progress only into the window's own mapping: the name the
// window makes, with the pid of the process that started the copy.
TEST(ProgressName, OnlyTheStartingWindowsOwnName) {
    // A name is accepted only in the form Local\KestSetup-pid-number. The pid must equal the given
    // nonzero parent and be written without leading zeros, the last part must be all digits, and
    // nothing may follow. The Global namespace, a missing part, another prefix and a trailing path
    // are all refused.
    const struct {
        const wchar_t* name;
        unsigned long parent;
        bool accepted;
    } cases[] = {
        {L"Local\\KestSetup-1234-5678", 1234, true},
        {L"Local\\KestSetup-1234-0", 1234, true},
        {L"Local\\KestSetup-1234-5678", 999, false},  // another process's window
        {L"Local\\KestSetup-1234-5678", 0, false},    // parent unknown
        {L"Global\\KestSetup-1234-5678", 1234, false},
        {L"Local\\KestSetup-1234", 1234, false},
        {L"Local\\KestSetup-01234-5", 1234, false},
        {L"Local\\KestSetup-1234-5x", 1234, false},
        {L"Local\\KestSetup--5", 0, false},
        {L"Local\\Other-1234-5678", 1234, false},
        {L"Local\\KestSetup-1234-5678\\..\\x", 1234, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kpatch::progress_name_accepted(c.name, c.parent), c.accepted) << kpatch::to_utf8(c.name);
    // progress_cell_name builds the name from a pid and a second number, here wider than 32 bits,
    // and the result must pass the same check for that pid.
    EXPECT_TRUE(kpatch::progress_name_accepted(kpatch::progress_cell_name(77, 123456789012ull), 77));
}
