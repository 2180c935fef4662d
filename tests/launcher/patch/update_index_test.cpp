/*
 * Checks how the launcher reads an update index. verify_index_signature accepts a message whose
 * Base64 signature verifies under any key in the given list, and decode_signature sets the text
 * rules for that signature. parse_index turns index text into entries and drops lines with bad
 * paths, names or sizes. is_safe_relative_path, entry_name_problem and parse_build_label are
 * checked case by case. Known test vectors supply keys, messages and signatures, which the hex
 * helpers turn into bytes.
 */
#include "launcher/patch/update_index.h"

#include "common/utf8.h"
#include "launcher/patch/index_format.h"

#include <optional>

#include <gtest/gtest.h>

namespace {

using kpatch::PublicKey;

// Reads exactly 64 hex digits into the 32 key bytes, two digits per byte.
PublicKey key_from_hex(const char* hex) {
    PublicKey k{};
    for (size_t i = 0; i < 32; ++i)
        k[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return k;
}

// Turns an even-length hex string into raw bytes; an empty string gives an empty message.
std::string bytes_from_hex(const char* hex) {
    std::string out;
    for (size_t i = 0; hex[i]; i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// RFC 8032, section 7.1, tests 1 to 3: public key, message, signature (Base64).
struct Vector {
    const char* key;
    const char* message_hex;
    const char* signature;
};
const Vector kRfc8032[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw=="},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "kqAJqfDUyrhyDoILX2QlQKKye1QWUD+Ps3YiI+vbadoIWsHkPhWZbkWPNhPQ8R2MOHsurrQwKu6wDSkWErsMAA=="},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "YpHWV97sJAJIJ+acOr4BowzlSKKEdDpEXjaA19taw6wY/5tTjRbykK5n92CYTcZZSnwV6XFu0o3AJ77O6h7ECg=="},
};

TEST(IndexSignature, Rfc8032VectorsVerifyWithTheirKeyOnly) {
    for (const Vector& v : kRfc8032) {
        std::string message = bytes_from_hex(v.message_hex);
        PublicKey key = key_from_hex(v.key);
        EXPECT_TRUE(kpatch::verify_index_signature(message, v.signature, {&key, 1})) << v.key;
        EXPECT_FALSE(kpatch::verify_index_signature(message, v.signature)) << "the demo key must not verify it";
        // Any key in the list will do.
        PublicKey keys[] = {key_from_hex(kRfc8032[0].key == v.key ? kRfc8032[1].key : kRfc8032[0].key), key};
        EXPECT_TRUE(kpatch::verify_index_signature(message, v.signature, keys));
    }
}

TEST(IndexSignature, OneChangedByteFailsVerification) {
    const Vector& v = kRfc8032[2];
    PublicKey key = key_from_hex(v.key);
    std::string message = bytes_from_hex(v.message_hex);
    // An added CR or LF, a changed last byte and a dropped byte all fail. Unlike the signature
    // text, the message gets no trimming.
    for (std::string changed : {message + "\r", message + "\n", std::string("\xaf\x83"), std::string("\xaf")}) {
        EXPECT_FALSE(kpatch::verify_index_signature(changed, v.signature, {&key, 1}));
    }
    std::string sig = v.signature;
    // One Base64 character of the signature is swapped between A and B.
    sig[10] = sig[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(kpatch::verify_index_signature(message, sig, {&key, 1}));
}

TEST(IndexSignature, SignatureTextRules) {
    const std::string good = kRfc8032[1].signature;  // 88 characters ending in "=="
    ASSERT_EQ(good.size(), 88u);
    // The signature must be exactly 88 Base64 characters, optionally followed by any run of CR and
    // LF. Spaces on either side, shorter or longer text, an inner = and empty text are all
    // refused.
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {good, true},
        {good + "\r\n", true},
        {good + "\n\n\r\n", true},
        {" " + good, false},
        {good + " ", false},
        {good.substr(0, 84), false},
        {good.substr(0, 86) + "AAAA==", false},               // 92 characters
        {good.substr(0, 40) + "=" + good.substr(41), false},  // inner "="
        {good.substr(0, 86) + "A=", false},                   // decodes to 65 bytes
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(kpatch::decode_signature(c.text).has_value(), c.ok) << c.text;
    PublicKey key = key_from_hex(kRfc8032[1].key);
    // verify_index_signature applies the same text rules before checking the bytes.
    EXPECT_TRUE(kpatch::verify_index_signature("\x72", good + "\r\n", {&key, 1}));
    EXPECT_FALSE(kpatch::verify_index_signature("\x72", " " + good, {&key, 1}));
}

TEST(IndexParse, LinesAndPaths) {
    const std::string hash = "0123456789abcdef0123456789ABCDEF";
    // Of these eleven lines five survive. Lines with a leading separator, a drive, no tab, no = or
    // a .. component are dropped, as is the empty line.
    std::string index = "data/a.pak=" + hash +
                        "\t1024\r\n"  // CR LF line
                        "\\abs.pak=" +
                        hash +
                        "\t1\n"  // leading separator
                        "C:\\x.pak=" +
                        hash +
                        "\t1\n"  // drive letter
                        "no-tab=" +
                        hash +
                        " 5\n"  // "=" but no tab
                        "no equals\t5\n"
                        "\n"
                        "up/../x=" +
                        hash +
                        "\t1\n"  // ".." component
                        "..a/..b=" +
                        hash +
                        "\t7\n"  // names that only start with two dots
                        "./x//y=" +
                        hash +
                        "\t9x\n"  // "." and empty components; digits then junk
                        "z.bin=" +
                        hash +
                        "\tnone\n"   // no digits: size 0
                        "a=b=c\t3";  // path up to the first "=", no final LF
    auto entries = kpatch::parse_index(index);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].path, L"data/a.pak");
    // The hash is kept as written, mixed case included.
    EXPECT_EQ(entries[0].hash, hash);
    EXPECT_EQ(entries[0].size, 1024);
    EXPECT_EQ(entries[1].path, L"..a/..b");
    EXPECT_EQ(entries[1].size, 7);
    // parse_index keeps . and empty components, which the prune refuses. The size is read from its
    // leading digits, so 9x gives 9.
    EXPECT_EQ(entries[2].path, L"./x//y");
    EXPECT_EQ(entries[2].size, 9);
    EXPECT_EQ(entries[3].size, 0);
    EXPECT_EQ(entries[4].path, L"a");
    // The path ends at the first =, so everything after it up to the tab becomes the hash.
    EXPECT_EQ(entries[4].hash, "b=c");
    EXPECT_EQ(entries[4].size, 3);

    EXPECT_EQ(kpatch::parse_index("").size(), 0u);
    // Paths are read as UTF-8 and widened.
    EXPECT_EQ(kpatch::parse_index("caf\xc3\xa9.txt=h\t1\n")[0].path, L"caf\u00e9.txt");
}

// Any colon, a leading separator, an empty path or a .. component makes a path unsafe. . and empty
// components are allowed here.
TEST(IndexParse, SafeRelativePaths) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"a.txt", true},  {L"dir\\file", true}, {L"dir/file", true}, {L"..a", true}, {L"a/..b/c", true},
        {L"./a", true},    {L"a//b", true},      {L"...", true},      {L"", false},   {L"\\a", false},
        {L"/a", false},    {L"C:a", false},      {L"a/b:c", false},   {L"..", false}, {L"a/../b", false},
        {L"a\\..", false}, {L"..\\a", false},
    };
    for (auto [path, ok] : cases) EXPECT_EQ(kpatch::is_safe_relative_path(path), ok) << path;
}

