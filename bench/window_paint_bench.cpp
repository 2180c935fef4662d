// The launcher window's cost at scale 1 and 2: one full repaint of the client area
// (WM_PRINTCLIENT into a bitmap) right after a progress change with the paint caches warm,
// the same with the caches empty (cold), also without their surfaces (as the first paint),
// the same through a real WM_PAINT of the window, the warm one with the language list open, the
// uncached paint that draws everything with the time of each of its pieces, and the busy
// animation's share of one core. Figures are printed, never asserted. Run under Wine with a
// display (scripts/wine-session).
#include "launcher/feed/news_cache.h"
#include "launcher/ui/launcher_ui.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

void pump(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

double now_ms() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return c.QuadPart * 1000.0 / f.QuadPart;
}

double cpu_ms() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](FILETIME t) {
        return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

void settle() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Times `runs` full repaints of the window into an off-screen bitmap (WM_PRINTCLIENT), in
// milliseconds, sorted. Before each, `before` runs untimed (a progress change and its
// messages, or emptying the caches).
template <class F>
std::vector<double> repaint_times(HWND window, int runs, F before) {
    RECT r;
    GetClientRect(window, &r);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP target = CreateCompatibleBitmap(screen, r.right, r.bottom);
    HGDIOBJ old = SelectObject(mem, target);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        before(i);
        GdiFlush();
        double t0 = now_ms();
        SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
        GdiFlush();
        times.push_back(now_ms() - t0);
    }
    SelectObject(mem, old);
    DeleteObject(target);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    std::sort(times.begin(), times.end());
    return times;
}

// The same through WM_PAINT: the whole client invalidated, painted and shown.
std::vector<double> window_paint_times(kpatch::LauncherUI& ui, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        ui.set_file_progress(i % 100);
        settle();
        InvalidateRect(ui.window(), nullptr, FALSE);
        GdiFlush();
        double t0 = now_ms();
        UpdateWindow(ui.window());
        GdiFlush();
        times.push_back(now_ms() - t0);
    }
    std::sort(times.begin(), times.end());
    return times;
}

void print_times(const char* what, const char* scale, const std::vector<double>& t) {
    std::printf("%s at scale %s: median %.2f ms, fastest %.2f ms, slowest %.2f ms\n", what, scale, t[t.size() / 2],
                t.front(), t.back());
}

}  // namespace

