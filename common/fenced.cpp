#include "common/fenced.h"

#include "common/debug_log.h"
#include "common/utf8.h"

#include <string>

namespace kpatch {

void report_escaped(const char* where, const std::exception* error) noexcept {
    try {
        std::wstring line = from_utf8(where) + L": unexpected exception";
        if (error) line += L": " + from_utf8(error->what());
        debug_line(line);
    } catch (...) {
        // Out of memory while reporting: nothing more can be said.
    }
}

}  // namespace kpatch
