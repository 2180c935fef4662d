// The index's header line, the decision on a verified index, the serial store in the
// registry, and SHA-256 (FIPS 180-4 vectors).
#include "launcher/core/pass_outcome.h"
#include "launcher/patch/index_freshness.h"
#include "launcher/patch/local_diff.h"
#include "launcher/patch/md5.h"
#include "launcher/patch/serial_store.h"
#include "launcher/patch/sha256.h"
#include "launcher/patch/update_index.h"

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using kpatch::Freshness;
using kpatch::HeaderRead;
using kpatch::IndexHeader;
using kpatch::IndexTarget;

// Each row gives an index text and what reading its header must yield. Only a line starting with
// lowercase #kest in the first column counts as a header at all. From there, each deviation shown
// from exactly three single-space-separated fields in fixed order, with unsigned in-range numbers,
// reads as Malformed rather than Absent.
TEST(IndexHeader, OnlyTheExactLineReads) {
    struct Case {
        const char* index;
        HeaderRead read;
        std::uint64_t serial;
        std::int64_t expires;
        IndexTarget target;
    } cases[] = {
        {"#kest serial:1765000000000 expires:1767000000 target:v1\na=h\t1\n", HeaderRead::Ok, 1765000000000, 1767000000,
         IndexTarget::V1},
        {"#kest serial:7 expires:0 target:v2\r\n", HeaderRead::Ok, 7, 0, IndexTarget::V2},
        {"#kest serial:18446744073709551615 expires:9223372036854775807 target:v2", HeaderRead::Ok, UINT64_MAX,
         INT64_MAX, IndexTarget::V2},
        // Absent: an index from before the header, or one whose first line is an entry.
        {"", HeaderRead::Absent},
        {"a=h\t1\n#kest serial:7 expires:0 target:v1\n", HeaderRead::Absent},
        {" #kest serial:7 expires:0 target:v1\n", HeaderRead::Absent},
        // Missing fields.
        {"#kest\n", HeaderRead::Malformed},
        {"#kest serial:7 target:v1\n", HeaderRead::Malformed},
        {"#kest serial:7 expires:0\n", HeaderRead::Malformed},
        {"#kest expires:0 target:v1\n", HeaderRead::Malformed},
        {"#kest serial: expires:0 target:v1\n", HeaderRead::Malformed},
        {"#kest serial:7 expires: target:v1\n", HeaderRead::Malformed},
        {"#kest serial:7 expires:0 target:\n", HeaderRead::Malformed},
        // Wrong order, spacing, case or target.
        {"#kest expires:0 serial:7 target:v1\n", HeaderRead::Malformed},
        {"#kest target:v1 serial:7 expires:0\n", HeaderRead::Malformed},
        {"#kest  serial:7 expires:0 target:v1\n", HeaderRead::Malformed},
        {"#kest serial:7\texpires:0 target:v1\n", HeaderRead::Malformed},
        {"#kest serial:7 expires:0 target:v1 \n", HeaderRead::Malformed},
        {"#kest serial:7 expires:0 target:V1\n", HeaderRead::Malformed},
        {"#kest serial:7 expires:0 target:v3\n", HeaderRead::Malformed},
        {"#kest serial:7 expires:0 target:v1 extra:1\n", HeaderRead::Malformed},
        {"#KEST serial:7 expires:0 target:v1\n", HeaderRead::Absent},
        {"#kestrel serial:7 expires:0 target:v1\n", HeaderRead::Malformed},
        // Signs and overflow.
        {"#kest serial:+7 expires:0 target:v1\n", HeaderRead::Malformed},
        {"#kest serial:-7 expires:0 target:v1\n", HeaderRead::Malformed},
        {"#kest serial:7 expires:-1 target:v1\n", HeaderRead::Malformed},
        {"#kest serial:18446744073709551616 expires:0 target:v1\n", HeaderRead::Malformed},
        {"#kest serial:7 expires:9223372036854775808 target:v1\n", HeaderRead::Malformed},
        // "=" anywhere would make launchers without the check read the line as an entry.
        {"#kest serial:7 expires:0 target:v1=\n", HeaderRead::Malformed},
        {"#kest serial=7 expires:0 target:v1\n", HeaderRead::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        IndexHeader h;
        // A sentinel serial lets the loop confirm that a failed read writes nothing into the
        // output.
        h.serial = 99;
        ASSERT_EQ(kpatch::read_index_header(c.index, h), c.read);
        if (c.read != HeaderRead::Ok) {
            EXPECT_EQ(h.serial, 99u) << "a header that does not read leaves the output alone";
            continue;
        }
        EXPECT_EQ(h.serial, c.serial);
        EXPECT_EQ(h.expires, c.expires);
        EXPECT_EQ(h.target, c.target);
    }
    // Writing a header and reading it back must round-trip, and the written line ends in a single
    // LF.
    IndexHeader written{1765000000123, 1767000000, IndexTarget::V2};
    EXPECT_EQ(kpatch::index_header_line(written), "#kest serial:1765000000123 expires:1767000000 target:v2\n");
    IndexHeader back;
    ASSERT_EQ(kpatch::read_index_header(kpatch::index_header_line(written), back), HeaderRead::Ok);
    EXPECT_EQ(back.serial, written.serial);
}

// Rows pin how the checks combine. Another target is refused even with a higher serial, and a
// lower serial is Replayed even when also expired. An Expired index still hands back a higher
// serial to store.
TEST(IndexHeader, TheDecisionRefusesReplaysHeaderlessIndexesAndTheOtherTarget) {
    const std::int64_t now = 1766000000;
    struct Case {
        const char* what;
        HeaderRead read;
        std::uint64_t serial;
        std::int64_t expires;
        IndexTarget header_target;
        IndexTarget pass_target;
        // Highest serial accepted earlier for this target and server, if any.
        std::optional<std::uint64_t> highest;
        Freshness verdict;
        // Serial the caller should persist; empty when the stored value should stay as it is.
        std::optional<std::uint64_t> store;
    } cases[] = {
        {"first header", HeaderRead::Ok, 10, now + 1, IndexTarget::V1, IndexTarget::V1, {}, Freshness::Fresh, 10},
        {"higher serial", HeaderRead::Ok, 11, now + 1, IndexTarget::V1, IndexTarget::V1, 10, Freshness::Fresh, 11},
        {"equal serial", HeaderRead::Ok, 10, now + 1, IndexTarget::V1, IndexTarget::V1, 10, Freshness::Fresh, {}},
        {"lower serial", HeaderRead::Ok, 9, now + 1, IndexTarget::V1, IndexTarget::V1, 10, Freshness::Replayed, {}},
        {"serial 0 after 1", HeaderRead::Ok, 0, now + 1, IndexTarget::V2, IndexTarget::V2, 1, Freshness::Replayed, {}},
        {"no header, none before",
         HeaderRead::Absent,
         0,
         0,
         IndexTarget::V1,
         IndexTarget::V1,
         {},
         Freshness::Fresh,
         {}},
        {"no header after one",
         HeaderRead::Absent,
         0,
         0,
         IndexTarget::V1,
         IndexTarget::V1,
         10,
         Freshness::HeaderMissing,
         {}},
        {"V1 index in the V2 pass",
         HeaderRead::Ok,
         11,
         now + 1,
         IndexTarget::V1,
         IndexTarget::V2,
         {},
         Freshness::WrongTarget,
         {}},
        {"V2 index in the V1 pass",
         HeaderRead::Ok,
         11,
         now + 1,
         IndexTarget::V2,
         IndexTarget::V1,
         10,
         Freshness::WrongTarget,
         {}},
        {"malformed header",
         HeaderRead::Malformed,
         0,
         0,
         IndexTarget::V1,
         IndexTarget::V1,
         {},
         Freshness::Malformed,
         {}},
        {"expired at this second", HeaderRead::Ok, 12, now, IndexTarget::V1, IndexTarget::V1, 10, Freshness::Expired,
         12},
        {"expired and equal",
         HeaderRead::Ok,
         10,
         now - 86400,
         IndexTarget::V1,
         IndexTarget::V1,
         10,
         Freshness::Expired,
         {}},
        {"replayed and expired",
         HeaderRead::Ok,
         9,
         now - 86400,
         IndexTarget::V1,
         IndexTarget::V1,
         10,
         Freshness::Replayed,
         {}},
        {"top serial", HeaderRead::Ok, UINT64_MAX, now + 1, IndexTarget::V1, IndexTarget::V1, UINT64_MAX - 1,
         Freshness::Fresh, UINT64_MAX},
    };
    // Worked case: serial 12 expiring exactly at now with 10 stored gives Expired with store 12,
    // so an expired but newer index still raises the floor. An equal serial 10 is Fresh but stores
    // nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IndexHeader h{c.serial, c.expires, c.header_target};
        kpatch::FreshnessDecision d = kpatch::decide_freshness(c.read, h, c.pass_target, c.highest, now);
        EXPECT_EQ(d.verdict, c.verdict);
        EXPECT_EQ(d.store, c.store);
        // Only Fresh and Expired let the pass go on, so expiry alone is a warning while every
        // other verdict refuses the index.
        EXPECT_EQ(kpatch::refused(d.verdict), c.verdict != Freshness::Fresh && c.verdict != Freshness::Expired);
    }
}

