// A buffer of whole pages straight from the system rather than the heap. Transfers take
// and give back one of a few hundred KiB for every file; over thousands of files heap
// blocks of that size leave the heap fragmented and the working set grown.
#pragma once

#include <windows.h>

#include <cstddef>

namespace kpatch {

class PageBuffer {
public:
    // Empty (size 0, data null) when the system has no memory for it.
    explicit PageBuffer(std::size_t size)
        : data_(static_cast<char*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))),
          size_(data_ ? size : 0) {}
    ~PageBuffer() {
        if (data_) VirtualFree(data_, 0, MEM_RELEASE);
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    char* data_;
    std::size_t size_;
};

}  // namespace kpatch
