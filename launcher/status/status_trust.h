// Whether this build believes status.json only with a valid status.json.sig: the deployment's
// KEST_REQUIRE_SIGNED_STATUS, held by status_trust.cpp alone. A test links the same launcher
// with that one file compiled the other way, without a second build tree.
#pragma once

namespace kpatch {

bool status_signature_required();

}  // namespace kpatch
