// One launcher per game folder: a per-session named mutex keyed by the launcher's canonical
// folder. A second start on the same folder hands over to the running launcher (its window to
// the front, a repair asked for through a registered window message) and leaves without
// touching a file; the launcher restarted by a self-update waits for the old one to let go.
#pragma once

#include "common/unique_handle.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace kpatch {

// The pure halves.
// The folder as one text per folder: "\\?\" (and "\\?\UNC\" as "\\") dropped, trailing
// backslashes dropped (a drive root keeps its own), upper-cased as the file system compares.
std::wstring instance_key(std::wstring folder);
// FNV-1a (64 bits) of the key's UTF-16 code units; never 0, so it can stand as a window property.
std::uint64_t instance_hash(const std::wstring& key);
// "Local\KestLauncher.Instance." + 16 lower-case hexadecimal digits of instance_hash.
std::wstring instance_mutex_name(const std::wstring& key);

// The Win32 half.
// The folder's final path (links, junctions and short names resolved), else its full path.
std::wstring canonical_folder(const std::wstring& folder);

class InstanceLock {
public:
    enum Outcome { Owned, Busy, Unavailable };

    InstanceLock() = default;
    ~InstanceLock();  // releases the mutex; on the thread that acquired it
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Waits up to wait_ms for the mutex. A mutex left by a killed launcher counts as free.
    // Unavailable: the mutex could not be created (the launcher then runs unguarded).
    Outcome acquire(const std::wstring& name, DWORD wait_ms);
    bool owned() const { return owned_; }
    DWORD error() const { return error_; }  // CreateMutexW's error when Unavailable

private:
    unique_kernel_handle mutex_;
    bool owned_ = false;
    DWORD error_ = 0;
};

// The window property through which a launcher window names its folder (instance_hash).
inline constexpr wchar_t kInstanceProperty[] = L"KestLauncher.Instance";

// Marks the window as the launcher of that folder (the system drops the mark with the window).
void mark_instance_window(HWND window, std::uint64_t hash);

// The second start's part: waits up to wait_ms for the running launcher's window of that
// folder, restores it when minimised, brings it to the front and, with repair, asks it for a
// repair (LauncherUI::kRepairRequestMessage). False when no such window showed up.
bool hand_over_to_running_launcher(std::uint64_t hash, bool repair, DWORD wait_ms);

}  // namespace kpatch
