// Owners for the GDI objects the kit creates, and a guard that selects an object into a
// DC for one scope.
#pragma once

#include "common/unique_handle.h"

#include <windows.h>

namespace kpatch::kit {

template <class T>
struct GdiObjectTraits {
    using type = T;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::DeleteObject(h); }
};

struct MemoryDcTraits {
    using type = HDC;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::DeleteDC(h); }
};

using unique_bitmap = unique_handle<GdiObjectTraits<HBITMAP>>;
using unique_font = unique_handle<GdiObjectTraits<HFONT>>;
using unique_brush = unique_handle<GdiObjectTraits<HBRUSH>>;
using unique_memory_dc = unique_handle<MemoryDcTraits>;  // CreateCompatibleDC only

// Selects `object` into `dc` and puts the previous object back at the end of the scope.
class SelectGuard {
public:
    SelectGuard(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(object ? ::SelectObject(dc, object) : nullptr) {}
    ~SelectGuard() {
        if (previous_) ::SelectObject(dc_, previous_);
    }
    SelectGuard(const SelectGuard&) = delete;
    SelectGuard& operator=(const SelectGuard&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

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
