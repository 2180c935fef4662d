// The real launcher window in this process under Wine: created at forced DPIs, driven with
// window messages as the mouse and keyboard would send them, engine calls from other
// threads, closing while a worker asks, and the news side panel against a loopback HTTPS
// server and its cache. Pixels are probed from the window's own rendering (WM_PRINTCLIENT).
#include "common/localization.h"
#include "launcher/feed/feed_url.h"
#include "launcher/feed/news_cache.h"
#include "launcher/status/maintenance_gate.h"
#include "launcher/ui/launcher_ui.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace {

using kest_test::TempDir;
using kpatch::LauncherUI;

// Runs the message loop of this thread until cond() holds (or the deadline passes).
template <class F>
bool pump_until(F cond, DWORD timeout_ms = 10000) {
    // Drains the queue before each check of cond, so cond always sees the effects of what was
    // already posted. It returns false only once the deadline has passed after a failed check.
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (cond()) return true;
        if (GetTickCount64() > end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// 50 ms of message handling with nothing to wait for, used after input so posted state changes and
// paints run.
void pump_a_little() {
    pump_until([] { return false; }, 50);
}

// Counts this process's threads in a system snapshot, so a test can see its fetch threads end.
int thread_count() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 e{sizeof e};
    int n = 0;
    for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
        n += e.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snap);
    return n;
}

class Window : public ::testing::Test {
protected:
    // Each test gets a fresh folder for settings and cache, a home page on port 1 so feed fetches
    // fail, and the first language row.
    void SetUp() override {
        GetCurrentDirectoryW(MAX_PATH, old_dir);
        SetCurrentDirectoryW(dir.path().c_str());
        SetEnvironmentVariableW(L"KEST_LAUNCHER_HOMEPAGE", L"http://127.0.0.1:1");  // refused: no network
        kpatch::set_current_language_row(0);
    }
    void TearDown() override {
        // The window goes first, and the short pump takes what its destruction left queued, before
        // the environment and folder change back.
        ui.reset();
        pump_a_little();
        SetEnvironmentVariableW(L"KEST_LAUNCHER_HOMEPAGE", nullptr);
        SetEnvironmentVariableW(L"KEST_LAUNCHER_DPI", nullptr);
        SetCurrentDirectoryW(old_dir);
        kpatch::set_current_language_row(0);
    }
    // A null dpi removes the variable. Every press the window reports is appended to pressed, in
    // order.
    void open(const wchar_t* dpi = nullptr) {
        SetEnvironmentVariableW(L"KEST_LAUNCHER_DPI", dpi);
        ui = std::make_unique<LauncherUI>();
        ASSERT_TRUE(ui->create(GetModuleHandleW(nullptr)));
        ui->set_button_handler([this](kpatch::UiButton b) { pressed.push_back(b); });
        ui->show();
        pump_a_little();
    }
    HWND hwnd() const { return ui->window(); }
    double scale() const { return ui->scale(); }
    // Turns 96-DPI layout coordinates into client pixels. At 120 DPI (scale 1.25), (750, 20)
    // becomes (938, 25).
    LPARAM at(int x, int y) const {
        return MAKELPARAM(static_cast<int>(std::lround(x * scale())), static_cast<int>(std::lround(y * scale())));
    }
    // Sent, not posted, so the window has handled each message when the call returns.
    void down(int x, int y) { SendMessageW(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at(x, y)); }
    void up(int x, int y) { SendMessageW(hwnd(), WM_LBUTTONUP, 0, at(x, y)); }
    void move(int x, int y) { SendMessageW(hwnd(), WM_MOUSEMOVE, 0, at(x, y)); }
    void click(int x, int y) {
        move(x, y);
        down(x, y);
        up(x, y);
        pump_a_little();
    }
    void key(UINT vk) {
        SendMessageW(hwnd(), WM_KEYDOWN, vk, 0);
        pump_a_little();
    }
    // The window runs on this thread, so this thread's key-state table is where it sees Shift. The
    // real keyboard is not touched.
    void set_shift(bool held) {
        BYTE keys[256];
        GetKeyboardState(keys);
        keys[VK_SHIFT] = held ? 0x80 : 0;
        SetKeyboardState(keys);
    }
    // The window's rendering of the client area, 0x00RRGGBB per pixel.
    std::vector<DWORD> capture(int* width = nullptr) {
        pump_a_little();
        return render(width);
    }
    // The client as WM_PRINTCLIENT paints it, without running the message loop first:
    // pending changes stay unpainted.
    std::vector<DWORD> render(int* width = nullptr) {
        RECT r;
        GetClientRect(hwnd(), &r);
        BITMAPINFO info{};
        info.bmiHeader = {sizeof info.bmiHeader, r.right, -r.bottom, 1, 32, BI_RGB};
        void* bits = nullptr;
        HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HDC mem = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(mem, dib);
        SendMessageW(hwnd(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
        GdiFlush();
        // 32-bit rows need no padding, so the pixels are exactly width × height DWORDs in row
        // order.
        std::vector<DWORD> pixels(static_cast<const DWORD*>(bits),
                                  static_cast<const DWORD*>(bits) + r.right * r.bottom);
        SelectObject(mem, old);
        DeleteDC(mem);
        DeleteObject(dib);
        if (width) *width = r.right;
        // The top byte is not a colour, so it is masked out of every comparison.
        for (DWORD& p : pixels) p &= 0xFFFFFF;
        return pixels;
    }
    DWORD pixel(const std::vector<DWORD>& shot, int width, int x, int y) {
        // Scales like at(), so a probe and a click name the same point.
        return shot[static_cast<size_t>(std::lround(y * scale())) * width + std::lround(x * scale())];
    }

    TempDir dir;
    wchar_t old_dir[MAX_PATH] = {};
    std::unique_ptr<LauncherUI> ui;
    std::vector<kpatch::UiButton> pressed;
};

// 96 DPI gives 840x420, and the others scale it: 120 gives ×1.25 = 1050x525. "95" and "abc" both
// give the 96-DPI size.
TEST_F(Window, SizeFollowsTheForcedDpi) {
    struct Case {
        const wchar_t* dpi;
        int width, height;
    } cases[] = {{L"96", 840, 420},   {L"120", 1050, 525}, {L"144", 1260, 630},
                 {L"192", 1680, 840}, {L"95", 840, 420},   {L"abc", 840, 420}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.dpi ? c.dpi : L"none"));
        open(c.dpi);
        RECT r;
        GetWindowRect(hwnd(), &r);
        EXPECT_EQ(r.right - r.left, c.width);
        EXPECT_EQ(r.bottom - r.top, c.height);
        GetClientRect(hwnd(), &r);
        EXPECT_EQ(r.right, c.width) << "borderless: the client area is the window";
        wchar_t cls[64] = {};
        GetClassNameW(hwnd(), cls, 64);
        EXPECT_STREQ(cls, L"KestLauncherWnd");
        // Each round destroys its window, so the next open creates a fresh one.
        ui.reset();
    }
}

