// The owner of a WinHTTP handle (session, connection, request), beside the others of
// common/unique_handle.h; apart so that only the files that use WinHTTP include <winhttp.h>.
#pragma once

#include "common/unique_handle.h"

#include <winhttp.h>

namespace kpatch {

struct InternetHandleTraits {
    using type = HINTERNET;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::WinHttpCloseHandle(h); }
};

using unique_internet = unique_handle<InternetHandleTraits>;

}  // namespace kpatch
