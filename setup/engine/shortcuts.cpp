/*
 * Creates and removes the launcher's shell shortcuts through the ShellLink COM object. The Desktop
 * and Start Menu paths come from shell known folders. Removal loads the existing shortcut and
 * deletes it only when its target lies within the given install folder.
 */
#include "setup/engine/shortcuts.h"

#include "common/unique_handle.h"
#include "setup/engine/install_files.h"
#include "setup/engine/install_path.h"

#include <windows.h>
#include <knownfolders.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

namespace kpatch {
namespace {

using Microsoft::WRL::ComPtr;

// Empty when the shell fails or gives an empty folder, so callers skip the shortcut.
std::wstring known_folder_file(REFKNOWNFOLDERID id) {
    unique_cotask_string raw;
    std::wstring path;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, raw.put())) && raw && *raw.get())
        path = path_join(raw.get(), kShortcutFile);
    return path;
}

}  // namespace

long make_shortcut(const std::wstring& lnk, const std::wstring& target, const std::wstring& work_dir) {
    ComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link));
    if (FAILED(hr)) return hr;
    // The first failing setter's HRESULT is returned; later setters are not called.
    if (FAILED(hr = link->SetPath(target.c_str())) || FAILED(hr = link->SetWorkingDirectory(work_dir.c_str())) ||
        FAILED(hr = link->SetIconLocation(target.c_str(), 0)) || FAILED(hr = link->SetDescription(L"Kest")))
        return hr;
    ComPtr<IPersistFile> file;
    if (FAILED(hr = link.As(&file))) return hr;
    return file->Save(lnk.c_str(), TRUE);
}

void delete_shortcut_if_within(const std::wstring& lnk, const std::wstring& dir) {
    DWORD a = GetFileAttributesW(lnk.c_str());
    // A missing name or a folder of that name is left alone.
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return;
    std::wstring target;
    {
        ComPtr<IShellLinkW> link;
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))))
            return;
        ComPtr<IPersistFile> file;
        if (FAILED(link.As(&file)) || FAILED(file->Load(lnk.c_str(), STGM_READ)))
            return;
        wchar_t path[MAX_PATH] = {};
        // SLGP_RAWPATH gives the target as stored, without expanding environment variables.
        if (FAILED(link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH))) return;
        target = path;
    }
    // Another program's shortcut of the same name stays, because its target is outside dir.
    if (path_within(target, dir)) DeleteFileW(lnk.c_str());
}

// FOLDERID_CommonPrograms is the Start Menu for all users.
std::wstring start_menu_shortcut_path() { return known_folder_file(FOLDERID_CommonPrograms); }
std::wstring desktop_shortcut_path() { return known_folder_file(FOLDERID_Desktop); }

bool make_desktop_shortcut(const std::wstring& dir) {
    std::wstring lnk = desktop_shortcut_path();
    // No Desktop folder from the shell means no shortcut.
    if (lnk.empty()) return false;
    std::wstring target = path_join(dir, kLauncherFile);
    return SUCCEEDED(make_shortcut(lnk, target, dir));
}

void delete_desktop_shortcut(const std::wstring& dir) {
    std::wstring lnk = desktop_shortcut_path();
    if (!lnk.empty()) delete_shortcut_if_within(lnk, dir);
}

}  // namespace kpatch