TEST_F(Window, PressAndReleaseOnPlayActivatesItMovingOffDoesNot) {
    open(L"144");
    ui->set_play_enabled(true);
    pump_a_little();
    // Press on Play, move off and release elsewhere: the press must not count.
    move(134, 350);
    down(134, 350);
    move(500, 300);
    up(500, 300);
    pump_a_little();
    EXPECT_TRUE(pressed.empty()) << "released elsewhere";
    click(134, 350);
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0], kpatch::Play);

    // With the second client chosen, Enter reports PlayV2 instead of Play.
    ui->set_client_choice(true);
    pump_a_little();
    key(VK_RETURN);
    ASSERT_EQ(pressed.size(), 2u);
    EXPECT_EQ(pressed[1], kpatch::PlayV2) << "Enter presses Play for the chosen client";

    ui->set_play_enabled(false);
    pump_a_little();
    click(134, 350);
    key(VK_SPACE);
    EXPECT_EQ(pressed.size(), 2u) << "a disabled Play does nothing";
}

TEST_F(Window, MaintenanceLockStopsPlainClicksButNotShift) {
    open();
    ui->set_play_enabled(true);
    ui->set_maintenance_lock(true);
    pump_a_little();
    click(134, 350);
    key(VK_RETURN);
    EXPECT_TRUE(pressed.empty());
    // Holding Shift gets past the maintenance lock, where the plain click and Enter above did not.
    set_shift(true);
    click(134, 350);
    set_shift(false);
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0], kpatch::Play);
}

TEST_F(Window, PanelsOpenCloseAndSwallowTheClickOutside) {
    open(L"120");
    ui->set_play_enabled(true);
    pump_a_little();
    click(750, 20);  // the cog
    EXPECT_EQ(ui->open_panel_shown(), kpatch::PanelSettings);
    // The click that closes a panel must not also reach Play.
    click(134, 350);  // Play, outside the panel
    EXPECT_EQ(ui->open_panel_shown(), kpatch::PanelNone);
    EXPECT_TRUE(pressed.empty()) << "the click that closes a panel activates nothing";
    click(750, 20);
    click(750, 20);
    EXPECT_EQ(ui->open_panel_shown(), kpatch::PanelNone) << "the cog toggles";
    click(720, 20);
    EXPECT_EQ(ui->open_panel_shown(), kpatch::PanelLanguage);
    click(750, 20);
    EXPECT_EQ(ui->open_panel_shown(), kpatch::PanelSettings) << "another toggle switches panels";
    key(VK_ESCAPE);
    EXPECT_EQ(ui->open_panel_shown(), kpatch::PanelNone);
}

// A press on the drag area reaches the window as a caption press (the system then moves the
// window: tests/launcher/ui/launcher_input_test.sh drags the real launcher with xdotool) and
// closes an open panel. HTNOWHERE here: a caption press sent by hand would start the
// system's modal move loop with no mouse button down.
TEST_F(Window, APressOnTheDragAreaClosesAnOpenPanel) {
    open();
    click(750, 20);
    ASSERT_EQ(ui->open_panel_shown(), kpatch::PanelSettings);
    // Already explained above; the panel must close on the non-client press itself.
    SendMessageW(hwnd(), WM_NCLBUTTONDOWN, HTNOWHERE, 0);
    pump_a_little();
    EXPECT_EQ(ui->open_panel_shown(), kpatch::PanelNone);
}

