/*
 * Turns the split command line into a SetupCommand. A fixed chain of option checks picks the mode,
 * and each option's value is the argument right after its first occurrence. It also builds the
 * argument strings that the window passes to its elevated copy.
 */
#include "setup/engine/setup_command.h"

#include <windows.h>

#include <optional>

namespace kpatch {
namespace {

bool is_option(const std::wstring& arg, const wchar_t* option) {
    return CompareStringOrdinal(arg.c_str(), -1, option, -1, TRUE) == CSTR_EQUAL;
}

std::optional<size_t> find_option(const std::vector<std::wstring>& args, const wchar_t* option) {
    // The search starts at 1, so the program name is never taken for an option.
    for (size_t i = 1; i < args.size(); ++i)
        if (is_option(args[i], option)) return i;
    return std::nullopt;
}

std::wstring value_of(const std::vector<std::wstring>& args, const wchar_t* option) {
    auto at = find_option(args, option);
    // The next argument is taken whatever it is. In "--elevated-install --progress X" the folder
    // is "--progress".
    return at && *at + 1 < args.size() ? args[*at + 1] : std::wstring();
}

}  // namespace

SetupCommand parse_setup_command(const std::vector<std::wstring>& args) {
    SetupCommand c;
    // An elevated flag anywhere on the line outranks every other mode.
    if (find_option(args, L"--elevated-install")) {
        c.mode = SetupMode::ElevatedInstall;
        c.dir = value_of(args, L"--elevated-install");
        c.progress = value_of(args, L"--progress");
        // Only "0" turns the shortcut off; a missing option gives "" and so true.
        c.start_menu = value_of(args, L"--startmenu") != L"0";
    } else if (find_option(args, L"--elevated-uninstall")) {
        c.mode = SetupMode::ElevatedUninstall;
        c.dir = value_of(args, L"--elevated-uninstall");
        c.progress = value_of(args, L"--progress");
    } else if (auto at = find_option(args, L"--preview")) {
        c.mode = SetupMode::Preview;
        // Up to three arguments after --preview, whatever they look like.
        for (size_t i = *at + 1; i < args.size() && c.preview.size() < 3; ++i) c.preview.push_back(args[i]);
    } else if (find_option(args, L"--uninstall")) {
        c.mode = SetupMode::UninstallLauncher;
    } else if (find_option(args, L"--uninstall-ui")) {
        c.mode = SetupMode::UninstallWindow;
        c.dir = value_of(args, L"--uninstall-ui");
    }
    return c;
}

std::wstring elevated_install_arguments(const std::wstring& dir, bool start_menu, const std::wstring& progress) {
    std::wstring args =
        L"--elevated-install " + quote_command_argument(dir) + L" --startmenu " + (start_menu ? L"1" : L"0");
    // The name is added unquoted; names from progress_cell_name contain no spaces.
    if (!progress.empty()) args += L" --progress " + progress;
    return args;
}

std::wstring elevated_uninstall_arguments(const std::wstring& dir, const std::wstring& progress) {
    std::wstring args = L"--elevated-uninstall " + quote_command_argument(dir);
    if (!progress.empty()) args += L" --progress " + progress;
    return args;
}

}  // namespace kpatch
