/*
 * Checks kpatch::diff_local, which lists the index entries a game folder must download. A missing
 * file or one of the wrong size is listed at once. A cached hash is trusted only while the file's
 * size and modification time still match its record, and every other file is hashed; repair hashes
 * every right-sized file. The LocalDiff fixture writes real files into a temporary folder and
 * counts a path as hashed when diff_local reports progress for it. TableFiles later drives the
 * same rule from a table instead of a disk, and CheckProgressDisplay, the callback that updates
 * the window, is tested between them.
 */
#include "launcher/patch/local_diff.h"
#include "launcher/patch/md5.h"

#include "common/localization.h"
#include "tests/support/fake_ui.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <set>

namespace {

using kpatch::PatchEntry;

// A game folder with files and an index that matches them.
class LocalDiff : public ::testing::Test {
protected:
    // Writes the file and appends an index entry with its md5_hex hash and real size, so a first
    // diff finds it current. Only the last folder of the path is created, which is enough for the
    // one-level paths used here. If that folder already exists the call just fails and is ignored.
    PatchEntry add(const std::wstring& path, const std::string& content) {
        std::wstring full = dir / path;
        CreateDirectoryW(full.substr(0, full.rfind(L'\\')).c_str(), nullptr);
        EXPECT_TRUE(kest_test::write_file(full, content));
        PatchEntry e{path, kpatch::md5_hex(content), static_cast<std::int64_t>(content.size())};
        index.push_back(e);
        return e;
    }
    // Clears hashed first so it holds only this run's paths, and passes a callback that never
    // cancels. Only the listed paths are returned, in the order diff_local gives them.
    std::vector<std::wstring> diff(bool repair) {
        hashed.clear();
        auto out = kpatch::diff_local(index, dir.path(), cache, repair,
                                      [this](const std::wstring& path, auto, auto, auto, auto) {
                                          hashed.insert(path);
                                          return true;
                                      });
        std::vector<std::wstring> paths;
        for (const auto& e : out) paths.push_back(e.path);
        return paths;
    }
    // Changes only the last write time and leaves size and content alone, so a record cached
    // earlier no longer matches the file's time.
    void touch(const std::wstring& path) {
        HANDLE h = CreateFileW((dir / path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // A fixed time that differs from the one the preceding write gave the file, which the
        // rehash tests rely on.
        FILETIME t{0x12345678, 0x01d00000};
        SetFileTime(h, nullptr, nullptr, &t);
        CloseHandle(h);
    }
    kest_test::TempDir dir;
    std::vector<PatchEntry> index;
    kpatch::HashCache cache;
    std::set<std::wstring> hashed;
};

// missing.pak is named but absent, so it is listed without being read. The two present files are
// hashed once, and their records make a cache of two.
TEST_F(LocalDiff, FirstCheckHashesThenTheCacheDecidesWithoutReading) {
    add(L"a.pak", "aaaa");
    add(L"sub\\b.pak", "bbbbbb");
    index.push_back(PatchEntry{L"missing.pak", kpatch::md5_hex("x"), 1});
    EXPECT_EQ(diff(false), std::vector<std::wstring>{L"missing.pak"});
    EXPECT_EQ(hashed, (std::set<std::wstring>{L"a.pak", L"sub\\b.pak"}));
    EXPECT_EQ(cache.size(), 2u);

    // Nothing changed on disk, so both records are trusted and no progress is reported at all.
    EXPECT_EQ(diff(false), std::vector<std::wstring>{L"missing.pak"});
    EXPECT_TRUE(hashed.empty()) << "a trusted cache record must save reading the file";
}

// The index claims 5 bytes for a 4-byte file, so the size check alone lists it before any read,
// and no record is cached for it.
TEST_F(LocalDiff, AWrongSizeIsDownloadedWithoutHashing) {
    PatchEntry e = add(L"a.pak", "aaaa");
    index[0].size = 5;
    EXPECT_EQ(diff(false), std::vector<std::wstring>{L"a.pak"});
    EXPECT_TRUE(hashed.empty());
    EXPECT_TRUE(cache.empty());
}

// After touch the time no longer matches, so the file is read again. Its content is unchanged, so
// it is not listed, and the record keeps its hash but takes the new time.
TEST_F(LocalDiff, ATouchedFileIsRehashedAndTheCacheTakesTheNewTime) {
    add(L"a.pak", "aaaa");
    diff(false);
    auto before = cache.begin()->second;
    touch(L"a.pak");
    EXPECT_TRUE(diff(false).empty());
    EXPECT_EQ(hashed, std::set<std::wstring>{L"a.pak"});
    EXPECT_NE(cache.begin()->second.mtime, before.mtime);
    EXPECT_EQ(cache.begin()->second.hash, before.hash);
}

// The new content has the same 4-byte size. Only the time that touch changes stops the stale
// record from vouching for it, so the file is rehashed and listed.
TEST_F(LocalDiff, ChangedContentBehindAStaleCacheIsCaughtByTheTime) {
    add(L"a.pak", "aaaa");
    diff(false);
    ASSERT_TRUE(kest_test::write_file(dir / L"a.pak", "abcd"));  // same size, new content
    touch(L"a.pak");
    EXPECT_EQ(diff(false), std::vector<std::wstring>{L"a.pak"});
}

TEST_F(LocalDiff, RepairHashesEveryRightSizedFile) {
    add(L"a.pak", "aaaa");
    add(L"b.pak", "bb");
    diff(false);
    // The cache vouches for content that is no longer there: only a repair finds out.
    cache[kpatch::cache_key(L"b.pak")].hash = kpatch::md5_hex("bb");
    ASSERT_TRUE(kest_test::write_file(dir / L"b.pak", "xx"));
    // The record's size and time are refreshed from the rewritten file, so a normal diff finds a
    // full match and trusts the outdated hash.
    auto facts = cache[kpatch::cache_key(L"b.pak")];
    kpatch::local_file_facts(dir / L"b.pak", facts.size, facts.mtime);
    cache[kpatch::cache_key(L"b.pak")] = facts;
    EXPECT_TRUE(diff(false).empty());
    // Repair ignores the record, hashes both right-sized files and finds that b.pak's content
    // changed.
    EXPECT_EQ(diff(true), std::vector<std::wstring>{L"b.pak"});
    EXPECT_EQ(hashed, (std::set<std::wstring>{L"a.pak", L"b.pak"}));
}

TEST_F(LocalDiff, AnUpperCaseIndexHashMatches) {
    add(L"a.pak", "aaaa");
    // Upper-casing the index's hash checks that the comparison ignores letter case, first against
    // a fresh hash and then against the cached record.
    for (char& c : index[0].hash) c = static_cast<char>(toupper(c));
    EXPECT_TRUE(diff(false).empty());
    EXPECT_TRUE(diff(false).empty()) << "and through the cache too";
}

TEST_F(LocalDiff, CancelReturnsNothingAndKeepsWhatWasHashed) {
    add(L"a.pak", "aaaa");
    add(L"b.pak", "bbbb");
    index.push_back(PatchEntry{L"missing.pak", "x", 1});
    auto out = kpatch::diff_local(index, dir.path(), cache, false,
                                  [](const std::wstring& path, auto, auto, auto, auto) { return path != L"b.pak"; });
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.count("a.pak"), 1u);
}

// Twelve files of 1 to 12 bytes sit under one folder, and entries 3 to 6 are then spoiled in four
// ways. F3 in capitals still names f3.dat and is current, while f4, f5 and f6 are listed in index
// order.
TEST_F(LocalDiff, AFolderOfManyEntriesIsReadAsTheFilesThemselvesWouldBe) {
    for (int i = 0; i < 12; ++i) add(L"pack\\f" + std::to_wstring(i) + L".dat", std::string(i + 1, 'p'));
    index[3].path = L"PACK\\F3.DAT";  // another spelling of the same file
    index[4].size = 99;               // a wrong size
    ASSERT_TRUE(DeleteFileW((dir / L"pack\\f5.dat").c_str()));
    // The file is removed so a folder can take its name; a folder there counts as a missing file.
    DeleteFileW((dir / L"pack\\f6.dat").c_str());
    ASSERT_TRUE(CreateDirectoryW((dir / L"pack\\f6.dat").c_str(), nullptr));  // a folder is no file
    EXPECT_EQ(diff(false), (std::vector<std::wstring>{L"pack\\f4.dat", L"pack\\f5.dat", L"pack\\f6.dat"}));
    // The second run lists the same folder and trusts every record made by the first.
    EXPECT_EQ(diff(false), (std::vector<std::wstring>{L"pack\\f4.dat", L"pack\\f5.dat", L"pack\\f6.dat"}));
    EXPECT_TRUE(hashed.empty()) << "the listing's times match the cache's";
}

// Each call passes the path, the file's bytes done and total, then the overall bytes done and
// total. The status shows only the file name and the overall percent, and the window is updated
// only when a shown value changes.
TEST(CheckProgressDisplay, TouchesTheWindowOnlyWhenSomethingShownChanges) {
    kest_test::FakeUI ui;
    std::atomic<bool> stopping{false};
    kpatch::CheckProgressDisplay display(&ui, stopping, false);
    EXPECT_TRUE(display(L"data\\a.pak", 0, 200, 0, 1000));
    EXPECT_EQ(ui.status(), L"Checking files... 0%  \u2014  a.pak");
    // 1 of 1000 overall and 1 of 200 in the file both still show 0 %, so no window call is made.
    display(L"data\\a.pak", 1, 200, 1, 1000);      // nothing visible changed
    // The overall percent moves from 0 to 10, so status, total and file are each redrawn once.
    display(L"data\\a.pak", 100, 200, 100, 1000);  // file 50 %, total 10 %
    EXPECT_EQ(ui.calls(), (std::vector<std::string>{"status", "total 0", "file 0", "status", "total 10", "file 50"}));

    kpatch::CheckProgressDisplay repair(&ui, stopping, true);
    repair(L"b.pak", 0, 0, 0, 0);  // empty totals read as 100 %
    EXPECT_EQ(ui.status(), L"Repairing: checking every file... 100%  \u2014  b.pak");
    // Once stopping is set the display returns false, which diff_local takes as a cancel.
    stopping = true;
    EXPECT_FALSE(repair(L"b.pak", 0, 0, 0, 0));
}

}  // namespace

namespace {

// File facts from a table: the rule without a disk.
class TableFiles : public kpatch::LocalFiles {
public:
    // One row per index entry, matched by position. Setting exists to false makes facts fail, as
    // for an absent file.
    struct File {
        bool exists = true;
        std::int64_t size = 0, mtime = 0;
        std::string hash;  // empty: unreadable
    };
    explicit TableFiles(std::vector<File> files) : files_(std::move(files)) {}
    // Reports the row's size and time, or returns false for an absent row.
    bool facts(size_t i, std::int64_t& size, std::int64_t& mtime) override {
        if (!files_[i].exists) return false;
        size = files_[i].size;
        mtime = files_[i].mtime;
        return true;
    }
    // Records every hash request and reports the whole size as progress. If progress refuses, as
    // on a cancel, it returns an empty hash.
    std::string hash(size_t i, const std::function<bool(std::int64_t)>& progress) override {
        hashed.push_back(i);
        if (progress && !progress(files_[i].size)) return {};
        return files_[i].hash;
    }
    std::vector<size_t> hashed;

private:
    std::vector<File> files_;
};

// Every case uses one index entry, A.pak, of 5 bytes with hash h1, and checks whether it is listed
// and whether it was read. The order is size first, then a record whose size and time both match,
// then a real hash; repair skips the record.
TEST(DiffRule, SizeFirstThenTheCacheThenTheHash) {
    const std::string h1(32, '1'), h2(32, '2');
    struct Case {
        const char* what;
        TableFiles::File file;
        std::optional<kpatch::CachedHash> cached;
        bool repair;
        bool download;
        bool hashed;
    } cases[] = {
        {"missing", {false}, std::nullopt, false, true, false},
        {"wrong size, even with a matching cache", {true, 9, 1, h1}, kpatch::CachedHash{9, 1, h1}, false, true, false},
        {"cache vouches", {true, 5, 1, h2}, kpatch::CachedHash{5, 1, h1}, false, false, false},
        {"cache says other content", {true, 5, 1, h1}, kpatch::CachedHash{5, 1, h2}, false, true, false},
        {"cache of another time", {true, 5, 2, h1}, kpatch::CachedHash{5, 1, h1}, false, false, true},
        {"no cache, right content", {true, 5, 1, h1}, std::nullopt, false, false, true},
        {"no cache, wrong content", {true, 5, 1, h2}, std::nullopt, false, true, true},
        {"unreadable", {true, 5, 1, ""}, std::nullopt, false, true, true},
        {"repair ignores the cache", {true, 5, 1, h2}, kpatch::CachedHash{5, 1, h1}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PatchEntry> index{{L"A.pak", std::string(32, '1'), 5}};
        kpatch::HashCache cache;
        // The record is stored under a.pak while the index says A.pak, so the cases that trust the
        // record also show that cache_key ignores case.
        if (c.cached) cache[kpatch::cache_key(L"a.pak")] = *c.cached;
        TableFiles files({c.file});
        auto out = kpatch::diff_local(index, files, cache, c.repair, {});
        EXPECT_EQ(out.size(), c.download ? 1u : 0u);
        EXPECT_EQ(files.hashed.size(), c.hashed ? 1u : 0u);
        // Whenever the file was read, its record takes the fresh hash: h1 in the other-time case,
        // h2 under repair.
        if (c.hashed && !c.file.hash.empty()) {
            EXPECT_EQ(cache[kpatch::cache_key(L"a.pak")].hash, c.file.hash);
        }
    }
}

// Two entries of INT64_MAX bytes each would overflow a signed sum. Each progress report must keep
// done between 0 and total.
TEST(DiffRule, TotalsPastTwoToTheSixtyThreeStayInRange) {
    std::vector<PatchEntry> index{{L"a", std::string(32, '1'), INT64_MAX}, {L"b", std::string(32, '1'), INT64_MAX}};
    TableFiles files({{true, INT64_MAX, 1, std::string(32, '1')}, {true, INT64_MAX, 1, std::string(32, '1')}});
    kpatch::HashCache cache;
    std::vector<std::int64_t> totals;
    auto out =
        kpatch::diff_local(index, files, cache, false, [&](const std::wstring&, auto, auto, auto done, auto total) {
            EXPECT_GE(done, 0);
            EXPECT_LE(done, total);
            totals.push_back(total);
            return true;
        });
    EXPECT_TRUE(out.empty());
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.front(), INT64_MAX) << "the sum is held at the largest value, never wrapped";
}

}  // namespace
