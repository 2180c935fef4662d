// What a local user can try against the elevated setup: swapping the setup's own file or
// the install folder for something else once the checks have passed (the setup is stopped
// at that point as its debugger), and spellings of a folder that lead somewhere else.
#include "common/utf8.h"
#include "setup/engine/apps_entry.h"
#include "setup/engine/folder_handle.h"
#include "setup/engine/install_files.h"
#include "setup/engine/install_path.h"
#include "setup/engine/location_rules.h"
#include "setup/engine/progress_cell.h"
#include "tests/setup/debugged_setup.h"
#include "tests/setup/setup_machine.h"

#include <map>

namespace {

using namespace kest_test;

constexpr long kRefusedLocation = 0x200A1;
constexpr char kChecksPassed[] = "setup: checks passed";

// Every file of a folder with its bytes, to see that nothing in it changed.
std::map<std::wstring, std::string> snapshot(const std::wstring& folder) {
    std::map<std::wstring, std::string> files;
    for (const auto& name : list_folder(folder)) files[name] = read_file(folder + L"\\" + name);
    return files;
}

class Redirection : public SetupMachineTest {
protected:
    std::wstring file(const std::wstring& name) const { return kpatch::path_join(dir, name); }
    // Another program's folder with files of the names the setup writes.
    void make_victim() {
        ASSERT_TRUE(CreateDirectoryW(victim.c_str(), nullptr));
        for (const wchar_t* name : {L"kest-install.id", L"uninstall.exe", L"launcher.exe", L"data.bin"})
            ASSERT_TRUE(write_file(victim + L"\\" + name, "the other program's " + kpatch::to_utf8(name)));
    }
    TempDir temp;
    std::wstring dir = temp / L"Kest";
    std::wstring victim = temp / L"Victim";
    std::string built_setup = read_file(setup_exe());
    std::string built_launcher = read_file(exe_folder() + L"\\launcher.exe");
};

// The running setup renamed and another file put at its path after the checks: both
// uninstallers are still the setup's own bytes.
TEST_F(Redirection, TheUninstallerIsCopiedFromTheRunningFileNotFromItsPath) {
    std::wstring downloads = temp / L"Downloads";
    ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), nullptr));
    std::wstring setup = downloads + L"\\KestSetup.exe";
    ASSERT_TRUE(CopyFileW(setup_exe().c_str(), setup.c_str(), FALSE));
    bool swapped = false;
    long code = run_debugged(setup, {L"--elevated-install", dir, L"--startmenu", L"0"}, [&](const std::string& line) {
        if (swapped || line.find(kChecksPassed) == std::string::npos) return;
        swapped = MoveFileW(setup.c_str(), (setup + L".old").c_str()) && write_file(setup, "MZ planted program");
    });
    ASSERT_TRUE(swapped) << "the running setup could not be renamed: " << GetLastError();
    EXPECT_EQ(code, 0) << std::hex << code;
    EXPECT_TRUE(read_file(kpatch::protected_uninstaller_path()) == built_setup);
    EXPECT_TRUE(read_file(file(L"uninstall.exe")) == built_setup);
}

// The install folder swapped for a link to another program's folder once the checks have
// passed: nothing outside the folder changes, and the install ends with the location error.
TEST_F(Redirection, AFolderSwappedForALinkAfterTheChecksChangesNothingOutsideIt) {
    for (bool reinstall : {false, true}) {
        SCOPED_TRACE(reinstall ? "reinstall" : "fresh install");
        TempDir fresh;
        dir = fresh / L"Kest";
        victim = fresh / L"Victim";
        make_victim();
        std::wstring moved = dir + L".moved";
        if (reinstall) {
            ASSERT_EQ(run_setup({L"--elevated-install", dir, L"--startmenu", L"0"}), 0);
        }
        auto victim_before = snapshot(victim);
        bool swapped = false;
        long code =
            run_debugged(setup_exe(), {L"--elevated-install", dir, L"--startmenu", L"0"}, [&](const std::string& line) {
                if (swapped || line.find(kChecksPassed) == std::string::npos) return;
                // From Linux: a user's rename of a folder that the setup holds open, or a mount
                // point made in place of an emptied one, is not stopped by sharing either.
                if (reinstall && run_unix_program({"/bin/mv", unix_path(dir), unix_path(moved)}) != 0) return;
                swapped = make_folder_link(dir, victim);
            });
        ASSERT_TRUE(swapped);
        EXPECT_EQ(snapshot(victim), victim_before);
        if (reinstall) {
            // The files go into the folder that was checked, under its new name, and the
            // path that now leads elsewhere is refused before the Apps entry names it. Wine
            // cannot rename a file relative to a folder moved from Linux (its handle keeps
            // the old path): there the launcher step fails instead.
            EXPECT_TRUE(code == kRefusedLocation || code >> 16 == 5) << std::hex << code;
            EXPECT_TRUE(read_file(moved + L"\\launcher.exe") == built_launcher);
            EXPECT_EQ(read_file(moved + L"\\kest-install.id").size(), 26u);
        } else {
            EXPECT_EQ(code, kRefusedLocation) << std::hex << code;
            EXPECT_FALSE(apps_entry_exists());
        }
        remove_folder_link(dir);
        TearDown();
    }
}

