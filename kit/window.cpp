/*
 * Helpers that Window<Derived> builds on: DPI awareness and lookup, centring in a monitor's work
 * area, mapping mouse positions to layout units, and off-screen painting. The DPI calls reach
 * their user32 entry points at run time through user32_export, so the program still runs where
 * those exports are absent and falls back to the screen-wide DPI. render_offscreen is the single
 * painting path.
 */
#include "kit/window.h"

#include <cmath>
#include <windowsx.h>

namespace kpatch::kit {
namespace {

template <class F>
F user32_export(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    // A missing module and a missing export both give nullptr, so callers need only one check.
    return user32 ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

}  // namespace

void make_thread_dpi_aware() {
    using SetContext = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
    if (auto set_context = user32_export<SetContext>("SetThreadDpiAwarenessContext"))
        set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

UINT window_dpi(HWND window) {
    using GetDpi = UINT(WINAPI*)(HWND);
    if (auto get_dpi = user32_export<GetDpi>("GetDpiForWindow")) {
        // A zero from GetDpiForWindow falls through to the screen's DPI.
        if (UINT dpi = get_dpi(window)) return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int logical = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    // 96 is the DPI of 100% scaling, the fallback when even the screen query fails.
    return logical < 1 ? 96 : static_cast<UINT>(logical);
}

POINT centred_origin(HWND window, int width, int height) {
    MONITORINFO info{sizeof info};
    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info)) work = info.rcWork;
    // Example: a work area from 0 to 1920 wide and an 800-wide window give x = (1920 - 800) / 2 =
    // 560.
    return POINT{work.left + (work.right - work.left - width) / 2, work.top + (work.bottom - work.top - height) / 2};
}

POINT to_layout(LPARAM position, double scale) {
    // A zero or negative scale counts as 1, so the division stays defined.
    const double s = scale > 0 ? scale : 1.0;
    // floor rather than truncation keeps negative positions (a captured drag left of the client)
    // consistent: -3 at scale 1.5 gives -2, not -1.
    return POINT{static_cast<LONG>(std::floor(GET_X_LPARAM(position) / s)),
                 static_cast<LONG>(std::floor(GET_Y_LPARAM(position) / s))};
}

void render_offscreen(HWND window, HDC target, const RECT* area, PaintFunction paint, void* context) {
    RECT client;
    if (!GetClientRect(window, &client)) return;
    const int width = client.right, height = client.bottom;
    if (width <= 0 || height <= 0) return;
    RECT part = client;
    if (area && !IntersectRect(&part, area, &client)) return;
    const int part_width = part.right - part.left, part_height = part.bottom - part.top;
    // 32 bits whatever the screen's depth: the kit's alpha blends need it.
    void* bits = nullptr;
    unique_bitmap surface = create_dib(part_width, part_height, &bits);
    unique_memory_dc memory(CreateCompatibleDC(target));
    if (!surface || !memory) return;
    SelectGuard select_surface(memory.get(), surface.get());
    // Everything is drawn at its place in the window; what lies outside the area is clipped.
    SetViewportOrgEx(memory.get(), -part.left, -part.top, nullptr);
    IntersectClipRect(memory.get(), part.left, part.top, part.right, part.bottom);
    {
        SavedDcState saved(memory.get());
        // paint gets the whole client's size, not the part's, so its layout is the same whichever
        // part is redrawn.
        paint(context, memory.get(), width, height);
    }
    BitBlt(target, part.left, part.top, part_width, part_height, memory.get(), part.left, part.top, SRCCOPY);
}

}  // namespace kpatch::kit
