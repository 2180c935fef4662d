/*
 * Reads settings.cfg into one SettingsLine per text line, each tagged as a section header, a key
 * line or other, and each carrying the section it lies in. find, value and set work on that list,
 * matching section and key without regard to ASCII case. set marks lines as modified, and
 * serialize rebuilds only those lines, copying every other line's raw text. load caps the file at
 * kSettingsMaxBytes and leaves the document empty on any failure; save writes through
 * replace_file_through_temp, retrying sharing errors with growing pauses.
 */
#include "common/settings_document.h"

#include "common/debug_log.h"

#include "common/file_replace.h"
#include "common/unique_handle.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace kpatch {
namespace {

bool is_trim_char(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_trim_char(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_trim_char(s.back())) s.remove_suffix(1);
    return s;
}

// Only ASCII letters fold; the bytes of UTF-8 sequences must match exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Errors that another process briefly holding the file can cause; any other error makes save fail
// at once.
bool retryable(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        case ERROR_USER_MAPPED_FILE: return true;
        default: return false;
    }
}

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::optional<long> parse_settings_int(std::string_view value) {
    // strtol needs a terminated string, so the view is copied first. Trailing text is ignored, so
    // " 12abc" reads as 12 and "abc" as nullopt.
    std::string s(value);
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(begin, &end, 10);
    if (end == begin) return std::nullopt;
    return v;
}

void SettingsDocument::parse(std::string_view bytes) {
    lines_.clear();
    // A UTF-8 byte order mark is dropped so that it does not become part of the first line's key
    // or header.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);

    std::string current;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t lf = bytes.find('\n', pos);
        bool terminated = lf != std::string_view::npos;
        std::string_view line = bytes.substr(pos, terminated ? lf - pos : std::string_view::npos);
        pos = terminated ? lf + 1 : bytes.size();
        // Both CRLF and LF line ends are accepted; the CR is removed before the line is
        // classified.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A trailing unterminated piece that is only a CR produces no line; a file ending in LF
        // exits the loop with no extra empty line.
        if (!terminated && line.empty()) break;

        SettingsLine out;
        out.raw = std::string(line);
        std::string_view t = trim(line);
        size_t close = t.find(']');
        // Comment lines are tested first, so ";a=b" stays Other. A header needs a closing bracket,
        // and anything after it is ignored: "[locale] ; x" names section locale.
        if (t.empty() || t.front() == ';' || t.front() == '#') {
            out.kind = SettingsLine::Other;
        } else if (t.front() == '[' && close != std::string_view::npos) {
            out.kind = SettingsLine::Section;
            current = std::string(trim(t.substr(1, close - 1)));
        } else if (size_t eq = line.find('='); eq != std::string_view::npos) {
            out.kind = SettingsLine::Key;
            out.key = std::string(trim(line.substr(0, eq)));
            out.value = std::string(trim(line.substr(eq + 1)));
            size_t ind = line.find_first_not_of(" \t");
            out.indent = std::string(line.substr(0, ind == std::string_view::npos ? line.size() : ind));
        }
        // Lines before the first header get an empty section name.
        out.section = current;
        lines_.push_back(std::move(out));
    }
}

bool SettingsDocument::load(const std::wstring& path, SettingsLoadError* error) {
    lines_.clear();
    loaded_ = false;
    auto fail = [&](int kind, DWORD code) {
        lines_.clear();
        if (error) *error = SettingsLoadError{kind, code};
        return false;
    };
    // FILE_SHARE_WRITE lets the file be read while another process has it open for writing.
    unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        DWORD code = GetLastError();
        bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        return fail(missing ? SettingsLoadError::NotFound : SettingsLoadError::OpenFailed, code);
    }
    std::string bytes;
    char chunk[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr))
            return fail(SettingsLoadError::ReadFailed, GetLastError());
        if (got == 0) break;
        // The check comes before appending, so a file of exactly 1 MiB still loads, while one byte
        // more fails.
        if (bytes.size() + got > kSettingsMaxBytes) {
            debug_line(L"settings.cfg is larger than 1 MiB: not read, defaults apply");
            return fail(SettingsLoadError::ReadFailed, ERROR_FILE_TOO_LARGE);
        }
        bytes.append(chunk, got);
    }
    parse(bytes);
    loaded_ = true;
    if (error) *error = SettingsLoadError{};
    return true;
}

// Only the first match is returned; later duplicate keys in the same section are never read or
// changed.
int SettingsDocument::find(std::string_view section, std::string_view key) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const SettingsLine& l = lines_[i];
        if (l.kind == SettingsLine::Key && ascii_iequals(l.section, section) && ascii_iequals(l.key, key))
            return static_cast<int>(i);
    }
    return -1;
}

bool SettingsDocument::has_section(std::string_view section) const {
    for (const SettingsLine& l : lines_)
        if (l.kind == SettingsLine::Section && ascii_iequals(l.section, section)) return true;
    return false;
}

std::optional<std::string> SettingsDocument::value(std::string_view section, std::string_view key) const {
    int i = find(section, key);
    // An empty value counts as absent, so "language=" reads like a missing line.
    if (i < 0 || lines_[i].value.empty()) return std::nullopt;
    return lines_[i].value;
}

void SettingsDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    // An existing line keeps its position and indent; only its value is replaced, and the line is
    // rebuilt on save.
    if (int i = find(section, key); i >= 0) {
        lines_[i].value = std::string(value);
        lines_[i].modified = true;
        return;
    }
    SettingsLine line;
    line.kind = SettingsLine::Key;
    line.section = std::string(section);
    line.key = std::string(key);
    line.value = std::string(value);
    line.modified = true;

    // The new key follows the last key of the section across all of its blocks, or the last header
    // when it has no keys. For example, with lines [a], x=1, [b], [a], it goes after x=1.
    if (has_section(section)) {
        int last_key = -1, last_header = -1;
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (!ascii_iequals(lines_[i].section, section)) continue;
            if (lines_[i].kind == SettingsLine::Key) last_key = static_cast<int>(i);
            if (lines_[i].kind == SettingsLine::Section) last_header = static_cast<int>(i);
        }
        int after = last_key >= 0 ? last_key : last_header;
        lines_.insert(lines_.begin() + after + 1, std::move(line));
        return;
    }
    // With no such section, a header and then the key are appended at the end of the file.
    SettingsLine header;
    header.kind = SettingsLine::Section;
    header.raw = std::string("[").append(section).append("]");
    header.section = std::string(section);
    lines_.push_back(std::move(header));
    lines_.push_back(std::move(line));
}

std::string SettingsDocument::serialize() const {
    std::string out;
    for (const SettingsLine& l : lines_) {
        // A rebuilt line loses any spacing around '='; unmodified lines keep their original bytes.
        if (l.kind == SettingsLine::Key && l.modified)
            out += l.indent + l.key + "=" + l.value;
        else
            out += l.raw;
        // Every line, the last one included, ends in CRLF, whatever line ends the file used.
        out += "\r\n";
    }
    return out;
}

bool SettingsDocument::save(const std::wstring& path, DWORD* error) const {
    const std::string text = serialize();
    DWORD last = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        last = replace_file_through_temp(path, text);
        if (last == 0) break;
        if (attempt == 3 || !retryable(last)) break;
        // The waits are 60 ms and then 120 ms; the third failure is not followed by a wait.
        Sleep(60u << (attempt - 1));
    }
    // Receives 0 on success.
    if (error) *error = last;
    return last == 0;
}

}  // namespace kpatch
