// A Direct3D feature level as the text players and telemetry see: "11_0", "9_3"...
#pragma once

#include <cstdint>
#include <string>

namespace kpatch {

// The number in bits 12-15, "_", the number in bits 8-11 (0xb000 gives "11_0"); "none" for
// a level of 0 or less.
inline std::string feature_level_text(std::int64_t level) {
    if (level <= 0) return "none";
    return std::to_string((level >> 12) & 0xF) + "_" + std::to_string((level >> 8) & 0xF);
}

}  // namespace kpatch
