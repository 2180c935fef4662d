// The launcher window's cost: one full repaint (the whole screen into the off-screen surface
// and the blit) at scale 1 and 2, and the busy animation's share of one core. Figures are
// printed, never asserted. Run under Wine with a display (scripts/wine-session).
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

// Times `runs` full repaints of the window into an off-screen bitmap (WM_PRINTCLIENT), in
// milliseconds, sorted.
std::vector<double> repaint_times(HWND window, int runs) {
    RECT r;
    GetClientRect(window, &r);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP target = CreateCompatibleBitmap(screen, r.right, r.bottom);
    HGDIOBJ old = SelectObject(mem, target);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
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
        const std::vector<double> times = repaint_times(ui->window(), 60);
        std::printf("full repaint at scale %s: median %.2f ms, fastest %.2f ms, slowest %.2f ms (%dx%d pixels)\n",
                    dpi[0] == L'9' ? "1" : "2", times[times.size() / 2], times.front(), times.back(), (int)r.right,
                    (int)r.bottom);

        ui->set_busy(true);
        pump(300);
        double c0 = cpu_ms(), w0 = now_ms();
        pump(3000);
        double share = (cpu_ms() - c0) / (now_ms() - w0) * 100.0;
        std::printf("busy animation at scale %s: %.1f %% of one core (process CPU over 3 s of wall time)\n",
                    dpi[0] == L'9' ? "1" : "2", share);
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
        const std::vector<double> times = repaint_times(ui->window(), 10);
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
