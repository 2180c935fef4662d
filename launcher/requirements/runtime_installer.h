// The Visual C++ Runtime installer: downloaded from the patch server into
// %TEMP%\kest-prereq, checked against the SHA-256 of requirements.txt and an Authenticode
// signature by "Microsoft Corporation", run elevated and silently, and its outcome turned
// into a result word.
#pragma once

#include "launcher/requirements/requirements_file.h"
#include "telemetry/system_report.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kpatch {

inline constexpr DWORD kInstallerWaitMs = 600000;
inline constexpr wchar_t kInstallerParameters[] = L"/install /quiet /norestart";
// The most a runtime installer download may be when requirements.txt gives no size.
inline constexpr std::uint64_t kRuntimeInstallerCeiling = 256ull << 20;

struct RuntimeInstallOptions {
    std::wstring base_url;                        // the patch server's, ending in "/"
    const std::atomic<bool>* stopping = nullptr;  // a set flag ends the download, or the wait ("abandoned")
    DWORD wait_ms = kInstallerWaitMs;
    // Tests: called with the file's path once its digest and signature held, while the
    // handle they were checked through is still open, just before it is started.
    std::function<void(const std::wstring&)> checked;
};

// Patch worker thread; blocks while the installer runs, at most wait_ms, and not past a set
// stop flag: the installer is then left running and the result is "abandoned" (code 0). The
// downloaded file is gone afterwards on every path but a failed download (which leaves none
// anyway) and an abandoned or timed-out installer (which still runs from it).
// The file is opened once, without write or delete sharing, right after the download; its
// size, digest and signature are checked through that handle, which stays open until the
// installer's process has been created, so the bytes checked are the bytes started.
InstallResult install_runtime(const RedistRequirement& redist, const RuntimeInstallOptions& options);

// Lower-case hexadecimal SHA-256 of the file, read in 1 MiB chunks; empty on any failure.
std::string file_sha256(const std::wstring& path);
// The same through an open handle, read from its start.
std::string handle_sha256(HANDLE file);

// The pure halves.
// base_url + path, every "\" of path sent as "/".
std::wstring runtime_download_url(const std::wstring& base_url, const std::string& path);
// temp_folder (with its trailing "\") + "kest-prereq\" + id + "_setup_" + tick + ".exe".
std::wstring runtime_temp_file(const std::wstring& temp_folder, const std::string& id, unsigned long long tick);
// The most bytes the download may bring: the size column when given, never more than the
// ceiling.
std::uint64_t runtime_download_cap(const RedistRequirement& redist);
// An installer's exit code (or 258 for a time-out) as a result word.
InstallResult install_result_for_exit(const std::string& id, DWORD exit_code);
// ShellExecuteExW's failure: 1223 (the elevation prompt refused) is "declined", else "failed".
InstallResult install_result_for_start_failure(const std::string& id, DWORD error);

}  // namespace kpatch
