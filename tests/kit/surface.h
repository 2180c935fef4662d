// An off-screen 32-bit top-down DIB section with a memory DC, for drawing widgets and
// reading back their pixels. Also brings up COM (apartment-threaded) for the Painter.
#pragma once

#include "kit/gdi_handles.h"

#include <windows.h>
#include <objbase.h>

#include <cstdint>

namespace kest_test {

class Surface {
public:
    Surface(int width, int height, COLORREF background);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    HDC dc() const { return dc_.get(); }
    int width() const { return width_; }
    int height() const { return height_; }
    void clear(COLORREF colour);
    // The colour at (x, y), alpha ignored (GDI leaves it at 0 for its own fills and text).
    COLORREF at(int x, int y) const;
    const std::uint8_t* bits() const { return bits_; }
    // True when any pixel of the device rectangle differs from `colour`.
    bool any_not(const RECT& r, COLORREF colour) const;
    // The smallest rectangle holding every pixel that differs from `colour` (empty if none).
    RECT ink_bounds(const RECT& r, COLORREF colour) const;

private:
    int width_, height_;
    std::uint8_t* bits_ = nullptr;
    kpatch::kit::unique_bitmap bitmap_;
    kpatch::kit::unique_memory_dc dc_;
    HGDIOBJ previous_ = nullptr;
};

// COM for the thread, as the windows do before creating their Painter.
class ComScope {
public:
    ComScope() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComScope() { ::CoUninitialize(); }
};

int brightness(COLORREF c);

}  // namespace kest_test
