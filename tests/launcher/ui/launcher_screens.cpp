// Renders the launcher window's screens to PNG files for the README: the real window in
// this process, its news fed by a loopback HTTPS server with the test CA (or by its cache,
// offline), each screen taken from the window's own rendering (WM_PRINTCLIENT).
// Usage: launcher_screens OUTPUT_FOLDER   (run under Wine; scripts/launcher-screens.sh)
#include "common/localization.h"
#include "common/text_format.h"
#include "kit/markup.h"
#include "launcher/feed/news_cache.h"
#include "launcher/ui/launcher_ui.h"
#include "tests/support/files.h"
#include "tests/support/sample_feed.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using kpatch::LauncherUI;
using Microsoft::WRL::ComPtr;

// Runs this thread's message loop for about ms milliseconds. The launcher window lives on this
// thread, so its posted state changes, timers, feed results and paints happen only while this
// runs.
void pump(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // With no handles, this call only waits up to 10 ms or until input arrives, so the loop
        // neither spins nor misses a message for long.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// Has the window paint its client area into a 32-bit DIB through WM_PRINTCLIENT, repacks the
// pixels as 24-bit BGR rows and writes them as a PNG through WIC. It returns false at the first
// WIC step that fails.
bool save(HWND hwnd, const std::wstring& path) {
    RECT r;
    GetClientRect(hwnd, &r);
    const int w = r.right, h = r.bottom;
    BITMAPINFO info{};
    // A negative height makes the DIB top-down, so row 0 is the top line, the order WritePixels
    // takes rows in.
    info.bmiHeader = {sizeof info.bmiHeader, w, -h, 1, 32, BI_RGB};
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, dib);
    SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
    // Makes any batched GDI drawing land in bits before the loop reads them.
    GdiFlush();
    // 24-bit rows are padded to a multiple of 4 bytes. For example, w = 841 gives 2523 bytes of
    // pixels, and (2523 + 3) & ~3 = 2524. With w = 840 the row is 2520, already aligned.
    const int stride = (w * 3 + 3) & ~3;
    std::vector<BYTE> rows(static_cast<size_t>(stride) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each source pixel takes 4 bytes (B, G, R, unused), and each destination pixel takes
            // 3, so the fourth byte is dropped.
            const BYTE* s = static_cast<const BYTE*>(bits) + (static_cast<size_t>(y) * w + x) * 4;
            BYTE* d = rows.data() + static_cast<size_t>(y) * stride + x * 3;
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
    // The GDI objects can go before encoding because rows already holds its own copy of the
    // pixels.
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(dib);
    ReleaseDC(nullptr, screen);

    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // The && chain stops at the first failed step. The ComPtrs release whatever was created up to
    // that point.
    return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      reinterpret_cast<void**>(factory.GetAddressOf()))) &&
           SUCCEEDED(factory->CreateStream(&stream)) &&
           SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
           SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
           SUCCEEDED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) &&
           SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
           SUCCEEDED(frame->SetSize(w, h)) && SUCCEEDED(frame->SetPixelFormat(&format)) &&
           SUCCEEDED(frame->WritePixels(h, stride, static_cast<UINT>(rows.size()), rows.data())) &&
           SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

