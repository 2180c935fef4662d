// The game client's launch token: the HMAC against RFC 4231, the token's exact form and time
// window, and the stand-in game client kest_demo_game.exe checking what it was started with.
#include "launcher/core/launch_token.h"

#include "common/utf8.h"
#include "deploy_config.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kest_game::TokenVerdict;

// Copies the characters as bytes, so keys and messages can be written as string literals.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Lowercase hex, two digits per byte, high nibble first: byte 0x5b gives "5b", so 32 bytes give 64
// characters.
std::string hex(const std::array<std::uint8_t, 32>& mac) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : mac) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

// RFC 4231 case 2 has a key shorter than the 64-byte SHA-256 block. Case 6 uses 131 bytes of 0xaa,
// which HMAC must hash down first because the key is longer than the block.
TEST(LaunchToken, HmacSha256MatchesRfc4231) {
    struct Vector {
        const char* name;
        std::vector<std::uint8_t> key;
        std::string data;
        const char* mac;
    };
    const Vector vectors[] = {
        {"case 2: short key", bytes("Jefe"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 6: key longer than a block", std::vector<std::uint8_t>(131, 0xaa),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& v : vectors) {
        auto mac = kest_game::hmac_sha256(v.key, bytes(v.data));
        // The result can be empty, and ASSERT ends the test before *mac would read it.
        ASSERT_TRUE(mac) << v.name;
        EXPECT_EQ(hex(*mac), v.mac) << v.name;
    }
}

// A fixed key, so the expected token below was computed independently (Python's hmac).
const std::vector<std::uint8_t> kKey = [] {
    // The key bytes are 0, 1, 2, … 31.
    std::vector<std::uint8_t> key(32);
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
}();
// A fixed "now" for the verdict tests, so every age below is measured from this second.
constexpr std::int64_t kNow = 1700000000;

TEST(LaunchToken, MadeAsTheLauncherMakesIt) {
    // The form is the decimal seconds, a dot, then 64 lowercase hex digits of the MAC.
    EXPECT_EQ(kest_game::make_launch_token(kKey, kNow),
              "1700000000.227b1e2d26eb294a1ac4aa2232fc8509d4d32b88bf9549ad059e685dd8c94ad1");
}

// The vectors the README gives game developers, shared with the C# version's test.
TEST(LaunchToken, MadeAndAcceptedForEverySharedVector) {
    std::wstring file = L"Z:" + kpatch::from_utf8(KEST_SOURCE_DIR "/demo/game/launch_token_vectors.txt");
    std::string text = kest_test::read_file(file);
    // An empty read means the file is missing or unreadable, and the test stops there instead of
    // running over zero vectors.
    ASSERT_FALSE(text.empty()) << "cannot read the vectors";
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // Blank lines and lines starting with '#' are skipped.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string key_hex, token;
        std::int64_t time = 0;
        // Each line holds three whitespace-separated fields: the key as 64 hex digits, the decimal
        // time, and the expected token.
        fields >> key_hex >> time >> token;
        ASSERT_EQ(key_hex.size(), 64u) << line;
        std::vector<std::uint8_t> key;
        // Two hex digits per byte give a 32-byte key; "0a" becomes 10.
        for (size_t i = 0; i < 64; i += 2)
            key.push_back(static_cast<std::uint8_t>(std::stoi(key_hex.substr(i, 2), nullptr, 16)));
        EXPECT_EQ(kest_game::make_launch_token(key, time), token) << line;
        // The token is checked at its own time, so its age is zero and only its form and MAC
        // decide the verdict.
        EXPECT_EQ(kest_game::check_launch_token(token, key, time), TokenVerdict::Valid) << line;
        ++count;
    }
    // At least four vectors must be read, so a truncated file cannot pass unnoticed.
    EXPECT_GE(count, 4);
}

// text + "." + a correct MAC of text: a token that only the form rules can reject.
std::string signed_text(std::string_view text) {
    // Dereferences hmac_sha256's result directly, relying on it succeeding for kKey.
    return std::string(text) + "." + hex(*kest_game::hmac_sha256(kKey, bytes(text)));
}

TEST(LaunchToken, VerdictTable) {
    const std::string good = kest_game::make_launch_token(kKey, kNow);
    // The 64 hex digits after the dot.
    const std::string mac = good.substr(good.find('.') + 1);
    std::string upper_mac = good;
    for (auto& c : upper_mac)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    std::string flipped = good;
    // The last character is replaced by another hex digit, so the form stays valid and only the
    // MAC is wrong.
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    std::vector<std::uint8_t> other_key = kKey;
    // Flipping the lowest bit of the last byte gives a key that differs from kKey by one bit.
    other_key[31] ^= 1;

    struct Case {
        const char* what;
        std::string token;
        TokenVerdict verdict;
    };
    // The table fixes the order of the checks: form first, then signature, then time. The
    // signed_text cases carry correct MACs yet are Malformed, and "another key and too old" is
    // BadSignature, not Expired. The default window accepts tokens up to 300 s old and up to 60 s
    // ahead, both ends inclusive.
    const Case cases[] = {
        {"fresh", good, TokenVerdict::Valid},
        {"empty", "", TokenVerdict::Missing},
        {"no dot", good.substr(0, good.find('.')) + mac, TokenVerdict::Malformed},
        {"time only", "1700000000", TokenVerdict::Malformed},
        {"mac only", "." + mac, TokenVerdict::Malformed},
        {"two dots", good + ".", TokenVerdict::Malformed},
        {"letter in the time", signed_text("17000x0000"), TokenVerdict::Malformed},
        {"leading zero", signed_text("01700000000"), TokenVerdict::Malformed},
        {"plus sign", signed_text("+1700000000"), TokenVerdict::Malformed},
        {"minus sign", signed_text("-1700000000"), TokenVerdict::Malformed},
        {"space before the time", signed_text(" 1700000000"), TokenVerdict::Malformed},
        {"beyond int64", signed_text("9223372036854775808"), TokenVerdict::Malformed},
        {"twenty digits, wrapping uint64 into range", signed_text("99999999999999999999"), TokenVerdict::Malformed},
        {"uppercase mac", upper_mac, TokenVerdict::Malformed},
        {"short mac", good.substr(0, good.size() - 1), TokenVerdict::Malformed},
        {"long mac", good + "0", TokenVerdict::Malformed},
        {"trailing newline", good + "\n", TokenVerdict::Malformed},
        {"non-hex in the mac", good.substr(0, good.size() - 1) + "g", TokenVerdict::Malformed},
        {"one digit of the mac changed", flipped, TokenVerdict::BadSignature},
        {"another key", kest_game::make_launch_token(other_key, kNow), TokenVerdict::BadSignature},
        {"another key and too old", kest_game::make_launch_token(other_key, kNow - 1000), TokenVerdict::BadSignature},
        {"mac of another time", "1700000001." + mac, TokenVerdict::BadSignature},
        {"exactly 300 s old", kest_game::make_launch_token(kKey, kNow - 300), TokenVerdict::Valid},
        {"301 s old", kest_game::make_launch_token(kKey, kNow - 301), TokenVerdict::Expired},
        {"time zero", kest_game::make_launch_token(kKey, 0), TokenVerdict::Expired},
        {"exactly 60 s ahead", kest_game::make_launch_token(kKey, kNow + 60), TokenVerdict::Valid},
        {"61 s ahead", kest_game::make_launch_token(kKey, kNow + 61), TokenVerdict::FromTheFuture},
        {"the largest time", signed_text("9223372036854775807"), TokenVerdict::FromTheFuture},
    };
    // Compares verdict_text strings rather than enum values, so a failure prints readable
    // verdicts.
    for (const auto& c : cases)
        EXPECT_EQ(kest_game::verdict_text(kest_game::check_launch_token(c.token, kKey, kNow)),
                  std::string(kest_game::verdict_text(c.verdict)))
            << c.what << ": " << c.token;
}

TEST(LaunchToken, WindowIsTheCallersAndSafeAtTheClocksExtremes) {
    // The window comes from the caller: here up to 5 s old and nothing ahead, so a token 1 s in
    // the future is already rejected.
    const kest_game::TokenWindow tight{.max_age_seconds = 5, .max_ahead_seconds = 0};
    EXPECT_EQ(kest_game::check_launch_token(kest_game::make_launch_token(kKey, kNow - 5), kKey, kNow, tight),
              TokenVerdict::Valid);
    EXPECT_EQ(kest_game::check_launch_token(kest_game::make_launch_token(kKey, kNow - 6), kKey, kNow, tight),
              TokenVerdict::Expired);
    EXPECT_EQ(kest_game::check_launch_token(kest_game::make_launch_token(kKey, kNow + 1), kKey, kNow, tight),
              TokenVerdict::FromTheFuture);
    // Differences that overflow int64 must not wrap into the window.
    const std::string largest = signed_text("9223372036854775807");
    // With now at INT64_MIN, the time minus now overflows int64; it must still count as far ahead,
    // not wrap to a small age.
    EXPECT_EQ(kest_game::check_launch_token(largest, kKey, INT64_MIN), TokenVerdict::FromTheFuture);
    // With now at INT64_MAX, the largest time equals now, so the age is zero.
    EXPECT_EQ(kest_game::check_launch_token(largest, kKey, INT64_MAX), TokenVerdict::Valid);
    // A token at time 0 checked at INT64_MAX is INT64_MAX seconds old, far beyond 300.
    EXPECT_EQ(kest_game::check_launch_token(kest_game::make_launch_token(kKey, 0), kKey, INT64_MAX),
              TokenVerdict::Expired);
}

// Sets an environment variable of this process (which the child inherits) while it lives.
class ScopedEnvironment {
public:
    // A null value makes SetEnvironmentVariableW delete the variable, so the child then starts
    // without it.
    ScopedEnvironment(const wchar_t* name, const std::wstring* value) : name_(name) {
        SetEnvironmentVariableW(name_, value ? value->c_str() : nullptr);
    }
    // Deletes the variable on exit rather than restoring any earlier value.
    ~ScopedEnvironment() { SetEnvironmentVariableW(name_, nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Not owned; it must outlive the object, and the callers here pass string literals.
    const wchar_t* name_;
};

// The current Unix time in whole seconds, matching the token's time field.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(LaunchTokenDemoGame, ChecksTheTokenItWasStartedWithInItsWorkingFolder) {
    const std::wstring exit_at_once = L"1";
    // Declared outside the loop, so this variable stays set for every child in this test.
    ScopedEnvironment no_window(L"KEST_DEMO_GAME_EXIT", &exit_at_once);

    // Signed with the deployed kLaunchTokenKey at the real time, because the child checks the
    // token against its own clock.
    std::string fresh = kest_game::make_launch_token(kpatch::deploy::kLaunchTokenKey, unix_now());
    ASSERT_FALSE(fresh.empty());
    std::string tampered = fresh;
    // Swaps the first MAC digit between 'a' and 'b', so the token stays well formed and fails only
    // its signature.
    tampered[fresh.find('.') + 1] = tampered[fresh.find('.') + 1] == 'a' ? 'b' : 'a';

    struct Case {
        const char* what;
        std::optional<std::string> token;
        int exit_code;
        std::string verdict;
    };
    const Case cases[] = {
        {"fresh token", fresh, 0, "valid"},
        {"tampered token", tampered, 1, "bad signature"},
        {"no token", std::nullopt, 1, "missing"},
    };
    for (const auto& c : cases) {
        // A new temporary folder for each case, so a result file left by one case cannot satisfy
        // the next.
        kest_test::TempDir folder;
        std::wstring token = c.token ? kpatch::from_utf8(*c.token) : L"";
        // Scoped to one iteration: each child inherits only its own case's token, and the variable
        // is removed afterwards.
        ScopedEnvironment env(L"KEST_LAUNCH_TOKEN", c.token ? &token : nullptr);
        // The temporary folder is passed as the child's working folder; the result file is read
        // from there below.
        kest_test::ChildProcess game(kest_test::exe_folder() + L"\\kest_demo_game.exe", {}, folder.path());
        ASSERT_TRUE(game.started()) << c.what;
        // Waits up to 30000 ms; only the valid token should give exit code 0.
        EXPECT_EQ(game.wait(30000), c.exit_code) << c.what;
        // The file must hold the verdict text, a space, the working folder in UTF-8, and CRLF.
        EXPECT_EQ(kest_test::read_file(folder / L"kest-game-result.txt"),
                  c.verdict + " " + kpatch::to_utf8(folder.path()) + "\r\n")
            << c.what;
    }
}

}  // namespace
