// The GDI owners the kit uses, and a guard that saves and restores a DC's state.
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
