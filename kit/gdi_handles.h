// The GDI owners the kit uses, a guard that saves and restores a DC's state, and the 32-bit
// surfaces both windows paint into.
#pragma once

#include "common/unique_handle.h"

#include <windows.h>

namespace kpatch::kit {

// One ownership style for the whole code base: the owners live in common/unique_handle.h.
using kpatch::SelectGuard;
using kpatch::unique_bitmap;
using kpatch::unique_brush;
using kpatch::unique_font;
using kpatch::unique_memory_dc;

// A top-down 32-bit DIB section; `bits` points at its pixels. No screen DC needed. Empty
// when it cannot be made.
inline unique_bitmap create_dib(int width, int height, void** bits) {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = width;
    bmi.bmiHeader.biHeight = -height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    *bits = nullptr;
    unique_bitmap bmp(::CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, bits, nullptr, 0));
    if (!*bits) bmp.reset();
    return bmp;
}

// Saves the DC's state (clip region, colours, selected objects) and restores it at the end.
class SavedDcState {
public:
    explicit SavedDcState(HDC dc) noexcept : dc_(dc), id_(::SaveDC(dc)) {}
    ~SavedDcState() {
        if (id_) ::RestoreDC(dc_, id_);
    }
    SavedDcState(const SavedDcState&) = delete;
    SavedDcState& operator=(const SavedDcState&) = delete;

private:
    HDC dc_;
    int id_;
};

}  // namespace kpatch::kit