// One launcher window at a forced DPI. ui is null when create fails, and shoot then counts a
// failure instead of touching it. click and hover take coordinates at 96 DPI and scale them to the
// window.
struct Screen {
    std::unique_ptr<LauncherUI> ui;
    explicit Screen(const wchar_t* dpi) {
        // Set before construction, so the window is created at that scale. In
        // launcher_window_test, 96 gives 840x420 and 144 gives 1260x630.
        SetEnvironmentVariableW(L"KEST_LAUNCHER_DPI", dpi);
        ui = std::make_unique<LauncherUI>();
        if (!ui->create(GetModuleHandleW(nullptr))) ui.reset();
        if (ui) {
            // Presses are ignored, so a click made for a screenshot only changes what the window
            // shows.
            ui->set_button_handler([](kpatch::UiButton) {});
            ui->show();
        }
    }
    void click(int x, int y) {
        // At 144 DPI the scale is 1.5, so (134, 350) becomes (201, 525).
        const double s = ui->scale();
        LPARAM at = MAKELPARAM(std::lround(x * s), std::lround(y * s));
        // Moves there first so the press lands on the item under the pointer, as a real mouse
        // would deliver it.
        SendMessageW(ui->window(), WM_MOUSEMOVE, 0, at);
        SendMessageW(ui->window(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(ui->window(), WM_LBUTTONUP, 0, at);
    }
    void hover(int x, int y) {
        const double s = ui->scale();
        SendMessageW(ui->window(), WM_MOUSEMOVE, 0, MAKELPARAM(std::lround(x * s), std::lround(y * s)));
    }
    // The finished-update state: complete status, full bars, Play and the tools enabled, and the
    // alpha shown with the label "alpha-7". The chooser opens only when the tools are enabled.
    void ready(int alpha_mode = kpatch::AlphaPublished) {
        ui->set_status_text(kpatch::ui_text(kpatch::Text::UpdateComplete));
        ui->set_file_progress(100);
        ui->set_total_progress(100);
        ui->set_play_enabled(true);
        ui->set_tools_enabled(true);
        ui->set_alpha_state(alpha_mode, L"alpha-7");
    }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: launcher_screens OUTPUT_FOLDER\n");
        return 2;
    }
    const std::wstring out = argv[1];
    kest_test::TempDir dir;
    // Settings and the news cache are read and written relative to this folder, which is the
    // temporary one.
    SetCurrentDirectoryW(dir.path().c_str());
    // news_seen decides which news items count as new. In launcher_window_test, news_seen=15
    // against ids 17, 16 and 15 gives two.
    kest_test::write_file(dir / L"settings.cfg", "[login]\nnews_seen=40\n[graphics]\nquality=2\n");

    // Both must stay alive for every window below: the launcher fetches its news over HTTPS from
    // this loopback server.
    kest_test::TrustedTestCa ca;
    kest_test::TestServer server({.https = true});
    if (!ca.ok() || !server.ok()) {
        std::fprintf(stderr, "launcher_screens: no HTTPS test server: %s %s\n", ca.error().c_str(),
                     server.error().c_str());
        return 1;
    }
    // The news and changelog for en and de. The German screen at the end fetches de.
    for (const char* lang : {"en", "de"}) {
        server.route(std::string(R"({"path": "/client/news?lang=)") + lang + R"(&limit=3", "body": )" +
                     kest_test::json_string(kest_test::sample_news_document(lang)) + "}");
        server.route(std::string(R"({"path": "/client/changelog?lang=)") + lang + R"(&limit=3", "body": )" +
                     kest_test::json_string(kest_test::sample_changelog_document()) + "}");
    }
    std::wstring home = server.url(L"");
    // The trailing slash is dropped, as WindowFeed::SetUp does, so the home page is the bare base
    // URL.
    if (home.ends_with(L"/")) home.pop_back();
    SetEnvironmentVariableW(L"KEST_LAUNCHER_HOMEPAGE", home.c_str());
    // Starts in the first language row, since settings.cfg names no language.
    kpatch::set_current_language_row(0);

    int failures = 0;
    // Waits 400 ms for pending paints and hover effects before saving. A screen that fails is
    // counted and the next one still runs, so the exit code reports any failure.
    auto shoot = [&](Screen& s, const wchar_t* name) {
        pump(400);
        if (!s.ui || !save(s.ui->window(), out + L"\\" + name)) {
            std::fwprintf(stderr, L"launcher_screens: %ls failed\n", name);
            ++failures;
        }
    };
    {
        Screen s(L"96");
        s.ready();
        pump(1500);  // the live feed arrives
        // Over Play, so its hot state shows.
        s.hover(134, 350);
        shoot(s, L"launcher.png");
    }
    {
        // Not ready: Play stays off, the status names a file (3 of 7) and the bars stand at 42 and
        // 67.
        Screen s(L"96");
        s.ui->set_status_text(
            kpatch::format_text(kpatch::ui_text(kpatch::Text::DownloadingFile),
                                {std::wstring_view(L"data\\world.pak"), std::int64_t{3}, std::int64_t{7}}));
        s.ui->set_file_progress(42);
        s.ui->set_total_progress(67);
        pump(1500);
        shoot(s, L"launcher-downloading.png");
    }
    {
        Screen s(L"96");
        s.ready();
        // Single-character markup codes from kit/markup.h, spliced into the status text to style
        // what follows them and to mark each step line as done, current or coming.
        const std::wstring s1(1, kpatch::kit::kStyle1), s4(1, kpatch::kit::kStyle1 + 3), s5(1, kpatch::kit::kStyle5);
        const std::wstring done(1, kpatch::kit::kStepDone), current(1, kpatch::kit::kStepCurrent),
            coming(1, kpatch::kit::kStepComing);
        std::time_t now = std::time(nullptr);
        std::wstring text =
            s4 + kpatch::ui_text(kpatch::Text::ServerMaintenance) + s5 + L" \u00B7 " +
            kpatch::format_text(kpatch::ui_text(kpatch::Text::MaintenanceStep), {std::int64_t{3}, std::int64_t{4}}) +
            L"\n" + s1 +
            kpatch::format_text(kpatch::ui_text(kpatch::Text::BackAtAboutIn),
                                {std::wstring_view(L"16:30"), std::wstring_view(L"45 min")}) +
            L"\n" + done + s1 + kpatch::ui_text(kpatch::Text::MaintenancePlayersSaved) + s5 + L"15:02\n" + done + s1 +
            kpatch::ui_text(kpatch::Text::MaintenanceUpdatingServer) + s5 + L"15:20\n" + current + s1 +
            kpatch::ui_text(kpatch::Text::MaintenanceFinalChecks) + L"\n" + coming + s1 +
            kpatch::ui_text(kpatch::Text::MaintenanceOpeningGates);
        s.ui->set_status_text(text);
        s.ui->set_maintenance_lock(true);
        kpatch::MaintenanceInfo info;
        info.state = kpatch::MaintenanceActive;
        info.status.maintenance = true;
        // The maintenance started 1800 s (30 min) ago and ends in 2700 s (45 min), matching the
        // "45 min" in the text above.
        info.status.starts_at = now - 1800;
        info.status.ends_at = now + 2700;
        info.status.reason = L"Guild halls are moving to new servers.";
        info.status.changelog_version = "2.5.0";
        s.ui->show_maintenance(info);
        pump(1500);
        shoot(s, L"launcher-maintenance.png");
    }
    {
        Screen s(L"96");
        s.ready();
        pump(1200);
        // (720, 20) opens the language panel, and the hover lights one of its rows.
        s.click(720, 20);
        s.hover(450, 130);
        shoot(s, L"launcher-language.png");
    }
    {
        Screen s(L"96");
        s.ready();
        pump(1200);
        // The cog at (750, 20) opens the settings, and the hover lights a quality row.
        s.click(750, 20);
        s.hover(650, 128);
        shoot(s, L"launcher-settings.png");
    }
    {
        Screen s(L"96");
        s.ready();
        pump(1200);
        // The selector under Play opens the client chooser, and the hover lights a row.
        s.click(134, 397);
        s.hover(100, 278);
        shoot(s, L"launcher-chooser.png");
    }
    {
        // Offline: the home page does not answer; the cache written by the screens above shows.
        SetEnvironmentVariableW(L"KEST_LAUNCHER_HOMEPAGE", L"https://localhost:1");
        Screen s(L"96");
        s.ready();
        pump(1500);
        shoot(s, L"launcher-offline.png");
        // Restored, so the screens after this one get the live feed again.
        SetEnvironmentVariableW(L"KEST_LAUNCHER_HOMEPAGE", home.c_str());
    }
    // The update list's refusals and its expiry warning, in the languages with the longest
    // texts: a refused list leaves Play off and the bars empty; an expired one patches.
    for (const wchar_t* lang : {L"en", L"de", L"el", L"fr", L"ru"}) {
        // Stores the language in settings.cfg, so the windows created after it open in that
        // language.
        kpatch::select_language(dir / L"settings.cfg", lang);
        for (kpatch::Text id : {kpatch::Text::ErrorOlderUpdateList, kpatch::Text::ErrorUpdateListOtherClient,
                                kpatch::Text::ErrorUpdateListHeader, kpatch::Text::WarningUpdateListExpired}) {
            Screen s(L"96");
            // Only the expiry warning is shown over a ready window, with the date filled into its
            // text. The refusals leave Play off and the bars empty.
            if (id == kpatch::Text::WarningUpdateListExpired) {
                s.ready();
                s.ui->set_status_text(kpatch::format_text(kpatch::ui_text(id), {std::wstring_view(L"2026-11-30")}));
            } else {
                s.ui->set_status_text(kpatch::ui_text(id));
            }
            // For example "freshness-de-" followed by the text's number and ".png".
            shoot(s, (L"freshness-" + std::wstring(lang) + L"-" + std::to_wstring(kpatch::text_number(id)) + L".png").c_str());
        }
    }
    {
        kpatch::select_language(dir / L"settings.cfg", L"de");
        // 144 DPI gives scale 1.5, the 150% German screen.
        Screen s(L"144");
        s.ready();
        pump(1500);
        shoot(s, L"launcher-de-150.png");
    }
    SetEnvironmentVariableW(L"KEST_LAUNCHER_HOMEPAGE", nullptr);
    // Leaves the temporary folder before TempDir is destroyed: Windows does not remove a directory
    // that is some process's current directory.
    SetCurrentDirectoryW(L"C:\\");
    return failures == 0 ? 0 : 1;
}
