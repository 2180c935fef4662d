/*
 * Tests the setup engine's path helpers and location rules against fixed inputs and against a real
 * temporary folder. The pure tests cover three areas: normalizing and comparing paths, the verdict
 * for a chosen install folder given a KnownFolders set and a network flag, and size formatting
 * with picking of the nearest folder. RealFolders touches the file system: it checks emptiness,
 * recognises an install, measures free space, and reads the machine's own known folders.
 */
#include "setup/engine/install_files.h"
#include "setup/engine/install_path.h"
#include "setup/engine/location_rules.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>

namespace {

using kpatch::LocationVerdict;

// The table shows what normalization does: forward slashes become backslashes and repeated
// separators collapse. A trailing separator is dropped, but one is kept or added after a bare
// drive, so D: becomes D:\. A UNC prefix keeps exactly two leading separators, so three become
// two.
TEST(InstallPath, NormalizeSameAndWithin) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"c:/games//kest/", L"c:\\games\\kest"},
        {L"D:", L"D:\\"},
        {L"D:\\", L"D:\\"},
        {L"D:\\\\", L"D:\\"},
        {L"C:\\Games\\", L"C:\\Games"},
        {L"\\\\srv\\share\\", L"\\\\srv\\share"},
        {L"//srv//share", L"\\\\srv\\share"},
        {L"\\\\\\srv", L"\\\\srv"},
        {L"\\x\\\\y", L"\\x\\y"},
        {L"", L""},
        {L"a", L"a"},
    };
    for (const auto& c : cases) EXPECT_EQ(kpatch::normalize_path(c.in), c.out) << c.in;

    EXPECT_TRUE(kpatch::same_path(L"C:\\Games\\Kest", L"c:/games/KEST/"));
    // An empty path never equals anything, not even another empty path, so an unset folder cannot
    // match.
    EXPECT_FALSE(kpatch::same_path(L"", L""));
    EXPECT_FALSE(kpatch::same_path(L"C:\\Games", L""));
    EXPECT_FALSE(kpatch::same_path(L"C:\\Games", L"C:\\Games2"));

    EXPECT_TRUE(kpatch::path_within(L"C:\\Games\\Kest\\a.exe", L"c:/games/kest"));
    // A folder counts as within itself and within its drive root.
    EXPECT_TRUE(kpatch::path_within(L"C:\\Games", L"C:\\Games\\"));
    EXPECT_TRUE(kpatch::path_within(L"C:\\Games", L"C:\\"));
    EXPECT_FALSE(kpatch::path_within(L"C:\\Games2", L"C:\\Games"));
    // Matching is by whole components, so C:\Game is not inside C:\Games.
    EXPECT_FALSE(kpatch::path_within(L"C:\\Game", L"C:\\Games"));
    EXPECT_FALSE(kpatch::path_within(L"", L"C:\\"));
    EXPECT_FALSE(kpatch::path_within(L"C:\\", L""));

    EXPECT_EQ(kpatch::drive_root(L"c:/games/kest"), L"c:\\");
    // A UNC path has no drive letter, so drive_root returns the whole normalized path.
    EXPECT_EQ(kpatch::drive_root(L"\\\\srv\\share\\Kest"), L"\\\\srv\\share\\Kest");
    EXPECT_EQ(kpatch::drive_label(L"C:\\Games"), L"C:");
    EXPECT_EQ(kpatch::drive_label(L"x"), L"x");
    EXPECT_EQ(kpatch::path_join(L"D:\\", L"Kest"), L"D:\\Kest");
    EXPECT_EQ(kpatch::path_join(L"D:\\Games", L"Kest"), L"D:\\Games\\Kest");
    // A file at a drive root has the bare drive "D:" as its parent, and a name with no separator
    // has an empty parent.
    EXPECT_EQ(kpatch::parent_folder(L"D:\\uninstall.exe"), L"D:");
    EXPECT_EQ(kpatch::parent_folder(L"uninstall.exe"), L"");
    // The chain runs from the root down, starting at the drive root with its separator, or at the
    // share for a UNC path.
    EXPECT_EQ(kpatch::path_chain(L"C:\\a\\b"), (std::vector<std::wstring>{L"C:\\", L"C:\\a", L"C:\\a\\b"}));
    EXPECT_EQ(kpatch::path_chain(L"\\\\srv\\share\\a"),
              (std::vector<std::wstring>{L"\\\\srv\\share", L"\\\\srv\\share\\a"}));
}

