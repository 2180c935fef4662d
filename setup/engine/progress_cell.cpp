#include "setup/engine/progress_cell.h"

#include <windows.h>

#include <cwchar>

namespace kpatch {

std::wstring progress_cell_name(unsigned long process_id, unsigned long long ticks) {
    wchar_t name[64];
    std::swprintf(name, 64, L"Local\\KestSetup-%lu-%llu", process_id, ticks);
    return name;
}

ProgressCell::ProgressCell(const std::wstring& name) {
    if (name.empty()) return;
    mapping_.reset(OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str()));
    if (mapping_) view_ = static_cast<volatile long*>(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, 4));
}

ProgressCell::~ProgressCell() {
    if (view_) UnmapViewOfFile(const_cast<long*>(view_));
}

void ProgressCell::set(long value) {
    if (view_) InterlockedExchange(view_, value);
}

ProgressCellHost::ProgressCellHost() : name_(progress_cell_name(GetCurrentProcessId(), GetTickCount64())) {
    mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, name_.c_str()));
    if (mapping_) view_ = static_cast<volatile long*>(MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 4));
}

ProgressCellHost::~ProgressCellHost() {
    if (view_) UnmapViewOfFile(const_cast<long*>(view_));
}

}  // namespace kpatch
