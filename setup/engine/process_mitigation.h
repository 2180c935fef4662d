// Hardening that the elevated modes turn on for their own process before any file work.
#pragma once

namespace kpatch {

// Turns on the redirection-trust mitigation (ProcessRedirectionTrustPolicy: junctions
// made by non-administrators are not followed), where Windows has it. Looked up at run
// time; where it is missing or refused, a debug line says so and the work goes on.
void enable_redirection_guard();

}  // namespace kpatch
