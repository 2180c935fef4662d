/*
 * Shares one 4-byte progress value between the setup window and its elevated copy.
 * ProgressCellHost, in the window, creates a named pagefile-backed mapping and reads it. The
 * elevated process gets the name on its command line. ProgressCell, in that process, opens the
 * mapping only when the name carries its parent's process id, then writes through it.
 */
#include "setup/engine/progress_cell.h"

#include "common/debug_log.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>

namespace kpatch {

std::wstring progress_cell_name(unsigned long process_id, unsigned long long ticks) {
    wchar_t name[64];
    // Process id 4120 and tick count 987654 give "Local\KestSetup-4120-987654".
    std::swprintf(name, 64, L"Local\\KestSetup-%lu-%llu", process_id, ticks);
    return name;
}

namespace {

bool all_digits(const std::wstring& text) {
    // Up to 20 digits, enough for any 64-bit value.
    if (text.empty() || text.size() > 20) return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9') return false;
    return true;
}

// Finds this process's own entry in a process snapshot and returns its parent id; 0 when not
// found.
unsigned long parent_process_id() {
    unique_kernel_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
    return 0;
}

}  // namespace

bool progress_name_accepted(const std::wstring& name, unsigned long parent_process_id) {
    static const std::wstring prefix = L"Local\\KestSetup-";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::wstring rest = name.substr(prefix.size());
    const size_t dash = rest.find(L'-');
    if (dash == std::wstring::npos) return false;
    const std::wstring pid = rest.substr(0, dash), ticks = rest.substr(dash + 1);
    // A leading zero is refused, so each pid has one spelling. "0" alone passes here but fails
    // against the parent-id test below.
    if (!all_digits(pid) || !all_digits(ticks) || (pid.size() > 1 && pid[0] == L'0')) return false;
    return parent_process_id != 0 && std::wcstoull(pid.c_str(), nullptr, 10) == parent_process_id;
}

ProgressCell::ProgressCell(const std::wstring& name) {
    if (name.empty()) return;
    if (!progress_name_accepted(name, parent_process_id())) {
        debug_line(L"progress name refused: not the setup window that started this process");
        return;
    }
    // Opens an existing mapping only; this side never creates one.
    mapping_.reset(OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str()));
    if (mapping_) view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, 4));
}

void ProgressCell::set(long value) {
    // InterlockedExchange writes the whole long at once, so the reader never sees half a value.
    if (view_) InterlockedExchange(static_cast<volatile long*>(view_.get()), value);
}

// The tick count keeps names apart when a process id is reused.
ProgressCellHost::ProgressCellHost() : name_(progress_cell_name(GetCurrentProcessId(), GetTickCount64())) {
    mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, name_.c_str()));
    if (mapping_) view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 4));
}

}  // namespace kpatch
