/*
 * Reads and writes the entry lines of an update index and judges the paths they name, with one set
 * of templated checks shared by narrow UTF-8 and wide UTF-16 strings. parse_index_line splits a
 * line into views over its own bytes, so the caller's buffer must outlive the result; index_line
 * writes the form it reads. is_safe_relative_path rejects absolute, drive, stream and parent
 * paths. entry_name_problem expects a path that has already passed that check, and reports device
 * names, trailing dots or spaces, control characters, names reserved at the root and temporary
 * suffixes.
 */
#include "launcher/patch/index_format.h"

#include "launcher/patch/sha256.h"

#include <climits>

namespace kpatch {
namespace {

// The rules look only at ASCII, which UTF-8 and UTF-16 spell alike, so one template serves the
// tool's UTF-8 names and the launcher's UTF-16 ones.
template <class Char>
Char upper_ascii(Char c) {
    return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

template <class Char>
bool equals_ascii_nocase(std::basic_string_view<Char> a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper_ascii(a[i]) != upper_ascii(static_cast<Char>(b[i]))) return false;
    return true;
}

template <class Char>
bool ends_with_nocase(std::basic_string_view<Char> text, std::string_view suffix) {
    return text.size() >= suffix.size() && equals_ascii_nocase(text.substr(text.size() - suffix.size()), suffix);
}

template <class Char>
size_t find_separator(std::basic_string_view<Char> path, size_t from) {
    for (size_t i = from; i < path.size(); ++i)
        if (path[i] == Char('\\') || path[i] == Char('/')) return i;
    return std::basic_string_view<Char>::npos;
}

template <class Char>
bool safe_relative_path(std::basic_string_view<Char> path) {
    // A leading separator or any colon rejects the path, which covers "/abs", "\\server", "C:x"
    // and "file:stream".
    if (path.empty() || path.front() == Char('\\') || path.front() == Char('/')) return false;
    for (Char c : path)
        if (c == Char(':')) return false;
    size_t start = 0;
    for (;;) {
        size_t end = find_separator(path, start);
        auto component = path.substr(start, end == path.npos ? path.npos : end - start);
        // Only an exact ".." is refused; "." and names such as "..." or "..a" pass.
        if (component.size() == 2 && component[0] == Char('.') && component[1] == Char('.')) return false;
        if (end == path.npos) return true;
        start = end + 1;
    }
}

template <class Char>
bool device_name(std::basic_string_view<Char> component) {
    // Windows ignores what follows the first dot, and spaces before it.
    size_t dot = 0;
    while (dot < component.size() && component[dot] != Char('.')) ++dot;
    // With no dot, dot stops at the size and the stem is the whole component.
    auto stem = component.substr(0, dot);
    while (!stem.empty() && stem.back() == Char(' ')) stem.remove_suffix(1);
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL"})
        if (equals_ascii_nocase(stem, name)) return true;
    if (stem.size() == 4 && (equals_ascii_nocase(stem.substr(0, 3), "COM") || equals_ascii_nocase(stem.substr(0, 3), "LPT")))
        return stem[3] >= Char('1') && stem[3] <= Char('9');
    return false;
}

template <class Char>
EntryNameProblem name_problem(std::basic_string_view<Char> path) {
    size_t start = 0;
    bool at_root = true;
    for (;;) {
        size_t end = find_separator(path, start);
        auto component = path.substr(start, end == path.npos ? path.npos : end - start);
        const bool last = end == path.npos;
        // A bare "." or ".." ends in a dot but is left to is_safe_relative_path, so the dot and
        // device tests below skip it.
        const bool dots = equals_ascii_nocase(component, ".") || equals_ascii_nocase(component, "..");
        for (Char c : component)
            if (c >= Char(0) && c < Char(0x20)) return EntryNameProblem::ControlCharacter;
        if (!dots) {
            if (!component.empty() && (component.back() == Char('.') || component.back() == Char(' ')))
                return EntryNameProblem::TrailingDotOrSpace;
            if (device_name(component)) return EntryNameProblem::DeviceName;
        }
        if (last) {
            // at_root stays true only while every earlier component was empty or ".", so
            // "./launcher.resume" is reserved and "cfg/settings.cfg" is not.
            if (at_root && (equals_ascii_nocase(component, "settings.cfg") ||
                            equals_ascii_nocase(component, "launcher.hashcache") ||
                            equals_ascii_nocase(component, "launcher.resume") ||
                            equals_ascii_nocase(component, ".index.txt")))
                return EntryNameProblem::Reserved;
            if (ends_with_nocase(component, ".part") || ends_with_nocase(component, ".tmp"))
                return EntryNameProblem::WorkFile;
            return EntryNameProblem::None;
        }
        // ".." also clears at_root, since it is neither empty nor ".".
        if (!component.empty() && !equals_ascii_nocase(component, ".")) at_root = false;
        start = end + 1;
    }
}

}  // namespace

IndexLineProblem parse_index_line(std::string_view line, IndexLine& out) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return IndexLineProblem::Malformed;
    // The path is everything before the first "=", and the MD5 runs up to the first tab after it.
    size_t tab = line.find('\t', eq + 1);
    if (tab == std::string_view::npos) return IndexLineProblem::Malformed;

