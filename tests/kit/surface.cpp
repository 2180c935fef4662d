/*
 * Implements the test Surface: a top-down 32-bit DIB section selected into a memory DC, so GDI
 * drawing lands in memory the test can read back. Each reader calls GdiFlush before touching the
 * bits, since GDI may still hold batched drawing. ink_bounds scans a rectangle, clipped to the
 * surface, for pixels unlike a colour, and any_not reduces that to a yes or no.
 */
#include "tests/kit/surface.h"

#include <algorithm>

namespace kest_test {

Surface::Surface(int width, int height, COLORREF background) : width_(width), height_(height) {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = width;
    // A negative height makes the rows top-down, so row y starts y·width·4 bytes into the bits, as
    // at and clear address them.
    bmi.bmiHeader.biHeight = -height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_.reset(::CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0));
    bits_ = static_cast<std::uint8_t*>(bits);
    dc_.reset(::CreateCompatibleDC(nullptr));
    // The bitmap GDI had selected is kept so the destructor can put it back before the members
    // release the DC and the DIB.
    previous_ = ::SelectObject(dc_.get(), bitmap_.get());
    clear(background);
}

Surface::~Surface() { ::SelectObject(dc_.get(), previous_); }

void Surface::clear(COLORREF colour) {
    ::GdiFlush();
    for (int i = 0; i < width_ * height_; ++i) {
        std::uint8_t* p = bits_ + i * 4;
        p[0] = GetBValue(colour);
        p[1] = GetGValue(colour);
        p[2] = GetRValue(colour);
        // Alpha is set opaque here, but at ignores it, so comparisons see only RGB.
        p[3] = 255;
    }
}

COLORREF Surface::at(int x, int y) const {
    ::GdiFlush();
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return CLR_INVALID;
    const std::uint8_t* p = bits_ + (static_cast<std::size_t>(y) * width_ + x) * 4;
    return RGB(p[2], p[1], p[0]);
}

bool Surface::any_not(const RECT& r, COLORREF colour) const {
    RECT ink = ink_bounds(r, colour);
    // An empty result from ink_bounds is {0,0,0,0}, whose right is not greater than its left.
    return ink.right > ink.left;
}

RECT Surface::ink_bounds(const RECT& r, COLORREF colour) const {
    // The bounds start inverted, so the first differing pixel sets all four sides. If none
    // differs, right stays below left and an empty rectangle is returned.
    RECT out{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    ::GdiFlush();
    for (int y = std::max(0, static_cast<int>(r.top)); y < std::min(height_, static_cast<int>(r.bottom)); ++y) {
        for (int x = std::max(0, static_cast<int>(r.left)); x < std::min(width_, static_cast<int>(r.right)); ++x) {
            if (at(x, y) != colour) {
                out.left = std::min<LONG>(out.left, x);
                out.top = std::min<LONG>(out.top, y);
                out.right = std::max<LONG>(out.right, x + 1);
                out.bottom = std::max<LONG>(out.bottom, y + 1);
            }
        }
    }
    if (out.right < out.left) return RECT{0, 0, 0, 0};
    return out;
}

// The sum of the three channels, from 0 to 765.
int brightness(COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c); }

}  // namespace kest_test
