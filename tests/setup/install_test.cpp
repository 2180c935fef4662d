/*
 * Runs the built setup program with --elevated-install against real folders and checks what it
 * leaves behind: the installed files and marker, the Apps entry values in the 64-bit registry
 * view, the protected uninstaller copy and the Start menu link. The refusal tests check that
 * policy stops a run before anything is written. The rollback tests make one writing step fail for
 * real, then check that what the run created is gone and that files already there stay. A run's
 * exit code carries the failing step in its high 16 bits and a nonzero code in its low 16 bits.
 * When a progress cell is passed, it reports how far the run got.
 */
#include "setup/engine/install_files.h"
#include "setup/engine/location_rules.h"
#include "setup/engine/elevated_install.h"
#include "setup/engine/progress_cell.h"
#include "setup/engine/running_guard.h"
#include "setup/engine/setup_result.h"
#include "tests/setup/setup_machine.h"

#include <aclapi.h>
#include <sddl.h>

#include <functional>

namespace {

using namespace kest_test;

// Reads a string value of the Apps entry key in the 64-bit view and returns <missing> if the read
// fails. A value longer than the 1024-character buffer also fails.
std::wstring reg_string(const wchar_t* name, DWORD* raw_size = nullptr) {
    wchar_t buffer[1024];
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kpatch::kAppsEntryKey, name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr,
                     buffer, &size) != ERROR_SUCCESS)
        return L"<missing>";
    // RegGetValueW hands back a terminated string even when the stored data lacks the null. So the
    // stored byte count is queried separately whenever the caller asks for it.
    if (raw_size) {
        HKEY key = nullptr;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kpatch::kAppsEntryKey, 0, KEY_READ | KEY_WOW64_64KEY, &key);
        *raw_size = 0;
        RegQueryValueExW(key, name, nullptr, nullptr, nullptr, raw_size);
        RegCloseKey(key);
    }
    return buffer;
}

// The call's result is not checked; if nothing is written into value, the preset 0xDEAD comes back
// and fails the expected values used here.
DWORD reg_dword(const wchar_t* name) {
    DWORD value = 0xDEAD, size = sizeof value;
    RegGetValueW(HKEY_LOCAL_MACHINE, kpatch::kAppsEntryKey, name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr,
                 &value, &size);
    return value;
}