// Cases cover the epoch, a leap day in a century year, the last second of a year and the second
// after it, and a later century start, all read as UTC calendar days.
TEST(IndexHeader, DatesAreUtcDays) {
    EXPECT_EQ(kpatch::utc_date_text(0), L"1970-01-01");
    EXPECT_EQ(kpatch::utc_date_text(951782400), L"2000-02-29");
    EXPECT_EQ(kpatch::utc_date_text(1767225599), L"2025-12-31");
    EXPECT_EQ(kpatch::utc_date_text(1767225600), L"2026-01-01");
    EXPECT_EQ(kpatch::utc_date_text(4102444800), L"2100-01-01");
}

// The store writes the user's own registry: kept apart from anything a launcher stored.
TEST(IndexSerialStore, KeepsOneSerialPerTargetAndServer) {
    // These test-only server names give value names apart from those of any real server.
    const std::wstring server_a = L"http://serial-store-test.invalid/a/",
                       server_b = L"http://serial-store-test.invalid/b/";
    // Deletes all four target and server values, so leftovers from an earlier run cannot decide
    // the first load.
    auto clear = [&] {
        for (auto t : {IndexTarget::V1, IndexTarget::V2})
            for (const auto& s : {server_a, server_b})
                RegDeleteKeyValueW(HKEY_CURRENT_USER, kpatch::kIndexSerialsKey,
                                   kpatch::serial_value_name(t, s).c_str());
    };
    clear();
    EXPECT_EQ(kpatch::load_accepted_serial(IndexTarget::V1, server_a), std::nullopt);
    // Three of the four combinations are stored, the largest serial among them, each under its own
    // value name.
    ASSERT_TRUE(kpatch::store_accepted_serial(IndexTarget::V1, server_a, 1765000000000));
    ASSERT_TRUE(kpatch::store_accepted_serial(IndexTarget::V2, server_a, 5));
    ASSERT_TRUE(kpatch::store_accepted_serial(IndexTarget::V1, server_b, UINT64_MAX));
    EXPECT_EQ(kpatch::load_accepted_serial(IndexTarget::V1, server_a), 1765000000000u);
    EXPECT_EQ(kpatch::load_accepted_serial(IndexTarget::V2, server_a), 5u);
    EXPECT_EQ(kpatch::load_accepted_serial(IndexTarget::V1, server_b), UINT64_MAX);
    // The untouched fourth combination still reads as none, though the others are stored.
    EXPECT_EQ(kpatch::load_accepted_serial(IndexTarget::V2, server_b), std::nullopt);
    // A value of another type is not a serial: read as none, never as a number.
    const std::wstring name = kpatch::serial_value_name(IndexTarget::V2, server_b);
    // Six bytes hold the two wide characters plus the terminating null.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kpatch::kIndexSerialsKey, name.c_str(), REG_SZ, L"12", 6),
              ERROR_SUCCESS);
    EXPECT_EQ(kpatch::load_accepted_serial(IndexTarget::V2, server_b), std::nullopt);
    clear();
}

