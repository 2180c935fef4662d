// The Visual C++ Runtime installer: downloaded from the patch server into
// %TEMP%\kest-prereq, checked against the SHA-256 of requirements.txt and an Authenticode
// signature by "Microsoft Corporation", run elevated and silently, and its outcome turned
// into a result word.
#pragma once

#include "launcher/requirements/requirements_file.h"
#include "telemetry/system_report.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace kpatch {

inline constexpr DWORD kInstallerWaitMs = 600000;
inline constexpr wchar_t kInstallerParameters[] = L"/install /quiet /norestart";

struct RuntimeInstallOptions {
    std::wstring base_url;                        // the patch server's, ending in "/"
    const std::atomic<bool>* stopping = nullptr;  // a set flag ends the download, or the wait ("abandoned")
    DWORD wait_ms = kInstallerWaitMs;
};

// Patch worker thread; blocks while the installer runs, at most wait_ms, and not past a set
// stop flag: the installer is then left running and the result is "abandoned" (code 0). The
// downloaded file is gone afterwards on every path but a failed download (which leaves none
// anyway) and an abandoned or timed-out installer (which still runs from it).
InstallResult install_runtime(const RedistRequirement& redist, const RuntimeInstallOptions& options);

// Lower-case hexadecimal SHA-256 of the file, read in 1 MiB chunks; empty on any failure.
std::string file_sha256(const std::wstring& path);

// The pure halves.
// base_url + path, every "\" of path sent as "/".
std::wstring runtime_download_url(const std::wstring& base_url, const std::string& path);
// temp_folder (with its trailing "\") + "kest-prereq\" + id + "_setup_" + tick + ".exe".
std::wstring runtime_temp_file(const std::wstring& temp_folder, const std::string& id, unsigned long long tick);
// An installer's exit code (or 258 for a time-out) as a result word.
InstallResult install_result_for_exit(const std::string& id, DWORD exit_code);
// ShellExecuteExW's failure: 1223 (the elevation prompt refused) is "declined", else "failed".
InstallResult install_result_for_start_failure(const std::string& id, DWORD error);

}  // namespace kpatch
