// A new player's whole journey under Wine: KestSetup.exe's window installs into a folder
// with a space and letters beyond ASCII, the installed launcher patches the demo game from
// the loopback patch server on the development address, and the uninstaller that Settings >
// Apps runs removes everything again. The setup's funnel events reach a loopback collector
// in order, with the install id that the launcher sends too.
//
// Uses the development patch server's fixed port: run it under the shared port lock.
#include "tests/setup/setup_window_driver.h"
#include "tests/support/published_tree.h"
#include "tests/support/test_server.h"

#include <map>
#include <memory>

namespace {

using namespace kest_test;
using kpatch::SetupScreen;
namespace rect = kpatch::setup_rect;

std::string json_field(const std::string& body, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    size_t at = body.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    return body.substr(at, body.find('"', at) - at);
}

std::wstring registry_text(const wchar_t* value) {
    wchar_t text[2048] = {};
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kpatch::kAppsEntryKey, value, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr,
                     text, &size) != ERROR_SUCCESS)
        return {};
    return text;
}

// The launcher processes running from folder.
std::vector<DWORD> launchers_in(const std::wstring& folder) {
    std::vector<DWORD> found;
    kpatch::unique_kernel_handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{sizeof entry};
    for (BOOL ok = Process32FirstW(snap.get(), &entry); ok; ok = Process32NextW(snap.get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, L"launcher.exe") != 0) continue;
        kpatch::unique_kernel_handle process(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        wchar_t image[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        if (process && QueryFullProcessImageNameW(process.get(), 0, image, &size) && kpatch::path_within(image, folder))
            found.push_back(entry.th32ProcessID);
    }
    return found;
}

// Closes every top-level window of a process, as a person closes a window.
void close_windows_of(DWORD pid) {
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner == static_cast<DWORD>(lp) && IsWindowVisible(hwnd)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
            return TRUE;
        },
        static_cast<LPARAM>(pid));
}

class SetupJourney : public SetupWindowTest {
protected:
    std::vector<RecordedRequest> funnel_events() {
        std::vector<RecordedRequest> events;
        for (const auto& r : collector.requests())
            if (r.method == "POST" && r.path == "/v1/funnel") events.push_back(r);
        return events;
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& r : funnel_events()) names.push_back(json_field(r.body, "event"));
        return names;
    }

    TestServer collector;
    PublishedTree tree;
    const std::map<std::wstring, std::string> game = {{L"data\\world.pak", std::string(300000, 'w')},
                                                      {L"readme.txt", "Kest"}};
};

