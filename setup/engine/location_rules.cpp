/*
 * Decides whether a folder may take the install, and picks the folder from the user's choice.
 * location_verdict runs string checks against a KnownFolders snapshot, and the first check that
 * fails gives the verdict. check_location_rules fills that snapshot from the shell, asks whether
 * the drive is remote, and adds an on-disk check that each existing folder opens as itself. The
 * pure helpers (location_verdict, nearest_existing_folder, picked_folder_from) take their disk
 * facts as arguments. The functions near the end gather those facts from the system and pass them
 * in.
 */
#include "setup/engine/location_rules.h"

#include "common/unique_handle.h"
#include "setup/engine/folder_handle.h"
#include "setup/engine/install_files.h"
#include "setup/engine/install_path.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <cwctype>

namespace kpatch {

// The order of checks decides the verdict. "\\server\share" is NetworkDrive, not NotAbsolute. A
// badly spelled path is NotCanonical even on a remote drive. "D:\" is WholeDrive before any length
// or folder check is made.
LocationVerdict location_verdict(const std::wstring& path, const KnownFolders& known, bool on_network) {
    std::wstring p = normalize_path(path);
    if (p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\') return LocationVerdict::NetworkDrive;
    // Only "X:\" forms pass; "C:foo" and "\foo" are NotAbsolute.
    if (!(p.size() >= 3 && std::iswalpha(p[0]) && p[1] == L':' && p[2] == L'\\')) return LocationVerdict::NotAbsolute;
    if (!path_spelling_ok(p)) return LocationVerdict::NotCanonical;
    if (on_network) return LocationVerdict::NetworkDrive;
    if (p.size() == 3) return LocationVerdict::WholeDrive;
    // The length is measured after normalizing: 200 characters pass, 201 are refused.
    if (p.size() > kMaxInstallPathLength) return LocationVerdict::TooLong;
    // The Windows folder and everything below it are refused.
    if (path_within(p, known.windows)) return LocationVerdict::SystemFolder;
    // These four are refused only as the exact folder, so "C:\Program Files\Kest" passes while
    // "C:\Program Files" is refused.
    for (const auto* f : {&known.program_files, &known.program_files_x86, &known.program_data, &known.profile})
        if (same_path(p, *f)) return LocationVerdict::SystemFolder;
    // Downloads and the Desktop are refused with all their subfolders.
    if (path_within(p, known.downloads) || path_within(p, known.desktop)) return LocationVerdict::CrowdedFolder;
    return LocationVerdict::Ok;
}

// Splits the path on backslashes after a leading "X:\". Empty segments from doubled backslashes
// are skipped, not refused.
bool path_spelling_ok(const std::wstring& path) {
    std::wstring p = normalize_path(path);
    size_t start = (p.size() >= 3 && p[1] == L':' && p[2] == L'\\') ? 3 : 0;
    while (start < p.size()) {
        size_t end = p.find(L'\\', start);
        if (end == std::wstring::npos) end = p.size();
        std::wstring name = p.substr(start, end - start);
        if (!name.empty()) {
            if (name == L"." || name == L"..") return false;
            if (name.back() == L'.' || name.back() == L' ') return false;
            // The last character is never tested as the "~", so "Kest~" passes while "PROGRA~1"
            // fails at "~1".
            for (size_t i = 0; i + 1 < name.size(); ++i)
                if (name[i] == L'~' && std::iswdigit(name[i + 1])) return false;
        }
        // At the last segment end equals size, so start passes the size and the loop stops.
        start = end + 1;
    }
    return true;
}

// NotAbsolute shares SystemFolder's text. The return after the switch covers values outside the
// enum.
std::optional<Text> location_message_entry(LocationVerdict verdict) {
    switch (verdict) {
        case LocationVerdict::Ok: return std::nullopt;
        case LocationVerdict::NotAbsolute: return Text::FolderUsedByWindows;
        case LocationVerdict::WholeDrive: return Text::FolderIsDrive;
        case LocationVerdict::SystemFolder: return Text::FolderUsedByWindows;
        case LocationVerdict::CrowdedFolder: return Text::FolderSharedWithOthers;
        case LocationVerdict::NetworkDrive: return Text::FolderOnNetwork;
        case LocationVerdict::TooLong: return Text::PathTooLong;
        case LocationVerdict::NotCanonical: return Text::PathIsLink;
    }
    return std::nullopt;
}

std::wstring format_size(std::uint64_t bytes, const std::wstring& language) {
    wchar_t buffer[64];
    // The size is divided by 2^30, so kNeededBytes (0x100000000) gives "4.0 GB", or "4,0 GB" for
    // languages other than "en".
    std::swprintf(buffer, 64, L"%.1f GB", static_cast<double>(bytes) / 1073741824.0);
    std::wstring text = buffer;
    if (language != L"en")
        for (auto& c : text)
            if (c == L'.') c = L',';
    return text;
}

// Climbs one folder at a time until is_folder accepts one. With only "D:\Games" existing,
// "D:\Games\Kest\Bin" tries "D:\Games\Kest", then returns "D:\Games".
std::wstring nearest_existing_folder(const std::wstring& path,
                                     const std::function<bool(const std::wstring&)>& is_folder) {
    std::wstring p = normalize_path(path);
    while (!p.empty() && !is_folder(p)) {
        size_t slash = p.find_last_of(L'\\');
        // No backslash past the drive: the answer is whatever drive_root gives.
        if (slash == std::wstring::npos || slash <= 1) return drive_root(p);
        // The parent is the drive root, kept with its backslash ("D:\" rather than "D:").
        if (slash == 2) return p.substr(0, 3);
        p = p.substr(0, slash);
    }
    return p;
}

std::wstring picked_folder_from(const std::wstring& chosen, bool empty, bool holds) {
    std::wstring p = normalize_path(chosen);
    // A root already ends in a backslash, so plain appending gives "E:\Kest".
    if (p.size() == 3 && p[1] == L':' && p[2] == L'\\') return p + L"Kest";
    if (empty || holds) return p;
    return normalize_path(path_join(p, L"Kest"));
}

namespace {

// Empty when the shell call fails or yields no string.
std::wstring known_folder(REFKNOWNFOLDERID id) {
    unique_cotask_string raw;
    std::wstring path;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, raw.put())) && raw) path = raw.get();
    return path;
}

}  // namespace

