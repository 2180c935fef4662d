// The launcher's swap of its own file, on real files (a stand-in file plays the launcher).
#include "launcher/core/self_update.h"

#include "launcher/patch/md5.h"
#include "launcher/patch/sha256.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Each test starts in a fresh folder with "old launcher" as launcher.exe, "new launcher" as
// launcher.update, and no self-update marker in the environment.
class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironmentVariableW(kpatch::kSelfUpdatedVariable, nullptr);
        ASSERT_TRUE(kest_test::write_file(launcher, "old launcher"));
        ASSERT_TRUE(kest_test::write_file(dir / L"launcher.update", "new launcher"));
    }
    void TearDown() override { SetEnvironmentVariableW(kpatch::kSelfUpdatedVariable, nullptr); }
    // The update entry is spelled Launcher.UPDATE and is still found, so the entry name is matched
    // regardless of case. The content argument sets the MD5 and size the entry promises.
    std::vector<kpatch::PatchEntry> index(const std::string& content = "new launcher") {
        return {{L"data.pak", kpatch::md5_hex("x"), 1},
                {L"Launcher.UPDATE", kpatch::md5_hex(content), static_cast<std::int64_t>(content.size())}};
    }
    kest_test::TempDir dir;
    std::wstring launcher = dir / L"launcher.exe";
};

TEST(SelfUpdateNames, UpdateEntryName) {
    EXPECT_EQ(kpatch::update_entry_name(L"launcher.exe"), L"launcher.update");
    // Only a trailing .exe, in any case, is replaced; a name without it gets .update appended.
    EXPECT_EQ(kpatch::update_entry_name(L"Kest.EXE"), L"Kest.update");
    EXPECT_EQ(kpatch::update_entry_name(L"launcher"), L"launcher.update");
    // A bare .exe is kept whole and gains .update, so no empty stem results.
    EXPECT_EQ(kpatch::update_entry_name(L".exe"), L".exe.update");
}

TEST_F(SelfUpdate, SwapsInTheVerifiedUpdateAndMarksTheEnvironment) {
    std::wstring error;
    // On success the update replaces launcher.exe, the previous file stays as .old, and no .new is
    // left.
    EXPECT_EQ(kpatch::self_update(dir.path(), launcher, index(), &error), kpatch::SelfUpdateInstalled) << error.c_str();
    EXPECT_EQ(kest_test::read_file(launcher), "new launcher");
    EXPECT_EQ(kest_test::read_file(launcher + L".old"), "old launcher");
    EXPECT_FALSE(kest_test::file_exists(launcher + L".new"));
    // 40 characters hold the 32-digit MD5 hex; the marker is the installed update's hash.
    wchar_t marker[40] = {};
    GetEnvironmentVariableW(kpatch::kSelfUpdatedVariable, marker, 40);
    const std::string hash = index()[1].hash;
    EXPECT_EQ(std::wstring(marker), std::wstring(hash.begin(), hash.end()));

    // The restarted launcher does not update itself again, and cleans up.
    EXPECT_EQ(kpatch::self_update(dir.path(), launcher, index(), &error), kpatch::SelfUpdateNothing);
    // Once nothing holds the .old file, remove_old_launcher deletes it.
    kpatch::remove_old_launcher(launcher);
    EXPECT_FALSE(kest_test::file_exists(launcher + L".old"));
}

TEST_F(SelfUpdate, NothingToDo) {
    // An index without an update entry does nothing, and the error pointer may be null.
    EXPECT_EQ(kpatch::self_update(dir.path(), launcher, {{L"data.pak", "h", 1}}, nullptr), kpatch::SelfUpdateNothing);
    // An entry whose hash matches the running file's own bytes leaves nothing to install.
    EXPECT_EQ(kpatch::self_update(dir.path(), launcher, index("old launcher"), nullptr), kpatch::SelfUpdateNothing)
        << "the entry is the running launcher";
    EXPECT_EQ(kest_test::read_file(launcher), "old launcher");
    EXPECT_FALSE(kest_test::file_exists(launcher + L".old"));
}

TEST_F(SelfUpdate, AnUpdateFileThatDoesNotMatchTheIndexIsRefused) {
    // "tampered!!!!" is 12 bytes, the same length as "new launcher", so only the hash can catch
    // it.
    ASSERT_TRUE(kest_test::write_file(dir / L"launcher.update", "tampered!!!!"));
    std::wstring error;
    EXPECT_EQ(kpatch::self_update(dir.path(), launcher, index(), &error), kpatch::SelfUpdateFailed);
    EXPECT_EQ(error, L"the update file does not match the signed index");
    EXPECT_EQ(kest_test::read_file(launcher), "old launcher");
    EXPECT_FALSE(kest_test::file_exists(launcher + L".new"));
}

