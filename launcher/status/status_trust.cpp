/*
 * Exposes the build's KEST_STATUS_SIGNATURE_REQUIRED as a function; building without the macro
 * fails.
 */
#include "launcher/status/status_trust.h"

#ifndef KEST_STATUS_SIGNATURE_REQUIRED
#error "KEST_STATUS_SIGNATURE_REQUIRED comes from the build configuration (launcher/status/CMakeLists.txt)"
#endif

namespace kpatch {

bool status_signature_required() { return KEST_STATUS_SIGNATURE_REQUIRED != 0; }

}  // namespace kpatch
