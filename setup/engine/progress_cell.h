// The 4-byte shared-memory cell through which the elevated setup reports the step it has
// reached to the setup window, which created it.
#pragma once

#include "common/unique_handle.h"

#include <cstdint>
#include <string>

namespace kpatch {

// "Local\KestSetup-<process id>-<tick count>"
std::wstring progress_cell_name(unsigned long process_id, unsigned long long ticks);

// Whether the elevated process may write to the mapping of this name: only
// "Local\KestSetup-<pid>-<ticks>" with the pid of the process that started it (the setup
// window), so a caller cannot make an administrator's process write into another mapping.
bool progress_name_accepted(const std::wstring& name, unsigned long parent_process_id);

// The writer, in the elevated process. Without a name, or when the mapping cannot be
// opened, set() does nothing.
class ProgressCell {
public:
    // A name that progress_name_accepted refuses for this process's parent opens nothing.
    explicit ProgressCell(const std::wstring& name);
    bool open() const { return static_cast<bool>(view_); }
    void set(long value);

private:
    unique_kernel_handle mapping_;
    unique_mapped_view view_;
};

// The owner, in the setup window: creates the named pagefile-backed mapping and reads it.
class ProgressCellHost {
public:
    ProgressCellHost();  // named with this process's id and the tick count now
    bool ok() const { return static_cast<bool>(view_); }
    const std::wstring& name() const { return name_; }
    long value() const { return view_ ? *static_cast<volatile long*>(view_.get()) : 0; }

private:
    std::wstring name_;
    unique_kernel_handle mapping_;
    unique_mapped_view view_;
};

}  // namespace kpatch
