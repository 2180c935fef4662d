/*
 * Tests the launcher's on-disk hash cache: turning a wide path into a cache key, parsing the cache
 * text, saving it pruned against a patch index, refusing an oversized file, surviving a blocked
 * save, and recording a download. Each file test works in its own fresh temporary folder.
 */
#include "launcher/patch/hash_cache.h"

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include "common/unique_handle.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using kpatch::CachedHash;
using kpatch::HashCache;

const std::string kHashA = "0123456789abcdef0123456789abcdef";
const std::string kHashB = "fedcba9876543210fedcba9876543210";

// Separators and ASCII case fold to one key, so differently spelled paths meet the same record.
TEST(HashCacheKey, OneKeyForEverySpellingOfAPath) {
    EXPECT_EQ(kpatch::cache_key(L"Data/Sub\\FILE.Pak"), "data\\sub\\file.pak");
    // Non-ASCII characters keep their case and become UTF-8 bytes.
    EXPECT_EQ(kpatch::cache_key(L"\u00c4rger.txt"), "\xc3\x84rger.txt") << "only ASCII letters are lowered";
    EXPECT_EQ(kpatch::cache_key(L"\U0001F600"), "\xf0\x9f\x98\x80");
    // A lone high surrogate still yields three bytes rather than vanishing from the key.
    EXPECT_EQ(kpatch::cache_key(std::wstring(1, wchar_t(0xD83D)) + L"x"), "\xed\xa0\xbdx");  // unpaired surrogate
}

TEST(HashCacheFile, ParsingRules) {
    // Only two records survive. The CRLF header and the blank line are tolerated. Lines with a
    // fifth field, a negative or 21-digit number, a short hash or an empty path are each dropped
    // whole. An uppercase hash is accepted and lowercased.
    std::string text = std::string("kest-hash-cache 1\r\n") + "a.pak\t10\t20\t" + kHashA + "\n" + "upper\t1\t2\t" +
                       "0123456789ABCDEF0123456789ABCDEF" + "\n" + "\n" + "five\t1\t2\t" + kHashA + "\textra\n" +
                       "neg\t-1\t2\t" + kHashA + "\n" + "long\t123456789012345678901\t2\t" + kHashA + "\n" +
                       "short\t1\t2\tabc\n" + "\t1\t2\t" + kHashA + "\n" + "a.pak\t11\t21\t" +
                       kHashB;  // later duplicate wins, no final LF
    HashCache cache = kpatch::parse_hash_cache(text);
    ASSERT_EQ(cache.size(), 2u);
    // The later a.pak line replaces the earlier one completely, even without a final LF.
    EXPECT_EQ(cache["a.pak"], (CachedHash{11, 21, kHashB}));
    EXPECT_EQ(cache["upper"].hash, kHashA);

    // Another version, no header line, or empty text all give an empty cache rather than a partial
    // one.
    EXPECT_TRUE(kpatch::parse_hash_cache("kest-hash-cache 2\na\t1\t2\t" + kHashA + "\n").empty());
    EXPECT_TRUE(kpatch::parse_hash_cache("a\t1\t2\t" + kHashA + "\n").empty());
    EXPECT_TRUE(kpatch::parse_hash_cache("").empty());
}

TEST(HashCacheFile, SaveKeepsRecordsOfTheIndexOnly) {
    kest_test::TempDir dir;
    HashCache cache{{"a.pak", {1, 2, kHashA}}, {"gone.pak", {3, 4, kHashB}}};
    kpatch::save_hash_cache(dir.path(), cache, {});
    EXPECT_EQ(kpatch::load_hash_cache(dir.path()), cache) << "an empty index keeps every record";

    // With a nonempty index only records whose key matches an entry's folded path stay, so A.PAK
    // keeps a.pak and gone.pak is dropped.
    kpatch::save_hash_cache(dir.path(), cache, {kpatch::PatchEntry{L"A.PAK", kHashA, 1}});
    EXPECT_EQ(kpatch::load_hash_cache(dir.path()), (HashCache{{"a.pak", {1, 2, kHashA}}}));
    EXPECT_EQ(kest_test::read_file(dir / L"launcher.hashcache"), "kest-hash-cache 1\na.pak\t1\t2\t" + kHashA + "\n");
    EXPECT_EQ(kest_test::list_folder(dir.path()), std::vector<std::wstring>{L"launcher.hashcache"})
        << "no temporary file stays behind";
}

// A planted hash cache of any size cannot exhaust memory: beyond 64 MiB it is not read, and
// the pass hashes every file as it would without a cache.
TEST(HashCacheFile, AFileOver64MebibytesIsNotRead) {
    kest_test::TempDir dir;
    const std::wstring path = dir / kpatch::kHashCacheFile;
    ASSERT_TRUE(kest_test::write_file(path, std::string(kpatch::kHashCacheHeader) + "\na.pak\t1\t2\t" + kHashA + "\n"));
    EXPECT_EQ(kpatch::load_hash_cache(dir.path()).size(), 1u);
    {
        // Grown to one byte over the limit (the rest reads as zeros, one malformed line).
        kpatch::unique_file file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        LARGE_INTEGER end;
        // One byte past kHashCacheMaxBytes is the smallest size that must be refused.
        end.QuadPart = static_cast<LONGLONG>(kpatch::kHashCacheMaxBytes) + 1;
        ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file.get()));
    }
    // Over the limit the whole file is ignored, including the valid record at its start.
    EXPECT_TRUE(kpatch::load_hash_cache(dir.path()).empty());
}

TEST(HashCacheFile, AFailedSaveLeavesTheOldCache) {
    kest_test::TempDir dir;
    HashCache old{{"a.pak", {1, 2, kHashA}}};
    kpatch::save_hash_cache(dir.path(), old, {});
    {
        // Another program holds the cache open without letting it be replaced.
        kpatch::unique_file held(CreateFileW((dir / L"launcher.hashcache").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        // Sharing only reads denies the access a replacement needs, so this save fails and the
        // earlier cache must stay readable.
        kpatch::save_hash_cache(dir.path(), HashCache{{"b.pak", {5, 6, kHashB}}}, {});
    }
    EXPECT_EQ(kpatch::load_hash_cache(dir.path()), old);
    for (const std::wstring& name : kest_test::list_folder(dir.path()))
        EXPECT_TRUE(name == L"launcher.hashcache" || name.starts_with(L"rf")) << "no temporary file is left behind";
    // A folder that does not exist loads as an empty cache.
    EXPECT_TRUE(kpatch::load_hash_cache(dir / L"missing").empty());
}

TEST(HashCache, RememberDownloadRecordsOrForgets) {
    kest_test::TempDir dir;
    ASSERT_TRUE(kest_test::write_file(dir / L"x.pak", "12345"));
    HashCache cache;
    kpatch::PatchEntry entry{L"X.pak", "0123456789ABCDEF0123456789ABCDEF", 5};
    // The record's key is the folded entry path. Its hash is the entry's hash lowercased, and its
    // nonzero time comes from the file on disk.
    kpatch::remember_download(cache, entry, dir / L"x.pak");
    ASSERT_EQ(cache.count("x.pak"), 1u);
    EXPECT_EQ(cache["x.pak"].size, 5);
    EXPECT_EQ(cache["x.pak"].hash, kHashA);
    EXPECT_NE(cache["x.pak"].mtime, 0);

    // A missing file removes the existing x.pak record instead of keeping it.
    kpatch::remember_download(cache, entry, dir / L"missing.pak");
    EXPECT_TRUE(cache.empty());
}

}  // namespace