KnownFolders read_known_folders() {
    KnownFolders k;
    k.windows = known_folder(FOLDERID_Windows);
    k.program_files = known_folder(FOLDERID_ProgramFiles);
    k.program_files_x86 = known_folder(FOLDERID_ProgramFilesX86);
    k.program_data = known_folder(FOLDERID_ProgramData);
    k.profile = known_folder(FOLDERID_Profile);
    k.downloads = known_folder(FOLDERID_Downloads);
    k.desktop = known_folder(FOLDERID_Desktop);
    return k;
}

bool is_existing_folder(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_existing_file(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_network_drive(const std::wstring& path) {
    std::wstring root = drive_root(path);
    return !root.empty() && GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
}

std::uint64_t free_space(const std::wstring& path) {
    std::wstring folder = nearest_existing_folder(path, is_existing_folder);
    ULARGE_INTEGER available{};
    // GetDiskFreeSpaceExW is asked at a folder that exists. The first value is what the calling
    // user may use. Any failure gives 0.
    if (folder.empty() || !GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return 0;
    return available.QuadPart;
}

bool folder_is_empty(const std::wstring& path) {
    if (!is_existing_folder(path)) return true;
    WIN32_FIND_DATAW data;
    unique_find find(
        FindFirstFileExW(path_join(path, L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    // A failed enumeration also counts as empty.
    if (!find) return true;
    do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") return false;
    } while (FindNextFileW(find.get(), &data));
    return true;
}

// Only the marker counts: a launcher.exe alone may be another program's, and an uninstall
// must never remove another program's folder.
bool holds_install(const std::wstring& path) { return is_existing_file(path_join(path, kMarkerFile)); }

std::wstring default_install_folder() {
    std::wstring pf = normalize_path(known_folder(FOLDERID_ProgramFiles));
    // The fallback is used when the shell gives no Program Files folder.
    if (pf.empty()) pf = L"C:\\Program Files";
    return normalize_path(path_join(pf, L"Kest"));
}

std::wstring picked_folder(const std::wstring& chosen) {
    std::wstring p = normalize_path(chosen);
    // The disk facts are gathered for the normalized path, the same one that picked_folder_from
    // builds on.
    return picked_folder_from(p, folder_is_empty(p), holds_install(p));
}

bool path_resolves_to_itself(const std::wstring& path) {
    auto chain = path_chain(path);
    // The drive root itself is not something a user can plant; the folders below it are.
    for (size_t i = 1; i < chain.size(); ++i) {
        const std::wstring& folder = chain[i];
        // Missing folders are skipped, so checks go on below them. Any other attribute error, such
        // as access denied, fails the whole path.
        if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
            DWORD e = GetLastError();
            if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) continue;
            return false;
        }
        // FILE_FLAG_OPEN_REPARSE_POINT opens a junction or link itself instead of following it.
        // Backup semantics are needed to open a folder at all.
        unique_file handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info;
        if (!handle || !GetFileInformationByHandle(handle.get(), &info)) return false;
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
        // The system's final path for the open handle must match the written folder under
        // same_path.
        if (!same_path(final_path_of(handle.get()), folder)) return false;
    }
    return true;
}

LocationVerdict check_location_rules(const std::wstring& path, bool honour_network_drive) {
    // The remote-drive query is made only when honour_network_drive is set.
    LocationVerdict verdict = location_verdict(path, read_known_folders(), honour_network_drive && is_network_drive(path));
    // The disk check runs only after every string check passed. A string refusal therefore keeps
    // its own verdict.
    if (verdict == LocationVerdict::Ok && !path_resolves_to_itself(path)) return LocationVerdict::NotCanonical;
    return verdict;
}

}  // namespace kpatch