// Output of a console program (Wine's own uninstaller) started with this command line.
std::string capture_output(std::wstring command) {
    // The handles are made inheritable so the child can receive the write end as both its output
    // and its error.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &sa, 0)) return {};
    // Only the write end goes to the child; the read end stays with this process.
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{sizeof si};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = write;
    PROCESS_INFORMATION pi{};
    BOOL ok =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    // The parent's copy of the write end is closed at once, so ReadFile sees end of file when the
    // child's copy closes. If it were kept open, the loop would block.
    CloseHandle(write);
    std::string out;
    if (ok) {
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(read, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
        // Waits at most 30 seconds for exit after the pipe is drained; the output is returned
        // either way.
        WaitForSingleObject(pi.hProcess, 30000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(read);
    return out;
}

// Fixture: dir is the Kest folder inside a fresh temporary folder. The built launcher and setup
// programs are read once so installed files can be compared byte for byte.
class InstallTest : public SetupMachineTest {
public:
    std::wstring file(const std::wstring& name) const { return kpatch::path_join(dir, name); }
    // Runs an elevated install into dir with no progress cell; the Start menu link is made unless
    // start_menu is false.
    long install(bool start_menu = true) {
        return run_setup({L"--elevated-install", dir, L"--startmenu", start_menu ? L"1" : L"0"});
    }
    TempDir temp;
    // temp is declared above dir so it is constructed first, since dir is built from it.
    std::wstring dir = temp / L"Kest";
    std::string built_launcher = read_file(exe_folder() + L"\\launcher.exe");
    std::string built_setup = read_file(setup_exe());
};

TEST_F(InstallTest, WritesTheFilesTheEntryAndTheStartMenuLink) {
    ASSERT_FALSE(built_launcher.empty());
    kpatch::ProgressCellHost cell;
    ASSERT_TRUE(cell.ok());
    // A folder given with other slashes, case and a trailing separator is installed normalised.
    std::wstring given = dir + L"/";
    // On success the cell ends at 5; a policy refusal leaves it at 1, as
    // PolicyRefusesBeforeWritingAnything checks.
    EXPECT_EQ(run_setup({L"--elevated-install", given, L"--startmenu", L"1", L"--progress", cell.name()}), 0);
    EXPECT_EQ(cell.value(), 5);

    EXPECT_TRUE(read_file(file(L"launcher.exe")) == built_launcher);
    EXPECT_TRUE(read_file(file(L"uninstall.exe")) == built_setup);
    EXPECT_EQ(read_file(file(L"kest-install.id")), std::string("kest-install 1\r\nkey=Kest\r\n"));
    EXPECT_EQ(read_file(file(L"kest-install.id")).size(), 26u);
    // No temporary .part file may remain once the launcher is written.
    EXPECT_FALSE(file_exists(file(L"launcher.exe.part")));
    // The Apps entry runs the copy in the protected folder, never the one users can replace.
    std::wstring protected_copy = kpatch::protected_uninstaller_path();
    EXPECT_TRUE(read_file(protected_copy) == built_setup);
    // The protected copy must not lie inside the install folder.
    EXPECT_FALSE(kpatch::path_within(protected_copy, dir));

    struct Sz {
        const wchar_t* name;
        std::wstring value;
    } texts[] = {
        {L"DisplayName", L"Kest"},
        {L"DisplayIcon", protected_copy + L",0"},  // never a file in the folder users can change
        {L"DisplayVersion", kpatch::setup_version()},
        {L"Publisher", L"Kest Entertainment LLC"},
        {L"InstallLocation", dir},
        {L"UninstallString", L"\"" + protected_copy + L"\" --uninstall"},
        {L"URLInfoAbout", L"https://localhost:18443"},
    };
    for (const auto& t : texts) {
        DWORD raw = 0;
        EXPECT_EQ(reg_string(t.name, &raw), t.value) << t.name;
        // For example, Kest has four characters, so DisplayName must be stored as (4 + 1) × 2 = 10
        // bytes.
        EXPECT_EQ(raw, (t.value.size() + 1) * sizeof(wchar_t)) << t.name << ": the terminating null is stored";
    }
    EXPECT_EQ(reg_dword(L"EstimatedSize"), 0x400000u);
    EXPECT_EQ(reg_dword(L"NoModify"), 1u);
    EXPECT_EQ(reg_dword(L"NoRepair"), 1u);
    // Wine's uninstaller must list the new entry; its whole output goes into the failure message.
    std::string listed = capture_output(L"uninstaller.exe --list");
    EXPECT_NE(listed.find("|||Kest"), std::string::npos) << listed;

    LinkFacts link = read_link(start_menu_link());
    ASSERT_TRUE(link.loaded);
    EXPECT_TRUE(kpatch::same_path(link.target, dir + L"\\launcher.exe")) << link.target;
    EXPECT_TRUE(kpatch::same_path(link.work_dir, dir)) << link.work_dir;
}

TEST_F(InstallTest, ReinstallKeepsTheGameAndRewritesTheLauncher) {
    kpatch::ProgressCellHost cell;
    // The first install runs without the link, so the second, with it on, must create the link on
    // a reinstall.
    ASSERT_EQ(run_setup({L"--elevated-install", dir, L"--startmenu", L"0", L"--progress", cell.name()}), 0);
    EXPECT_EQ(cell.value(), 5);
    EXPECT_FALSE(file_exists(start_menu_link()));

    ASSERT_TRUE(write_file(file(L"game.pak"), "game data"));
    ASSERT_TRUE(write_file(file(L"settings.cfg"), "[locale]\r\nlanguage=de\r\n"));
    ASSERT_TRUE(write_file(file(L"launcher.exe"), "an older launcher"));
    // Reinstall over user data and an altered launcher: game data and settings stay byte for byte,
    // and launcher.exe is rewritten.
    ASSERT_EQ(install(true), 0);
    EXPECT_EQ(read_file(file(L"game.pak")), "game data");
    EXPECT_EQ(read_file(file(L"settings.cfg")), "[locale]\r\nlanguage=de\r\n");
    EXPECT_TRUE(read_file(file(L"launcher.exe")) == built_launcher);
    EXPECT_TRUE(read_link(start_menu_link()).loaded);
    // An existing folder holding only the marker passes too.
    std::wstring only_marker = temp / L"OnlyMarker";
    CreateDirectoryW(only_marker.c_str(), nullptr);
    write_file(only_marker + L"\\kest-install.id", "kest-install 1\r\nkey=Kest\r\n");
    EXPECT_EQ(run_setup({L"--elevated-install", only_marker, L"--startmenu", L"0"}), 0);
}

TEST_F(InstallTest, PolicyRefusesBeforeWritingAnything) {
    // A folder with someone else's files.
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    ASSERT_TRUE(write_file(file(L"notes.txt"), "mine"));
    kpatch::ProgressCellHost cell;
    // 0x20091 holds step 2, policy, in the high 16 bits and 0x91 in the low ones, and the folder
    // still holds only notes.txt.
    EXPECT_EQ(run_setup({L"--elevated-install", dir, L"--progress", cell.name()}), 0x20091);
    EXPECT_EQ(cell.value(), 1);
    EXPECT_EQ(list_folder(dir), std::vector<std::wstring>{L"notes.txt"});

    // Places the location rules refuse.
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    for (std::wstring refused : {std::wstring(windows) + L"\\KestTest", std::wstring(L"C:\\"), std::wstring(L"Kest"),
                                 L"C:\\" + std::wstring(201, L'k'), kpatch::protected_uninstaller_folder()}) {
        EXPECT_EQ(run_setup({L"--elevated-install", refused}), 0x200A1) << refused;
        EXPECT_FALSE(file_exists(refused + L"\\kest-install.id"));
    }

    // A folder that is, or lies below, a link: the grant and the writes would land elsewhere.
    std::wstring target = temp / L"Target";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    std::wstring link = temp / L"Link";
    ASSERT_TRUE(make_folder_link(link, target));
    // The link itself and a folder below it are both refused, and the target stays empty.
    EXPECT_EQ(run_setup({L"--elevated-install", link}), 0x200A1);
    EXPECT_EQ(run_setup({L"--elevated-install", link + L"\\Kest"}), 0x200A1);
    EXPECT_TRUE(list_folder(target).empty());
    remove_folder_link(link);

    // After all the refusals none of the machine-wide pieces exists.
    EXPECT_FALSE(apps_entry_exists());
    EXPECT_FALSE(file_exists(start_menu_link()));
    EXPECT_FALSE(file_exists(kpatch::protected_uninstaller_folder()));
}

TEST_F(InstallTest, RefusesWhileALauncherRunsFromTheFolder) {
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    // The marker makes the folder an earlier install, so only the running program should block.
    ASSERT_TRUE(write_file(file(L"kest-install.id"), "kest-install 1\r\nkey=Kest\r\n"));
    std::wstring running = file(L"launcher_old.exe");
    ASSERT_TRUE(CopyFileW(helper_exe().c_str(), running.c_str(), FALSE));
    std::wstring held = temp / L"held.txt";
    write_file(held, "x");
    {
        ReadySignal ready;
        // The helper runs from inside the folder under another name, launcher_old.exe. Setup runs
        // only after the helper signals ready, giving up if that takes more than 30 seconds.
        ChildProcess launcher(running, {L"hold-file", held, L"60000", ready.name()});
        ASSERT_TRUE(ready.wait(30000));
        // 0x20020 holds step 2 with low bits 0x20, and launcher.exe must not have been written.
        EXPECT_EQ(run_setup({L"--elevated-install", dir}), 0x20020);
        EXPECT_FALSE(file_exists(file(L"launcher.exe")));
        // The same program running from another folder does not block.
        std::wstring other = temp / L"Other";
        EXPECT_EQ(run_setup({L"--elevated-install", other, L"--startmenu", L"0"}), 0);
    }
}

// A name in the folder that a user planted as a hard link to another file is replaced, never
// written through.
TEST_F(InstallTest, PlantedHardLinksAreNeverWrittenThrough) {
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    std::wstring victim = temp / L"victim.txt";
    ASSERT_TRUE(write_file(victim, "precious"));
    for (const wchar_t* name : {L"kest-install.id", L"uninstall.exe", L"launcher.exe.part"})
        ASSERT_TRUE(CreateHardLinkW(file(name).c_str(), victim.c_str(), nullptr)) << GetLastError();
    EXPECT_EQ(install(false), 0);
    EXPECT_EQ(read_file(victim), "precious");
    // The marker's 26 bytes, not the victim's 8, show the name was replaced rather than written
    // through.
    EXPECT_EQ(read_file(file(L"kest-install.id")).size(), 26u);
    EXPECT_TRUE(read_file(file(L"uninstall.exe")) == built_setup);
}

// Each writing step made to fail for real: what the run created goes, what was there stays.
TEST_F(InstallTest, RollbackAtEveryWritingStep) {
    // A case names the failing step and says whether dir holds an earlier install beforehand. It
    // also arranges the failure and gives the step index expected in the exit code's high 16 bits.
    struct Case {
        const char* name;
        bool pre_existing_dir;
        std::function<void(InstallTest&)> arrange;
        long expected_step;
    };
    // Failures come from a folder placed where a file must be written, from a file used as a
    // parent, or from the marker held open. The expected steps are create_dir 3, launcher 5,
    // uninstaller 6, marker 7 and start_menu 9.
    std::vector<Case> cases = {
        {"create_dir", false,
         [](InstallTest& t) {
             // A file named afile stands where a parent folder is needed, so creating dir below it
             // fails.
             write_file(t.temp / L"afile", "x");
             t.dir = t.temp / L"afile\\Kest";
         },
         3},
        {"launcher", true, [](InstallTest& t) { CreateDirectoryW(t.file(L"launcher.exe").c_str(), nullptr); }, 5},
        {"uninstaller", true, [](InstallTest& t) { CreateDirectoryW(t.file(L"uninstall.exe").c_str(), nullptr); }, 6},
        {"uninstaller (protected copy)", true,
         [](InstallTest& t) {
             // A folder at the protected uninstaller's path blocks the protected copy, which is
             // expected to fail under the same step 6.
             CreateDirectoryW(kpatch::protected_uninstaller_folder().c_str(), nullptr);
             CreateDirectoryW(kpatch::protected_uninstaller_path().c_str(), nullptr);
         },
         6},
        {"marker", true, [](InstallTest&) {}, 7},
        {"start_menu", false, [](InstallTest& t) { CreateDirectoryW(start_menu_link().c_str(), nullptr); }, 9},
    };
    // Each case runs in its own fresh temporary folder; dir is switched to it and restored at the
    // end.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        std::wstring saved_dir = dir;
        dir = fresh / L"Kest";
        if (c.pre_existing_dir) {
            CreateDirectoryW(dir.c_str(), nullptr);
            write_file(file(L"game.pak"), "game");
            // The marker makes the folder an earlier install; the marker case holds it open.
            write_file(file(L"kest-install.id"), "kest-install 1\r\nkey=Kest\r\n");
        }
        // arrange runs after the earlier install is faked and before the listing that rollback
        // must restore.
        c.arrange(*this);
        std::vector<std::wstring> before = list_folder(dir);
        kpatch::unique_file held;  // the marker case: the marker held open without sharing
        // The marker is opened with no sharing so the install cannot rewrite it, and the handle is
        // released right after the run.
        if (std::string(c.name) == "marker")
            held.reset(
                CreateFileW(file(L"kest-install.id").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        long code = install(true);
        held.reset();
        // For the marker case an exit code of 0x70000 plus a nonzero low part gives code >> 16 ==
        // 7.
        EXPECT_EQ(code >> 16, c.expected_step) << std::hex << code;
        EXPECT_NE(code & 0xFFFF, 0) << std::hex << code;
        // With an earlier install the listing and game data must match; otherwise the folder the
        // run created must be gone.
        if (c.pre_existing_dir) {
            EXPECT_EQ(list_folder(dir), before);
            EXPECT_EQ(read_file(file(L"game.pak")), "game");
        } else {
            EXPECT_FALSE(file_exists(dir));
        }
        EXPECT_FALSE(file_exists(file(L"launcher.exe.part")));
        EXPECT_FALSE(apps_entry_exists());
        EXPECT_FALSE(kpatch::is_existing_file(kpatch::protected_uninstaller_path()));
        // The start_menu case put a folder at the link's path, and rollback must leave that folder
        // in place.
        if (std::string(c.name) == "start_menu") {
            DWORD a = GetFileAttributesW(start_menu_link().c_str());
            EXPECT_TRUE(a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) << "what was there stays";
        } else {
            EXPECT_FALSE(file_exists(start_menu_link()));
        }
        // gtest itself calls TearDown only after the whole test, so it is called here before the
        // next case.
        TearDown();
        dir = saved_dir;
    }
}

// The registry step fails for real on a value that cannot be written (a deny entry on the
// key); on a reinstall nothing that was there before goes.
TEST_F(InstallTest, RegistryFailureOnAReinstallKeepsEverything) {
    // A first install without the link gives an existing entry on which writes can be denied.
    ASSERT_EQ(install(false), 0);
    ASSERT_TRUE(write_file(file(L"game.pak"), "game"));
    std::vector<std::wstring> before = list_folder(dir);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kpatch::kAppsEntryKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key), 0);
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The descriptor denies key writes to Everyone ahead of an entry allowing all access, so
    // setting values fails while the key still opens.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;KW;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1,
                                                                     &sd, nullptr));
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd), 0);
    LocalFree(sd);
    RegCloseKey(key);

    long code = install(true);
    // Step 8, registry, fails. The second run stops before step 9, and the first ran without the
    // link, so no Start menu link exists. The protected uninstaller from the first install stays.
    EXPECT_EQ(code >> 16, 8) << std::hex << code;
    EXPECT_EQ(list_folder(dir), before);
    EXPECT_EQ(read_file(file(L"game.pak")), "game");
    EXPECT_TRUE(kpatch::same_path(kpatch::registered_location(), dir));
    EXPECT_FALSE(file_exists(start_menu_link()));
    EXPECT_TRUE(file_exists(kpatch::protected_uninstaller_path()));

    // Undo the deny entry so that the entry can go.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kpatch::kAppsEntryKey, 0, WRITE_DAC | KEY_WOW64_64KEY, &key), 0);
    // The key is reopened with WRITE_DAC alone because the deny entry refuses any request
    // including key writes; the allow-all descriptor then replaces it.
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;KA;;;WD)", SDDL_REVISION_1, &sd, nullptr);
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd);
    LocalFree(sd);
    RegCloseKey(key);
}

}  // namespace

