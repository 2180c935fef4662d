/*
 * Checks the translated text table and the code that picks and stores the interface language.
 * Every row is compared with English (row 0) for placeholders, line breaks and stray escapes, and
 * each language's date format is pinned. Text names are matched to their numbers, and
 * retranslation of status strings is checked at the end. The LanguageFiles fixture writes a
 * settings.cfg into a temporary folder and runs the launcher, setup, seeding or selection function
 * on it. It then reads the [locale] keys back through SettingsDocument. These calls change a
 * process-wide current language row, so the fixture resets it to row 0 after each test.
 */
#include "common/localization.h"

#include "common/settings_document.h"
#include "common/utf8.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <vector>

namespace {

using kpatch::kLanguageCount;
using kpatch::kTextCount;
using kpatch::language_text;
using kpatch::Text;

// Text numbers start at 1. The cast also lets the tests build 0, negative and past-the-end values
// to probe the bounds.
Text text_at(int k) { return static_cast<Text>(k); }

// The placeholders of a text in order: printf ones (%s, %d, %%) and the named ones.
std::vector<std::wstring> placeholders(const std::wstring& text) {
    // The named alternatives come first, so "%(d)d" is one match and not a bare "%" followed by
    // text. A lone "%" that is not followed by s, d or % still matches, so a stray percent sign
    // counts as a placeholder. Example: "Checking files... %d%%  —  %s" gives "%d", "%%", "%s".
    static const std::wregex re(LR"(%\((m|d|y|day|time)\)[sd]|%[sd%]|%)");
    std::vector<std::wstring> out;
    for (auto it = std::wsregex_iterator(text.begin(), text.end(), re); it != std::wsregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

// Each translation must keep the English number of lines, so that multi-line messages keep their
// layout.
size_t line_breaks(const std::wstring& text) { return std::count(text.begin(), text.end(), L'\n'); }

// Runs for every row and every text number from 1 to kTextCount, comparing each text with the
// English one of the same number.
TEST(LanguageTable, EveryTextIsPresentWithEnglishPlaceholdersInOrder) {
    // Pins the row count at 16, so a row added to the table without this file changing fails here
    // first.
    ASSERT_EQ(kpatch::language_codes().size(), 16u);
    for (int row = 0; row < kLanguageCount; ++row) {
        std::string code = kpatch::to_utf8(kpatch::language_codes()[row]);
        for (int k = 1; k <= kTextCount; ++k) {
            std::wstring text = language_text(row, text_at(k)), english = language_text(0, text_at(k));
            SCOPED_TRACE(code + " string " + std::to_string(k));
            EXPECT_FALSE(text.empty());
            // The date format reorders %(d)d, %(m)d and %(y)d per language, so its order is
            // checked by the date tests below instead.
            if (text_at(k) != Text::DateFormat) {
                EXPECT_EQ(placeholders(text), placeholders(english));
            }
            EXPECT_EQ(line_breaks(text), line_breaks(english));
            // A backslash means an escape sequence in the language file was not turned into its
            // character.
            EXPECT_EQ(text.find(L'\\'), std::wstring::npos) << "an escape was left in the text";
        }
    }
}

// The row order is part of the contract: row r must carry code rows[r][0] and that date format.
// The display name is found only for a known lowercase code. "DE" and "deu" come back unchanged.
TEST(LanguageTable, RowsCodesAndDateOrders) {
    const wchar_t* rows[16][2] = {
        {L"en", L"%(m)d/%(d)d/%(y)d"},    {L"de", L"%(d)d.%(m)d.%(y)d"},   {L"es", L"%(d)d/%(m)d/%(y)d"},
        {L"fr", L"%(d)d/%(m)d/%(y)d"},    {L"it", L"%(d)d/%(m)d/%(y)d"},   {L"pl", L"%(d)d.%(m)d.%(y)d"},
        {L"pt", L"%(d)d/%(m)d/%(y)d"},    {L"ro", L"%(d)d.%(m)d.%(y)d"},   {L"tr", L"%(d)d.%(m)d.%(y)d"},
        {L"hu", L"%(y)d. %(m)d. %(d)d."}, {L"cs", L"%(d)d. %(m)d. %(y)d"}, {L"el", L"%(d)d/%(m)d/%(y)d"},
        {L"nl", L"%(d)d-%(m)d-%(y)d"},    {L"da", L"%(d)d.%(m)d.%(y)d"},   {L"ru", L"%(d)d.%(m)d.%(y)d"},
        {L"br", L"%(d)d/%(m)d/%(y)d"}};
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(kpatch::language_codes()[r], rows[r][0]);
        EXPECT_EQ(language_text(r, kpatch::Text::DateFormat), rows[r][1]) << r;
    }
    EXPECT_EQ(kpatch::language_display_name(L"br"), L"Português (Brasil)");
    EXPECT_EQ(kpatch::language_display_name(L"el"), L"Ελληνικά");
    EXPECT_EQ(kpatch::language_display_name(L"DE"), L"DE");
    EXPECT_EQ(kpatch::language_display_name(L"deu"), L"deu");
}

// Only English writes the month first and only Hungarian the year first; everywhere else the
// day leads. Each date names day, month and year once.
TEST(LanguageTable, DateOrderFollowsTheLanguage) {
    for (int row = 0; row < kLanguageCount; ++row) {
        std::wstring code = kpatch::language_codes()[row], date = language_text(row, kpatch::Text::DateFormat);
        SCOPED_TRACE(kpatch::to_utf8(code) + ": " + kpatch::to_utf8(date));
        std::vector<std::wstring> order = placeholders(date);
        ASSERT_EQ(order.size(), 3u);
        // English leads with the month, Hungarian with the year, and every other row with the day.
        std::wstring first = code == L"en" ? L"%(m)d" : code == L"hu" ? L"%(y)d" : L"%(d)d";
        EXPECT_EQ(order[0], first);
        // After sorting, the list must hold d, m and y exactly once each, so a duplicated or
        // missing field fails even when the first one is right.
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, (std::vector<std::wstring>{L"%(d)d", L"%(m)d", L"%(y)d"}));
    }
}

// The news categories are upper-cased with the invariant locale, which knows neither
// the Turkish dotted capital I nor that Greek capitals drop their accents: those languages
// store the texts in capitals already.
TEST(LanguageTable, CategoriesSurviveInvariantUpperCasing) {
    // Accented Greek letters, capital and small. A Greek category text must contain none of them.
    const std::wstring greek_accented =
        L"\u0386\u0388\u0389\u038a\u038c\u038e\u038f\u0390\u03aa\u03ab\u03ac"
        L"\u03ad\u03ae\u03af\u03b0\u03ca\u03cb\u03cc\u03cd\u03ce";
    for (Text category : {Text::CategoryEvent, Text::CategoryUpdate, Text::CategoryMaintenance, Text::CategoryNews}) {
        for (int row = 0; row < kLanguageCount; ++row) {
            std::wstring code = kpatch::language_codes()[row], text = language_text(row, category);
            SCOPED_TRACE(kpatch::to_utf8(code) + " string " + std::to_string(kpatch::text_number(category)));
            if (code == L"tr") {
                EXPECT_EQ(text.find(L'i'), std::wstring::npos) << "invariant upper case makes i an I";
            }
            if (code == L"el") {
                EXPECT_EQ(text.find_first_of(greek_accented), std::wstring::npos);
            }
        }
    }
    EXPECT_EQ(language_text(kpatch::find_language_row(L"tr").value(), Text::CategoryEvent), L"ETK\u0130NL\u0130K");
}

// The English row keeps single typographic code points (em dash, middle dot, ellipsis), compared
// exactly so that any replacement by ASCII look-alikes fails. In the first text, "%%" is the
// literal percent sign.
TEST(LanguageTable, EnglishTextsKeepTheirTypography) {
    EXPECT_EQ(language_text(0, Text::CheckingFilesProgress), L"Checking files... %d%%  \u2014  %s");
    EXPECT_NE(language_text(0, Text::AskInstallRuntime).find(L"PC.\n\nInstall it now?"), std::wstring::npos);
    EXPECT_EQ(language_text(0, Text::MaintenanceWindowAbout), L"%s \u00b7 about %s");
    EXPECT_EQ(language_text(0, Text::ChangeFolder), L"Change\u2026");
}

// The names in code (common/lang/names.txt) point at the texts they say, from the first
// number to the last; the numbers stay those of the language files.
TEST(TextNames, NameTheirEnglishTexts) {
    // Each case pins a name to its number in the language files and to its English text, spread
    // from number 1 to the last one.
    const struct {
        Text name;
        int number;
        const wchar_t* english;
    } cases[] = {
        {Text::ServerMaintenance, 1, L"Server maintenance"},
        {Text::Starting, 10, L"Starting..."},
        {Text::ErrorFilePatchingBlocked, 26, L"Error: %s \u2014 %s \u2014 patching blocked."},
        {Text::QualityUltra, 37, L"Ultra"},
        {Text::DateFormat, 64, L"%(m)d/%(d)d/%(y)d"},
        {Text::CountdownDays, 69, L"days"},
        {Text::OnSaturday, 84, L"on Saturday"},
        {Text::MaintenanceOpeningGates, 94, L"Opening the gates"},
        {Text::SetupTitle, 102, L"Kest Setup"},
        {Text::PermissionDeclined, 119, L"Windows permission was declined. Nothing was installed."},
        {Text::CloseLauncherFirst, 141, L"Close the Kest launcher and the game first."},
        {Text::AlphaComingSoon, 148, L"V2 (Alpha): coming soon"},
        {Text::RemovedFilesLeft, 154,
         L"Kest was removed. Some files were in use and stayed: delete the folder %s yourself."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(kpatch::text_number(c.name), c.number);
        EXPECT_EQ(language_text(0, c.name), c.english);
    }
    // With 154 texts and the last name at 154, no number exists past the named ones.
    EXPECT_EQ(kTextCount, 154);
    EXPECT_EQ(kpatch::text_number(Text::RemovedFilesLeft), kTextCount);
}

// Both ui_text and language_text return an empty string for 0, negatives and kTextCount + 1, while
// kTextCount itself is still a real text. ui_text reads the current row.
TEST(UiText, OutsideTheTableIsEmpty) {
    EXPECT_EQ(kpatch::ui_text(text_at(0)), L"");
    EXPECT_EQ(kpatch::ui_text(text_at(kTextCount + 1)), L"");
    EXPECT_EQ(kpatch::ui_text(text_at(-1)), L"");
    EXPECT_EQ(language_text(0, text_at(kTextCount + 1)), L"");
    EXPECT_FALSE(language_text(0, text_at(kTextCount)).empty());
    EXPECT_EQ(kpatch::ui_text(Text::ServerMaintenance),
              language_text(kpatch::current_language_row(), Text::ServerMaintenance));
}

// find_language_row accepts a region suffix and any case here ("de-DE" and "DE" both give row 1),
// but rejects a prefix such as "d". ui_language_from_iso turns Portuguese with region BR, in any
// case, into "br". Other pairs give the language code back even when no row has it ("zh").
TEST(LanguageChoice, RowMatchingAndOsMapping) {
    EXPECT_EQ(kpatch::find_language_row(L"de-DE"), 1);
    EXPECT_EQ(kpatch::find_language_row(L"DE"), 1);
    EXPECT_EQ(kpatch::find_language_row(L"d"), std::nullopt);
    EXPECT_EQ(kpatch::find_language_row(L"zh"), std::nullopt);
    EXPECT_EQ(kpatch::find_language_row(L"br"), 15);
    EXPECT_EQ(kpatch::ui_language_from_iso(L"pt", L"BR"), L"br");
    EXPECT_EQ(kpatch::ui_language_from_iso(L"PT", L"br"), L"br");
    EXPECT_EQ(kpatch::ui_language_from_iso(L"pt", L"PT"), L"pt");
    EXPECT_EQ(kpatch::ui_language_from_iso(L"zh", L"CN"), L"zh");
}

// Each test gets its own temporary folder. TearDown puts the process-wide row back to English so
// one test's switch cannot leak into the next.
class LanguageFiles : public ::testing::Test {
protected:
    void TearDown() override { kpatch::set_current_language_row(0); }
    std::wstring settings() { return dir / L"settings.cfg"; }
    // Reloads the file on every call so it sees what the function under test wrote. An absent key
    // gives nullopt, which compares unequal to any string.
    std::optional<std::string> stored(const char* key) {
        kpatch::SettingsDocument doc;
        doc.load(settings());
        return doc.value("locale", key);
    }
    kest_test::TempDir dir;
};

// The launcher accepts "de-DE" as de, but falls back to English for "d", for the uppercase "DE"
// and for a file with no [locale] section.
TEST_F(LanguageFiles, LauncherMatchesTheStoredCodeCaseSensitively) {
    struct Case {
        const char* file;
        const wchar_t* expected;
    } cases[] = {{"[locale]\nlanguage=de-DE\n", L"de"},
                 {"[locale]\nlanguage=d\n", L"en"},
                 {"[locale]\nlanguage=DE\n", L"en"},
                 {"[locale]\nlanguage=br\n", L"br"},
                 {"[other]\nx=1\n", L"en"}};
    for (const Case& c : cases) {
        // Reset before each case, so a result left by the previous case cannot pass for this one.
        kpatch::set_current_language_row(0);
        ASSERT_TRUE(kest_test::write_file(settings(), c.file));
        kpatch::choose_launcher_language(settings());
        EXPECT_EQ(kpatch::current_language_code(), c.expected) << c.file;
    }
}

// Setup accepts the same "DE" that the launcher rejects.
TEST_F(LanguageFiles, SetupMatchesTheStoredCodeIgnoringCase) {
    ASSERT_TRUE(kest_test::write_file(settings(), "[locale]\nlanguage=DE\n"));
    kpatch::choose_setup_language(settings());
    EXPECT_EQ(kpatch::current_language_code(), L"de");
}

// Seeding keeps the stored language and adds locale_name from the row of the operating system's UI
// language, or row 0 when that language has no row. The launcher then still picks the stored fr.
TEST_F(LanguageFiles, SeedingKeepsAStoredLanguageAndFillsInLocaleName) {
    ASSERT_TRUE(kest_test::write_file(settings(), "[locale]\nlanguage=fr\n"));
    kpatch::seed_language(settings());
    EXPECT_EQ(stored("language"), "fr");
    EXPECT_EQ(
        stored("locale_name"),
        kpatch::to_utf8(kpatch::language_codes()[kpatch::find_language_row(kpatch::os_ui_language()).value_or(0)]));
    kpatch::choose_launcher_language(settings());
    EXPECT_EQ(kpatch::current_language_code(), L"fr");
}

// Keys that are present but empty count as set, so the file must stay byte for byte as written.
TEST_F(LanguageFiles, SeedingLeavesACompleteFileAlone) {
    const std::string text = "[locale]\nlanguage=\nlocale_name=\n";
    ASSERT_TRUE(kest_test::write_file(settings(), text));
    kpatch::seed_language(settings());
    EXPECT_EQ(kest_test::read_file(settings()), text) << "present lines count, even when empty";
}

// Selecting writes both language and locale_name, then switches the current row.
TEST_F(LanguageFiles, SelectStoresBothKeysAndSwitches) {
    ASSERT_TRUE(kest_test::write_file(settings(), "[locale]\nlanguage=en\nlocale_name=en\n"));
    kpatch::select_language(settings(), L"ro");
    EXPECT_EQ(stored("language"), "ro");
    EXPECT_EQ(stored("locale_name"), "ro");
    EXPECT_EQ(kpatch::current_language_code(), L"ro");

    // The folder does not exist, so nothing is stored, but the current language still changes.
    kpatch::select_language(dir / L"missing\\settings.cfg", L"pl");  // not stored, still switched
    EXPECT_EQ(kpatch::current_language_code(), L"pl");
}

// retranslate maps a string from one row to another only when it equals a table text exactly.
TEST(StatusRetranslation, OnlyExactStringsFollowTheSwitch) {
    EXPECT_EQ(kpatch::retranslate(language_text(0, kpatch::Text::UpToDate), 0, 1),
              language_text(1, kpatch::Text::UpToDate));
    // A status composed from a text, a file name and counters is no table entry, so it gives
    // nullopt and stays as it is.
    EXPECT_EQ(kpatch::retranslate(L"Downloading data.pak  (1/2)", 0, 1), std::nullopt);
    // "days" is both 6 and 69: the first number wins.
    EXPECT_EQ(kpatch::retranslate(L"days", 0, 3), language_text(3, kpatch::Text::DurationDays));
}

}  // namespace
