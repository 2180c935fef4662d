// kest_demo_game.exe: a stand-in for the game client. It checks the launch token the
// launcher passed in KEST_LAUNCH_TOKEN with the compiled-in key, writes the verdict and its
// working folder to kest-game-result.txt there, and tells the player what it found.
// KEST_DEMO_GAME_EXIT=1 skips the message box (the tests run it that way).
// Exit code: 0 for a valid token, 1 otherwise.
#include "common/unique_handle.h"
#include "launcher/core/launch_token.h"
#include "deploy_config.h"

#include <windows.h>

#include <string>

namespace {

// Gets the byte count from WideCharToMultiByte first, then fills a string of exactly that size.
// Empty text returns at once, because a zero length would make the size query fail.
std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The zero-size query returns the length including the terminating null. The second call returns
// it without the null, so resize drops it: "C:\g" gives 5, then 4.
std::wstring current_folder() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(n, L'\0');
    n = GetCurrentDirectoryW(n, folder.data());
    folder.resize(n);
    return folder;
}

// The line becomes the file's whole content. CREATE_ALWAYS replaces any earlier result, and the
// relative name puts the file in the current folder. Returns false unless every byte was written.
bool write_result(const std::string& line) {
    kpatch::unique_file file(
        CreateFileW(L"kest-game-result.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) return false;
    DWORD written = 0;
    bool ok = WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
              written == line.size();
    return ok;
}

// Each verdict has its own advice. A value outside the enumeration falls through to an empty
// string.
const wchar_t* advice(kest_game::TokenVerdict verdict) {
    using kest_game::TokenVerdict;
    switch (verdict) {
        case TokenVerdict::Valid: return L"The launcher started the game correctly.";
        case TokenVerdict::Missing: return L"No launch token was given. Start the game with Play in the launcher.";
        case TokenVerdict::Malformed: return L"The launch token is not in the expected form.";
        case TokenVerdict::BadSignature: return L"The launch token was not made with this game client's key.";
        case TokenVerdict::Expired: return L"The launch token is too old. Press Play in the launcher again.";
        case TokenVerdict::FromTheFuture: return L"The launch token lies in the future. Check the computer's clock.";
    }
    return L"";
}

// True only when the variable is exactly "1". On success the call returns the length without the
// null, so "1" gives 1, "10" gives 2, and an unset variable gives 0.
bool exit_without_window() {
    wchar_t value[8];
    DWORD n = GetEnvironmentVariableW(L"KEST_DEMO_GAME_EXIT", value, 8);
    return n == 1 && value[0] == L'1';
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    auto verdict = kest_game::check_launch_token_from_environment(kpatch::deploy::kLaunchTokenKey);
    const char* text = kest_game::verdict_text(verdict);
    std::wstring folder = current_folder();
    // The result file is written before any window appears, so it exists whether or not the
    // message box is shown or dismissed.
    write_result(std::string(text) + " " + utf8(folder) + "\r\n");

    if (!exit_without_window()) {
        std::wstring wide_text(text, text + strlen(text));
        std::wstring message = L"Kest demo game client \u2014 launch token " + wide_text + L"\n\n" + advice(verdict) +
                               L"\n\nWorking folder: " + folder;
        MessageBoxW(nullptr, message.c_str(), L"Kest demo game client",
                    MB_OK | (verdict == kest_game::TokenVerdict::Valid ? MB_ICONINFORMATION : MB_ICONWARNING));
    }
    return verdict == kest_game::TokenVerdict::Valid ? 0 : 1;
}