TEST_F(Window, SettingsStoreTheQualityAndRepairOnlyWithTools) {
    open();
    click(750, 20);
    // Quality rows start at y 90, 28 apart, so index 3 (Ultra) is at 174. The choice is saved to
    // settings.cfg and the panel closes.
    click(620, 90 + 3 * 28);  // Ultra
    EXPECT_EQ(ui->graphics_quality(), 3);
    EXPECT_EQ(ui->open_panel_shown(), kpatch::PanelNone);
    std::string cfg = kest_test::read_file(dir / L"settings.cfg");
    EXPECT_NE(cfg.find("quality=3"), std::string::npos) << cfg;

    click(750, 20);
    // Repair is inert while the tools are disabled.
    click(700, 250);  // Repair, tools disabled
    EXPECT_TRUE(pressed.empty());
    ui->set_tools_enabled(true);
    pump_a_little();
    click(700, 250);
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0], kpatch::Repair);
    EXPECT_EQ(ui->open_panel_shown(), kpatch::PanelNone);
}

TEST_F(Window, ClientChooserWithItsAlphaStates) {
    open();
    ui->set_tools_enabled(true);
    // Switched off: V2 cannot be highlighted or chosen.
    ui->set_alpha_state(kpatch::AlphaSwitchedOff, L"");
    pump_a_little();
    key(VK_RETURN);   // Play disabled: nothing
    click(134, 397);  // the selector under Play
    ASSERT_EQ(ui->open_panel_shown(), kpatch::PanelChooser);
    key(VK_UP);
    EXPECT_EQ(ui->chooser_highlight(), 0);
    key(VK_DOWN);
    EXPECT_EQ(ui->chooser_highlight(), 0) << "V2 is coming soon: Down stays";
    click(100, 270);
    EXPECT_TRUE(pressed.empty());

    ui->set_alpha_state(kpatch::AlphaPublished, L"alpha-7");
    pump_a_little();
    // Published: Down reaches row 1, and Enter reports ChooseV2 and records client_v2.
    key(VK_DOWN);
    EXPECT_EQ(ui->chooser_highlight(), 1);
    key(VK_RETURN);
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0], kpatch::ChooseV2);
    EXPECT_TRUE(ui->snapshot().client_v2);
    EXPECT_EQ(ui->open_panel_shown(), kpatch::PanelNone);

    ui->set_alpha_state(kpatch::AlphaPublished, L"");
    pump_a_little();
    EXPECT_EQ(ui->snapshot().alpha_text, L"alpha-7") << "mode 1 without a text keeps the label";
    ui->set_alpha_state(kpatch::AlphaNotPublished, L"");
    pump_a_little();
    EXPECT_EQ(ui->snapshot().alpha_text, L"");

    ui->set_tools_enabled(false);
    pump_a_little();
    click(134, 397);
    EXPECT_EQ(ui->open_panel_shown(), kpatch::PanelNone) << "tools disabled: the chooser stays shut";
}

