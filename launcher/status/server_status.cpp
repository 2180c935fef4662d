/*
 * Reads status.json with a small text scanner and downloads it together with its signature. Each
 * field is found by searching the whole text for its quoted key and reading the value after the
 * next colon, so a key's first occurrence wins wherever it appears. read_status fills only the
 * fields it finds. It keeps the raw text so the gate can read it again in another language.
 * fetch_status_checked downloads the body and the .sig file, uses status_believed to decide
 * whether the body counts, and only then parses it.
 */
#include "launcher/status/server_status.h"

#include "common/debug_log.h"
#include "common/http_client.h"
#include "common/localization.h"
#include "common/utf8.h"
#include "launcher/status/status_trust.h"

#include <limits>
#include <optional>

namespace kpatch {
namespace {

constexpr auto npos = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t skip_space(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    return pos;
}

// The position just after the colon that follows the first "name" in the text.
std::optional<std::size_t> find_value(std::string_view text, std::string_view quoted_name, std::size_t from = 0) {
    // The first match anywhere counts, even inside another value or a nested object. The colon is
    // simply the next one after it.
    std::size_t at = text.find(quoted_name, from);
    if (at == npos) return std::nullopt;
    std::size_t colon = text.find(':', at);
    if (colon == npos) return std::nullopt;
    return colon + 1;
}

// _atoi64: optional sign, digits up to the first non-digit, 0 without any; saturates.
std::int64_t read_int(std::string_view text, std::size_t pos) {
    pos = skip_space(text, pos);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    // Digits accumulate up to limit + 1, so the most negative value can be read exactly.
    constexpr std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    std::uint64_t value = 0;
    bool overflow = false;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        std::uint64_t digit = std::uint64_t(text[pos] - '0');
        // Flags overflow when value * 10 + digit would exceed limit + 1; later digits are still
        // consumed. Example: "-9223372036854775808" reaches limit + 1 and returns the minimum,
        // while the same digits without a sign return the maximum.
        if (value > (limit + 1 - digit) / 10) overflow = true;
        if (!overflow) value = value * 10 + digit;
    }
    if (negative) {
        // -(limit + 1) cannot be formed by negation, so that value and anything larger map
        // straight to the minimum.
        if (overflow || value > limit) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(value);
    }
    if (overflow || value > limit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four characters at pos as hex, up to the first that is not a hex digit.
std::uint32_t read_hex4(std::string_view text, std::size_t pos) {
    std::uint32_t value = 0;
    // The caller checks that four characters remain. A non-hex character ends the value with the
    // digits before it, so "4x12" gives 4.
    for (std::size_t i = pos; i < pos + 4; ++i) {
        int d = hex_digit(text[i]);
        if (d < 0) break;
        value = value * 16 + std::uint32_t(d);
    }
    return value;
}

// The string whose contents start at pos (just past its opening quote), up to the first
// unescaped quote; nothing when the text ends first. \n and \t become spaces, \uXXXX
// becomes UTF-8, and a backslash before anything else keeps that byte.
std::optional<std::string> decode_string(std::string_view text, std::size_t pos) {
    std::string out;
    while (pos < text.size()) {
        char c = text[pos++];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last byte leaves the string unterminated, so there is no value.
        if (pos >= text.size()) break;
        char e = text[pos++];
        if (e == 'n' || e == 't') {
            out += ' ';
        } else if (e == 'u') {
            if (text.size() - pos < 4) {
                out += 'u';
                continue;
            }
            std::uint32_t cp = read_hex4(text, pos);
            pos += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF && text.size() - pos >= 6 && text[pos] == '\\' && text[pos + 1] == 'u') {
                std::uint32_t low = read_hex4(text, pos + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    pos += 6;
                }
            }
            append_utf8(out, cp);
        } else {
            out += e;
        }
    }
    return std::nullopt;
}

// The string value at pos (after a colon): whitespace, then an opening quote.
std::optional<std::string> read_string_at(std::string_view text, std::size_t pos) {
    pos = skip_space(text, pos);
    if (pos >= text.size() || text[pos] != '"') return std::nullopt;
    return decode_string(text, pos + 1);
}

std::optional<std::string> read_string(std::string_view text, std::string_view quoted_name) {
    auto at = find_value(text, quoted_name);
    if (!at) return std::nullopt;
    return read_string_at(text, *at);
}

void read_wide(std::string_view text, std::string_view quoted_name, std::wstring& field) {
    if (auto value = read_string(text, quoted_name)) {
        std::wstring wide = from_utf8(*value);
        // An empty value leaves the field as it was.
        if (!wide.empty()) field = std::move(wide);
    }
}

void read_steps(std::string_view text, std::size_t pos, std::array<std::int64_t, 4>& steps) {
    pos = skip_space(text, pos);
    // Only a bracketed array is read. A missing ']' leaves every slot unchanged.
    if (pos >= text.size() || text[pos] != '[') return;
    std::size_t close = text.find(']', pos + 1);
    if (close == npos) return;
    ++pos;
    for (auto& slot : steps) {
        std::int64_t value = read_int(text, pos);
        // Zero and negative times become 0, which the step lines treat as no recorded time.
        slot = value < 1 ? 0 : value;
        std::size_t comma = text.find(',', pos);
        // When no comma comes before ']', the array ends, and slots past its last element keep
        // their previous values. Example: [100, -5] sets 100 and 0 and leaves slots three and four
        // as they were.
        if (comma == npos || comma > close) break;
        pos = comma + 1;
    }
}

// The language's entry in "reason_i18n": the quoted code must come before the first '}'
// after the key.
std::optional<std::wstring> localized_reason(std::string_view text, std::wstring_view language_code) {
    if (language_code.empty()) return std::nullopt;
    std::size_t key = text.find("\"reason_i18n\"");
    if (key == npos) return std::nullopt;
    // The object is taken to end at the first '}' after the key, and a code found past it is
    // ignored.
    std::size_t brace = text.find('}', key);
    std::string quoted = std::string("\"").append(to_utf8(language_code)).append("\"");
    std::size_t code = text.find(quoted, key);
    if (code == npos || brace == npos || code > brace) return std::nullopt;
    auto at = find_value(text, quoted, code);
    if (!at) return std::nullopt;
    auto value = read_string_at(text, *at);
    if (!value) return std::nullopt;
    std::wstring wide = from_utf8(*value);
    // An empty translation falls back to the plain reason.
    if (wide.empty()) return std::nullopt;
    return wide;
}

}  // namespace

void read_status(std::string_view text, ServerStatus& out, std::wstring_view language_code) {
    if (auto at = find_value(text, "\"maintenance\"")) {
        std::size_t comma = text.find(',', *at);
        std::size_t t = text.find("true", *at);
        // true must appear before the next comma after the colon, or anywhere after it when no
        // comma follows.
        out.maintenance = t != npos && (comma == npos || t < comma);
    }
    if (auto at = find_value(text, "\"v2Alpha\"")) {
        std::size_t p = skip_space(text, *at);
        // Only an exact true counts, and it must not be followed by a letter or digit, so
        // "trueish" is false.
        out.v2_alpha = text.substr(p, 4) == "true" && (p + 4 == text.size() || !is_alnum(text[p + 4]));
    }
    if (auto at = find_value(text, "\"starts_at\"")) out.starts_at = read_int(text, *at);
    if (auto at = find_value(text, "\"ends_at\"")) out.ends_at = read_int(text, *at);
    if (auto at = find_value(text, "\"opens_at\"")) {
        std::int64_t v = read_int(text, *at);
        // A negative opening time becomes 0, which never counts as a future opening.
        out.opens_at = v < 0 ? 0 : v;
    }
    if (auto at = find_value(text, "\"step\"")) {
        std::int64_t v = read_int(text, *at);
        // Steps outside 1..9 become 0; current_step uses only 1..4.
        out.step = v >= 1 && v <= 9 ? std::int32_t(v) : 0;
    }
    read_wide(text, "\"reason\"", out.reason);
    read_wide(text, "\"phase\"", out.phase);
    if (auto v = read_string(text, "\"changelog_version\"")) out.changelog_version = std::move(*v);
    if (auto v = read_string(text, "\"changelog_url\"")) out.changelog_url = std::move(*v);
    if (auto at = find_value(text, "\"steps_done_at\"")) read_steps(text, *at, out.steps_done_at);
    // Read after reason, so the entry for the current language wins when it exists.
    if (auto reason = localized_reason(text, language_code)) out.reason = std::move(*reason);
    // The raw text lets take_status read it again in another language.
    out.raw = std::string(text);
}

void read_status(std::string_view text, ServerStatus& out) { read_status(text, out, current_language_code()); }

bool status_believed(StatusSignature signature, bool require_signed) {
    switch (signature) {
        case StatusSignature::Valid: return true;
        // An unsigned status counts only when signatures are not required, and a bad signature
        // never counts.
        case StatusSignature::Missing: return !require_signed;
        case StatusSignature::Invalid: return false;
    }
    return false;
}

bool fetch_status_checked(const std::wstring& url, ServerStatus& out, const std::atomic<bool>* cancel,
                          std::span<const PublicKey> keys, bool require_signed) {
    // Reset first, so every false return leaves a default status and no fields from an earlier
    // read.
    out = ServerStatus{};
    std::string body;
    if (!http_get_buffer(url, body, kStatusMaxBytes, cancel)) return false;
    std::string signature_text;
    StatusSignature signature = StatusSignature::Missing;
    // Any failure to download the .sig file, a cancel included, counts as Missing and not as
    // Invalid.
    if (http_get_buffer(url + L".sig", signature_text, kSignatureMaxBytes, cancel))
        signature =
            verify_index_signature(body, signature_text, keys) ? StatusSignature::Valid : StatusSignature::Invalid;
    if (!status_believed(signature, require_signed)) {
        debug_line(signature == StatusSignature::Invalid
                       ? L"status.json: signature REFUSED -- treated as unreachable"
                       : L"status.json: no signature (status.json.sig) -- treated as unreachable");
        return false;
    }
    // Parsed in the current language, and only after the signature check has passed.
    read_status(body, out);
    return true;
}

bool fetch_status(const std::wstring& url, ServerStatus& out, const std::atomic<bool>* cancel) {
    return fetch_status_checked(url, out, cancel, compiled_in_trusted_keys(), status_signature_required());
}

}  // namespace kpatch
