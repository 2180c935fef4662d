/*
 * Checks json_parse, json_quote and the typed member readers. Fixed tables pin down which texts
 * are accepted, what values, escapes and spans result, the size cap and the nesting limit. Two
 * corpus tests then feed in every byte string up to three bytes and 60000 random mutations of
 * valid documents. GuardedText places texts flush against a no-access page, so any read past the
 * end faults. Each accepted text goes through round_trips, which writes the tree back with write,
 * parses that again and compares the two trees with same.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace {

using kpatch::json_parse;
using kpatch::json_quote;
using kpatch::JsonValue;

// The text placed flush against a no-access page, so that reading one byte past its end
// faults instead of passing unnoticed.
class GuardedText {
public:
    // Room for the largest text placed, kJsonMaxText opening brackets; place requires text.size()
    // no larger than this.
    static constexpr std::size_t kUsable = 2 * 1024 * 1024;
    GuardedText() {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        page_ = si.dwPageSize;
        // One extra page is committed after the usable part. VirtualAlloc returns a page-aligned
        // base and protection applies to whole pages, so that page starts exactly at base_ +
        // kUsable only while kUsable is a multiple of the page size.
        base_ = static_cast<char*>(VirtualAlloc(nullptr, kUsable + page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        // When allocation fails base_ stays null; ok() reports it, and each test asserts on ok()
        // before placing anything.
        if (base_) VirtualProtect(base_ + kUsable, page_, PAGE_NOACCESS, &old);
    }
    ~GuardedText() {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    bool ok() const { return base_ != nullptr; }
    std::string_view place(std::string_view text) {
        // The text ends right at the guard page, so even a one-byte over-read faults. Every call
        // overwrites the same area, so a view returned earlier no longer holds its text.
        char* at = base_ + kUsable - text.size();
        std::memcpy(at, text.data(), text.size());
        return {at, text.size()};
    }

private:
    char* base_ = nullptr;
    std::size_t page_ = 4096;
};

// A writer of the parsed tree, for the round trip: numbers in the shortest text that reads
// back to the same double, strings through json_quote.
void write(const JsonValue& v, std::string& out) {
    switch (v.kind) {
        case JsonValue::Null: out += "null"; return;
        case JsonValue::Bool: out += v.boolean ? "true" : "false"; return;
        case JsonValue::Number: {
            // to_chars writes "inf" for infinity, which JSON refuses; 1e999 reads back as
            // infinity, as 1e400 does below.
            if (std::isinf(v.number)) {
                out += v.number < 0 ? "-1e999" : "1e999";
                return;
            }
            char buf[64];
            // to_chars without a precision gives the shortest text that reads back to the same
            // double, so 0.1 stays "0.1".
            auto r = std::to_chars(buf, buf + sizeof buf, v.number);
            out.append(buf, r.ptr);
            return;
        }
        // SIZE_MAX as the cap means no string is cut.
        case JsonValue::String: out += json_quote(v.text, SIZE_MAX); return;
        case JsonValue::Array:
            out += '[';
            for (std::size_t i = 0; i < v.elements.size(); ++i) {
                if (i) out += ',';
                write(v.elements[i], out);
            }
            out += ']';
            return;
        case JsonValue::Object:
            out += '{';
            for (std::size_t i = 0; i < v.members.size(); ++i) {
                if (i) out += ',';
                out += json_quote(v.members[i].key, SIZE_MAX);
                out += ':';
                write(v.members[i].value, out);
            }
            out += '}';
            return;
    }
}

bool same(const JsonValue& a, const JsonValue& b) {
    // Every field is compared whatever the kind, so a stray value in an unused field also counts
    // as a change. Spans are left out, because the rewritten text puts values at other offsets.
    if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text) return false;
    // memcmp sees the sign bit, so -0 and 0 differ, where == would call them equal.
    if (std::memcmp(&a.number, &b.number, sizeof a.number) != 0) return false;  // -0 is not 0
    if (a.elements.size() != b.elements.size() || a.members.size() != b.members.size()) return false;
    for (std::size_t i = 0; i < a.elements.size(); ++i)
        if (!same(a.elements[i], b.elements[i])) return false;
    for (std::size_t i = 0; i < a.members.size(); ++i)
        if (a.members[i].key != b.members[i].key || !same(a.members[i].value, b.members[i].value)) return false;
    return true;
}

// Every accepted text writes out and reads back to the same tree, and its spans lie inside it.
::testing::AssertionResult round_trips(std::string_view text, const JsonValue& parsed) {
    // Only the root span is checked against the text; nested spans are not walked.
    if (parsed.span_begin > parsed.span_end || parsed.span_end > text.size())
        return ::testing::AssertionFailure() << "root span out of the text";
    std::string again;
    write(parsed, again);
    JsonValue reread;
    if (!json_parse(again, reread)) return ::testing::AssertionFailure() << "rewritten text refused: " << again;
    if (!same(parsed, reread)) return ::testing::AssertionFailure() << "tree changed: " << again;
    return ::testing::AssertionSuccess();
}

std::string nested_arrays(int depth, std::string_view inner) {
    // nested_arrays(2, "1") gives "[[1]]".
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonParse, AcceptsAndRefusesTheseTexts) {
    struct Case {
        std::string text;
        bool ok;
    };
    // The depth rows follow one rule: 65 nested values pass and 66 fail, counting the innermost
    // value. So 65 empty arrays pass but 65 around a 1 fail, and an object around 64 arrays passes
    // while 65 fail. A byte order mark, comments, trailing commas, leading zeros, lone or
    // mismatched surrogates and raw control bytes in strings are refused, while raw bytes from
    // 0x7f up are taken as they are.
    const Case cases[] = {
        {"", false},
        {" \t\r\n", false},
        {" {} ", true},
        {"[]", true},
        {"\xEF\xBB\xBF{}", false},
        {"{\"a\":1,}", false},
        {"[1,]", false},
        {"{\"a\":1 \"b\":2}", false},
        {"[1 2]", false},
        {"{,}", false},
        {"[,1]", false},
        {"{\"a\"}", false},
        {"{1:2}", false},
        {"{\"a\":}", false},
        {"01", false},
        {"+1", false},
        {".5", false},
        {"1.", false},
        {"1e", false},
        {"1e+", false},
        {"-", false},
        {"-01", false},
        {"--1", false},
        {"0x10", false},
        {"-0", true},
        {"1.5e+3", true},
        {"1E-2", true},
        {"\"a\tb\"", false},
        {"\"a\\tb\"", true},
        {"\"\\x\"", false},
        {"\"\\u12\"", false},
        {"\"\\u12g4\"", false},
        {"\"\\uD83D\"", false},
        {"\"\\uDE00\"", false},
        {"\"\\uD83D\\u0041\"", false},
        {"\"\\uD83Dx\"", false},
        {"\"abc", false},
        {"\"\\", false},
        {"tru", false},
        {"nul", false},
        {"fals", false},
        {"truex", false},
        {"[truex]", false},
        {"true", true},
        {" null ", true},
        {"// c\n1", false},
        {"1 2", false},
        {"\"\x7f\x80\xff\"", true},
        {"\"\x1f\"", false},
        {nested_arrays(65, ""), true},
        {nested_arrays(65, "1"), false},
        {nested_arrays(66, ""), false},
        {"{\"a\":" + nested_arrays(64, "") + "}", true},
        {"{\"a\":" + nested_arrays(65, "") + "}", false},
    };
    for (const Case& c : cases) {
        // Each case parses into a fresh v, so nothing a previous case left can affect it.
        JsonValue v;
        EXPECT_EQ(json_parse(c.text, v), c.ok) << c.text;
    }
}

TEST(JsonParse, DecodesValuesAndEscapes) {
    JsonValue v;
    ASSERT_TRUE(json_parse("-0", v));
    EXPECT_EQ(v.kind, JsonValue::Number);
    EXPECT_TRUE(std::signbit(v.number));
    ASSERT_TRUE(json_parse("1.5e+3", v));
    EXPECT_EQ(v.number, 1500.0);
    ASSERT_TRUE(json_parse("9007199254740993", v));
    // 9007199254740993 is 2^53 + 1, halfway between two doubles; it rounds to the even one, 2^53.
    EXPECT_EQ(v.number, 9007199254740992.0) << "nearest double, ties to even";
    ASSERT_TRUE(json_parse("1e400", v));
    // A number too large for a double is accepted as infinity rather than refused.
    EXPECT_TRUE(std::isinf(v.number));

    const struct {
        const char* text;
        std::string bytes;
    } strings[] = {
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u00E9\"", "\xC3\xA9"},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\u20ac\"", "\xE2\x82\xAC"},
        {"\"\\u0000\"", std::string(1, '\0')},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
        {"\"\xC3\xA9 raw\"", "\xC3\xA9 raw"},
    };
    for (const auto& s : strings) {
        ASSERT_TRUE(json_parse(s.text, v)) << s.text;
        EXPECT_EQ(v.kind, JsonValue::String);
        EXPECT_EQ(v.text, s.bytes) << s.text;
    }
}

TEST(JsonParse, KeepsMembersInOrderWithDuplicatesAndSpans) {
    const std::string text = " {\"b\": [1, \"x\"], \"a\": true, \"b\": null} ";
    JsonValue v;
    ASSERT_TRUE(json_parse(text, v));
    ASSERT_EQ(v.kind, JsonValue::Object);
    ASSERT_EQ(v.members.size(), 3u);
    EXPECT_EQ(v.members[0].key, "b");
    EXPECT_EQ(v.members[1].key, "a");
    EXPECT_EQ(v.members[2].key, "b");
    ASSERT_NE(v.find("b"), nullptr);
    EXPECT_EQ(v.find("b")->kind, JsonValue::Array) << "lookup finds the first";
    EXPECT_EQ(v.find("B"), nullptr) << "case-sensitive";
    // An object's entries live in members; elements stays empty.
    EXPECT_EQ(v.elements.size(), 0u);

    // Spans are byte offsets into the parsed text and cover a value without the blanks around it,
    // as the root without the outer spaces shows.
    auto cut = [&](const JsonValue& n) { return text.substr(n.span_begin, n.span_end - n.span_begin); };
    EXPECT_EQ(cut(v), "{\"b\": [1, \"x\"], \"a\": true, \"b\": null}");
    EXPECT_EQ(cut(v.members[0].value), "[1, \"x\"]");
    EXPECT_EQ(cut(v.members[0].value.elements[1]), "\"x\"");
    EXPECT_EQ(cut(v.members[1].value), "true");
    EXPECT_EQ(cut(v.members[2].value), "null");
    EXPECT_EQ(v.members[0].value.find("x"), nullptr) << "lookup on an array finds nothing";
}

TEST(JsonParse, SizeCapRefusesWithoutTouchingTheOutput) {
    // Exactly 1 MiB: a string of 1048574 bytes in quotes.
    std::string text = "\"" + std::string(kpatch::kJsonMaxText - 2, 'a') + "\"";
    JsonValue v;
    ASSERT_TRUE(json_parse(text, v));
    EXPECT_EQ(v.text.size(), kpatch::kJsonMaxText - 2);

    // Replacing the opening quote with a quote plus 'a' adds one byte.
    text = "\"a" + text.substr(1);  // one byte over
    v = JsonValue{};
    // v is given a value this text could never parse to, so any write to it would show.
    v.kind = JsonValue::Bool;
    v.boolean = true;
    EXPECT_FALSE(json_parse(text, v));
    EXPECT_EQ(v.kind, JsonValue::Bool) << "refused at once, output untouched";
    EXPECT_TRUE(v.boolean);
}

TEST(JsonParse, HostileNestingNeitherRecursesDeepNorReadsPastTheText) {
    GuardedText guard;
    ASSERT_TRUE(guard.ok());
    JsonValue v;
    for (char open : {'[', '{'}) {
        // A text of nothing but opening brackets, kJsonMaxText long, must be refused at the
        // nesting limit without recursing once per level.
        std::string deep(kpatch::kJsonMaxText, open);
        EXPECT_FALSE(json_parse(guard.place(deep), v));
    }
    std::string deep_objects;
    // 100000 unterminated {"k": prefixes make 500000 bytes that nest objects through member
    // values.
    for (int i = 0; i < 100000; ++i) deep_objects += "{\"k\":";
    EXPECT_FALSE(json_parse(guard.place(deep_objects), v));
    // The same guarded area still accepts a text right at the limit, so the refusals above come
    // from depth, not from where the text lies.
    EXPECT_TRUE(json_parse(guard.place(nested_arrays(65, "")), v));
}

TEST(JsonReaders, ReadTypedMembers) {
    JsonValue v;
    ASSERT_TRUE(json_parse(R"({"a":12.9,"b":-3.7,"c":"42","d":"42a","e":"","f":true,"s":"t","l":[1],)"
                           R"("big":1e300,"neg":"-9223372036854775808","over":"9223372036854775808","sp":" 4"})",
                           v));
    using kpatch::json_int_member;
    // Numbers are cut toward zero, 12.9 to 12 and -3.7 to -3; a string counts only when its whole
    // text is a decimal within 64 bits; other kinds and missing members give 0.
    EXPECT_EQ(json_int_member(v, "a"), 12);
    EXPECT_EQ(json_int_member(v, "b"), -3);
    EXPECT_EQ(json_int_member(v, "c"), 42);
    EXPECT_EQ(json_int_member(v, "d"), 0);
    EXPECT_EQ(json_int_member(v, "e"), 0);
    EXPECT_EQ(json_int_member(v, "f"), 0);
    EXPECT_EQ(json_int_member(v, "missing"), 0);
    // 1e300 lies past the int64 range and is clamped to INT64_MAX.
    EXPECT_EQ(json_int_member(v, "big"), INT64_MAX) << "clamped, not undefined";
    EXPECT_EQ(json_int_member(v, "neg"), INT64_MIN);
    EXPECT_EQ(json_int_member(v, "over"), 0) << "a string out of range is not a 64-bit integer";
    EXPECT_EQ(json_int_member(v, "sp"), 0) << "the whole text must be digits";

    EXPECT_EQ(kpatch::json_string_member(v, "s"), "t");
    // A member of another kind reads as an empty string, the same as a missing one.
    EXPECT_EQ(kpatch::json_string_member(v, "a"), "");
    EXPECT_EQ(kpatch::json_string_member(v, "missing"), "");
    ASSERT_NE(kpatch::json_array_member(v, "l"), nullptr);
    EXPECT_EQ(kpatch::json_array_member(v, "l")->elements.size(), 1u);
    EXPECT_EQ(kpatch::json_array_member(v, "s"), nullptr);

    JsonValue arr;
    ASSERT_TRUE(json_parse("[\"a\"]", arr));
    EXPECT_EQ(kpatch::json_string_member(arr, "a"), "") << "not an object";
}

// The cap counts input bytes: a UTF-8 sequence that does not fit whole is dropped with everything
// after it, so "a" plus a two-byte character under cap 2 keeps "a", and a four-byte character
// under cap 3 leaves nothing, not even the z. Three quotes under cap 2 give two escaped quotes, so
// escaping does not count against the cap.
TEST(JsonQuote, EscapesAndCutsAtTheCap) {
    const struct {
        std::string text;
        std::size_t cap;
        std::string literal;
    } cases[] = {
        {"abc", 32, "\"abc\""},
        {"\xC3\xA9", 1, "\"\""},
        {"a\xC3\xA9", 2, "\"a\""},
        {"a\xC3\xA9", 3, "\"a\xC3\xA9\""},
        {"\xF0\x9F\x98\x80z", 3, "\"\""},
        {"abc", 0, "\"\""},
        {std::string(1, '\x01'), 8, "\"\\u0001\""},
        {"\b\f\x1f", 8, "\"\\u0008\\u000c\\u001f\""},
        {"\t\n\r", 8, "\"\\t\\n\\r\""},
        {"q\"b\\", 8, "\"q\\\"b\\\\\""},
        {"/\x7f\x80\xff", 8, "\"/\x7f\x80\xff\""},
        {std::string(1, '\0') + "x", 8, "\"\\u0000x\""},
        {"\"\"\"", 2, "\"\\\"\\\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_quote(c.text, c.cap), c.literal) << c.text << " cap " << c.cap;
}

TEST(JsonCorpus, EveryByteStringUpToThreeBytes) {
    GuardedText guard;
    ASSERT_TRUE(guard.ok());
    JsonValue v;
    std::size_t accepted = 0;
    unsigned char buf[3];
    // check(n) parses the first n bytes of buf, so one buffer serves all three lengths; the loops
    // visit 1 + 256 + 65536 + 16777216 texts.
    auto check = [&](std::size_t n) {
        std::string_view text = guard.place({reinterpret_cast<char*>(buf), n});
        if (json_parse(text, v)) {
            ++accepted;
            EXPECT_TRUE(round_trips(text, v)) << std::string(text);
        }
    };
    check(0);
    for (int a = 0; a < 256; ++a) {
        buf[0] = static_cast<unsigned char>(a);
        check(1);
        for (int b = 0; b < 256; ++b) {
            buf[1] = static_cast<unsigned char>(b);
            check(2);
            for (int c = 0; c < 256; ++c) {
                buf[2] = static_cast<unsigned char>(c);
                check(3);
            }
        }
    }
    // At least 1000 must be accepted, so a parser that refuses everything cannot pass.
    EXPECT_GT(accepted, 1000u);  // digits, "[]", "{}", short strings and numbers with blanks
}

TEST(JsonCorpus, RandomMutationsOfValidDocuments) {
    const std::string seeds[] = {
        R"({"items":[{"title":"Patch 2.1","link":"https://example.test/n/1","date":1733788800,"tags":["a","b"]},)"
        R"({"title":"\u00e9t\u00e9 \ud83d\ude00","body":"line\nnext\t\"q\" \\","n":-12.5e-3,"ok":true,"x":null}],"total":2})",
        R"([0,-0,1.5E+10,-2e-5,123456789012345678901234567890,"",{},[],[[]],{"":{"":[null,false]}}])",
        " \r\n\t{ \"a\" : [ 1 , 2 , { \"b\" : \"c\" } ] , \"d\" : \"\\/\\b\\f\\r\" } \n",
    };
    GuardedText guard;
    ASSERT_TRUE(guard.ok());
    // Brackets, quotes, escapes, number and literal characters, and a few control and high bytes:
    // characters likely to make or break a document.
    const char structural[] = "{}[]\":,\\ \t-+.0123456789eEtrufalsn\x01\x7f\x80\xc3\xed\xa0";
    // A fixed seed makes every run mutate the same way, so a failure can be repeated.
    std::mt19937 rng(20261210);
    JsonValue v;
    std::size_t accepted = 0, mutated_ok = 0;
    for (const std::string& seed : seeds) {
        // Each seed must parse and round-trip unmutated, so failures below come from the edits.
        ASSERT_TRUE(json_parse(seed, v)) << seed;
        ASSERT_TRUE(round_trips(seed, v));
    }
    for (int round = 0; round < 60000; ++round) {
        std::string doc = seeds[rng() % std::size(seeds)];
        int edits = 1 + static_cast<int>(rng() % 4);
        // Edits stop once doc is empty, because rng() % doc.size() would then divide by zero;
        // erase and resize(at) can empty it.
        for (int e = 0; e < edits && !doc.empty(); ++e) {
            std::size_t at = rng() % doc.size();
            switch (rng() % 6) {
                case 0: doc[at] = static_cast<char>(rng() & 0xFF); break;
                // sizeof structural - 1 leaves out the array's terminating NUL.
                case 1: doc[at] = structural[rng() % (sizeof structural - 1)]; break;
                case 2: doc.insert(at, 1, structural[rng() % (sizeof structural - 1)]); break;
                case 3: doc.erase(at, 1 + rng() % 8); break;
                case 4: doc.resize(at); break;
                case 5: {
                    std::size_t len = 1 + rng() % 16;
                    // substr stops at the end of doc, so the copied slice can be shorter than len;
                    // the insert point is drawn afresh.
                    doc.insert(rng() % doc.size(), doc.substr(at, len));
                    break;
                }
            }
        }
        // Mutated texts are placed against the guard page too, so a read past the end of a broken
        // document faults.
        std::string_view text = guard.place(doc);
        if (json_parse(text, v)) {
            ++accepted;
            ++mutated_ok;
            EXPECT_TRUE(round_trips(text, v)) << doc;
        }
    }
    EXPECT_GT(mutated_ok, 100u) << "the mutations should leave some documents valid";
    EXPECT_GT(accepted, 0u);
}

}  // namespace