// Leading whitespace is skipped and the first token is taken. Letters, digits, ., - and _ are
// accepted. A token holding another shown character, such as / or a non-ASCII letter, or one
// longer than 32, gives an empty label rather than a shortened one.
TEST(BuildLabel, FirstTokenOfSafeCharacters) {
    const std::pair<const char*, const wchar_t*> cases[] = {
        {"2026.12-rc_1 more text", L"2026.12-rc_1"},
        {"\r\n\t  b42\n", L"b42"},
        {"a/b", L""},
        {"123456789012345678901234567890123", L""},  // 33 characters
        {"12345678901234567890123456789012", L"12345678901234567890123456789012"},
        {"", L""},
        {"   ", L""},
        {"caf\xc3\xa9", L""},
    };
    for (auto [bytes, label] : cases) EXPECT_EQ(kpatch::parse_build_label(bytes), label) << bytes;
}

}  // namespace

namespace {

TEST(IndexParse, NamesWindowsCannotHoldOrTheLauncherOwnsAreSkipped) {
    struct Case {
        const wchar_t* path;
        kpatch::EntryNameProblem problem;
    } cases[] = {
        {L"data\\level.pak", kpatch::EntryNameProblem::None},
        {L"config/settings.cfg", kpatch::EntryNameProblem::None},  // game data deeper in the tree
        {L"unity/.index.txt", kpatch::EntryNameProblem::None},
        {L"console.dat", kpatch::EntryNameProblem::None},
        {L"com10.txt", kpatch::EntryNameProblem::None},
        {L"..ab", kpatch::EntryNameProblem::None},
        {L"CON", kpatch::EntryNameProblem::DeviceName},
        {L"data/nul.txt", kpatch::EntryNameProblem::DeviceName},
        {L"Aux/x.pak", kpatch::EntryNameProblem::DeviceName},
        {L"lpt9.log", kpatch::EntryNameProblem::DeviceName},
        {L"com1 .bin", kpatch::EntryNameProblem::DeviceName},
        {L"PRN.tar.gz", kpatch::EntryNameProblem::DeviceName},
        {L"data./x.pak", kpatch::EntryNameProblem::TrailingDotOrSpace},
        {L"x.pak ", kpatch::EntryNameProblem::TrailingDotOrSpace},
        {L"a\tb.pak", kpatch::EntryNameProblem::ControlCharacter},
        {L"settings.cfg", kpatch::EntryNameProblem::Reserved},
        {L"./Settings.CFG", kpatch::EntryNameProblem::Reserved},
        {L"launcher.hashcache", kpatch::EntryNameProblem::Reserved},
        {L"Launcher.Resume", kpatch::EntryNameProblem::Reserved},
        {L".index.txt", kpatch::EntryNameProblem::Reserved},
        {L"data/big.pak.part", kpatch::EntryNameProblem::WorkFile},
        {L"x.TMP", kpatch::EntryNameProblem::WorkFile},
    };
    for (const Case& c : cases) {
        // The trace shows the expected problem number and the path length.
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.problem) << " " << std::wstring(c.path).size());
        EXPECT_EQ(kpatch::entry_name_problem(c.path), c.problem);
        const std::string line = kpatch::to_utf8(c.path) + "=0123456789abcdef0123456789abcdef\t5\n";
        // Any problem makes parse_index drop the whole line.
        EXPECT_EQ(kpatch::parse_index(line).size(), c.problem == kpatch::EntryNameProblem::None ? 1u : 0u);
    }
}

TEST(IndexParse, SizesAreSixtyFourBitAndNeverNegative) {
    // Holds the = separator, a hash and the tab, so each call builds one index line around a size.
    const std::string hash = "=0123456789abcdef0123456789abcdef\t";
    auto size_of = [&](const std::string& size) -> std::optional<std::int64_t> {
        auto entries = kpatch::parse_index("a.pak" + hash + size + "\n");
        if (entries.empty()) return std::nullopt;
        return entries[0].size;
    };
    // Values 100 past 2^31 and 2^32 show that the size is read into 64 bits.
    EXPECT_EQ(size_of("2147483748"), 2147483748LL);
    EXPECT_EQ(size_of("4294967396"), 4294967396LL);
    // INT64_MAX is the largest size accepted; one more drops the line.
    EXPECT_EQ(size_of("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(size_of("+12"), 12);
    EXPECT_EQ(size_of(""), 0);
    EXPECT_EQ(size_of("-1"), std::nullopt) << "a negative size is a malformed line";
    // Any minus sign drops the line, even on zero.
    EXPECT_EQ(size_of("-0"), std::nullopt);
    EXPECT_EQ(size_of("9223372036854775808"), std::nullopt) << "beyond 64 bits";
}

}  // namespace