TEST_F(Window, TheDragAreaIsTheTopStripAndTheLeftColumn) {
    open(L"144");
    RECT w;
    GetWindowRect(hwnd(), &w);
    // WM_NCHITTEST takes screen coordinates, so the window's origin is added to the scaled point.
    auto hit = [&](int x, int y) {
        POINT p{w.left + static_cast<LONG>(std::lround(x * scale())),
                w.top + static_cast<LONG>(std::lround(y * scale()))};
        return SendMessageW(hwnd(), WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    };
    // The left column and the top strip are caption, but Play inside the left column is client.
    EXPECT_EQ(hit(100, 300), HTCAPTION);
    EXPECT_EQ(hit(500, 300), HTCLIENT);
    EXPECT_EQ(hit(500, 20), HTCAPTION);
    EXPECT_EQ(hit(134, 350), HTCLIENT);
}

TEST_F(Window, SettersFromAnotherThreadClampAndDriveTheBusyTimer) {
    open();
    // Values out of range are clamped (-5 to 0, and 150 below to 100) even when set from another
    // thread.
    std::thread([this] {
        ui->set_busy(true);
        ui->set_file_progress(-5);
        ui->set_status_text(L"Downloading...");
    }).join();
    ASSERT_TRUE(pump_until([&] { return ui->busy_timer_running(); }));
    std::thread([this] { ui->set_total_progress(150); }).join();
    ASSERT_TRUE(pump_until([&] { return !ui->busy_timer_running(); })) << "a percentage ends the animation";
    auto s = ui->snapshot();
    EXPECT_EQ(s.total_percent, 100);
    EXPECT_EQ(s.file_percent, 0);
    EXPECT_FALSE(s.busy);

    int width = 0;
    auto full = capture(&width);
    ui->set_total_progress(0);
    auto empty = capture();
    // build_layout(1) gives the layout at 96 DPI, the units pixel() takes.
    const int bar_y = kpatch::build_layout(1).total_bar.y + 3;
    // Probed 3 pixels into the bar at x 240: filled at 100, empty at 0. The point (700, 380) is
    // outside the bar and must not change.
    EXPECT_NE(pixel(full, width, 240, bar_y), pixel(empty, width, 240, bar_y))
        << "the total bar's end is filled at 100";
    EXPECT_EQ(pixel(full, width, 700, 380), pixel(empty, width, 700, 380));
}

TEST_F(Window, HoverLightsAnItemAndLeavingClearsIt) {
    open();
    auto before = capture();
    move(810, 25);
    EXPECT_EQ(ui->hover_item(), kpatch::ItemClose);
    int width = 0;
    auto lit = capture(&width);
    EXPECT_NE(before, lit) << "the close glyph is drawn hot";
    // Sent by hand as the system would send it when tracking ends. It clears the hover.
    SendMessageW(hwnd(), WM_MOUSELEAVE, 0, 0);
    EXPECT_EQ(ui->hover_item(), kpatch::ItemNone);
}

TEST_F(Window, AskWithoutAWindowAndWhileClosingAnswersNoAtOnce) {
    LauncherUI never_created;
    EXPECT_FALSE(never_created.ask(L"c", L"q"));

    open();
    std::atomic<int> answer{-1};
    // A worker is inside its send (this thread, the window's, does not take it yet) when the
    // window closes: it gets "no", no question is shown, and run() returns only once no ask
    // is in flight, so the window may be destroyed after it.
    std::thread worker([&] { answer = ui->ask(L"Kest", L"Install the runtime?") ? 1 : 0; });
    // Waits up to 10 s (1000 × 10 ms) for the worker to enter its ask.
    for (int i = 0; i < 1000 && ui->snapshot().asks_in_flight == 0; ++i) Sleep(10);  // Sleep takes no sends
    ASSERT_EQ(ui->snapshot().asks_in_flight, 1);
    // Another 100 ms, to show the worker stays blocked while this thread takes no sends.
    Sleep(100);
    EXPECT_EQ(answer.load(), -1) << "still inside its send";
    ui->quit(7);
    DestroyWindow(hwnd());  // closing, while the send waits
    EXPECT_EQ(ui->run(), 7);
    EXPECT_EQ(ui->snapshot().asks_in_flight, 0);
    worker.join();
    EXPECT_EQ(answer.load(), 0);
    // #32770 is the system dialog class that message boxes use.
    EXPECT_EQ(FindWindowW(L"#32770", L"Kest"), nullptr) << "no question box";

    // A worker that asks once the window is closing gets "no" without a send.
    open();
    // Closing is already queued when the late worker asks. It waits for the closing flag, then
    // asks.
    PostMessageW(hwnd(), WM_CLOSE, 0, 0);
    ui->quit(3);
    std::thread late([&] {
        while (!ui->snapshot().closing) Sleep(5);
        answer = ui->ask(L"Kest", L"Install the runtime?") ? 1 : 0;
    });
    EXPECT_EQ(ui->run(), 3);
    late.join();
    EXPECT_EQ(answer.load(), 0);
}

// The system moves the window to a monitor of another DPI: its size, its hit test and its
// drawing follow the new scale.
TEST_F(Window, ADpiChangeResizesTheWindowAndMovesTheHitTest) {
    open();
    ASSERT_EQ(scale(), 1.0);
    // The rect the system would suggest for 144 DPI: the window must take its place and size
    // exactly.
    RECT suggested{100, 50, 100 + 1260, 50 + 630};
    SendMessageW(hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    pump_a_little();
    EXPECT_EQ(scale(), 1.5);
    RECT r;
    GetWindowRect(hwnd(), &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.right - r.left, 1260);
    EXPECT_EQ(r.bottom - r.top, 630);
    auto hit = [&](int x, int y) {
        // Screen point of a 96-DPI coordinate at the new scale 1.5.
        POINT p{r.left + static_cast<LONG>(std::lround(x * 1.5)), r.top + static_cast<LONG>(std::lround(y * 1.5))};
        return SendMessageW(hwnd(), WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    };
    EXPECT_EQ(hit(100, 300), HTCAPTION);
    EXPECT_EQ(hit(500, 300), HTCLIENT);
    EXPECT_EQ(hit(134, 350), HTCLIENT) << "Play, at its new place";
    ui->set_play_enabled(true);
    pump_a_little();
    click(134, 350);
    ASSERT_EQ(pressed.size(), 1u);
    EXPECT_EQ(pressed[0], kpatch::Play);
    int width = 0;
    capture(&width);
    EXPECT_EQ(width, 1260) << "drawn at the new size";
}

TEST_F(Window, QuitFromAWorkerEndsRunWithItsCode) {
    open();
    // quit from another thread ends run() with that code. Afterwards window() is null, and setters
    // only store.
    std::thread worker([this] { ui->quit(0); });
    EXPECT_EQ(ui->run(), 0);
    worker.join();
    ui->set_status_text(L"after the window");  // stores, posts nothing
    EXPECT_EQ(ui->window(), nullptr);
}

TEST_F(Window, ChoosingGermanRetranslatesAndCallsTheRefreshHandler) {
    open();
    int refreshed = 0;
    ui->set_refresh_handler([&] { ++refreshed; });
    ui->set_status_text(kpatch::ui_text(kpatch::Text::VerifyingUpdateList));
    pump_a_little();
    click(720, 20);
    ASSERT_EQ(ui->open_panel_shown(), kpatch::PanelLanguage);
    // The language panel's rows are laid out from kLanguageCount, so the click point is taken from
    // the same function the window draws with.
    auto row = kpatch::find_language_row(L"de");
    ASSERT_TRUE(row.has_value());
    kpatch::Rect r = kpatch::language_row(kpatch::kLanguageCount, *row);
    click(r.x + 50, r.y + 10);
    EXPECT_EQ(kpatch::current_language_code(), L"de");
    EXPECT_EQ(ui->snapshot().status_text, kpatch::language_text(*row, kpatch::Text::VerifyingUpdateList));
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(ui->open_panel_shown(), kpatch::PanelNone);
    EXPECT_NE(kest_test::read_file(dir / L"settings.cfg").find("language=de"), std::string::npos);
    // Picking the current language again must still start a new feed fetch, raising the generation
    // by one.
    auto generation = ui->feed_generation();
    click(720, 20);
    click(r.x + 50, r.y + 10);
    EXPECT_EQ(ui->feed_generation(), generation + 1) << "the same language again still reloads the feed";
}

// The gate announcing the end of a maintenance (its poll thread flashes the taskbar button
// under the gate's lock) while the window's thread picks languages as fast as it can (each
// pick takes the gate's lock to re-read the status): every round ends, none hangs. The window
// is not shown, so it is never the foreground window and the flash is really asked for.
TEST_F(Window, TheGateAnnouncingAnOpeningWhileALanguageIsChosenNeverHangs) {
    // Created without show, so it is not the foreground window.
    SetEnvironmentVariableW(L"KEST_LAUNCHER_DPI", nullptr);
    ui = std::make_unique<LauncherUI>();
    ASSERT_TRUE(ui->create(GetModuleHandleW(nullptr)));
    ASSERT_NE(GetForegroundWindow(), hwnd());
    TempDir root;
    // The status file is rewritten with fresh times each round, always 600 s after the start and
    // 3000 s before the end.
    auto now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    auto active = [&] {
        return R"({"maintenance": true, "starts_at": )" + std::to_string(now() - 600) + R"(, "ends_at": )" +
               std::to_string(now() + 3000) + R"(, "reason": "Disk swap", "reason_i18n": {"de": "Plattentausch"}})";
    };
    ASSERT_TRUE(kest_test::write_file(root / L"status.json", active()));
    kest_test::TestServer server({root.path()});
    ASSERT_TRUE(server.ok()) << server.error();

    // A hang would never return to report itself: the watchdog ends the process instead.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        // At most 90 s (900 × 100 ms) before the process is ended with code 3.
        for (int i = 0; i < 900 && !finished; ++i) Sleep(100);
        if (!finished) {
            std::fprintf(stderr, "the window's thread and the gate's poll thread wait for each other\n");
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    });
    {
        kpatch::MaintenanceGate gate(ui.get(), server.url(L"/status.json"), {}, 1, 0);
        kpatch::ServerStatus status;
        kpatch::read_status(active(), status);
        gate.start(L"Ready", L"", status, true);
        const auto de = *kpatch::find_language_row(L"de");
        const auto en = *kpatch::find_language_row(L"en");
        int picks = 0;
        // Opens the language panel and clicks a row, with messages sent straight to the window and
        // no pumping in between.
        auto pick = [&](int row) {
            SendMessageW(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at(720, 20));
            SendMessageW(hwnd(), WM_LBUTTONUP, 0, at(720, 20));
            kpatch::Rect r = kpatch::language_row(kpatch::kLanguageCount, row);
            SendMessageW(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at(r.x + 50, r.y + 10));
            SendMessageW(hwnd(), WM_LBUTTONUP, 0, at(r.x + 50, r.y + 10));
            ++picks;
        };
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(pump_until([&] { return ui->snapshot().maintenance_lock; }, 20000)) << "locked again";
            ASSERT_TRUE(kest_test::write_file(root / L"status.json", R"({"maintenance": false})"));
            ASSERT_TRUE(pump_until(
                [&] {
                    // Alternates de and en (even picks go to de), so each pick is a real change
                    // that re-reads the status.
                    pick(picks % 2 ? en : de);
                    return !ui->snapshot().maintenance_lock;
                },
                20000))
                << "lifted";
            ASSERT_TRUE(kest_test::write_file(root / L"status.json", active()));
        }
        // Over 12 picks in 6 rounds shows picks kept running while the lock was being lifted.
        EXPECT_GT(picks, 12);
        gate.stop();
    }
    finished = true;
    watchdog.join();
}

// The screen after each change of a table, drawn through the paint caches (warm from the
// state before), against the same state drawn without them; and every pixel the change
// altered lies in what the window invalidated for it.
TEST_F(Window, CachedPaintsMatchUncachedOnesAndTheInvalidatedPartsCoverEachChange) {
    const std::string news =
        R"({"items": [{"id": 3, "featured": true, "category": "update", "date": "2025-03-07", "title": "First", )"
        R"("summary": "A summary", "url": "https://localhost/a"}, {"id": 2, "title": "Second", )"
        R"("url": "https://localhost/b"}]})";
    const std::string changelog =
        R"({"items": [{"version": "2.4.1", "date": "2025-03-07", "entries": ["One change", "Another"], )"
        R"("url": "https://localhost/c"}]})";
    // Written before open: the refused fetch leaves the panel on this cache and marks it offline.
    kpatch::feed::write_cache(dir.path(), L"en", news, changelog);
    open();
    ASSERT_TRUE(pump_until([&] { return ui->panel_model().offline; })) << "the refused fetch came back";
    ui->set_status_text(L"Downloading data\\world.pak  (3/7)");
    ui->set_file_progress(42);
    ui->set_total_progress(67);
    ui->set_play_enabled(true);
    ui->set_tools_enabled(true);

    // The posted state messages, without painting.
    auto take_state_messages = [] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, LauncherUI::kMsgStateChanged, LauncherUI::kMsgMaintenance, PM_REMOVE))
            DispatchMessageW(&msg);
    };
    // Index of code in language_codes(), or the list's size when it is absent.
    auto language_row_of = [](const wchar_t* code) {
        const auto& codes = kpatch::language_codes();
        return static_cast<int>(std::find(codes.begin(), codes.end(), code) - codes.begin());
    };
    // Clicks the middle of a layout rect, in 96-DPI units.
    auto click_at = [&](const kpatch::Rect& r) {
        move(r.x + r.width / 2, r.y + r.height / 2);
        down(r.x + r.width / 2, r.y + r.height / 2);
        up(r.x + r.width / 2, r.y + r.height / 2);
    };
    const kpatch::LauncherLayout layout = kpatch::build_layout(1);
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // Changes in order: each one starts from the state the previous steps left, including the open
    // panels, the German language and scale 2.
    const std::vector<Step> steps = {
        {"hover on a news card", [&] { move(400, 100); }},
        {"hover off", [&] { move(150, 250); }},
        {"hover on a changelog card", [&] { move(300, 320); }},
        {"hover on the close glyph", [&] { move(815, 25); }},
        {"press on Play",
         [&] {
             move(134, 350);
             down(134, 350);
         }},
        {"release away from Play", [&] { up(150, 250); }},
        {"progress",
         [&] {
             ui->set_file_progress(7);
             ui->set_total_progress(71);
         }},
        {"busy", [&] { ui->set_busy(true); }},
        {"the busy bar moves", [&] { SendMessageW(hwnd(), WM_TIMER, LauncherUI::kBusyTimer, 0); }},
        {"a status of three lines",
         [&] {
             ui->set_status_text(L"Checking the files of the game one by one, which takes a while on a slow disk");
         }},
        {"maintenance on",
         [&] {
             kpatch::MaintenanceInfo info;
             info.state = kpatch::MaintenanceScheduled;
             info.status.maintenance = true;
             info.status.starts_at = static_cast<std::int64_t>(std::time(nullptr)) + 3600;
             info.status.ends_at = info.status.starts_at + 7200;
             ui->show_maintenance(info);
             ui->set_maintenance_lock(true);
             ui->set_status_text(std::wstring(1, wchar_t{0xE001}) + L"Maintenance\n" + wchar_t{0xE011} + L"Backups\n" +
                                 wchar_t{0xE012} + L"Upgrade\n" + wchar_t{0xE013} + L"Checks");
         }},
        {"a plain status again", [&] { ui->set_status_text(L"Ready"); }},
        {"the chooser opens", [&] { click_at(layout.client_line); }},
        {"a chooser row lit", [&] { move(100, 250); }},
        {"the busy bar moves under the chooser", [&] { SendMessageW(hwnd(), WM_TIMER, LauncherUI::kBusyTimer, 0); }},
        {"the chooser closes", [&] { SendMessageW(hwnd(), WM_KEYDOWN, VK_ESCAPE, 0); }},
        {"the settings open", [&] { click_at(layout.settings); }},
        {"hover on a quality row", [&] { move(700, 130); }},
        {"progress under the settings", [&] { ui->set_file_progress(55); }},
        {"tools disabled under the settings", [&] { ui->set_tools_enabled(false); }},
        {"the language list opens", [&] { click_at(layout.language); }},
        {"hover on a language row",
         [&] {
             const kpatch::Rect r = kpatch::language_row(kpatch::kLanguageCount, 3);
             move(r.x + 20, r.y + 10);
         }},
        {"German is chosen", [&] { click_at(kpatch::language_row(kpatch::kLanguageCount, language_row_of(L"de"))); }},
        {"the scale doubles",
         [&] {
             RECT suggested{0, 0, 1680, 840};
             SendMessageW(hwnd(), WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
         }},
        {"hover on a news card at scale 2", [&] { move(400, 150); }},
        {"progress at scale 2", [&] { ui->set_total_progress(90); }},
    };
    for (const Step& step : steps) {
        pump_a_little();
        int width_before = 0;
        // The pixels before the change, drawn with warm caches.
        const std::vector<DWORD> before = render(&width_before);
        step.change();
        take_state_messages();
        HRGN invalid = CreateRectRgn(0, 0, 0, 0);
        // FALSE leaves the region unerased. It is what the window invalidated for this change.
        GetUpdateRgn(hwnd(), invalid, FALSE);
        int width = 0;
        const std::vector<DWORD> cached = render(&width);
        // The same state drawn again with caching off. It must match the cached render pixel for
        // pixel.
        ui->set_paint_caching(false);
        const std::vector<DWORD> fresh = render();
        ui->set_paint_caching(true);
        ASSERT_EQ(cached.size(), fresh.size()) << step.what;
        size_t wrong = 0, first_wrong = 0, uncovered = 0;
        for (size_t i = 0; i < cached.size(); ++i) {
            // Notes the first mismatch for the message, counting all of them.
            if (cached[i] != fresh[i] && wrong++ == 0) first_wrong = i;
            // Coverage is checked only when the size is unchanged. After the DPI step, before and
            // cached differ in size, and no per-pixel comparison applies.
            if (before.size() == cached.size() && before[i] != cached[i] &&
                !PtInRegion(invalid, static_cast<int>(i % width), static_cast<int>(i / width)))
                ++uncovered;
        }
        DeleteObject(invalid);
        EXPECT_EQ(wrong, 0u) << step.what << ": first at " << first_wrong % width << "," << first_wrong / width;
        EXPECT_EQ(uncovered, 0u) << step.what << ": changed pixels outside the invalidated parts";
    }
    EXPECT_EQ(scale(), 2.0);
    EXPECT_EQ(kpatch::current_language_code(), L"de");
}

