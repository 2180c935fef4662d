/*
 * Expands the generated language table once into wide-string rows and keeps a process-wide atomic
 * pointer to the row in use, which ui_text and the other readers follow; a null pointer means row
 * 0. The [locale] settings decide the row: seed_language fills in missing keys from the Windows UI
 * language, choose_launcher_language and choose_setup_language pick a row at start-up, and
 * select_language stores the user's pick and switches to it. Rows are matched by the first two
 * characters of a code, and retranslate maps a shown string between rows through its text number.
 */
#include "common/localization.h"

#include "common/settings_edit.h"
#include "common/utf8.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cwctype>

namespace kpatch {
namespace {

#include "language_table.inc"

// The included table must have exactly one row per language; adding or dropping a row there
// without changing kLanguageCount stops the build.
static_assert(sizeof kLanguageRows / sizeof kLanguageRows[0] == kLanguageCount);

using Row = std::array<std::wstring, kTextCount + 1>;

const std::vector<Row>& rows() {
    // Built on first use through a function-local static, then never changed, so pointers into the
    // vector stay valid for the process's life, which current_row relies on. A missing entry in
    // any row takes row 0's entry; if row 0 lacks it too, the slot stays empty.
    static const std::vector<Row> expanded = [] {
        std::vector<Row> out(kLanguageCount);
        for (int r = 0; r < kLanguageCount; ++r) {
            for (int k = 0; k <= kTextCount; ++k) {
                const char8_t* text = kLanguageRows[r][k] ? kLanguageRows[r][k] : kLanguageRows[0][k];
                if (text) out[r][k] = from_utf8(reinterpret_cast<const char*>(text));
            }
        }
        return out;
    }();
    return expanded;
}

// Points into rows(). It stays null until a language is set, so reads made before the start-up
// choice see row 0.
std::atomic<const Row*> current_row{nullptr};

const Row& current() {
    const Row* row = current_row.load();
    return row ? *row : rows()[0];
}

// Keeps only the low seven bits of each character, so L'd' (0x64) stays 'd'.
std::string to_ascii(const std::wstring& code) {
    std::string out;
    for (wchar_t c : code) out.push_back(static_cast<char>(c & 0x7F));
    return out;
}

// Nullopt when the file cannot be loaded or the language line is missing or empty.
std::optional<std::string> stored_language(const std::wstring& settings_path) {
    SettingsDocument doc;
    if (!doc.load(settings_path)) return std::nullopt;
    return doc.value("locale", "language");
}

}  // namespace

std::wstring ui_text(Text text) {
    const int k = text_number(text);
    // Slot 0 of a row is the code, so 0, or a number past kTextCount, returns empty instead of
    // indexing outside the row.
    if (k < 1 || k > kTextCount) return {};
    return current()[k];
}

std::wstring language_text(int row, Text text) {
    const int k = text_number(text);
    if (row < 0 || row >= kLanguageCount || k < 1 || k > kTextCount) return {};
    return rows()[row][k];
}

const std::vector<std::wstring>& language_codes() {
    static const std::vector<std::wstring> codes = [] {
        std::vector<std::wstring> out;
        for (const Row& row : rows()) out.push_back(row[0]);
        return out;
    }();
    return codes;
}

std::wstring language_display_name(const std::wstring& code) {
    static constexpr std::pair<const wchar_t*, const wchar_t*> kNames[] = {
        {L"en", L"English"},
        {L"de", L"Deutsch"},
        {L"es", L"Español"},
        {L"fr", L"Français"},
        {L"it", L"Italiano"},
        {L"pl", L"Polski"},
        {L"pt", L"Português (Portugal)"},
        {L"ro", L"Română"},
        {L"tr", L"Türkçe"},
        {L"hu", L"Magyar"},
        {L"cs", L"Čeština"},
        {L"el", L"Ελληνικά"},
        {L"nl", L"Nederlands"},
        {L"da", L"Dansk"},
        {L"ru", L"Русский"},
        {L"br", L"Português (Brasil)"},
    };
    // An unknown code such as "xx" becomes its own display name.
    for (const auto& [c, name] : kNames)
        if (code == c) return name;
    return code;
}

// Only Portuguese with country BR maps to the separate "br" row, and the case folding means "PT"
// with "br" also gives "br". Any other language comes back as iso639 in its original case, which
// find_language_row then matches ignoring case.
std::wstring ui_language_from_iso(const std::wstring& iso639, const std::wstring& iso3166) {
    std::wstring lower = iso639, upper = iso3166;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    if (lower == L"pt" && upper == L"BR") return L"br";
    return iso639;
}

std::wstring os_ui_language() {
    LANGID lang = GetUserDefaultUILanguage();
    if (lang == 0) return {};
    LCID lcid = MAKELCID(lang, SORT_DEFAULT);
    wchar_t name[16] = {};
    // GetLocaleInfoW counts the terminating zero, so a result of 1 or less means there is no name.
    // The country is asked for only for Portuguese, whose row depends on it.
    if (GetLocaleInfoW(lcid, LOCALE_SISO639LANGNAME, name, 16) <= 1) return {};
    std::wstring iso639 = name, country;
    if (CompareStringOrdinal(name, -1, L"pt", -1, TRUE) == CSTR_EQUAL) {
        wchar_t ctry[16] = {};
        if (GetLocaleInfoW(lcid, LOCALE_SISO3166CTRYNAME, ctry, 16) > 0) country = ctry;
    }
    return ui_language_from_iso(iso639, country);
}

std::optional<int> find_language_row(std::wstring_view code) {
    // Only two characters count, so "pt-PT" and "PT" both find the "pt" row; anything shorter,
    // including the empty string from os_ui_language, finds nothing.
    if (code.size() < 2) return std::nullopt;
    const auto& codes = language_codes();
    for (int r = 0; r < kLanguageCount; ++r) {
        if (CompareStringOrdinal(code.data(), 2, codes[r].c_str(), 2, TRUE) == CSTR_EQUAL) return r;
    }
    return std::nullopt;
}

int current_language_row() {
    const Row* row = current_row.load();
    // The index is the pointer's distance from rows().data(), which is valid because current_row
    // only ever points into that vector.
    return row ? static_cast<int>(row - rows().data()) : 0;
}

std::wstring current_language_code() { return current()[0]; }

void set_current_language_row(int row) {
    // An out-of-range row leaves the current language unchanged.
    if (row < 0 || row >= kLanguageCount) return;
    current_row.exchange(&rows()[row]);
}

void seed_language(const std::wstring& settings_path) {
    edit_settings(settings_path, [](SettingsDocument& doc) {
        // Existing lines are never overwritten; only missing ones get the code of the Windows
        // language, and the lambda reports false when both keys are already present.
        bool has_language = doc.find("locale", "language") >= 0;
        bool has_locale_name = doc.find("locale", "locale_name") >= 0;
        if (has_language && has_locale_name) return false;
        auto row = find_language_row(os_ui_language());
        // For example, German Windows gives "de"; a Windows language without a row gives "en".
        std::string code = to_ascii(row ? language_codes()[*row] : L"en");
        if (!has_language) doc.set("locale", "language", code);
        if (!has_locale_name) doc.set("locale", "locale_name", code);
        return true;
    });
}

void choose_launcher_language(const std::wstring& settings_path) {
    SettingsDocument doc;
    if (!doc.load(settings_path)) return;
    // A missing or empty value reads as "en"; a value shorter than two characters leaves the
    // current row as it is.
    std::wstring value = from_utf8(doc.value("locale", "language").value_or("en"));
    if (value.size() < 2) return;
    const auto& codes = language_codes();
    for (int r = 0; r < kLanguageCount; ++r) {
        // Case-sensitive, so a stored "DE" matches no row and leaves the current row unchanged,
        // unlike the setup path.
        if (codes[r].compare(0, 2, value, 0, 2) == 0) {
            set_current_language_row(r);
            return;
        }
    }
}

void choose_setup_language(const std::wstring& settings_path) {
    std::wstring code;
    if (auto stored = stored_language(settings_path)) code = from_utf8(*stored);
    // An empty stored value counts as missing.
    if (code.empty()) code = os_ui_language();
    // A code with no row, including an empty one, selects row 0.
    set_current_language_row(find_language_row(code).value_or(0));
}

void select_language(const std::wstring& settings_path, const std::wstring& code) {
    auto row = find_language_row(code);
    if (!row) return;
    // The table's own code is what gets stored, so "de-AT" is saved as the row's code; an unknown
    // code changes nothing at all.
    std::string stored = to_ascii(language_codes()[*row]);
    edit_settings(settings_path, [&](SettingsDocument& doc) {
        doc.set("locale", "language", stored);
        doc.set("locale", "locale_name", stored);
        return true;
    });
    set_current_language_row(*row);
}

std::optional<std::wstring> retranslate(const std::wstring& shown, int old_row, int new_row) {
    if (old_row < 0 || old_row >= kLanguageCount || new_row < 0 || new_row >= kLanguageCount) return std::nullopt;
    // A string found in none of the old row's texts, such as user input, gives nullopt.
    for (int k = 1; k <= kTextCount; ++k)
        if (rows()[old_row][k] == shown) return rows()[new_row][k];
    return std::nullopt;
}

}  // namespace kpatch
