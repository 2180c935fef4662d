// The files the setup writes into the install folder, and how it writes them. A folder
// that local users may write into can hold a planted hard link or symbolic link under any
// name; every elevated write therefore removes the name first and then creates a new file
// (never opening an existing one), so nothing is ever written through a planted link.
#pragma once

#include <cstddef>
#include <string>

namespace kpatch {

inline constexpr wchar_t kLauncherFile[] = L"launcher.exe";
inline constexpr wchar_t kUninstallerFile[] = L"uninstall.exe";
inline constexpr wchar_t kMarkerFile[] = L"kest-install.id";
inline constexpr char kMarkerBytes[] = "kest-install 1\r\nkey=Kest\r\n";  // 26 bytes without the null
inline constexpr size_t kMarkerSize = sizeof kMarkerBytes - 1;
inline constexpr int kLauncherResourceId = 201;

// Removes whatever file or link has the name (0 when there was none), then creates the file
// new (CREATE_NEW, no sharing), writes the bytes in one call and flushes. A Windows error
// when anything fails; a file it created is then deleted again.
unsigned long write_new_file(const std::wstring& path, const void* bytes, size_t size);

// Copies source to dest the same way: dest's name is removed first and the copy refuses
// to open an existing file.
unsigned long copy_to_new_file(const std::wstring& source, const std::wstring& dest);

// Writes the launcher carried as RCDATA 201 to path, through path + ".part" (flushed, then
// moved over path with write-through). 0 or a Windows error; never a half-written path.
unsigned long extract_launcher(const std::wstring& path);

// The marker kest-install.id in dir.
unsigned long write_marker(const std::wstring& dir);

// The full path of the running program file.
std::wstring running_file_path();

// True when path or any folder above it is a reparse point (junction, symbolic link, mount).
bool lies_under_reparse_point(const std::wstring& path);

}  // namespace kpatch
