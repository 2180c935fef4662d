/*
 * Reads requirements.txt into a Requirements. parse_requirements splits the bytes at LF, drops a
 * CR, any "#" comment and trailing blanks from each line, and splits the rest at tabs. The first
 * field picks the directive. Scalar directives ("v", "os_min", "arch", "d3d_fl_min") overwrite on
 * each repeat, and the list directives append. is_contained_redist_path and parse_feature_level
 * are public too, and the "redist" and "d3d_fl_min" lines go through them.
 */
#include "launcher/requirements/requirements_file.h"

#include <cstdlib>

namespace kpatch {
namespace {

// Every tab ends a field, so "a\t\tb" gives three fields with an empty middle one, and a line
// without a tab gives a single field.
std::vector<std::string> split_tabs(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        fields.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

// Only 'A'..'Z' change, so bytes outside ASCII (such as UTF-8) pass through untouched.
std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// "10.0.19041": each part with strtol; parts not given stay 0.
void parse_os_min(const std::string& text, std::uint32_t (&out)[3]) {
    const char* p = text.c_str();
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        long value = std::strtol(p, &end, 10);
        // A part with no digits stops the parse, and later parts keep what the caller set. For
        // example, "10.0.19041" fills 10, 0, 19041, while "10" fills only the first part.
        if (end == p) return;
        out[i] = static_cast<std::uint32_t>(value);
        // Anything but "." after a number ends the parse, so "10.0 beta" keeps 10 and 0.
        if (*end != '.') return;
        p = end + 1;
    }
}

}  // namespace

// Rejecting ":" rules out drive letters and URL schemes. Empty segments pass, so "vc//setup.exe"
// is accepted while "vc/../setup.exe" and "./setup.exe" are refused.
bool is_contained_redist_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\' || path.find('%') != std::string_view::npos ||
        path.find(':') != std::string_view::npos)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find_first_of("/\\", start);
        const std::string_view segment = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (segment == "." || segment == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::uint32_t parse_feature_level(std::string_view text) {
    std::size_t sep = text.find('_');
    // The major number must be one or two characters before the "_".
    if (sep == 0 || sep == std::string_view::npos || sep > 2) return 0;
    unsigned major = 0;
    for (std::size_t i = 0; i < sep; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        major = major * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (major < 9 || major > 12) return 0;
    if (text.size() != sep + 2 || text[sep + 1] < '0' || text[sep + 1] > '9') return 0;
    const unsigned minor = static_cast<unsigned>(text[sep + 1] - '0');
    // "11_0" gives 11<<12 = 0xb000 and "9_1" gives 0x9100. "12_10" fails the length check above
    // and "8_0" the range check.
    return (major << 12) | (minor << 8);
}

// out is reset first, so a file with no "v" line returns false with empty lists, and a false
// return still leaves the other lines' fields filled.
bool parse_requirements(std::string_view bytes, Requirements& out) {
    out = Requirements{};
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        std::string_view line = bytes.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        // Advancing past a missing final LF to the end lets the last line be read without looping.
        start = lf == std::string_view::npos ? bytes.size() : lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // "#" anywhere starts a comment, so no field can contain "#".
        if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty()) continue;

        const std::vector<std::string> f = split_tabs(line);
        if (f.size() < 2) continue;
        const std::string& d = f[0];
        if (d == "v") {
            // atoi gives 0 for text that is not a number, so "v\tone" makes the whole file
            // rejected. The last "v" line decides.
            out.version = std::atoi(f[1].c_str());
        } else if (d == "os_min") {
            // Zeroing first keeps a shorter later "os_min" line from inheriting parts of an
            // earlier one.
            out.os_min[0] = out.os_min[1] = out.os_min[2] = 0;
            parse_os_min(f[1], out.os_min);
        } else if (d == "arch") {
            out.arch = f[1];
        } else if (d == "d3d_fl_min") {
            out.d3d_fl_min = parse_feature_level(f[1]);
        } else if (d == "import" || d == "delay" || d == "dynamic") {
            // An empty name is skipped, which keeps DllRequirement::name non-empty.
            if (f[1].empty()) continue;
            DllRequirement dll;
            dll.name = ascii_lower(f[1]);
            if (f.size() > 2) dll.min_version = f[2];
            dll.kind = d == "import"  ? DllRequirement::Import
                       : d == "delay" ? DllRequirement::Delay
                                      : DllRequirement::Dynamic;
            out.dlls.push_back(std::move(dll));
        } else if (d == "probe") {
            if (!f[1].empty()) out.probes.push_back(f[1]);
        } else if (d == "redist") {
            // Columns are id, version, path, digest and an optional size. Only the digest's length
            // is checked here, and it is lower-cased for comparison with handle_sha256's output.
            if (f.size() < 5 || f[4].size() != 64 || !is_contained_redist_path(f[3])) continue;
            // The optional size column: a decimal byte count. Anything else there (an older
            // tool's extra column) counts as no size, and the download's ceiling holds.
            std::uint64_t size = 0;
            // At most 15 digits keeps strtoull far below the uint64 range, so the value is exact.
            if (f.size() > 5 && !f[5].empty() && f[5].size() <= 15 &&
                f[5].find_first_not_of("0123456789") == std::string::npos)
                size = std::strtoull(f[5].c_str(), nullptr, 10);
            out.redists.push_back({f[1], f[2], f[3], ascii_lower(f[4]), size});
        }
    }
    return out.version == 1;
}

}  // namespace kpatch
