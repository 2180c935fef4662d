// The result of the elevated modes: (step index << 16) | (Windows error & 0xFFFF), 0 for
// success. The step names go out with failure events.
#pragma once

#include <cstdint>
#include <string>

namespace kpatch {

using SetupResult = std::uint32_t;

enum class InstallStep : std::uint32_t {
    Start = 0,
    Args = 1,
    Policy = 2,
    CreateDir = 3,
    Acl = 4,
    Launcher = 5,
    Uninstaller = 6,
    Marker = 7,
    Registry = 8,
    StartMenu = 9,
    UninstallGuard = 10,
    RemoveFiles = 11,
};

constexpr SetupResult setup_result(InstallStep step, std::uint32_t error) {
    return (static_cast<std::uint32_t>(step) << 16) | (error & 0xFFFF);
}

inline constexpr SetupResult kResultNoDirectory = 0x10000;
inline constexpr SetupResult kResultRefusedLocation = 0x200A1;   // ERROR_BAD_PATHNAME
inline constexpr SetupResult kResultForeignFolder = 0x20091;     // ERROR_DIR_NOT_EMPTY
inline constexpr SetupResult kResultLauncherRunning = 0x20020;   // ERROR_SHARING_VIOLATION
inline constexpr SetupResult kResultNotTheInstall = 0xA0005;     // ERROR_ACCESS_DENIED
inline constexpr SetupResult kResultUninstallRunning = 0xA0020;  // ERROR_SHARING_VIOLATION
// The uninstall removed the install but left files in the folder (in use, or put there as
// links): the user is told which folder to delete.
inline constexpr SetupResult kResultFilesLeft = 0xB0091;  // "remove_files", ERROR_DIR_NOT_EMPTY

// "step 5, error 5: Access denied" (the system's text for the error, trailing line ends,
// spaces and full stops removed); without a system text, the first part alone.
std::wstring describe_result(SetupResult code);

// The build date as "2026.11.19": the setup's version in the Apps entry and in telemetry.
std::wstring setup_version();
// The formatting half: date in the compiler's "Nov 19 2026" form.
std::wstring version_from_build_date(const char* date);

}  // namespace kpatch
