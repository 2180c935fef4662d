/*
 * Small blocking Win32 file helpers for the tests: whole-file read and write, an existence check,
 * a folder listing and the running executable's folder. Each call opens and closes its own handle
 * through the RAII wrappers, so calls share no state.
 */
#include "tests/support/files.h"

#include "common/unique_handle.h"

#include <windows.h>

namespace kest_test {

std::string read_file(const std::wstring& path) {
    // Read sharing includes write and delete, so a file another process still holds open can be
    // read; when f tests false the result is empty, the same as for an empty file.
    kpatch::unique_file f(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
    if (!f) return {};
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    return out;
}

bool write_file(const std::wstring& path, const std::string& bytes) {
    // Creates or truncates the file with no sharing; success needs the whole buffer written by a
    // single WriteFile call.
    kpatch::unique_file f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!f) return false;
    DWORD written = 0;
    return WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> list_folder(const std::wstring& folder) {
    // Subfolders are listed too, in the order FindNextFileW returns them; only the . and ..
    // entries are dropped.
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW fd;
    kpatch::unique_find h(FindFirstFileW((folder + L"\\*").c_str(), &fd));
    if (!h) return out;
    do {
        std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..") out.push_back(name);
    } while (FindNextFileW(h.get(), &fd));
    return out;
}

std::wstring exe_folder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.rfind(L'\\'));
}

}  // namespace kest_test