TEST_F(SelfUpdate, AnUpdateWhoseSha256DiffersIsRefusedEvenWithTheRightMd5) {
    // The index names the SHA-256 of other bytes, as it would for the twin of an MD5 collision.
    auto entries = index();
    // Once sha256 is set it is checked as well, so a matching MD5 and size are not enough.
    entries[1].sha256 = kpatch::sha256_hex("the launcher that was signed");
    std::wstring error;
    EXPECT_EQ(kpatch::self_update(dir.path(), launcher, entries, &error), kpatch::SelfUpdateFailed);
    EXPECT_EQ(error, L"the update file does not match the signed index");
    EXPECT_EQ(kest_test::read_file(launcher), "old launcher");
    EXPECT_FALSE(kest_test::file_exists(launcher + L".new"));

    // When the SHA-256 matches the file, the same entries install.
    entries[1].sha256 = kpatch::sha256_hex("new launcher");
    EXPECT_EQ(kpatch::self_update(dir.path(), launcher, entries, &error), kpatch::SelfUpdateInstalled) << error.c_str();
    EXPECT_EQ(kest_test::read_file(launcher), "new launcher");
}

TEST_F(SelfUpdate, ALockedLauncherFailsAtTheRenameAndStaysAsItWas) {
    // The handle shares reads only, not deletes, so renaming the file fails while it is open.
    HANDLE held = CreateFileW(launcher.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::wstring error;
    DWORD code = 0;
    // The rename fails before any .new or .old appears, and code carries a non-zero error.
    EXPECT_EQ(kpatch::self_update(dir.path(), launcher, index(), &error, &code), kpatch::SelfUpdateFailed);
    CloseHandle(held);
    EXPECT_TRUE(error.starts_with(L"cannot rename the running launcher (error ")) << error.c_str();
    EXPECT_NE(code, 0u);
    EXPECT_EQ(kest_test::read_file(launcher), "old launcher");
    EXPECT_FALSE(kest_test::file_exists(launcher + L".new"));
    EXPECT_FALSE(kest_test::file_exists(launcher + L".old"));
}

TEST_F(SelfUpdate, AnOldFileThatStaysLockedIsLeftForTheNextStart) {
    ASSERT_TRUE(kest_test::write_file(launcher + L".old", "still running"));
    // Held the same way, the .old file cannot be deleted while remove_old_launcher retries.
    HANDLE held =
        CreateFileW((launcher + L".old").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD start = GetTickCount();
    kpatch::remove_old_launcher(launcher);
    // The lower bound shows remove_old_launcher kept retrying instead of giving up at the first
    // failure; it then leaves the file in place.
    EXPECT_GE(GetTickCount() - start, 2500u) << "15 tries, 200 ms apart";
    EXPECT_TRUE(kest_test::file_exists(launcher + L".old"));
    CloseHandle(held);
    // Once the handle is released, the same call deletes the file.
    kpatch::remove_old_launcher(launcher);
    EXPECT_FALSE(kest_test::file_exists(launcher + L".old"));
}

}  // namespace

namespace {

// The two failures after the running file has gone to ".old": the only moments when no
// launcher, or a wrong one, stands in its place.
TEST(SelfUpdateRollback, PutsThePreviousLauncherBackAfterAFailedMoveOrCheck) {
    // Each pass sets up the state after the running file became .old: either the new file never
    // moved into place, or a damaged one did.
    for (bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "the moved file failed its check" : "the move failed");
        kest_test::TempDir dir;
        const std::wstring launcher = dir / L"launcher.exe", fresh = launcher + L".new", old = launcher + L".old";
        ASSERT_TRUE(kest_test::write_file(old, "previous launcher"));
        if (moved)
            ASSERT_TRUE(kest_test::write_file(launcher, "damaged copy"));
        else
            ASSERT_TRUE(kest_test::write_file(fresh, "new launcher"));
        // The file that restore must clear away is read-only, so restoring has to get past that
        // attribute.
        SetFileAttributesW((moved ? launcher : fresh).c_str(), FILE_ATTRIBUTE_READONLY);
        // Afterwards only launcher.exe remains, holding the previous launcher.
        kpatch::restore_previous_launcher(launcher, fresh, old);
        EXPECT_EQ(kest_test::read_file(launcher), "previous launcher");
        EXPECT_FALSE(kest_test::file_exists(old));
        EXPECT_FALSE(kest_test::file_exists(fresh));
    }
}

}  // namespace
