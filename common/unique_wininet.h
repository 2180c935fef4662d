// The owner of a WinINet handle (session, connection, request), beside the others of
// common/unique_handle.h; apart so that only the files that use WinINet include <wininet.h>
// (it cannot share a file with <winhttp.h>).
#pragma once

#include "common/unique_handle.h"

#include <wininet.h>

namespace kpatch {

struct WinInetHandleTraits {
    using type = HINTERNET;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::InternetCloseHandle(h); }
};

using unique_wininet = unique_handle<WinInetHandleTraits>;

}  // namespace kpatch