// Spellings that Windows turns into another folder than the one written, and a link behind
// a missing folder: refused by the location rules, nothing made anywhere.
TEST_F(Redirection, OtherSpellingsOfAFolderAreRefused) {
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    make_victim();
    std::wstring link = temp / L"Link";
    ASSERT_TRUE(make_folder_link(link, victim));
    auto victim_before = snapshot(victim);
    std::wstring cases[] = {
        std::wstring(windows) + L".\\KestProbe",  // C:\windows.\KestProbe is C:\windows\KestProbe
        temp / L"a\\..\\Kest",
        temp / L".\\Kest",
        temp / L"Kest.",
        temp / L"Kest ",
        L"C:\\PROGRA~1\\KestProbe",
        temp / L"missing\\..\\Link\\Kest",  // the link lies behind a folder that does not exist
    };
    for (const auto& spelled : cases) {
        kpatch::ProgressCellHost cell;
        EXPECT_EQ(run_setup({L"--elevated-install", spelled, L"--startmenu", L"0", L"--progress", cell.name()}),
                  kRefusedLocation)
            << spelled;
        EXPECT_EQ(cell.value(), 1) << spelled;
    }
    // Where each would have gone (Wine makes no short names: there C:\PROGRA~1 would be new).
    for (std::wstring made : {std::wstring(windows) + L"\\KestProbe", std::wstring(L"C:\\Program Files\\KestProbe"),
                              std::wstring(L"C:\\PROGRA~1\\KestProbe")}) {
        EXPECT_FALSE(file_exists(made)) << made;
        remove_tree(made);  // so that a failure here does not spoil the next run
    }
    EXPECT_EQ(list_folder(temp.path()), (std::vector<std::wstring>{L"Link", L"Victim"}));
    EXPECT_EQ(snapshot(victim), victim_before);
    EXPECT_FALSE(apps_entry_exists());
    remove_folder_link(link);
}

// A folder holding another program's launcher.exe is not an earlier install: the setup
// would grant users write access to it and the uninstall would delete it whole.
TEST_F(Redirection, AForeignFolderWithALauncherIsRefused) {
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    ASSERT_TRUE(write_file(file(L"launcher.exe"), "another program's launcher"));
    EXPECT_EQ(run_setup({L"--elevated-install", dir, L"--startmenu", L"0"}), 0x20091);
    EXPECT_EQ(list_folder(dir), std::vector<std::wstring>{L"launcher.exe"});
    EXPECT_EQ(read_file(file(L"launcher.exe")), "another program's launcher");
    EXPECT_FALSE(apps_entry_exists());
    EXPECT_FALSE(kpatch::holds_install(dir));
}

// The folder handle itself: it opens only the folder its path names, works inside that
// folder wherever its name points later, and never deletes through a link at a name.
TEST(FolderHandle, WorksOnlyInsideTheFolderItOpened) {
    TempDir temp;
    std::wstring dir = temp / L"Dir", victim = temp / L"Victim";
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(victim.c_str(), nullptr));
    ASSERT_TRUE(write_file(victim + L"\\keep.txt", "keep"));
    ASSERT_TRUE(write_file(temp / L"file.txt", "x"));
    ASSERT_TRUE(make_folder_link(temp / L"Link", victim));

    kpatch::FolderHandle folder;
    EXPECT_EQ(folder.open(temp / L"Link"), static_cast<unsigned long>(ERROR_BAD_PATHNAME));
    EXPECT_EQ(folder.open(temp / L"file.txt"), static_cast<unsigned long>(ERROR_DIRECTORY));
    EXPECT_NE(folder.open(temp / L"Missing"), 0u);
    ASSERT_EQ(folder.open(kest_test::lower(dir) + L"\\"), 0u) << "letter case and a trailing separator aside";

    kpatch::unique_file written;
    ASSERT_EQ(kpatch::write_folder_file(folder, L"a.bin", "hello", 5, written), 0u);
    kpatch::FileId id;
    ASSERT_TRUE(kpatch::file_id_of(written.get(), id));
    written.reset();
    // Written under its own name, no ".part" left (others cannot list the folder while it
    // is held without delete sharing: it is listed through the handle).
    EXPECT_EQ(read_file(dir + L"\\a.bin"), "hello");
    std::vector<kpatch::FolderEntry> entries;
    ASSERT_EQ(folder.list(entries), 0u);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, L"a.bin");
    EXPECT_TRUE(entries[0].id == id);
    EXPECT_EQ(folder.open_file(L"..\\file.txt", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, kpatch::kFileOpen, 0, written),
              static_cast<unsigned long>(ERROR_INVALID_NAME));

    // A link planted at a name: removing the name never removes what it points to.
    ASSERT_TRUE(make_folder_link(dir + L"\\planted", victim + L"\\keep.txt"));
    folder.remove_name(L"planted");
    EXPECT_EQ(read_file(victim + L"\\keep.txt"), "keep");
    remove_folder_link(dir + L"\\planted");

    // The folder moved away and its name made a link: the work stays in the folder opened.
    EXPECT_TRUE(folder.still_named_by_path());
    ASSERT_EQ(run_unix_program({"/bin/mv", unix_path(dir), unix_path(dir + L".moved")}), 0);
    ASSERT_TRUE(make_folder_link(dir, victim));
    EXPECT_FALSE(folder.still_named_by_path());
    ASSERT_EQ(folder.open_file(L"b.bin", GENERIC_WRITE, 0, kpatch::kFileCreate, kpatch::kFileIsNotFolder, written), 0u);
    written.reset();
    folder.close();
    EXPECT_EQ(list_folder(dir + L".moved"), (std::vector<std::wstring>{L"a.bin", L"b.bin"}));
    EXPECT_EQ(list_folder(victim), std::vector<std::wstring>{L"keep.txt"});
    remove_folder_link(dir);
    remove_folder_link(temp / L"Link");
}

}  // namespace
