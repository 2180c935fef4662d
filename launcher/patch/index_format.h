// The lines of an update index and the names an index may hold: one definition read by the
// launcher and written by the publishing tool (kest-publish, a Linux program), so the two
// never disagree. Portable: no Windows header.
//
// An entry line is "path=md5<TAB>size", optionally "<TAB>sha256", and perhaps further
// tab-separated fields that this version ignores; the path is UTF-8 with "/" or "\".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kpatch {

struct IndexLine {
    std::string_view path;  // UTF-8, as written
    std::string_view md5;   // as written; the diff compares it without regard to case
    std::int64_t size = 0;
    std::string_view sha256;  // 64 lowercase hexadecimal characters, or empty when the line has none
};

enum class IndexLineProblem {
    None,
    Malformed,     // no "=" or no tab after it (a header or comment line, or garbage)
    NegativeSize,  // a size with a leading "-"
    SizeOverflow,  // a size beyond 2^63 - 1
    BadSha256,     // a third field that is not 64 lowercase hexadecimal characters
};

// Reads one line (without its line feed; one trailing CR is ignored). The views point into line.
IndexLineProblem parse_index_line(std::string_view line, IndexLine& out);

// The line that parse_index_line reads back as these values, with its line feed.
std::string index_line(std::string_view path, std::string_view md5, std::uint64_t size, std::string_view sha256);

// Relative, no drive or stream (":"), no ".." component.
bool is_safe_relative_path(std::string_view path);
bool is_safe_relative_path(std::wstring_view path);

// What a signed index may name. The signature proves who published an index, not that every
// name in it is one Windows can hold or one the launcher does not own itself; an entry that
// fails here is skipped like any malformed line (and never published).
enum class EntryNameProblem {
    None,
    DeviceName,          // CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension
    TrailingDotOrSpace,  // a component ending in "." or " " (Windows drops them)
    ControlCharacter,    // below U+0020
    Reserved,            // settings.cfg, launcher.hashcache, launcher.resume or .index.txt at the root
    WorkFile,            // ends in ".part" or ".tmp": names of the launcher's own temporaries
};

// The first problem of an entry path that already passed is_safe_relative_path.
// "." and ".." components are left to that check.
EntryNameProblem entry_name_problem(std::string_view path);
EntryNameProblem entry_name_problem(std::wstring_view path);

// A short English reason for the developers' debug line and the tool's messages.
const char* describe(EntryNameProblem problem);

// Whether the component (no separators) is a device name, in any letter case, with or
// without an extension ("nul.txt" opens the NUL device on Windows).
bool is_device_name(std::string_view component);
bool is_device_name(std::wstring_view component);

}  // namespace kpatch
