// requirements.txt, shipped with the game files: what the game needs from this machine, one
// TAB-separated directive per line ("v", "os_min", "arch", "d3d_fl_min", "import", "delay",
// "dynamic", "probe", "redist"). Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kpatch {

struct DllRequirement {
    enum Kind : int { Import = 0, Delay = 1, Dynamic = 2 };
    std::string name;         // ASCII lower case, never empty
    std::string min_version;  // kept, never compared; may be empty
    int kind = Import;
};

struct RedistRequirement {
    std::string id;       // only "vcrt" is acted on
    std::string version;  // the lowest acceptable runtime version
    std::string path;     // the installer, relative to the patch server's base URL
    std::string sha256;   // 64 lower-case hexadecimal characters (as written, lower-cased)
    std::uint64_t size = 0;  // the optional sixth column: the installer's size in bytes; 0 = not given
};

struct Requirements {
    int version = 0;
    std::uint32_t os_min[3] = {0, 0, 0};  // major, minor, build
    std::string arch;
    std::uint32_t d3d_fl_min = 0;  // a D3D_FEATURE_LEVEL value; 0 = no check
    std::vector<DllRequirement> dlls;
    std::vector<std::string> probes;
    std::vector<RedistRequirement> redists;
};

// A redist path that stays below the patch server's base URL: not empty, no "." or ".."
// segment (between "/" or "\\"), no "%" (which could spell either), not absolute.
bool is_contained_redist_path(std::string_view path);

// Fills out from the file's bytes; true only when the last "v" line says 1. A "redist" line
// whose path is not contained is ignored, like one with a bad digest.
bool parse_requirements(std::string_view bytes, Requirements& out);

// "11_0" -> 0xb000: a major number 9..12, "_", one digit; anything else 0.
std::uint32_t parse_feature_level(std::string_view text);

}  // namespace kpatch