// Known digests cover empty input and a short message. They also cover a 56-byte message whose
// padding spills into a second block, a longer multi-block message, and a million repeated bytes.
TEST(Sha256, Fips180Vectors) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // A failure reports the input's length rather than its text.
    for (const auto& [text, hash] : cases) EXPECT_EQ(kpatch::sha256_hex(text), hash) << text.size();
}

// Feeding the same bytes in chunks of several sizes, or from a file, must give the one-shot
// digest. The steps of 55, 56, 63, 64 and 65 put chunk ends on either side of a 64-byte block edge
// and of the point where padding still fits in the block.
TEST(Sha256, PiecewiseUpdatesAndFilesGiveTheSameHash) {
    std::string data;
    // Bytes are i times 7 truncated to a char; since 7 is odd, the first 256 values already cover
    // every byte value.
    for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
    const std::string whole = kpatch::sha256_hex(data);
    for (size_t step : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 129u}) {
        kpatch::Sha256 sha;
        // The last chunk is cut to what remains, so a step that does not divide 1000 still feeds
        // each byte exactly once.
        for (size_t i = 0; i < data.size(); i += step) sha.update(data.data() + i, std::min(step, data.size() - i));
        EXPECT_EQ(sha.finish_hex(), whole) << step;
    }
    kest_test::TempDir dir;
    ASSERT_TRUE(kest_test::write_file(dir / L"f.bin", data));
    EXPECT_EQ(kpatch::file_sha256_hex(dir / L"f.bin"), whole);
    EXPECT_TRUE(kpatch::sha256_matches(dir / L"f.bin", whole));
    EXPECT_TRUE(kpatch::sha256_matches(dir / L"f.bin", "")) << "a line without SHA-256 checks MD5 only";
    EXPECT_FALSE(kpatch::sha256_matches(dir / L"f.bin", kpatch::sha256_hex("other")));
    // A file that cannot be opened never matches.
    EXPECT_FALSE(kpatch::sha256_matches(dir / L"missing.bin", whole));
}

