/*
 * Checks the launch token from both ends: the HMAC-SHA256 helper must reproduce a fixed
 * known-answer vector, and make_launch_token must yield the decimal time, a dot and the lowercase
 * hex MAC of that time text under the deploy key, which the game client's checker then accepts. It
 * also checks environment_with, which builds a zero-separated environment block with one variable
 * set in sorted place. Finally, launch_game must start a copied demo client whose token reaches
 * the child while staying out of the launcher's own environment.
 */
#include "launcher/core/launch.h"

#include "deploy_config.h"
#include "launcher/core/launch_token.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>

namespace {

// Returns the MAC as lowercase hex, two characters per byte with the high nibble first, so a byte
// of 0x5b gives "5b". It returns an empty string when hmac_sha256 yields no value, which makes the
// comparisons fail instead of dereferencing nothing.
std::string hmac_hex(std::span<const std::uint8_t> key, std::string_view data) {
    auto mac = kest_game::hmac_sha256(key, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    if (!mac) return {};
    std::string out;
    for (std::uint8_t b : *mac) {
        out.push_back("0123456789abcdef"[b >> 4]);
        out.push_back("0123456789abcdef"[b & 15]);
    }
    return out;
}

TEST(LaunchToken, HmacSha256MatchesRfc4231) {
    const std::string key = "Jefe";
    EXPECT_EQ(hmac_hex({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(LaunchToken, IsTheTimeAndItsMac) {
    std::wstring token = kpatch::make_launch_token(1765432100);
    std::string expected_mac = hmac_hex(kpatch::deploy::kLaunchTokenKey, "1765432100");
    EXPECT_EQ(token, L"1765432100." + std::wstring(expected_mac.begin(), expected_mac.end()));
    // The token is built only from the seconds value, so equal times must give equal tokens and
    // the next second must give a different one.
    EXPECT_EQ(kpatch::make_launch_token(1765432100), token) << "two launches within one second share a token";
    EXPECT_NE(kpatch::make_launch_token(1765432101), token);
    // The checker takes a narrow string; the token holds only digits, a dot and hex letters, so
    // narrowing one character at a time keeps it intact.
    const std::string narrow(token.begin(), token.end());
    EXPECT_EQ(kest_game::check_launch_token(narrow, kpatch::deploy::kLaunchTokenKey, 1765432100),
              kest_game::TokenVerdict::Valid)
        << "the game client's check accepts what the launcher makes";
}

std::vector<std::wstring> entries_of(const std::wstring& block) {
    std::vector<std::wstring> out;
    // Walks a double-zero-terminated block: each entry ends at its own zero and the next one
    // starts one past it. The empty string at the end stops the loop.
    for (const wchar_t* p = block.c_str(); *p; p += std::wcslen(p) + 1) out.emplace_back(p);
    return out;
}

TEST(ChildEnvironment, SetsOneVariableInSortedOrderAndReplacesAnOldValue) {
    // The old value sits under a lower-case name and zeta is lower-case too, so the expected list
    // shows that names are matched and ordered without regard to case. The entry starting with '='
    // stays first.
    static const wchar_t kOurs[] = L"=C:=C:\\kest\0ALPHA=1\0kest_launch_token=stale\0PATH=x\0zeta=2\0";
    const std::wstring ours(kOurs, std::size(kOurs));  // the literal's own zero ends the block
    const std::wstring block = kpatch::environment_with(ours.c_str(), L"KEST_LAUNCH_TOKEN", L"17.ab");
    EXPECT_EQ(entries_of(block), (std::vector<std::wstring>{L"=C:=C:\\kest", L"ALPHA=1", L"KEST_LAUNCH_TOKEN=17.ab",
                                                            L"PATH=x", L"zeta=2"}));
    EXPECT_EQ(block.back(), L'\0');
    EXPECT_EQ(block[block.size() - 2], L'\0') << "the block ends with an empty string";

    // A null block yields a block holding only the new variable, and a one-entry block gets the
    // new entry appended after the existing one.
    EXPECT_EQ(entries_of(kpatch::environment_with(nullptr, L"A", L"b")), std::vector<std::wstring>{L"A=b"});
    static const wchar_t kLast[] = L"B=1\0";
    const std::wstring last(kLast, std::size(kLast));
    EXPECT_EQ(entries_of(kpatch::environment_with(last.c_str(), L"C", L"2")),
              (std::vector<std::wstring>{L"B=1", L"C=2"}));
}

// The game client is started by its full path, even with spaces in its folder and name, and
// the token goes to it alone: the launcher's own environment never holds it.
TEST(LaunchGame, StartsTheClientByItsFullPathAndGivesTheTokenToItAlone) {
    kest_test::TempDir dir;
    const std::wstring folder = dir / L"Kest Game";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring client = folder + L"\\kest game.exe";
    ASSERT_TRUE(CopyFileW((kest_test::exe_folder() + L"\\kest_demo_game.exe").c_str(), client.c_str(), FALSE));
    // Set in this process so the child inherits it and the demo client writes its verdict and
    // exits.
    SetEnvironmentVariableW(L"KEST_DEMO_GAME_EXIT", L"1");

    ASSERT_TRUE(kpatch::launch_game(client, folder));
    // A length of zero means the variable is absent here, so the token reached the child only
    // through the block it was given.
    EXPECT_EQ(GetEnvironmentVariableW(kpatch::kLaunchTokenVariable, nullptr, 0), 0u);
    std::string result;
    // Polls up to 300 times at 100 ms, about 30 s, for the client's result file; the verdict
    // begins with "valid " when the token checked out.
    for (int i = 0; i < 300 && result.empty(); ++i, Sleep(100))
        result = kest_test::read_file(folder + L"\\kest-game-result.txt");
    EXPECT_EQ(result.rfind("valid ", 0), 0u) << result;
    // DeleteFileW fails while the client image is still running, so retrying until it succeeds
    // also waits for the client to exit.
    for (int i = 0; i < 300 && !DeleteFileW(client.c_str()); ++i) Sleep(100);  // once the client has exited
}

}  // namespace
