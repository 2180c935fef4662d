// The window shell with a probe window: the HWND tied and untied, exceptions stopped at the
// window procedure, the DPI size and centring, the off-screen paint of the invalid area,
// and the press cancelled with the capture.
#include "common/debug_log.h"
#include "kit/window.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// kThrow makes the handler throw, and kAnswer returns 42 so a test can tell the handler ran.
constexpr UINT kThrow = WM_APP + 7;
constexpr UINT kAnswer = WM_APP + 8;
constexpr COLORREF kFill = RGB(0x12, 0x34, 0x56);

class Probe : public kpatch::kit::Window<Probe> {
public:
    // If the window is still tied to the probe, it is destroyed so no live HWND outlives the
    // object.
    ~Probe() {
        if (HWND hwnd = window_.load()) DestroyWindow(hwnd);
    }
    bool create() {
        kpatch::kit::WindowOptions options;
        options.instance = GetModuleHandleW(nullptr);
        options.class_name = L"KestKitProbeWnd";
        options.width = 10;
        options.height = 10;
        options.ex_style = WS_EX_TOOLWINDOW;
        return create_window(options);
    }
    HWND hwnd() const { return window_; }
    void press_item(int item) { press(item, true); }
    int pressed() const { return pressed_; }

    int pointer_changes = 0;
    bool window_set_at_ncdestroy = false;
    struct Painted {
        int bits_per_pixel;
        SIZE surface;
        RECT clip;
        int width, height;
    };
    std::vector<Painted> paints;

private:
    // The base is a friend so it can reach the private hooks below.
    friend class kpatch::kit::Window<Probe>;

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == kThrow) throw std::runtime_error("probe failure");
        if (msg == kAnswer) return 42;
        // Records whether the HWND is still tied while WM_NCDESTROY is handled. The first test
        // expects it is, and that it is cleared afterwards.
        if (msg == WM_NCDESTROY) window_set_at_ncdestroy = window_.load() != nullptr;
        return default_result(msg, wp, lp);
    }
    // A fixed 300×200 regardless of DPI, so the size and centring checks are exact.
    SIZE on_dpi(UINT) { return SIZE{300, 200}; }
    bool hand_cursor() { return false; }
    void pointer_changed() { ++pointer_changes; }
    // Records the bitmap selected into the DC, the clip box and the size passed in, then fills
    // everything with kFill so a WM_PRINTCLIENT readback can see it.
    void paint(HDC dc, int width, int height) {
        BITMAP bm{};
        GetObjectW(GetCurrentObject(dc, OBJ_BITMAP), sizeof bm, &bm);
        RECT clip{};
        GetClipBox(dc, &clip);
        paints.push_back({bm.bmBitsPixel, SIZE{bm.bmWidth, bm.bmHeight}, clip, width, height});
        HBRUSH brush = CreateSolidBrush(kFill);
        RECT all{0, 0, width, height};
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
};

TEST(KitWindow, SizedCentredAndUntiedAfterDestroy) {
    Probe probe;
    ASSERT_TRUE(probe.create());
    HWND hwnd = probe.hwnd();
    RECT r{};
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 200);
    MONITORINFO info{sizeof info};
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info));
    // Centred in the monitor's work area, with the leftover space halved by integer division.
    EXPECT_EQ(r.left, info.rcWork.left + (info.rcWork.right - info.rcWork.left - 300) / 2);
    EXPECT_EQ(r.top, info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - 200) / 2);
    EXPECT_EQ(SendMessageW(hwnd, kAnswer, 0, 0), 42);

    ASSERT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(probe.window_set_at_ncdestroy) << "the window's own handler still sees its HWND";
    EXPECT_EQ(probe.hwnd(), nullptr);
}

TEST(KitWindow, ExceptionBecomesDebugLineAndDefaultResult) {
    std::vector<std::wstring> lines;
    kpatch::set_debug_sink([&](const std::wstring& line) { lines.push_back(line); });
    Probe probe;
    ASSERT_TRUE(probe.create());
    EXPECT_EQ(SendMessageW(probe.hwnd(), kThrow, 0, 0), 0);  // DefWindowProcW's answer
    EXPECT_EQ(SendMessageW(probe.hwnd(), kAnswer, 0, 0), 42) << "the window goes on";
    kpatch::set_debug_sink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(L"window procedure: unexpected exception: probe failure"), std::wstring::npos) << lines[0];
}

TEST(KitWindow, PaintsTheInvalidAreaThroughA32BitSurface) {
    Probe probe;
    ASSERT_TRUE(probe.create());
    HWND hwnd = probe.hwnd();
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    UpdateWindow(hwnd);
    // The first full paint is done and validated, so only the area invalidated next produces a
    // paint.
    ValidateRect(hwnd, nullptr);
    probe.paints.clear();
    RECT area{40, 30, 90, 70};
    InvalidateRect(hwnd, &area, FALSE);
    UpdateWindow(hwnd);
    ASSERT_EQ(probe.paints.size(), 1u);
    const Probe::Painted& p = probe.paints[0];
    EXPECT_EQ(p.bits_per_pixel, 32);
    // The surface is the invalid rectangle's size (50×40), while paint still receives the full
    // 300×200.
    EXPECT_EQ(p.surface.cx, 50);
    EXPECT_EQ(p.surface.cy, 40);
    EXPECT_EQ(p.clip.left, 40);  // drawn at its place in the window, clipped to the area
    EXPECT_EQ(p.clip.top, 30);
    EXPECT_EQ(p.clip.right, 90);
    EXPECT_EQ(p.clip.bottom, 70);
    EXPECT_EQ(p.width, 300);
    EXPECT_EQ(p.height, 200);

    // WM_PRINTCLIENT paints the whole client into the given DC.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    kpatch::unique_bitmap target = kpatch::kit::create_dib(300, 200, &bits);
    ASSERT_TRUE(target);
    HGDIOBJ old = SelectObject(memory, target.get());
    SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
    // The bottom-right pixel shows the whole client was drawn, not just an invalid area.
    EXPECT_EQ(GetPixel(memory, 299, 199), kFill);
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

TEST(KitWindow, LostCaptureEndsThePress) {
    Probe probe;
    ASSERT_TRUE(probe.create());
    // Pressing takes the mouse capture. Releasing it sends WM_CAPTURECHANGED, which must clear the
    // press and call pointer_changed exactly once.
    probe.press_item(3);
    EXPECT_EQ(GetCapture(), probe.hwnd());
    ReleaseCapture();  // WM_CAPTURECHANGED
    EXPECT_EQ(probe.pressed(), kpatch::kit::kNoItem);
    EXPECT_EQ(probe.pointer_changes, 1);
    // With nothing pressed, WM_CANCELMODE must not call pointer_changed again.
    SendMessageW(probe.hwnd(), WM_CANCELMODE, 0, 0);
    EXPECT_EQ(probe.pointer_changes, 1) << "nothing pressed, nothing to repaint";
}

}  // namespace
