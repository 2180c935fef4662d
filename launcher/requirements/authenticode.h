// The Authenticode check of a program file (a downloaded installer, a launcher from the
// index): WinVerifyTrust's verdict on the file and the certificate that signed it.
#pragma once

#include <windows.h>

#include <string>

namespace kpatch {

inline constexpr wchar_t kRuntimeSigner[] = L"Microsoft Corporation";

struct SignatureCheck {
    LONG status = -1;  // WinVerifyTrust's result: 0 when the signature and its chain hold
    bool has_signer = false;
    std::wstring signer;  // the first certificate of signer 0's chain, simple display name
    // That certificate's subject and issuer as encoded (DER) names, compared byte for byte,
    // and as text for messages.
    std::string signer_subject, signer_issuer;
    std::wstring signer_subject_text, signer_issuer_text;
    // Every certificate of signer 0's chain checked out (no per-element error), and so did
    // the signer.
    bool chain_ok = false;
};

// WINTRUST_ACTION_GENERIC_VERIFY_V2 without UI or revocation checks, always closed again.
// With file, WinVerifyTrust reads the bytes through that open handle (path only names it).
SignatureCheck check_signature(const std::wstring& path, HANDLE file = nullptr);

// Trusted only when the call returned 0 and the signer's name is exactly
// "Microsoft Corporation" (case-sensitive, the whole name). Pure.
bool is_trusted_runtime_signature(const SignatureCheck& check);

}  // namespace kpatch