// Downloads hash on the processor's SHA instructions where it has them: every length and
// split must give the portable rounds' digest.
TEST(Sha256, TheProcessorRoundsGiveThePortableDigest) {
    // Seventy thousand bytes let the longest runs pass 65536 and span over a thousand 64-byte
    // blocks.
    std::string data(70000, '\0');
    // A fixed seed and shift triple give the same pseudo-random bytes on every run, so any
    // mismatch reproduces.
    std::uint32_t x = 2463534242u;
    for (char& c : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    // Lengths sit on each side of the 55, 56 and 64-byte padding and block edges, at one and two
    // blocks, and at larger sizes up to the whole buffer.
    for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 1000u, 4096u, 65537u, 70000u}) {
        for (size_t step : {1u, 64u, 8191u, 70000u}) {
            // The default object uses processor rounds when available, while the other is forced
            // onto the portable code, so each pair compares the two paths.
            kpatch::Sha256 best, portable(kpatch::Sha256Rounds::Portable);
            for (size_t i = 0; i < length; i += step) {
                best.update(data.data() + i, std::min(step, length - i));
                portable.update(data.data() + i, std::min(step, length - i));
            }
            EXPECT_EQ(best.finish_hex(), portable.finish_hex()) << length << " in steps of " << step;
        }
    }
    // The skip comes after the comparisons so they still ran, and marks the run as having compared
    // the portable rounds with themselves.
    if (!kpatch::Sha256::has_cpu_rounds()) GTEST_SKIP() << "no SHA instructions here: both ran the portable rounds";
}

// Only a 64-character lowercase SHA-256 column is accepted. A missing column gives an empty
// sha256, and a later tab field is ignored. Uppercase, short or empty columns drop the whole line,
// unlike the hash cache, which lowercases an uppercase MD5.
TEST(IndexParse, TheSha256ColumnIsReadWhenPresentAndStrict) {
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    const std::string sha = kpatch::sha256_hex("x");
    const std::string index =
        "#kest serial:7 expires:1767000000 target:v1\n"
        "a.pak=" +
        md5 + "\t5\t" + sha +
        "\n"
        "b.pak=" +
        md5 +
        "\t6\n"
        "c.pak=" +
        md5 + "\t7\t" + sha +
        "\tlater-field\n"
        "upper.pak=" +
        md5 + "\t1\t" + std::string(64, 'A') +
        "\n"
        "short.pak=" +
        md5 + "\t1\t" + sha.substr(1) +
        "\n"
        "empty.pak=" +
        md5 + "\t1\t\n";
    auto entries = kpatch::parse_index(index);
    ASSERT_EQ(entries.size(), 3u) << "the header is no entry, a malformed SHA-256 skips its line";
    EXPECT_EQ(entries[0].path, L"a.pak");
    EXPECT_EQ(entries[0].size, 5);
    EXPECT_EQ(entries[0].hash, md5);
    EXPECT_EQ(entries[0].sha256, sha);
    // b.pak had no third column, so its SHA-256 is empty and only its MD5 will be checked.
    EXPECT_EQ(entries[1].sha256, "");
    EXPECT_EQ(entries[1].size, 6);
    EXPECT_EQ(entries[2].sha256, sha);
    EXPECT_EQ(entries[2].size, 7);
}

