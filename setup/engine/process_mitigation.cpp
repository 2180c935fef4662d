/*
 * Turns on the redirection-trust mitigation for this process through SetProcessMitigationPolicy,
 * looked up in kernel32 at run time. When the function is missing or the call is refused, it logs
 * a debug line and returns.
 */
#include "setup/engine/process_mitigation.h"

#include "common/debug_log.h"

#include <windows.h>

#include <string>

namespace kpatch {
namespace {

// Raw numbers for the policy index and its flag bit. The looked-up function takes the policy as a
// plain int.
constexpr int kProcessRedirectionTrustPolicy = 16;  // PROCESS_MITIGATION_POLICY
constexpr DWORD kEnforceRedirectionTrust = 0x1;     // EnforceRedirectionTrust

using SetProcessMitigationPolicyFn = BOOL(WINAPI*)(int, PVOID, SIZE_T);

}  // namespace

void enable_redirection_guard() {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    auto set_policy = kernel32 ? reinterpret_cast<SetProcessMitigationPolicyFn>(reinterpret_cast<void*>(
                                     GetProcAddress(kernel32, "SetProcessMitigationPolicy")))
                               : nullptr;
    if (!set_policy) {
        debug_line(L"setup: the redirection guard is not available on this system");
        return;
    }
    DWORD flags = kEnforceRedirectionTrust;
    // A refusal is only logged, with its error code; the caller goes on.
    if (!set_policy(kProcessRedirectionTrustPolicy, &flags, sizeof flags))
        debug_line(L"setup: the redirection guard was refused (error " + std::to_wstring(GetLastError()) + L")");
}

}  // namespace kpatch