class WindowFeed : public Window {
protected:
    // Points the home page at the loopback HTTPS server, replacing the refused port the base SetUp
    // set.
    void SetUp() override {
        Window::SetUp();
        ASSERT_TRUE(ca.ok()) << ca.error();
        ASSERT_TRUE(server.ok()) << server.error();
        std::wstring home = server.url(L"");
        if (home.ends_with(L"/")) home.pop_back();
        SetEnvironmentVariableW(L"KEST_LAUNCHER_HOMEPAGE", home.c_str());
    }
    void route(const std::string& json) { ASSERT_TRUE(server.route(json)) << server.error(); }
    kest_test::TrustedTestCa ca;
    kest_test::TestServer server{{.https = true}};
};

// Three items: one with a url, one without, and one whose url the window will not open.
const std::string kNewsEn =
    R"({"items": [{"id": 17, "title": "Hello", "url": "https://localhost/a"}, {"id": 16}, )"
    R"({"id": 15, "url": "https://localhost/a|calc"}]})";
const std::string kChangelogEn = R"({"items": [{"version": "1.2", "entries": ["Faster"]}]})";

TEST_F(WindowFeed, LiveNewsFillsThePanelAndTheCacheServesItOffline) {
    // news_seen=15 and ids 17, 16 and 15: the two above 15 count as new.
    kest_test::write_file(dir / L"settings.cfg", "[login]\nnews_seen=15\n");
    route(R"({"path": "/client/news?lang=en&limit=3", "body": )" + kest_test::json_string(kNewsEn) + "}");
    route(R"({"path": "/client/changelog?lang=en&limit=3", "body": )" + kest_test::json_string(kChangelogEn) + "}");
    open();
    ASSERT_TRUE(pump_until([&] {
        return ui->panel_model().news_source == kpatch::feed::SourceLive &&
               ui->panel_model().changelog_source == kpatch::feed::SourceLive;
    }));
    EXPECT_EQ(kpatch::feed::count_new(ui->panel_model()), 2);
    auto cached = kpatch::feed::read_cache(dir.path(), L"en");
    EXPECT_EQ(cached.news, kNewsEn);
    EXPECT_EQ(cached.changelog, kChangelogEn);
    // Cards at y 100, 150 and 210 are news items 1 to 3.
    move(400, 100);
    EXPECT_EQ(ui->hover_item(), kpatch::ItemNews1) << "a card with a url is an item";
    move(400, 150);
    EXPECT_EQ(ui->hover_item(), kpatch::ItemNone) << "one without is not";
    move(400, 210);
    EXPECT_EQ(ui->hover_item(), kpatch::ItemNone) << "nor one whose link would not open";
    EXPECT_FALSE(ui->panel_model().offline);
    ui.reset();

    // Offline: every request fails; the cache shows, with the Offline badge.
    server.reset();
    route(R"({"path": "/client/", "prefix": true, "status": 503})");
    open();
    ASSERT_TRUE(pump_until([&] {
        auto& m = ui->panel_model();
        // Two requests, news and changelog. Both must have failed before the cache is judged kept.
        return m.news_source == kpatch::feed::SourceCache && m.news.size() == 3 && server.requests().size() == 2;
    }));
    pump_until([] { return false; }, 500);
    EXPECT_EQ(ui->panel_model().news_source, kpatch::feed::SourceCache) << "failed answers keep the cache";
    EXPECT_TRUE(ui->panel_model().offline);
    EXPECT_EQ(kpatch::feed::read_cache(dir.path(), L"en").news, kNewsEn) << "the cache is untouched";
}

