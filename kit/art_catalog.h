// Every image of the kit's artwork with its 1x size in pixels: the PNGs that both programs
// carry as RCDATA "LX_" + NAME, and "LX_" + NAME + "_2X" at twice the size where `has_2x`.
#pragma once

#include <array>
#include <string_view>

namespace kpatch::kit {

struct ArtEntry {
    std::string_view name;
    int width;
    int height;
    bool has_2x;
};

inline constexpr std::array<ArtEntry, 35> kArtCatalog{{
    {"board", 128, 128, true},        {"logo", 126, 126, true},      {"sec_glow", 278, 40, true},
    {"sec_ruby", 10, 10, true},       {"sec_diamond", 7, 7, true},   {"cta_plate_l", 6, 54, true},
    {"cta_plate_mid", 256, 54, true}, {"cta_plate_r", 6, 54, true},  {"cta_gem", 108, 24, true},
    {"cta_flame", 22, 69, true},      {"cta_dragon", 97, 78, true},  {"gem", 124, 23, true},
    {"glyph_min", 16, 16, true},      {"glyph_close", 16, 16, true}, {"glyph_cog", 16, 16, true},
    {"glyph_wrench", 16, 16, true},   {"coin_home", 28, 28, true},   {"coin_discord", 28, 28, true},
    {"coin_facebook", 28, 28, true},  {"flag_br", 48, 36, false},    {"flag_cs", 48, 36, false},
    {"flag_da", 48, 36, false},       {"flag_de", 48, 36, false},    {"flag_el", 48, 36, false},
    {"flag_en", 48, 36, false},       {"flag_es", 48, 36, false},    {"flag_fr", 48, 36, false},
    {"flag_hu", 48, 36, false},       {"flag_it", 48, 36, false},    {"flag_nl", 48, 36, false},
    {"flag_pl", 48, 36, false},       {"flag_pt", 48, 36, false},    {"flag_ro", 48, 36, false},
    {"flag_ru", 48, 36, false},       {"flag_tr", 48, 36, false},
}};

}  // namespace kpatch::kit
