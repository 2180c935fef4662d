/*
 * Checks SettingsDocument, the INI-style reader and writer. parse splits text into lines that each
 * keep their kind, raw text and value. find returns the index of the first key line in a section,
 * matching names regardless of case, and set edits that line or inserts a new one. serialize
 * writes every line back with CRLF endings and no byte-order mark. Against real files, the tests
 * check load's failure kinds and its 1 MiB size limit. They also check that save leaves no
 * temporary file and fails at once when the folder is missing.
 */
#include "common/settings_document.h"

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using kpatch::SettingsDocument;
using kpatch::SettingsLine;
using kpatch::SettingsLoadError;

namespace {

// Builds a document straight from a string, without load and without touching a file.
SettingsDocument parsed(const std::string& text) {
    SettingsDocument doc;
    doc.parse(text);
    return doc;
}

// One table row: the file text, the section and key looked up, and the line index and value
// expected.
struct Lookup {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    int expected_index;          // -1: not found
    const char* expected_value;  // when found
};

// gtest uses this overload, so a failing case prints its name instead of the struct's raw bytes.
void PrintTo(const Lookup& l, std::ostream* os) { *os << l.name; }

class SettingsLookup : public ::testing::TestWithParam<Lookup> {};

// find returns an index into lines(), counting headers, comments and blank lines. Reading the
// value from that line checks both the position and the trimming.
TEST_P(SettingsLookup, FindsFirstMatchingKeyLine) {
    const Lookup& c = GetParam();
    SettingsDocument doc = parsed(c.file);
    int i = doc.find(c.section, c.key);
    ASSERT_EQ(i, c.expected_index);
    if (i >= 0) {
        EXPECT_EQ(doc.lines()[i].value, c.expected_value);
    }
}

// The lambda turns each case's name into the test name. Indexes count every line, so
// CommentsHoldingEquals expects 3 because the two comment lines before it are not keys.
INSTANTIATE_TEST_SUITE_P(
    Syntax, SettingsLookup,
    ::testing::Values(
        Lookup{"IndentedAnyCase", "[Graphics]\r\n  Quality = 3\r\n", "graphics", "quality", 1,
               "3"},                                                                         // indented, any case
        Lookup{"BeforeFirstHeader", "key=before\n[a]\nkey=in a\n", "", "key", 0, "before"},  // lines before a header
        Lookup{"HeaderWithComment", "[a] ; comment\nk=1\n", "a", "k", 1, "1"},               // header with a comment
        Lookup{"CommentsHoldingEquals", "[a]\n; k=1\n# k=2\nk=3\n", "a", "k", 3, "3"},       // comments holding "="
        Lookup{"BracketWithoutClose", "[a]\n[broken\nk=1\n", "a", "k", 2, "1"},              // "[" without "]"
        Lookup{"BracketWithEqualsIsKey", "[a]\n[b=c\n", "a", "[b", 1, "c"},                  // "[" with "=" is a key
        Lookup{"RepeatedSection", "[a]\nk=1\n[b]\nk=2\n[a]\nk=3\n", "a", "k", 1, "1"},       // repeated section
        Lookup{"ValueToEndOfLine", "[a]\nk = x = y \n", "a", "k", 1, "x = y"},               // value to the end
        Lookup{"UnterminatedLastLine", "[ spaced ]\nk=1", "spaced", "k", 1, "1"},            // unterminated last line
        Lookup{"EmptyValueIsFound", "[a]\nk=\n", "a", "k", 1, ""},                           // empty value is found
        Lookup{"ByteOrderMark", "\xEF\xBB\xBF[a]\nk=1\n", "a", "k", 1, "1"},                 // byte-order mark
        Lookup{"NotAKeyLine", "[a]\nother\n", "a", "other", -1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsDocument, LinesEndAtLfAndDropOneCr) {
    SettingsDocument doc = parsed("a=1\r\nb=2\r\r\n\nc=3\r");
    ASSERT_EQ(doc.lines().size(), 4u);
    EXPECT_EQ(doc.lines()[1].raw, "b=2\r");
    EXPECT_EQ(doc.lines()[2].kind, SettingsLine::Other);
    EXPECT_EQ(doc.lines()[3].value, "3");
}

// Only the matched line is rewritten, as key=value with its indentation and the file's own
// spelling of the key, although set was called in another case. The "\tother\t= keep " line keeps
// its inner whitespace. The byte-order mark is dropped and every line ends in CRLF.
TEST(SettingsDocument, RewriteKeepsUntouchedLinesByteForByte) {
    SettingsDocument doc = parsed("\xEF\xBB\xBF; top\n[locale]\n  language =  de \n\tother\t= keep \n[x]\n");
    doc.set("LOCALE", "Language", "fr");
    EXPECT_EQ(doc.serialize(), "; top\r\n[locale]\r\n  language=fr\r\n\tother\t= keep \r\n[x]\r\n");
}

// A new key goes after the last key line of its section, even when the section name repeats later.
// With only headers, it goes after the last header of that name. In an empty document, sections
// appear in the order they were first used, and later keys join their section.
TEST(SettingsDocument, NewKeysGoAfterTheLastKeyOfTheirSection) {
    SettingsDocument doc = parsed("[a]\nk=1\n[b]\nx=1\n[a]\n[c]\n");
    doc.set("a", "new", "2");
    EXPECT_EQ(doc.serialize(), "[a]\r\nk=1\r\nnew=2\r\n[b]\r\nx=1\r\n[a]\r\n[c]\r\n");

    SettingsDocument only_headers = parsed("[a]\n[b]\n[a]\n[c]\n");
    only_headers.set("a", "new", "2");
    EXPECT_EQ(only_headers.serialize(), "[a]\r\n[b]\r\n[a]\r\nnew=2\r\n[c]\r\n");

    SettingsDocument empty;
    empty.set("locale", "language", "en");
    empty.set("telemetry", "enabled", "1");
    empty.set("locale", "locale_name", "en");
    EXPECT_EQ(empty.serialize(), "[locale]\r\nlanguage=en\r\nlocale_name=en\r\n[telemetry]\r\nenabled=1\r\n");
}

// Leading spaces, a sign and trailing text are allowed, as with strtol. Text without leading
// digits, or empty text, gives nullopt.
TEST(SettingsDocument, IntegersReadLikeStrtol) {
    EXPECT_EQ(kpatch::parse_settings_int("7"), 7);
    EXPECT_EQ(kpatch::parse_settings_int(" -3x"), -3);
    EXPECT_EQ(kpatch::parse_settings_int("+12"), 12);
    EXPECT_EQ(kpatch::parse_settings_int("high"), std::nullopt);
    EXPECT_EQ(kpatch::parse_settings_int(""), std::nullopt);
}

// A missing file and a missing folder both report NotFound. A directory reports OpenFailed, and
// after failed loads the document is not loaded.
TEST(SettingsFile, LoadReportsTheKindOfFailure) {
    kest_test::TempDir dir;
    SettingsDocument doc;
    SettingsLoadError error;
    EXPECT_FALSE(doc.load(dir / L"missing.cfg", &error));
    EXPECT_EQ(error.kind, SettingsLoadError::NotFound);
    EXPECT_FALSE(doc.load(dir / L"no\\such\\folder.cfg", &error));
    EXPECT_EQ(error.kind, SettingsLoadError::NotFound);
    EXPECT_FALSE(doc.load(dir.path(), &error));  // a folder cannot be opened as a file
    EXPECT_EQ(error.kind, SettingsLoadError::OpenFailed);
    EXPECT_FALSE(doc.loaded());
}

// A planted settings.cfg of any size cannot exhaust memory: beyond 1 MiB it is not read
// (a read failure: readers use their defaults, writers leave the file alone).
TEST(SettingsFile, AFileOverOneMebibyteIsNotRead) {
    kest_test::TempDir dir;
    const std::wstring path = dir / L"settings.cfg";
    std::string bytes = "[locale]\r\nlanguage=de\r\n";
    // The header is 23 bytes. The comment line holds "#" plus kSettingsMaxBytes - 23 - 1 x's, so
    // the file is exactly kSettingsMaxBytes long.
    bytes += "#" + std::string(kpatch::kSettingsMaxBytes - bytes.size() - 1, 'x');
    ASSERT_TRUE(kest_test::write_file(path, bytes));  // exactly 1 MiB: read
    SettingsDocument doc;
    SettingsLoadError error;
    EXPECT_TRUE(doc.load(path, &error));
    EXPECT_GE(doc.find("locale", "language"), 0);
    // One byte over the limit turns load into a ReadFailed with ERROR_FILE_TOO_LARGE. The lines
    // from the previous successful load are cleared as well.
    ASSERT_TRUE(kest_test::write_file(path, bytes + "\n"));  // one byte more
    EXPECT_FALSE(doc.load(path, &error));
    EXPECT_EQ(error.kind, SettingsLoadError::ReadFailed);
    EXPECT_EQ(error.win_error, static_cast<DWORD>(ERROR_FILE_TOO_LARGE));
    EXPECT_FALSE(doc.loaded());
    EXPECT_TRUE(doc.lines().empty());
}

// save replaces the file and must remove whatever it used on the way: only settings.cfg may remain
// in the folder.
TEST(SettingsFile, SaveRewritesBomAndLfAsCrLfAndLeavesNoTemporaryFile) {
    kest_test::TempDir dir;
    std::wstring path = dir / L"settings.cfg";
    ASSERT_TRUE(kest_test::write_file(path, "\xEF\xBB\xBF[graphics]\nquality=1\n"));
    SettingsDocument doc;
    ASSERT_TRUE(doc.load(path));
    doc.set("graphics", "quality", "3");
    // Preset to 1 so that 0 afterwards shows save writes the code on success too.
    DWORD error = 1;
    ASSERT_TRUE(doc.save(path, &error));
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(kest_test::read_file(path), "[graphics]\r\nquality=3\r\n");
    EXPECT_EQ(kest_test::list_folder(dir.path()), std::vector<std::wstring>{L"settings.cfg"});
}

TEST(SettingsFile, SaveIntoAMissingFolderFailsAtOnce) {
    kest_test::TempDir dir;
    SettingsDocument doc;
    doc.set("a", "b", "c");
    DWORD error = 0;
    // The error is ERROR_PATH_NOT_FOUND, and the time limit of 170 ms stays below the 180 ms two
    // retry sleeps would take.
    DWORD start = GetTickCount();
    EXPECT_FALSE(doc.save(dir / L"gone\\settings.cfg", &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // Two retries would sleep 60 + 120 ms first.
    EXPECT_LT(GetTickCount() - start, 170u) << "a missing folder must not be retried";
}

}  // namespace
