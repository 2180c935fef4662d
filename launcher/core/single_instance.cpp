/*
 * Keeps one launcher per folder. canonical_folder resolves the folder and instance_key reduces it
 * to one text. instance_hash and instance_mutex_name then turn that text into the session-local
 * mutex name that InstanceLock waits on. The same hash is set as a property on the launcher
 * window. A second start that finds the mutex busy can therefore find the running window through
 * find_instance_window, and hand_over_to_running_launcher brings it forward and can post a repair
 * request.
 */
#include "launcher/core/single_instance.h"

#include "common/fenced.h"
#include "launcher/ui/launcher_ui.h"

#include <cstdio>
#include <vector>

namespace kpatch {

// "\\?\UNC\server\share\Game\" becomes "\\SERVER\SHARE\GAME", "\\?\C:\" becomes "C:\", and "c:"
// becomes "C:\".
std::wstring instance_key(std::wstring folder) {
    if (folder.rfind(L"\\\\?\\UNC\\", 0) == 0)
        folder = L"\\\\" + folder.substr(8);
    else if (folder.rfind(L"\\\\?\\", 0) == 0)
        folder = folder.substr(4);
    while (folder.size() > 1 && folder.back() == L'\\' && !(folder.size() == 3 && folder[1] == L':')) folder.pop_back();
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
    // Upper-casing in place makes the same folder written in different case give the same key.
    if (!folder.empty()) CharUpperBuffW(folder.data(), static_cast<DWORD>(folder.size()));
    return folder;
}

std::uint64_t instance_hash(const std::wstring& key) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (wchar_t c : key) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 0x100000001b3ull;
    }
    // A zero value would be a null HANDLE, which GetPropW also returns when the property is
    // missing, so 0 becomes 1.
    return hash ? hash : 1;
}

std::wstring instance_mutex_name(const std::wstring& key) {
    wchar_t digits[17];
    // %016llx zero-pads to 16 digits, so digits needs 16 characters plus the terminator.
    std::swprintf(digits, 17, L"%016llx", static_cast<unsigned long long>(instance_hash(key)));
    return L"Local\\KestLauncher.Instance." + std::wstring(digits);
}

std::wstring canonical_folder(const std::wstring& folder) {
    // The handle is opened with no access rights and all share modes, so other users of the folder
    // are not blocked. FILE_FLAG_BACKUP_SEMANTICS is required to open a directory.
    unique_file handle(CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle) {
        std::vector<wchar_t> buffer(MAX_PATH);
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The call returns the length without the terminator on success, or the size it needs
            // when the buffer is short; the second attempt uses that size.
            DWORD n = GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (n == 0) break;
            if (n < buffer.size()) return std::wstring(buffer.data(), n);
            buffer.resize(n + 1);
        }
    }
    // If the folder cannot be opened or resolved, its full path name is used, retried once at the
    // size asked for. If that also fails, the folder text is returned unchanged.
    std::vector<wchar_t> full(MAX_PATH);
    DWORD n = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.resize(n + 1);
        n = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    return n > 0 && n < full.size() ? std::wstring(full.data(), n) : folder;
}

InstanceLock::~InstanceLock() {
    if (owned_) ReleaseMutex(mutex_.get());
}

InstanceLock::Outcome InstanceLock::acquire(const std::wstring& name, DWORD wait_ms) {
    // The handle is created once per InstanceLock; CreateMutexW opens the existing mutex when
    // another process already made one of that name.
    if (!mutex_) mutex_.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex_) {
        error_ = GetLastError();
        return Unavailable;
    }
    // WAIT_ABANDONED: the previous owner was killed; the mutex is ours now all the same.
    const DWORD waited = WaitForSingleObject(mutex_.get(), wait_ms);
    owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return owned_ ? Owned : Busy;
}

void mark_instance_window(HWND window, std::uint64_t hash) {
    // The hash is stored as the property's HANDLE value; find_instance_window builds its wanted
    // value the same way, so the two compare equal.
    SetPropW(window, kInstanceProperty, reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(hash)));
}

namespace {

HWND find_instance_window(std::uint64_t hash) {
    struct Search {
        HANDLE wanted;
        HWND found;
    } search{reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(hash)), nullptr};
    // The callback returns FALSE to stop at the first top-level window that has both the
    // launcher's class and this property value.
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            // An escape ends the search with nothing found.
            return run_fenced("instance search", FALSE, [&]() -> BOOL {
                auto* s = reinterpret_cast<Search*>(lp);
                wchar_t name[64] = {};
                GetClassNameW(hwnd, name, 64);
                if (wcscmp(name, LauncherUI::kWindowClass) != 0 || GetPropW(hwnd, kInstanceProperty) != s->wanted)
                    return TRUE;
                s->found = hwnd;
                return FALSE;
            });
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

bool hand_over_to_running_launcher(std::uint64_t hash, bool repair, DWORD wait_ms) {
    // The running launcher may still be making its window (two starts a moment apart).
    HWND window = nullptr;
    const ULONGLONG deadline = GetTickCount64() + wait_ms;
    while (!(window = find_instance_window(hash)) && GetTickCount64() < deadline) Sleep(50);
    if (!window) return false;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // This process was just started by the player and may pass the foreground on.
    AllowSetForegroundWindow(owner);
    if (IsIconic(window)) ShowWindowAsync(window, SW_RESTORE);
    SetForegroundWindow(window);
    // RegisterWindowMessageW yields the same number in every process for the same string, so the
    // running launcher recognises the message.
    if (repair) PostMessageW(window, RegisterWindowMessageW(LauncherUI::kRepairRequestMessage), 0, 0);
    return true;
}

}  // namespace kpatch
