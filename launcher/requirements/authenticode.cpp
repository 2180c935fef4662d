/*
 * Runs WinVerifyTrust's generic Authenticode verification on a file. While the verification state
 * is still open, it reads the first signer's leaf certificate for its display name, its raw
 * subject and issuer, and their text forms, then closes that state.
 */
#include "launcher/requirements/authenticode.h"

#include <softpub.h>
#include <wintrust.h>

namespace kpatch {
namespace {

std::string name_bytes(const CERT_NAME_BLOB& name) {
    // The encoded name bytes are copied as they are, so two names compare equal only when their
    // DER encodings match.
    return std::string(reinterpret_cast<const char*>(name.pbData), name.cbData);
}

std::wstring name_text(CERT_NAME_BLOB name) {
    wchar_t text[512] = {};
    CertNameToStrW(X509_ASN_ENCODING, &name,
                   CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG, text, 512);
    return text;
}

}  // namespace

SignatureCheck check_signature(const std::wstring& path, HANDLE handle) {
    SignatureCheck out;
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    file.hFile = handle;

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = 0;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const HWND no_ui = static_cast<HWND>(INVALID_HANDLE_VALUE);
    out.status = WinVerifyTrust(no_ui, &action, &data);

    if (CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData)) {
        CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
        if (signer && signer->csCertChain > 0 && signer->pasCertChain && signer->pasCertChain[0].pCert) {
            wchar_t name[256] = {};
            CertGetNameStringW(signer->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
            out.has_signer = true;
            out.signer = name;
            const CERT_INFO* leaf = signer->pasCertChain[0].pCert->pCertInfo;
            out.signer_subject = name_bytes(leaf->Subject);
            out.signer_issuer = name_bytes(leaf->Issuer);
            out.signer_subject_text = name_text(leaf->Subject);
            out.signer_issuer_text = name_text(leaf->Issuer);
            // chain_ok starts from the signer's own error and is cleared by any element of the
            // chain that recorded one.
            out.chain_ok = signer->dwError == 0;
            for (DWORD i = 0; i < signer->csCertChain; ++i)
                if (signer->pasCertChain[i].dwError != 0) out.chain_ok = false;
        }
    }

    // The VERIFY call leaves state open that the CLOSE call releases. CLOSE runs whatever the
    // result was, after the certificate fields have been read.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(no_ui, &action, &data);
    return out;
}

bool is_trusted_runtime_signature(const SignatureCheck& check) {
    // This needs both a zero status and the exact display name; chain_ok plays no part here.
    return check.status == 0 && check.has_signer && check.signer == kRuntimeSigner;
}

}  // namespace kpatch