TEST_F(WindowFeed, AnswerThatIsNotAFeedLeavesTheCacheUnchanged) {
    kpatch::feed::write_cache(dir.path(), L"en", kNewsEn, kChangelogEn);
    // A number for items and a bare array are not feeds, so neither answer may replace the cache.
    route(R"({"path": "/client/news?lang=en&limit=3", "body": "{\"items\": 5}"})");
    route(R"({"path": "/client/changelog?lang=en&limit=3", "body": "[]"})");
    open();
    ASSERT_TRUE(pump_until([&] { return server.requests().size() == 2; }));
    pump_until([] { return false; }, 500);
    auto cached = kpatch::feed::read_cache(dir.path(), L"en");
    EXPECT_EQ(cached.news, kNewsEn);
    EXPECT_EQ(cached.changelog, kChangelogEn);
    EXPECT_EQ(ui->panel_model().news_source, kpatch::feed::SourceCache);
}

TEST_F(WindowFeed, TwoQuickLanguageSwitchesApplyOnlyTheSecond) {
    const std::string news = R"({"items": [{"id": 1, "title": "x"}]})";
    // The en answers (from open) and the fr answers (from the first pick) come 1500 ms late. The
    // de answers come at once.
    for (const char* lang : {"en", "fr"})
        for (const char* kind : {"news", "changelog"})
            route(std::string(R"({"path": "/client/)") + kind + "?lang=" + lang +
                  R"(&limit=3", "delay_ms": 1500, "body": )" + kest_test::json_string(news) + "}");
    route(R"({"path": "/client/news?lang=de&limit=3", "body": )" + kest_test::json_string(news) + "}");
    route(R"({"path": "/client/changelog?lang=de&limit=3", "body": )" + kest_test::json_string(kChangelogEn) + "}");
    open();
    auto pick = [&](const wchar_t* code) {
        click(720, 20);
        kpatch::Rect r = kpatch::language_row(kpatch::kLanguageCount, *kpatch::find_language_row(code));
        click(r.x + 50, r.y + 10);
    };
    pick(L"fr");
    pick(L"de");
    // Six requests: news and changelog for en, fr and de.
    ASSERT_TRUE(pump_until([&] { return server.requests().size() == 6; }, 15000));
    pump_until([] { return false; }, 2500);  // the delayed answers of en and fr arrive and are dropped
    // Only the last language's answers are applied and cached.
    EXPECT_TRUE(kest_test::read_file(kpatch::feed::cache_path(dir.path(), L"fr")).empty());
    EXPECT_TRUE(kest_test::read_file(kpatch::feed::cache_path(dir.path(), L"en")).empty());
    auto de = kpatch::feed::read_cache(dir.path(), L"de");
    EXPECT_EQ(de.news, news);
    EXPECT_EQ(de.changelog, kChangelogEn);
    EXPECT_EQ(ui->panel_model().changelog_source, kpatch::feed::SourceLive);
}