// Known folders are fixed here, so the verdicts do not depend on the machine running the test.
TEST(LocationRules, VerdictTable) {
    kpatch::KnownFolders k;
    k.windows = L"C:\\Windows";
    k.program_files = L"C:\\Program Files";
    k.program_files_x86 = L"C:\\Program Files (x86)";
    k.program_data = L"C:\\ProgramData";
    k.profile = L"C:\\Users\\ann";
    k.downloads = L"C:\\Users\\ann\\Downloads";
    k.desktop = L"C:\\Users\\ann\\Desktop";
    // "C:\" plus 197 characters makes 200, the longest path still judged Ok; one more character
    // gives TooLong.
    std::wstring p200 = L"C:\\" + std::wstring(197, L'a');
    struct Case {
        std::wstring path;
        // A true flag makes D:\Kest a NetworkDrive. A UNC path is one whatever the flag says, and
        // the flag also wins over length for the 303-character row.
        bool network;
        LocationVerdict verdict;
    } cases[] = {
        {L"D:\\", false, LocationVerdict::WholeDrive},
        {L"D:", false, LocationVerdict::WholeDrive},
        {L"d:/", false, LocationVerdict::WholeDrive},
        {L"D:\\Kest", true, LocationVerdict::NetworkDrive},
        {L"\\\\srv\\share\\Kest", false, LocationVerdict::NetworkDrive},
        {L"Kest", false, LocationVerdict::NotAbsolute},
        {L"\\Kest", false, LocationVerdict::NotAbsolute},
        {L"1:\\Kest", false, LocationVerdict::NotAbsolute},
        {L"", false, LocationVerdict::NotAbsolute},
        {L"C:\\Windows", false, LocationVerdict::SystemFolder},
        {L"c:\\windows\\Games", false, LocationVerdict::SystemFolder},
        {L"C:\\Program Files", false, LocationVerdict::SystemFolder},
        {L"C:\\Program Files\\", false, LocationVerdict::SystemFolder},
        {L"C:\\Program Files (x86)", false, LocationVerdict::SystemFolder},
        {L"C:\\ProgramData", false, LocationVerdict::SystemFolder},
        {L"C:\\Users\\ann", false, LocationVerdict::SystemFolder},
        {L"C:\\Program Files\\Kest", false, LocationVerdict::Ok},
        {L"C:\\ProgramData\\Kest", false, LocationVerdict::Ok},
        {L"C:\\Users\\ann\\Games\\Kest", false, LocationVerdict::Ok},
        {L"C:\\Users\\ann\\Downloads", false, LocationVerdict::CrowdedFolder},
        {L"C:\\Users\\ann\\Downloads\\Kest", false, LocationVerdict::CrowdedFolder},
        {L"C:\\Users\\ann\\Downloads2\\Kest", false, LocationVerdict::Ok},
        {L"C:\\Users\\ann\\Desktop\\Kest", false, LocationVerdict::CrowdedFolder},
        {L"C:\\WindowsGames", false, LocationVerdict::Ok},
        {p200, false, LocationVerdict::Ok},
        {p200 + L"b", false, LocationVerdict::TooLong},
        {L"C:\\" + std::wstring(300, L'a'), true, LocationVerdict::NetworkDrive},
        // Spellings that Windows turns into another folder.
        {L"C:\\Windows.\\Kest", false, LocationVerdict::NotCanonical},
        {L"C:\\Games\\..\\Windows\\Kest", false, LocationVerdict::NotCanonical},
        {L"C:\\Games\\.\\Kest", false, LocationVerdict::NotCanonical},
        {L"C:\\Games\\Kest.", false, LocationVerdict::NotCanonical},
        {L"C:\\Games \\Kest", false, LocationVerdict::NotCanonical},
        {L"C:\\PROGRA~1\\Kest", false, LocationVerdict::NotCanonical},
        {L"C:\\Games\\KEST~12.ABC", false, LocationVerdict::NotCanonical},
        {L"C:\\Games\\Kest~Online\\.hidden\\v1.2", false, LocationVerdict::Ok},
    };
    // Guards the length arithmetic that the Ok and TooLong rows rely on.
    ASSERT_EQ(p200.size(), 200u);
    // Known folders themselves, Windows subfolders, Downloads and Desktop subfolders are refused,
    // while subfolders of Program Files, ProgramData and the profile are Ok. Tilde short-name
    // forms, "." and ".." components and trailing dots or spaces are NotCanonical, but "~Online",
    // ".hidden" and "v1.2" are not.
    for (const auto& c : cases)
        EXPECT_EQ(kpatch::location_verdict(c.path, k, c.network), c.verdict) << std::wstring(c.path);
    // Folders the shell does not give match nothing.
    EXPECT_EQ(kpatch::location_verdict(L"C:\\Windows", kpatch::KnownFolders{}, false), LocationVerdict::Ok);
    // Verdicts can share a message: NotAbsolute uses the text for a folder used by Windows, and
    // NotCanonical the text for a link.
    EXPECT_EQ(kpatch::location_message_entry(LocationVerdict::WholeDrive), kpatch::Text::FolderIsDrive);
    EXPECT_EQ(kpatch::location_message_entry(LocationVerdict::NotAbsolute), kpatch::Text::FolderUsedByWindows);
    EXPECT_EQ(kpatch::location_message_entry(LocationVerdict::TooLong), kpatch::Text::PathTooLong);
    EXPECT_EQ(kpatch::location_message_entry(LocationVerdict::NotCanonical), kpatch::Text::PathIsLink);
}