namespace {

using namespace kest_test;

// COM is held only for the block that creates and reads the link. delete_desktop_shortcut removes
// the link only when it points into the given folder, and a trailing separator still matches.
TEST_F(InstallTest, DesktopShortcutAndLauncherStart) {
    std::wstring lnk = kpatch::desktop_shortcut_path();
    ASSERT_FALSE(lnk.empty());
    ASSERT_FALSE(file_exists(lnk)) << "a desktop Kest.lnk is left over";
    {
        kpatch::ComScope com;
        ASSERT_TRUE(kpatch::make_desktop_shortcut(dir));
        LinkFacts link = read_link(lnk);
        EXPECT_TRUE(kpatch::same_path(link.target, dir + L"\\launcher.exe"));
        EXPECT_TRUE(kpatch::same_path(link.work_dir, dir));
        kpatch::delete_desktop_shortcut(temp / L"Other");
        EXPECT_TRUE(file_exists(lnk)) << "a link into another folder stays";
        kpatch::delete_desktop_shortcut(dir + L"\\");
        EXPECT_FALSE(file_exists(lnk));
    }
    // Deleted again outside the block in case a failed check left the link behind.
    DeleteFileW(lnk.c_str());

    // start_launcher fails while the folder has no launcher.exe.
    EXPECT_FALSE(kpatch::start_launcher(dir));
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(helper_exe().c_str(), file(L"launcher.exe").c_str(), FALSE));
    EXPECT_TRUE(kpatch::start_launcher(dir));  // the helper ends at once without arguments
    // Polls up to 600 times at 50 ms, 30 seconds in all, until launcher_running_in no longer finds
    // the helper.
    for (int i = 0; i < 600 && kpatch::launcher_running_in(dir); ++i) Sleep(50);  // before the folder goes
}

}  // namespace