TEST_F(WindowFeed, ClosingDuringAFetchLeavesNothingTouchingTheWindow) {
    route(R"({"path": "/client/", "prefix": true, "delay_ms": 1500, "body": "{\"items\": []}"})");
    open();
    ASSERT_TRUE(pump_until([&] { return server.requests().size() == 2; }));
    // Counted while both requests are in flight. Their two threads must end afterwards.
    const int with_requests = thread_count();
    const HWND old_window = hwnd();
    ui.reset();  // the window and its object are gone while both requests run
    ASSERT_FALSE(IsWindow(old_window));
    // The answers arrive after the window: none of them may reach this thread (the window's)
    // for the old window or with a feed generation, and the threads end on their own. Only
    // messages of the answers' number are taken here.
    int delivered = 0;
    const ULONGLONG end = GetTickCount64() + 15000;
    while (thread_count() > with_requests - 2 && GetTickCount64() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, LauncherUI::kMsgFeedResult, LauncherUI::kMsgFeedResult, PM_REMOVE))
            delivered += msg.hwnd == old_window || msg.wParam != 0;  // no window, no generation: no answer
        Sleep(20);
    }
    EXPECT_LE(thread_count(), with_requests - 2) << "the fetch threads end on their own";
    // Waits 200 ms more, then takes any answer posted late.
    Sleep(200);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, LauncherUI::kMsgFeedResult, LauncherUI::kMsgFeedResult, PM_REMOVE))
        delivered += msg.hwnd == old_window || msg.wParam != 0;
    EXPECT_EQ(delivered, 0) << "an answer reached the closed window's thread";
    EXPECT_EQ(server.requests().size(), 2u);

    open();  // and the next window works, with its own answers only
    EXPECT_TRUE(pump_until([&] { return ui->panel_model().news_source == kpatch::feed::SourceLive; }, 10000));
    // The new window counts its own generations, and its first fetch is 1.
    EXPECT_EQ(ui->feed_generation(), 1u);
}

}  // namespace
