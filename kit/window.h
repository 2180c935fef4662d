// The window shell both programs' windows are built on: a borderless, self-drawn popup.
// Window<Derived> owns what every such window does the same way:
//  - the window procedure: it ties the HWND to the object at WM_NCCREATE, unties it after
//    WM_NCDESTROY, and stops every exception at its edge (a debug line, then the default
//    processing of the message);
//  - the DPI: the size for the monitor's DPI, centred in its work area at creation, at the
//    suggested place on WM_DPICHANGED;
//  - painting: the invalid area through an off-screen 32-bit surface, one blit;
//  - the pointer: hover and press state, leave tracking, mouse capture, the hand cursor.
// The derived window supplies (it may make them private and befriend Window<Derived>):
//    LRESULT handle(UINT, WPARAM, LPARAM)  its messages; default_result() for the rest
//    SIZE on_dpi(UINT dpi)                  its scale for the DPI; its size in device pixels
//    void paint(HDC, int width, int height) the whole client (clipped to the area painted)
//    bool hand_cursor()                     whether the pointer shows the hand now
//    void pointer_changed()                 hover or press changed without its doing: repaint
// and may supply its own render_to(HDC target, const RECT* area) to paint differently.
#pragma once

#include "common/fenced.h"
#include "kit/gdi_handles.h"

#include <windows.h>

#include <atomic>

namespace kpatch::kit {

// The calling thread's windows follow their monitor's DPI where the system supports it.
void make_thread_dpi_aware();
// The window's DPI, or the screen's where the system has no per-window DPI.
UINT window_dpi(HWND window);
// The top-left corner that centres a width x height window in its monitor's work area.
POINT centred_origin(HWND window, int width, int height);
// A client position (mouse message coordinates) in layout units at this scale.
POINT to_layout(LPARAM position, double scale);

// Paints `area` (client pixels; the whole client when null) of the window: a top-down 32-bit
// surface the size of the area, its origin moved to the area's corner and clipped to it, is
// handed to paint(context, dc, client width, client height), then copied to `target`.
using PaintFunction = void (*)(void* context, HDC dc, int width, int height);
void render_offscreen(HWND window, HDC target, const RECT* area, PaintFunction paint, void* context);

inline constexpr int kNoItem = -1;

struct WindowOptions {
    HINSTANCE instance = nullptr;
    const wchar_t* class_name = nullptr;
    const wchar_t* title = L"";
    DWORD ex_style = WS_EX_APPWINDOW;
    int width = 0;  // before the DPI is known
    int height = 0;
    HICON icon = nullptr;
    HICON small_icon = nullptr;
};

template <class Derived>
class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

protected:
    // The derived window destroys its window in its own destructor; this one only unties
    // a window left over, so no message reaches a half-destroyed object.
    ~Window() {
        if (HWND hwnd = window_.load()) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            window_ = nullptr;
            DestroyWindow(hwnd);
        }
    }

    // Registers the class (once per process), creates the hidden window, then sizes it for
    // its DPI and centres it. False when either fails.
    bool create_window(const WindowOptions& options) {
        make_thread_dpi_aware();
        WNDCLASSEXW wc{sizeof wc};
        wc.style = CS_DROPSHADOW;
        wc.lpfnWndProc = &Window::window_proc;
        wc.hInstance = options.instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hIcon = options.icon;
        wc.hIconSm = options.small_icon;
        wc.lpszClassName = options.class_name;
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
        HWND hwnd = CreateWindowExW(options.ex_style, options.class_name, options.title,
                                    WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
                                    CW_USEDEFAULT, options.width, options.height, nullptr, nullptr, options.instance,
                                    static_cast<Derived*>(this));
        if (!hwnd) return false;
        apply_dpi(window_dpi(hwnd), nullptr);
        return true;
    }

    // Rescales for `dpi`; at the suggested rectangle's corner, else centred.
    void apply_dpi(UINT dpi, const RECT* suggested) {
        const SIZE size = self().on_dpi(dpi);
        const POINT at = suggested ? POINT{suggested->left, suggested->top} : centred_origin(window_, size.cx, size.cy);
        SetWindowPos(window_, nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(window_, nullptr, FALSE);
    }

    LRESULT default_result(UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(window_, msg, wp, lp); }

    // The default painting: off-screen, through Derived::paint.
    void render_to(HDC target, const RECT* area) {
        render_offscreen(
            window_, target, area,
            [](void* context, HDC dc, int width, int height) {
                static_cast<Derived*>(context)->paint(dc, width, height);
            },
            static_cast<Derived*>(this));
    }

    // The item under the pointer: true when it changed.
    bool set_hover(int item) {
        if (item == hover_) return false;
        hover_ = item;
        return true;
    }
    // A press on `item`; with capture, the release comes here wherever the pointer is.
    void press(int item, bool capture) {
        pressed_ = item;
        if (capture) SetCapture(window_);
    }
    // Ends the press and the capture; the item that was pressed.
    int release_press() {
        const int was = pressed_;
        pressed_ = kNoItem;
        if (GetCapture() == window_) ReleaseCapture();
        return was;
    }

    // Set between WM_NCCREATE and WM_NCDESTROY; read by any thread.
    std::atomic<HWND> window_{nullptr};
    int hover_ = kNoItem;
    int pressed_ = kNoItem;

private:
    Derived& self() { return static_cast<Derived&>(*this); }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
        if (msg == WM_NCCREATE) {
            auto* created = static_cast<Derived*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
            Window* self = created;
            self->window_ = hwnd;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
        LRESULT result = 0;
        try {
            result = self->dispatch(msg, wp, lp);
        } catch (const std::exception& error) {
            report_escaped("window procedure", &error);
            result = DefWindowProcW(hwnd, msg, wp, lp);
        } catch (...) {
            report_escaped("window procedure", nullptr);
            result = DefWindowProcW(hwnd, msg, wp, lp);
        }
        if (msg == WM_NCDESTROY) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            self->window_ = nullptr;
            self->tracking_ = false;
        }
        return result;
    }

    LRESULT dispatch(UINT msg, WPARAM wp, LPARAM lp) {
        switch (msg) {
            case WM_ERASEBKGND: return 1;
            case WM_PAINT: {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(window_, &ps);
                if (dc) self().render_to(dc, &ps.rcPaint);
                EndPaint(window_, &ps);
                return 0;
            }
            case WM_PRINTCLIENT: self().render_to(reinterpret_cast<HDC>(wp), nullptr); return 0;
            case WM_DPICHANGED: apply_dpi(HIWORD(wp), reinterpret_cast<const RECT*>(lp)); return 0;
            case WM_MOUSEMOVE:
                if (!tracking_) {
                    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window_, 0};
                    tracking_ = TrackMouseEvent(&track) != FALSE;
                }
                break;
            case WM_MOUSELEAVE: tracking_ = false; break;
            case WM_SETCURSOR:
                if (LOWORD(lp) == HTCLIENT) {
                    SetCursor(LoadCursorW(nullptr, self().hand_cursor() ? IDC_HAND : IDC_ARROW));
                    return TRUE;
                }
                break;
            case WM_CANCELMODE:
            case WM_CAPTURECHANGED:
                // Taking the capture again is no loss of it.
                if (msg == WM_CAPTURECHANGED && reinterpret_cast<HWND>(lp) == window_) return 0;
                if (pressed_ != kNoItem) {
                    pressed_ = kNoItem;
                    self().pointer_changed();
                }
                return msg == WM_CANCELMODE ? default_result(msg, wp, lp) : 0;
        }
        return self().handle(msg, wp, lp);
    }

    bool tracking_ = false;
};

}  // namespace kpatch::kit