int wmain() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring dir = std::wstring(temp) + L"kest-window-bench";
    CreateDirectoryW(dir.c_str(), nullptr);
    SetCurrentDirectoryW(dir.c_str());
    std::string news = R"({"items": [)";
    for (int i = 0; i < 3; ++i)
        news +=
            std::string(i ? "," : "") + R"({"id": )" + std::to_string(10 + i) + R"(, "featured": )" +
            (i == 0 ? "true" : "false") +
            R"(, "category": "update", "date": "2025-03-07", "title": "A title of a usual length", "summary": "A summary long enough to be wrapped and shortened at the end of its band"})";
    news += "]}";
    std::string changelog = R"({"items": [)";
    for (int i = 0; i < 3; ++i)
        changelog +=
            std::string(i ? "," : "") + R"({"version": "2.4.)" + std::to_string(i) +
            R"(", "date": "2025-03-07", "entries": ["First change of this patch", "A second, longer change that wraps onto two lines", "Third"]})";
    changelog += "]}";
    kpatch::feed::write_cache(dir, L"en", news, changelog);
    SetEnvironmentVariableW(L"KEST_LAUNCHER_HOMEPAGE", L"http://127.0.0.1:1");  // offline: the cache

    for (const wchar_t* dpi : {L"96", L"192"}) {
        SetEnvironmentVariableW(L"KEST_LAUNCHER_DPI", dpi);
        auto ui = std::make_unique<kpatch::LauncherUI>();
        if (!ui->create(GetModuleHandleW(nullptr))) {
            std::fprintf(stderr, "window_paint_bench: no window (is there a display?)\n");
            return 1;
        }
        ui->set_status_text(L"Downloading data\\world.pak  (3/7)");
        ui->set_file_progress(42);
        ui->set_total_progress(67);
        ui->set_play_enabled(true);
        ui->show();
        pump(300);
        RECT r;
        GetClientRect(ui->window(), &r);
        const char* scale = dpi[0] == L'9' ? "1" : "2";
        kpatch::LauncherUI* w = ui.get();
        std::printf("-- scale %s, %dx%d pixels\n", scale, (int)r.right, (int)r.bottom);
        print_times("full repaint after a progress change, caches warm", scale,
                    repaint_times(ui->window(), 60, [w](int i) {
                        w->set_file_progress(i % 100);
                        settle();
                    }));
        print_times("full repaint, caches empty (cold)", scale,
                    repaint_times(ui->window(), 20, [w](int) { w->drop_paint_caches(); }));
        print_times("full repaint, caches and their surfaces gone (as the first paint)", scale,
                    repaint_times(ui->window(), 20, [w](int) { w->drop_paint_caches(true); }));
        print_times("full WM_PAINT of the window after a progress change, caches warm", scale,
                    window_paint_times(*ui, 60));
        {
            // The language list open: a panel is drawn in full at every paint over it.
            const double sc = dpi[0] == L'9' ? 1.0 : 2.0;
            const LPARAM at = MAKELPARAM(static_cast<int>(724 * sc), static_cast<int>(25 * sc));
            SendMessageW(ui->window(), WM_LBUTTONDOWN, MK_LBUTTON, at);
            SendMessageW(ui->window(), WM_LBUTTONUP, 0, at);
            settle();
            print_times("full repaint after a progress change with the language list open, caches warm", scale,
                        repaint_times(ui->window(), 30, [w](int i) {
                            w->set_file_progress(i % 100);
                            settle();
                        }));
            SendMessageW(ui->window(), WM_KEYDOWN, VK_ESCAPE, 0);
            settle();
        }
        kpatch::LauncherUI::PaintTimes pieces;
        ui->set_paint_caching(false);
        ui->set_paint_times(&pieces);
        const int uncached_runs = 30;
        print_times("full repaint without caches (every piece drawn)", scale,
                    repaint_times(ui->window(), uncached_runs, [](int) {}));
        ui->set_paint_times(nullptr);
        ui->set_paint_caching(true);
        auto avg = [&](double v) { return v / uncached_runs; };
        std::printf(
            "  its pieces, mean ms: backdrop %.2f, status %.2f, bars %.2f, play %.2f, client line %.2f, feed %.2f, "
            "title bar %.2f, panel %.2f\n",
            avg(pieces.backdrop), avg(pieces.status), avg(pieces.bars), avg(pieces.play), avg(pieces.client_line),
            avg(pieces.feed), avg(pieces.title_bar), avg(pieces.panel));

        ui->set_busy(true);
        pump(300);
        double c0 = cpu_ms(), w0 = now_ms();
        pump(3000);
        double share = (cpu_ms() - c0) / (now_ms() - w0) * 100.0;
        std::printf("busy animation at scale %s: %.1f %% of one core (process CPU over 3 s of wall time)\n", scale,
                    share);
        ui->set_busy(false);
        ui.reset();
        pump(100);
    }
    // A news title and a changelog line that fill the feed's 256 KiB cap, as a hostile or broken
    // server could send and the cache would replay at every start, and as long a status text.
    {
        const std::string huge(256 * 1024 - 200, 'W');
        kpatch::feed::write_cache(
            dir, L"en",
            R"({"items": [{"id": 1, "category": "news", "date": "2025-03-07", "title": ")" + huge + R"("}]})",
            R"({"items": [{"version": "2.5", "date": "2025-03-07", "entries": [")" + huge + R"("]}]})");
        SetEnvironmentVariableW(L"KEST_LAUNCHER_DPI", L"96");
        auto ui = std::make_unique<kpatch::LauncherUI>();
        if (!ui->create(GetModuleHandleW(nullptr))) return 1;
        ui->set_status_text(std::wstring(256 * 1024, L'W'));
        ui->show();
        pump(300);
        const std::vector<double> times = repaint_times(ui->window(), 10, [](int) {});
        std::printf("full repaint at scale 1 with a 256 KiB news title, changelog line and status text: median %.2f ms, slowest %.2f ms\n",
                    times[times.size() / 2], times.back());
        ui.reset();
        pump(100);
    }
    DeleteFileW((dir + L"\\login_news_en.json").c_str());
    SetCurrentDirectoryW(temp);
    RemoveDirectoryW(dir.c_str());
    return 0;
}
