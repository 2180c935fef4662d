/*
 * Edits premultiplied BGRA buffers in place and renders small anti-aliased shapes. apply_vignette
 * and apply_tint walk a PixelView row by row through its stride. The shape renderers sample each
 * pixel at its centre and turn distances to discs and strokes into coverage with disc_coverage and
 * stroke_coverage. They layer colours through a Canvas, which composites in doubles and converts
 * to bytes once, in finish. In render_step_marker the layering order decides what covers what:
 * glow, then fill, then ring, then check mark.
 */
#include "kit/pixels.h"

#include "kit/geometry.h"

#include <algorithm>
#include <cmath>

namespace kpatch::kit {
namespace {

// Clamps to [0, 1]; both coverage functions and premultiply rely on it to keep alpha in range.
double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// COLORREF holds red in the low byte, so shift 0 gives red, 8 green and 16 blue.
double channel(COLORREF c, int shift) { return static_cast<double>((c >> shift) & 0xFF); }

// A premultiplied float canvas: shapes are composited "over" in floating point and rounded
// once at the end. Rounding is monotonic, so a colour channel that is at most alpha before
// rounding stays at most alpha after it.
class Canvas {
public:
    // Zero-filled, so every pixel starts fully transparent; four doubles per pixel, in B, G, R, A
    // order.
    Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<std::size_t>(w) * h * 4, 0.0) {}

    // Composites `colour` with the given coverage (already including its strength) over (x, y).
    void over(int x, int y, COLORREF colour, double alpha) {
        // Zero coverage leaves the pixel untouched. x and y are not checked; the callers loop only
        // over 0 <= x < w and 0 <= y < h.
        if (alpha <= 0.0) return;
        double* p = &px_[(static_cast<std::size_t>(y) * w_ + x) * 4];
        double keep = 1.0 - alpha;
        // Premultiplied "over": source times alpha plus destination times 1 - alpha. Example: blue
        // 200 at 0.5 over a transparent pixel gives 100, with alpha 127.5.
        p[0] = channel(colour, 16) * alpha + p[0] * keep;
        p[1] = channel(colour, 8) * alpha + p[1] * keep;
        p[2] = channel(colour, 0) * alpha + p[2] * keep;
        p[3] = 255.0 * alpha + p[3] * keep;
    }

    PixelImage finish() const {
        PixelImage out(w_, h_);
        for (std::size_t i = 0; i < px_.size(); ++i) {
            // Each channel is rounded and clamped to 0..255 only here, so rounding errors never
            // accumulate across layers.
            out.bgra[i] = static_cast<std::uint8_t>(std::clamp(round_half_away(px_[i]), 0, 255));
        }
        return out;
    }

private:
    int w_, h_;
    std::vector<double> px_;
};

}  // namespace

void apply_vignette(const PixelView& v, double radius) {
    if (radius <= 0.0) return;
    for (int y = 0; y < v.height; ++y) {
        std::uint8_t* row = v.data + static_cast<std::ptrdiff_t>(y) * v.stride;
        // Distance to the nearest edge, 0 for border pixels.
        int dy = std::min(y, v.height - 1 - y);
        for (int x = 0; x < v.width; ++x) {
            int d = std::min({dy, x, v.width - 1 - x});
            if (d >= radius) continue;
            // Example with radius 10: a border pixel (d 0) gets f 0.38, so 200 becomes 76; d 5
            // gives k 0.5 and f 0.845. Since f <= 1, colour never rises above alpha.
            double k = 1.0 - d / radius;
            double f = 1.0 - 0.62 * k * k;
            std::uint8_t* p = row + x * 4;
            p[0] = static_cast<std::uint8_t>(p[0] * f);
            p[1] = static_cast<std::uint8_t>(p[1] * f);
            p[2] = static_cast<std::uint8_t>(p[2] * f);
        }
    }
}

void apply_tint(const PixelView& v, COLORREF tint) {
    unsigned r = GetRValue(tint), g = GetGValue(tint), b = GetBValue(tint);
    for (int y = 0; y < v.height; ++y) {
        std::uint8_t* p = v.data + static_cast<std::ptrdiff_t>(y) * v.stride;
        for (int x = 0; x < v.width; ++x, p += 4) {
            // The existing colour is discarded and only alpha shapes the result. Example: tint red
            // 255 at alpha 128 gives red 128. 255 * 255 fits easily in unsigned.
            unsigned a = p[3];
            p[0] = static_cast<std::uint8_t>(b * a / 255);
            p[1] = static_cast<std::uint8_t>(g * a / 255);
            p[2] = static_cast<std::uint8_t>(r * a / 255);
        }
    }
}

double disc_coverage(double px, double py, double cx, double cy, double r) {
    if (r <= 0.0) return 0.0;
    // Coverage is 0.5 with the pixel centre exactly on the edge, 1 from half a pixel inside and 0
    // from half a pixel outside. The area cap limits a disc of radius 0.3 to about 0.28.
    double d = std::hypot(px - cx, py - cy);
    // One pixel of ramp centred on the edge; a disc smaller than a pixel covers at most its area.
    return std::min(clamp01(r + 0.5 - d), clamp01(3.14159265358979 * r * r));
}

double stroke_coverage(double px, double py, double ax, double ay, double bx, double by, double width) {
    if (width <= 0.0) return 0.0;
    double vx = bx - ax, vy = by - ay;
    double len2 = vx * vx + vy * vy;
    // t projects the pixel centre onto the segment, clamped to its ends, which gives the round
    // caps; a zero-length segment becomes a dot around (ax, ay).
    double t = len2 > 0.0 ? std::clamp(((px - ax) * vx + (py - ay) * vy) / len2, 0.0, 1.0) : 0.0;
    double d = std::hypot(px - (ax + t * vx), py - (ay + t * vy));
    // Half a pixel of ramp on each side of the stroke's edge; a stroke 0.5 wide covers at most
    // 0.5.
    return std::min(clamp01(width / 2.0 + 0.5 - d), clamp01(width));
}