TEST_F(SetupJourney, InstallPatchAndUninstallLikeAPlayer) {
    ASSERT_TRUE(collector.ok()) << collector.error();
    SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", collector.url(L"").c_str());
    tree.put(L"status.json", R"({"maintenance": false})");
    tree.publish(game);
    TestServer patch_server(TestServerOptions{tree.path(), false, kDevPatchServerPort});
    ASSERT_TRUE(patch_server.ok()) << patch_server.error();

    // 1-3. The installer, a folder chosen in the picker, Install.
    SetupWindowDriver setup;
    ASSERT_TRUE(setup.ok());
    ASSERT_EQ(setup.screen(), SetupScreen::Install);
    const std::wstring folder = fresh_folder();
    ASSERT_TRUE(setup.choose_folder(folder));
    ASSERT_EQ(setup.location() & 1, 1);
    ASSERT_EQ(setup.boxes(), 1 | 2 | 4);
    setup.click(rect::kMainButton);

    // 4. The progress screens, then Done.
    ASSERT_TRUE(setup.wait_screen(SetupScreen::Done)) << "screen " << static_cast<int>(setup.screen());
    EXPECT_EQ(setup.status(), std::nullopt);
    EXPECT_TRUE(file_exists(kpatch::path_join(folder, L"launcher.exe")));
    EXPECT_TRUE(file_exists(kpatch::path_join(folder, L"uninstall.exe")));
    EXPECT_TRUE(file_exists(kpatch::path_join(folder, L"kest-install.id")));
    EXPECT_TRUE(file_exists(start_menu_link()));
    EXPECT_EQ(lower(read_link(kpatch::desktop_shortcut_path()).target),
              lower(kpatch::path_join(folder, L"launcher.exe")));
    EXPECT_TRUE(kpatch::same_path(kpatch::registered_location(), folder));
    // The player's language and the setup's install id, in the new install's settings.
    const std::string settings = read_file(kpatch::path_join(folder, L"settings.cfg"));
    EXPECT_NE(settings.find("language"), std::string::npos) << settings;
    ASSERT_TRUE(wait_until([&] { return event_names().size() >= 2; }));
    const std::string install_id = json_field(funnel_events()[0].body, "install_id");
    ASSERT_EQ(install_id.size(), 36u);
    EXPECT_NE(settings.find(install_id), std::string::npos) << settings;

    // 5. "Open the launcher now" is on: Finish starts it from the new folder, and it patches
    // the demo game from the loopback server.
    setup.click(rect::kMainButton);
    EXPECT_EQ(setup.wait_exit(), 0);
    std::vector<DWORD> launchers;
    ASSERT_TRUE(wait_until([&] { return !(launchers = launchers_in(folder)).empty(); }));
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& [path, content] : game)
                if (read_file(kpatch::path_join(folder, path)) != content) return false;
            return file_exists(kpatch::path_join(folder, L"launcher.hashcache"));
        },
        60000));
    {
        AdoptedProcess launcher(launchers[0]);
        close_windows_of(launchers[0]);
        EXPECT_EQ(launcher.wait(30000), 0);
    }

    // The launcher reports with the same id: a second start that finds no update list.
    ASSERT_TRUE(patch_server.route(R"({"path": "/index.txt", "status": 404})"));
    {
        ChildProcess launcher(kpatch::path_join(folder, L"launcher.exe"), {}, folder);
        ASSERT_TRUE(wait_until([&] { return event_names().size() >= 3; }, 60000));
        close_windows_of(launcher.id());
        EXPECT_EQ(launcher.wait(30000), 0);
    }
    ASSERT_TRUE(patch_server.reset());

    // Settings > Apps runs the registered UninstallString.
    const std::wstring uninstall_string = registry_text(L"UninstallString");
    ASSERT_FALSE(uninstall_string.empty());
    std::wstring command = uninstall_string;
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    kpatch::unique_kernel_handle uninstaller(pi.hProcess);
    ASSERT_EQ(WaitForSingleObject(uninstaller.get(), 30000), WAIT_OBJECT_0);
    wchar_t temp_path[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp_path);
    const std::wstring temporary_copy = kpatch::path_join(
        kpatch::normalize_path(temp_path), L"KestUninstall-" + std::to_wstring(pi.dwProcessId) + L".exe");

    // The uninstall window: confirm, then close.
    SetupWindowDriver remove(SetupWindowDriver::Adopt{});
    ASSERT_TRUE(remove.ok());
    ASSERT_EQ(remove.screen(), SetupScreen::Uninstall);
    remove.click(rect::kMainButton);
    ASSERT_TRUE(remove.wait_screen(SetupScreen::Removed)) << "status " << remove.status_number();
    remove.click(rect::kMainButton);
    ASSERT_TRUE(wait_until([&] { return !IsWindow(remove.hwnd()); }));

    // Everything is gone; the temporary copy a few seconds later.
    EXPECT_FALSE(file_exists(folder));
    EXPECT_FALSE(file_exists(kpatch::desktop_shortcut_path()));
    EXPECT_FALSE(file_exists(start_menu_link()));
    EXPECT_FALSE(apps_entry_exists());
    EXPECT_FALSE(file_exists(kpatch::protected_uninstaller_path()));
    EXPECT_TRUE(wait_until([&] { return !file_exists(temporary_copy); }, 30000))
        << "left: " << unix_path(temporary_copy);

    // The funnel, in order, under one install id.
    ASSERT_TRUE(wait_until([&] { return event_names().size() >= 4; }));
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"setup_opened", "setup_completed", "patch_failed", "uninstalled"}));
    for (const auto& r : funnel_events()) {
        EXPECT_EQ(json_field(r.body, "install_id"), install_id) << r.body;
    }
    EXPECT_EQ(json_field(funnel_events()[0].body, "source"), "setup");
    EXPECT_EQ(json_field(funnel_events()[1].body, "mode"), "install");
    EXPECT_EQ(json_field(funnel_events()[2].body, "source"), "launcher");
    EXPECT_EQ(json_field(funnel_events()[3].body, "mode"), "uninstall");
}

}  // namespace
