/*
 * Converts layout units to device pixels with one rounding rule. Also decides which art resolution
 * to scale from, and builds an image's cache key and resource name.
 */
#include "kit/geometry.h"

#include <cmath>
#include <cstdio>

namespace kpatch::kit {

int round_half_away(double value) {
    return static_cast<int>(std::round(value));  // std::round already rounds halves away from zero
}

int to_device(double length, double scale) { return round_half_away(length * scale); }

RECT to_device(const Rect& r, double scale) {
    RECT out;
    out.left = round_half_away(r.x * scale);
    out.top = round_half_away(r.y * scale);
    // The sum is taken in double so x + width cannot overflow int. At scale 1.25, x 1 with width 3
    // gets edges 1 and 5, and a neighbour at x 4 also starts at 5.
    out.right = round_half_away((static_cast<double>(r.x) + r.width) * scale);
    out.bottom = round_half_away((static_cast<double>(r.y) + r.height) * scale);
    return out;
}

int device_line(double scale) {
    int t = round_half_away(scale);
    return t < 1 ? 1 : t;
}

ArtChoice choose_art(bool have_small, unsigned small_width, bool have_large, int requested_width) {
    // With small_width 128, a width of 160 keeps the 1x art, since 160 < 160 is false; 161 takes
    // the 2x. The product is computed in long long.
    if (have_small && have_large && static_cast<long long>(small_width) * 5 / 4 < requested_width) {
        return ArtChoice::Large;
    }
    if (have_small) return ArtChoice::Small;
    if (have_large) return ArtChoice::Large;
    return ArtChoice::None;
}

std::string sized_image_key(std::string_view name, int width, int height, COLORREF tint) {
    char tail[48];
    std::snprintf(tail, sizeof tail, "|%d|%d|%08lx", width, height, static_cast<unsigned long>(tint));
    std::string key(name);
    key += tail;
    return key;
}

std::wstring art_resource_name(std::string_view name, bool double_size) {
    std::wstring out = L"LX_";
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        out += static_cast<wchar_t>(u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u);
    }
    if (double_size) out += L"_2X";
    return out;
}

}  // namespace kpatch::kit