// The index reader of launchers shipped before the header and the SHA-256 column, as it
// was: path up to the first "=", hash up to the next tab, size as the leading digits.
struct LandedEntry {
    std::string path, hash;
    // Size starts at zero, so a line whose size column has no leading digit reads as size 0.
    std::int64_t size = 0;
};
// Splits on LF, drops a trailing CR, and skips any line with no '=' or no tab after it. Nothing
// else is checked, which is why a header line without '=' is simply passed over.
std::vector<LandedEntry> landed_parse_index(std::string_view bytes) {
    std::vector<LandedEntry> entries;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t lf = bytes.find('\n', pos);
        std::string_view line = bytes.substr(pos, lf == std::string_view::npos ? bytes.npos : lf - pos);
        pos = lf == std::string_view::npos ? bytes.size() : lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // The tab search starts after '=', so a tab inside the path is not taken as the end of the
        // hash.
        size_t tab = line.find('\t', eq + 1);
        if (tab == std::string_view::npos) continue;
        LandedEntry e{std::string(line.substr(0, eq)), std::string(line.substr(eq + 1, tab - eq - 1))};
        // Digits accumulate until the first non-digit, so a size followed by a tab and a SHA-256
        // reads as just the size.
        for (char c : line.substr(tab + 1)) {
            if (c < '0' || c > '9') break;
            e.size = e.size * 10 + (c - '0');
        }
        entries.push_back(e);
    }
    return entries;
}

// An index written with the header and SHA-256 column must still give old launchers the same
// paths, hashes and sizes. Meanwhile the current parser also picks up the new column.
TEST(IndexParse, LaunchersWithoutTheHeaderReadTheNewIndexAsBefore) {
    const std::string md5 = kpatch::md5_hex("alpha"), sha = kpatch::sha256_hex("alpha");
    // The second line ends in CRLF to show that both readers strip the CR before reading the size.
    const std::string index = kpatch::index_header_line({1765000000000, 1767000000, IndexTarget::V1}) +
                              "data/a.pak=" + md5 + "\t5\t" + sha + "\n" + "kest.exe=" + md5 + "\t123456789\t" + sha +
                              "\r\n";
    auto old = landed_parse_index(index);
    ASSERT_EQ(old.size(), 2u) << "the header line has no \"=\" and is skipped";
    EXPECT_EQ(old[0].path, "data/a.pak");
    EXPECT_EQ(old[0].hash, md5);
    EXPECT_EQ(old[0].size, 5);
    EXPECT_EQ(old[1].size, 123456789);
    auto now = kpatch::parse_index(index);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[1].sha256, sha);
}

// Each verdict maps to a user text and a report step. Fresh has neither, and Replayed and
// HeaderMissing share the same text and step.
TEST(PassOutcome, ARefusedIndexEndsThePassWithItsTextAndStep) {
    const struct {
        Freshness verdict;
        std::optional<kpatch::Text> text;
        const wchar_t* step;
    } cases[] = {
        {Freshness::Fresh, std::nullopt, nullptr},
        {Freshness::Expired, kpatch::Text::WarningUpdateListExpired, L"index_expired"},
        {Freshness::Replayed, kpatch::Text::ErrorOlderUpdateList, L"stale_index"},
        {Freshness::HeaderMissing, kpatch::Text::ErrorOlderUpdateList, L"stale_index"},
        {Freshness::WrongTarget, kpatch::Text::ErrorUpdateListOtherClient, L"wrong_target"},
        {Freshness::Malformed, kpatch::Text::ErrorUpdateListHeader, L"bad_header"},
    };
    for (const auto& c : cases) {
        kpatch::FreshnessView v = kpatch::describe_freshness(c.verdict);
        EXPECT_EQ(v.text_id, c.text);
        // A null step is compared as "-", since building a wstring from a null pointer is
        // undefined.
        EXPECT_EQ(std::wstring(v.report_step ? v.report_step : L"-"), c.step ? c.step : L"-");
    }
}

}  // namespace