TEST(LocationRules, SizesAndTheNearestFolder) {
    EXPECT_EQ(kpatch::format_size(kpatch::kNeededBytes, L"en"), L"4.0 GB");
    // The language picks the decimal mark, a point for en and a comma for de and br.
    EXPECT_EQ(kpatch::format_size(kpatch::kNeededBytes, L"de"), L"4,0 GB");
    EXPECT_EQ(kpatch::format_size(static_cast<std::uint64_t>(2.1 * 1073741824.0), L"en"), L"2.1 GB");
    // 0x86666666 is 2254857830, the same byte count as 2.1 × 1073741824 truncated, so both lines
    // test one value in two locales.
    EXPECT_EQ(kpatch::format_size(0x86666666ull, L"br"), L"2,1 GB");
    EXPECT_EQ(kpatch::format_size(0, L"en"), L"0.0 GB");

    // The set stands in for the file system, so only these two paths count as existing folders.
    std::set<std::wstring> existing = {L"C:\\", L"C:\\Games"};
    auto is_folder = [&](const std::wstring& p) { return existing.count(p) > 0; };
    EXPECT_EQ(kpatch::nearest_existing_folder(L"C:\\Games\\Kest\\Data", is_folder), L"C:\\Games");
    EXPECT_EQ(kpatch::nearest_existing_folder(L"C:\\Other\\Kest", is_folder), L"C:\\");
    EXPECT_EQ(kpatch::nearest_existing_folder(L"E:\\Kest", is_folder), L"E:\\");
    EXPECT_EQ(kpatch::nearest_existing_folder(L"C:\\Games", is_folder), L"C:\\Games");

    // A drive root always gets Kest appended. A non-root folder is kept, trailing separator
    // removed, if either boolean is true, and gets Kest appended only when both are false.
    EXPECT_EQ(kpatch::picked_folder_from(L"E:\\", false, false), L"E:\\Kest");
    EXPECT_EQ(kpatch::picked_folder_from(L"E:", true, false), L"E:\\Kest");
    EXPECT_EQ(kpatch::picked_folder_from(L"E:\\Games\\", true, false), L"E:\\Games");
    EXPECT_EQ(kpatch::picked_folder_from(L"E:\\Games", false, true), L"E:\\Games");
    EXPECT_EQ(kpatch::picked_folder_from(L"E:\\Games", false, false), L"E:\\Games\\Kest");
}

TEST(LocationRules, RealFolders) {
    kest_test::TempDir dir;
    std::wstring games = dir / L"Games";
    // A folder that does not exist yet counts as empty.
    EXPECT_TRUE(kpatch::folder_is_empty(games));  // missing
    ASSERT_TRUE(CreateDirectoryW(games.c_str(), nullptr));
    EXPECT_TRUE(kpatch::folder_is_empty(games));
    // An empty folder is used as picked, but a non-empty one gets Kest appended.
    EXPECT_EQ(kpatch::picked_folder(games), games);
    ASSERT_TRUE(kest_test::write_file(games + L"\\other.txt", "x"));
    EXPECT_FALSE(kpatch::folder_is_empty(games));
    EXPECT_FALSE(kpatch::holds_install(games));
    EXPECT_EQ(kpatch::picked_folder(games + L"\\"), games + L"\\Kest");

    // An install is recognised by a file, never by a folder of that name.
    ASSERT_TRUE(CreateDirectoryW((games + L"\\launcher.exe").c_str(), nullptr));
    // A folder named launcher.exe does not mark an install; the kest-install.id file written next
    // does.
    EXPECT_FALSE(kpatch::holds_install(games));
    ASSERT_TRUE(kest_test::write_file(games + L"\\kest-install.id", "x"));
    EXPECT_TRUE(kpatch::holds_install(games));
    // A folder that already holds an install is kept as the target rather than nested.
    EXPECT_EQ(kpatch::picked_folder(games), games);

    // A path not yet created still reports the free space of the drive it would be on, while a
    // path on a missing drive gives 0.
    EXPECT_GT(kpatch::free_space(games + L"\\not\\yet\\made"), 0u);
    EXPECT_EQ(kpatch::free_space(L"Q:\\nowhere"), 0u);
    kpatch::KnownFolders known = kpatch::read_known_folders();
    EXPECT_FALSE(known.program_files.empty());
    // The default target is Kest under the machine's Program Files folder.
    EXPECT_TRUE(kpatch::same_path(kpatch::default_install_folder(), known.program_files + L"\\Kest"));
    // check_location_rules reads the machine's known folders itself, so a folder under Windows is
    // refused without any being passed in.
    EXPECT_EQ(kpatch::check_location_rules(known.windows + L"\\Kest"), LocationVerdict::SystemFolder);
    EXPECT_EQ(kpatch::check_location_rules(games), LocationVerdict::Ok);
}

}  // namespace
