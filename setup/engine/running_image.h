// The program file this process runs from, opened once and proven to be the very file
// mapped as the process image. A running program can be renamed and another file put in its
// place; copies of the setup made from its path could then copy that other file. Copies
// are read from this handle instead, which follows the running file wherever it is moved.
#pragma once

#include "common/unique_handle.h"

#include <string>

namespace kpatch {

class RunningImage {
public:
    // Opens the running file by its current path (read access, no write sharing, so nobody
    // can change it while it is held) and checks that the opened file is the one mapped as
    // this process's image. 0, ERROR_FILE_INVALID when the path names another file, or the
    // error of the open.
    unsigned long open();
    bool is_open() const { return static_cast<bool>(file_); }
    HANDLE get() const { return file_.get(); }
    // All its bytes, read through the handle from the start.
    unsigned long read_all(std::string& bytes) const;

private:
    unique_file file_;
};

}  // namespace kpatch
