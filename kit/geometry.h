// Layout units and device pixels: the kit's rounding and the small decisions that depend
// only on numbers (which art resolution to scale from, the cache key of a sized image).
// Pure functions, no GDI.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kpatch::kit {

// A rectangle in layout units (96-DPI units): x, y, width, height.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// "No tint" for image(): the image keeps its own colours.
inline constexpr COLORREF kNoTint = 0xFFFFFFFF;

// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3). Every rounding in the kit.
int round_half_away(double value);

// A single length (offset, width) in device pixels.
int to_device(double length, double scale);

// The device rectangle of a layout rectangle: each edge rounded on its own, so rectangles
// that share an edge in layout units share it in device pixels too.
RECT to_device(const Rect& rect, double scale);

// A line one layout unit thick: max(1, round(scale)) pixels.
int device_line(double scale);

// Which decoded art an image of `requested_width` device pixels is scaled from.
enum class ArtChoice { None, Small, Large };
// The 2x art is taken once the target is more than a quarter wider than the 1x art
// (small_width * 5 / 4 < requested_width, integer arithmetic) and both exist.
ArtChoice choose_art(bool have_small, unsigned small_width, bool have_large, int requested_width);

// "%s|%d|%d|%08lx": name as given, width, height, tint (kNoTint gives "ffffffff").
std::string sized_image_key(std::string_view name, int width, int height, COLORREF tint);

// "LX_" + name (+ "_2X"), ASCII upper-cased: the resource that holds an image's PNG.
std::wstring art_resource_name(std::string_view name, bool double_size);

}  // namespace kpatch::kit
