// Per-pixel work on plain premultiplied BGRA buffers: the backdrop's vignette, tinting,
// and the small anti-aliased shapes (discs and rings, strokes such as ticks and chevrons,
// the soft glow) that are drawn by coverage instead of by GDI. Pure functions, no GDI:
// the Painter hands them the bits of its DIB sections, and the tests read every pixel.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace kpatch::kit {

// A view of 32-bit pixels, rows top to bottom, bytes blue, green, red, alpha (premultiplied).
struct PixelView {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row

    std::uint8_t* pixel(int x, int y) const { return data + static_cast<std::ptrdiff_t>(y) * stride + x * 4; }
};

// An owned premultiplied BGRA image, stride width * 4.
struct PixelImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;

    PixelImage() = default;
    PixelImage(int w, int h) : width(w), height(h), bgra(static_cast<std::size_t>(w) * h * 4, 0) {}
    PixelView view() { return {bgra.data(), width, height, width * 4}; }
    const std::uint8_t* pixel(int x, int y) const {
        return bgra.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

// Darkens the edges: for a pixel at distance d (pixels) from the nearest edge, with d < radius,
// blue, green and red are multiplied by 1 - 0.62 * (1 - d / radius)^2 and truncated.
// Alpha is left alone.
void apply_vignette(const PixelView& view, double radius);

// Recolours a monochrome shape: alpha a stays, red, green and blue become the tint's
// channel * a / 255 (integer arithmetic), so the result is premultiplied.
void apply_tint(const PixelView& view, COLORREF tint);

// Coverage (0..1) of the pixel whose centre is (px, py) by a disc of radius r around (cx, cy),
// anti-aliased over one pixel at the edge.
double disc_coverage(double px, double py, double cx, double cy, double r);

// Coverage of the pixel centred at (px, py) by a stroke of width `width` from (ax, ay) to
// (bx, by) with round ends. Strokes thinner than a pixel never cover more than their width.
double stroke_coverage(double px, double py, double ax, double ay, double bx, double by, double width);

// Straight alpha plus colour to a premultiplied pixel, rounded: blue, green, red never exceed alpha.
struct Bgra {
    std::uint8_t b, g, r, a;
};
Bgra premultiply(COLORREF colour, double alpha);

// The step markers of the status area: a disc with a ring, done steps filled with a check
// mark, the current step filled and glowing, steps to come only the ring.
enum class StepKind { Done = 1, Current = 2, Coming = 3 };

struct StepMarker {
    PixelImage image;  // premultiplied; the disc's box starts at (margin, margin)
    int margin = 0;    // pixels added on every side for the glow (0 unless Current)
    int diameter = 0;  // the disc's box in pixels: round(11 * scale)
};
StepMarker render_step_marker(StepKind kind, double scale);

// A small chevron 7 units wide, stroke 1.2 units, pointing down (or up), in `colour`.
PixelImage render_chevron(double scale, bool up, COLORREF colour);

}  // namespace kpatch::kit