    // out is cleared first, so no SHA-256 view from an earlier call survives.
    out = IndexLine{};
    out.path = line.substr(0, eq);
    out.md5 = line.substr(eq + 1, tab - eq - 1);
    std::string_view size = line.substr(tab + 1);
    if (!size.empty() && size.front() == '+') size.remove_prefix(1);
    // A file has no negative size, and none beyond 2^63 - 1: such a line is malformed.
    if (!size.empty() && size.front() == '-') return IndexLineProblem::NegativeSize;
    std::int64_t value = 0;
    size_t digits = 0;
    for (char c : size) {
        if (c < '0' || c > '9') break;
        // The test comes before the multiply: "9223372036854775807" fits, while
        // "9223372036854775808" returns SizeOverflow.
        if (value > (INT64_MAX - (c - '0')) / 10) return IndexLineProblem::SizeOverflow;
        value = value * 10 + (c - '0');
        ++digits;
    }
    out.size = value;
    // Digits stop at the first non-digit, and only a tab at that point opens the SHA-256 column.
    if (digits < size.size() && size[digits] == '\t') {
        // The SHA-256 column; a further tab may start fields this version does not know.
        std::string_view sha = size.substr(digits + 1);
        // Everything after a second tab is cut off here and ignored.
        sha = sha.substr(0, sha.find('\t'));
        if (!is_sha256_hex(sha)) return IndexLineProblem::BadSha256;
        out.sha256 = sha;
    }
    return IndexLineProblem::None;
}

std::string index_line(std::string_view path, std::string_view md5, std::uint64_t size, std::string_view sha256) {
    std::string out;
    out.append(path).append("=").append(md5).append("\t").append(std::to_string(size));
    // An empty sha256 writes the two-field form, which parse_index_line reads back with an empty
    // sha256.
    if (!sha256.empty()) out.append("\t").append(sha256);
    out.push_back('\n');
    return out;
}

bool is_safe_relative_path(std::string_view path) { return safe_relative_path(path); }
bool is_safe_relative_path(std::wstring_view path) { return safe_relative_path(path); }

EntryNameProblem entry_name_problem(std::string_view path) { return name_problem(path); }
EntryNameProblem entry_name_problem(std::wstring_view path) { return name_problem(path); }

bool is_device_name(std::string_view component) { return device_name(component); }
bool is_device_name(std::wstring_view component) { return device_name(component); }

const char* describe(EntryNameProblem problem) {
    switch (problem) {
        case EntryNameProblem::None: return "fine";
        case EntryNameProblem::DeviceName: return "a device name";
        case EntryNameProblem::TrailingDotOrSpace: return "a name ending in a dot or a space";
        case EntryNameProblem::ControlCharacter: return "a control character";
        case EntryNameProblem::Reserved: return "a file the launcher owns";
        case EntryNameProblem::WorkFile: return "a temporary file name";
    }
    return "?";
}

}  // namespace kpatch
