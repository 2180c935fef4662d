// The files the setup writes into the install folder, and how it writes them: inside a
// checked folder handle only. A folder that local users may write into can hold a planted
// hard link or symbolic link under any name; every file is therefore written under a fresh
// name (its ".part" name removed first and created new, never opened) and then renamed
// over the final name, which replaces the entry without writing through it.
#pragma once

#include "common/process_paths.h"
#include "common/unique_handle.h"

#include <cstddef>
#include <string>

namespace kpatch {

class FolderHandle;

inline constexpr wchar_t kLauncherFile[] = L"launcher.exe";
inline constexpr wchar_t kUninstallerFile[] = L"uninstall.exe";
inline constexpr wchar_t kMarkerFile[] = L"kest-install.id";
inline constexpr char kMarkerBytes[] = "kest-install 1\r\nkey=Kest\r\n";  // 26 bytes without the null
inline constexpr size_t kMarkerSize = sizeof kMarkerBytes - 1;
inline constexpr int kLauncherResourceId = 201;

// The launcher carried as RCDATA 201. 0, or 1814/1812 when the resource is missing or empty.
unsigned long launcher_resource(const void*& data, size_t& size);

// Writes the bytes as name inside folder: name + ".part" is removed, created new (no
// sharing but read), written in one call, flushed, and renamed over name. On success
// written holds the file (with delete access), so that a rollback deletes exactly this
// file; on failure the ".part" file is deleted again and a Windows error returned.
unsigned long write_folder_file(const FolderHandle& folder, const std::wstring& name, const void* bytes, size_t size,
                                unique_file& written);

// Whether name is a file in folder (not a folder, not a link that leads elsewhere).
bool folder_holds_file(const FolderHandle& folder, const std::wstring& name);

}  // namespace kpatch