Bgra premultiply(COLORREF colour, double alpha) {
    double a = clamp01(alpha);
    // Colour channels are at most 255 and are scaled by the same a as alpha, so each rounded
    // channel stays at most alpha; pure red at 0.5 gives equal red and alpha.
    auto ch = [&](int shift) { return static_cast<std::uint8_t>(round_half_away(channel(colour, shift) * a)); };
    return {ch(16), ch(8), ch(0), static_cast<std::uint8_t>(round_half_away(255.0 * a))};
}

StepMarker render_step_marker(StepKind kind, double scale) {
    constexpr COLORREF kRingDone = RGB(0x9E, 0xE0, 0x70), kRingCurrent = RGB(0xDF, 0xB4, 0x4B),
                       kRingComing = RGB(0x6B, 0x5A, 0x3E);
    constexpr COLORREF kFillDone = RGB(0x3C, 0x5A, 0x2A), kFillCurrent = RGB(0x5A, 0x3E, 0x10);
    constexpr COLORREF kCheck = RGB(0xD8, 0xFF, 0xC0), kGlow = RGB(0xDF, 0xB4, 0x4B);

    StepMarker m;
    // At least one pixel, even at tiny scales.
    m.diameter = std::max(1, to_device(11.0, scale));
    // Only the current step reserves a margin, and its glow is drawn there.
    m.margin = kind == StepKind::Current ? to_device(8.0, scale) : 0;
    const double glow = 8.0 * scale;
    const int side = m.diameter + 2 * m.margin;
    // At scale 1 a current marker is 11 + 16 = 27 pixels square, with its centre at 13.5.
    const double r = m.diameter / 2.0;
    const double c = m.margin + r;  // the disc's centre, in pixel coordinates (pixel centres at +0.5)
    // The ring is at least one pixel wide.
    const double ring = std::max(1.0, scale);
    const double unit = m.diameter / 16.0;  // the check mark is drawn in sixteenths of the diameter
    const double x0 = m.margin, y0 = m.margin;

    Canvas canvas(side, side);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Sampling at pixel centres matches the +0.5 convention of c.
            double px = x + 0.5, py = y + 0.5;
            double outer = disc_coverage(px, py, c, c, r);
            double inner = disc_coverage(px, py, c, c, r - ring);
            if (kind == StepKind::Current && glow > 0.0) {
                double beyond = std::hypot(px - c, py - c) - r;
                if (beyond > 0.0 && beyond < glow) {
                    double k = 1.0 - beyond / glow;
                    // The glow falls off quadratically over 8 * scale pixels beyond the disc's
                    // edge. It is weighted by 1 - outer, so it fades out under the disc's
                    // anti-aliased rim.
                    canvas.over(x, y, kGlow, 0.53 * k * k * (1.0 - outer));
                }
            }
            // The fill covers only the inner disc; steps to come stay transparent inside the ring.
            if (kind == StepKind::Done) canvas.over(x, y, kFillDone, inner);
            if (kind == StepKind::Current) canvas.over(x, y, kFillCurrent, inner);
            // Ring coverage is the annulus between radius r - ring and r.
            canvas.over(x, y,
                        kind == StepKind::Done      ? kRingDone
                        : kind == StepKind::Current ? kRingCurrent
                                                    : kRingComing,
                        std::max(0.0, outer - inner));
            // The check mark is two strokes meeting at (6.2, 11.5) sixteenths. Taking their
            // maximum keeps the joint from being painted twice, and multiplying by inner keeps the
            // mark off the ring.
            if (kind == StepKind::Done) {
                double w = 2.2 * unit;
                double a =
                    stroke_coverage(px, py, x0 + 3 * unit, y0 + 8.5 * unit, x0 + 6.2 * unit, y0 + 11.5 * unit, w);
                double b =
                    stroke_coverage(px, py, x0 + 6.2 * unit, y0 + 11.5 * unit, x0 + 13 * unit, y0 + 4.5 * unit, w);
                canvas.over(x, y, kCheck, std::max(a, b) * inner);
            }
        }
    }
    m.image = canvas.finish();
    return m;
}

PixelImage render_chevron(double scale, bool up, COLORREF colour) {
    const int w = std::max(1, to_device(7.0, scale));
    const int h = std::max(1, to_device(4.5, scale));
    // Derived from the rounded width, so the shape stretches slightly to fill it.
    const double s = w / 7.0;  // pixels per unit along the chevron's own box
    // Scaled by scale, not s, so the stroke does not follow the width's rounding.
    const double stroke = 1.2 * scale;
    // For an up chevron, y is mirrored within the image height, so the apex moves to the top.
    auto fy = [&](double y) { return up ? h - y * s : y * s; };
    // Both arms run from 0.85 units on the open side to the apex at 3.55 units, which sits 3.5
    // units across.
    const double ax = 0.8 * s, ay = fy(0.85), mx = 3.5 * s, my = fy(3.55), bx = 6.2 * s, by = fy(0.85);

    Canvas canvas(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double px = x + 0.5, py = y + 0.5;
            // The maximum of the two arms, so the apex is not covered twice.
            double cov = std::max(stroke_coverage(px, py, ax, ay, mx, my, stroke),
                                  stroke_coverage(px, py, mx, my, bx, by, stroke));
            canvas.over(x, y, colour, cov);
        }
    }
    return canvas.finish();
}

}  // namespace kpatch::kit
