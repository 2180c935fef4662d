// Move-only owners for Win32 handles. The traits spell out each kind's invalid value:
// kernel objects use nullptr, CreateFileW and FindFirstFileW use INVALID_HANDLE_VALUE.
// WinHTTP and WinINet handles have theirs in common/unique_internet.h and common/unique_wininet.h
// (only their users take <winhttp.h> or <wininet.h>).
#pragma once

#include <windows.h>

#include <bcrypt.h>
#include <objbase.h>

#include <utility>

namespace kpatch {

template <class Traits>
class unique_handle {
public:
    using type = typename Traits::type;

    unique_handle() = default;
    explicit unique_handle(type h) noexcept : h_(h) {}
    unique_handle(unique_handle&& o) noexcept : h_(o.release()) {}
    unique_handle& operator=(unique_handle&& o) noexcept {
        reset(o.release());
        return *this;
    }
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;
    ~unique_handle() { reset(); }

    type get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != Traits::invalid(); }
    [[nodiscard]] type release() noexcept { return std::exchange(h_, Traits::invalid()); }
    void reset(type h = Traits::invalid()) noexcept {
        if (h_ != Traits::invalid()) Traits::close(h_);
        h_ = h;
    }
    type* put() noexcept {
        reset();
        return &h_;
    }

private:
    type h_ = Traits::invalid();
};

struct KernelHandleTraits {
    using type = HANDLE;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::CloseHandle(h); }
};

struct FileHandleTraits {
    using type = HANDLE;
    static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(type h) noexcept { ::CloseHandle(h); }
};

struct FindHandleTraits {
    using type = HANDLE;
    static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(type h) noexcept { ::FindClose(h); }
};

// GDI objects of one kind (fonts, bitmaps, brushes): DeleteObject.
template <class Handle>
struct GdiObjectTraits {
    using type = Handle;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::DeleteObject(h); }
};

struct MemoryDcTraits {
    using type = HDC;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::DeleteDC(h); }
};

// Memory the system allocated with LocalAlloc for us (CommandLineToArgvW, FormatMessageW).
template <class Pointer>
struct LocalMemoryTraits {
    using type = Pointer;
    static type invalid() noexcept { return nullptr; }
    static void close(type p) noexcept { ::LocalFree(p); }
};

struct RegistryKeyTraits {
    using type = HKEY;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::RegCloseKey(h); }
};

// Memory COM and the shell allocate for us (SHGetKnownFolderPath, GetDisplayName).
struct CoTaskMemoryTraits {
    using type = PWSTR;
    static type invalid() noexcept { return nullptr; }
    static void close(type p) noexcept { ::CoTaskMemFree(p); }
};

struct BcryptAlgorithmTraits {
    using type = BCRYPT_ALG_HANDLE;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};

struct BcryptHashTraits {
    using type = BCRYPT_HASH_HANDLE;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::BCryptDestroyHash(h); }
};

struct IconTraits {
    using type = HICON;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::DestroyIcon(h); }
};

// A view of a file mapping (MapViewOfFile).
struct MappedViewTraits {
    using type = void*;
    static type invalid() noexcept { return nullptr; }
    static void close(type p) noexcept { ::UnmapViewOfFile(p); }
};

using unique_kernel_handle = unique_handle<KernelHandleTraits>;  // events, mutexes, threads, processes, mappings
using unique_file = unique_handle<FileHandleTraits>;
using unique_find = unique_handle<FindHandleTraits>;
using unique_font = unique_handle<GdiObjectTraits<HFONT>>;
using unique_bitmap = unique_handle<GdiObjectTraits<HBITMAP>>;
using unique_brush = unique_handle<GdiObjectTraits<HBRUSH>>;
using unique_memory_dc = unique_handle<MemoryDcTraits>;
using unique_registry_key = unique_handle<RegistryKeyTraits>;
using unique_cotask_string = unique_handle<CoTaskMemoryTraits>;
using unique_bcrypt_algorithm = unique_handle<BcryptAlgorithmTraits>;
using unique_bcrypt_hash = unique_handle<BcryptHashTraits>;
using unique_icon = unique_handle<IconTraits>;
using unique_mapped_view = unique_handle<MappedViewTraits>;

// A window's (or, for a null window, the screen's) DC from GetDC, released to that window.
class unique_window_dc {
public:
    explicit unique_window_dc(HWND window) noexcept : window_(window), dc_(::GetDC(window)) {}
    ~unique_window_dc() {
        if (dc_) ::ReleaseDC(window_, dc_);
    }
    unique_window_dc(const unique_window_dc&) = delete;
    unique_window_dc& operator=(const unique_window_dc&) = delete;
    HDC get() const noexcept { return dc_; }
    explicit operator bool() const noexcept { return dc_ != nullptr; }

private:
    HWND window_;
    HDC dc_;
};

// Selects an object into a DC for one scope and puts the previous one back, so a DC is
// never deleted (or an object freed) while the other is still selected.
class SelectGuard {
public:
    // A null object selects nothing (and restores nothing).
    SelectGuard(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(object ? ::SelectObject(dc, object) : nullptr) {}
    ~SelectGuard() {
        if (previous_ && previous_ != HGDI_ERROR) ::SelectObject(dc_, previous_);
    }
    SelectGuard(const SelectGuard&) = delete;
    SelectGuard& operator=(const SelectGuard&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace kpatch
