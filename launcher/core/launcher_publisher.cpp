/*
 * Decides whether a self-update file may replace the running launcher by comparing the two files'
 * signature checks. check_launcher_publisher checks the running file first and, when it pins no
 * publisher, returns NotRequired without checking the update at all. Otherwise
 * launcher_publisher_verdict classifies the update, and a refusing verdict gets its text from
 * publisher_refusal_text.
 */
#include "launcher/core/launcher_publisher.h"

#include <cstdio>

namespace kpatch {
namespace {

constexpr LONG kNoSignature = static_cast<LONG>(0x800B0100);  // TRUST_E_NOSIGNATURE
constexpr LONG kExpired = static_cast<LONG>(0x800B0101);      // CERT_E_EXPIRED

// Both names must be non-empty, so the later subject and issuer comparison never matches two
// signers on empty names.
bool names_publisher(const SignatureCheck& c) {
    return c.has_signer && !c.signer_subject.empty() && !c.signer_issuer.empty();
}

std::wstring hex_status(LONG status) {
    wchar_t text[16];
    // "0x" plus eight hex digits and the terminator fit in 16; kExpired prints as "0x800B0101".
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(status));
    return text;
}

std::wstring publisher_text(const SignatureCheck& c) {
    return L"\"" + c.signer_subject_text + L"\" (issuer \"" + c.signer_issuer_text + L"\")";
}

}  // namespace

bool running_launcher_pins_publisher(const SignatureCheck& running) {
    if (!names_publisher(running)) return false;
    // A status of 0 also needs a good chain, while an expired certificate pins whatever its chain
    // says.
    return (running.status == 0 && running.chain_ok) || running.status == kExpired;
}

PublisherVerdict launcher_publisher_verdict(const SignatureCheck& running, const SignatureCheck& update) {
    if (!running_launcher_pins_publisher(running)) return PublisherVerdict::NotRequired;
    // Any failure with no signer read counts as unsigned; an update with status 0 but no signer
    // falls through to UpdateInvalid instead.
    if (update.status == kNoSignature || (update.status != 0 && !update.has_signer))
        return PublisherVerdict::UpdateUnsigned;
    // Unlike the running launcher, an update with an expired certificate is refused here.
    if (update.status != 0 || !update.chain_ok || !names_publisher(update)) return PublisherVerdict::UpdateInvalid;
    // The raw subject and issuer must both match exactly; the text fields serve only the messages.
    if (update.signer_subject != running.signer_subject || update.signer_issuer != running.signer_issuer)
        return PublisherVerdict::OtherPublisher;
    return PublisherVerdict::SamePublisher;
}

std::wstring publisher_refusal_text(PublisherVerdict v, const SignatureCheck& running, const SignatureCheck& update) {
    const std::wstring ours = L" (this launcher is signed by " + publisher_text(running) + L")";
    switch (v) {
        case PublisherVerdict::UpdateUnsigned: return L"refused the update: it is not signed" + ours;
        case PublisherVerdict::UpdateInvalid:
            return L"refused the update: its signature does not verify (" + hex_status(update.status) +
                   (update.status == 0 ? L", certificate chain" : L"") + L")" + ours;
        case PublisherVerdict::OtherPublisher:
            return L"refused the update: it is signed by " + publisher_text(update) +
                   L", not by this launcher's publisher " + publisher_text(running);
        case PublisherVerdict::NotRequired:
        case PublisherVerdict::SamePublisher: break;
    }
    // Allowing verdicts give empty text, as PublisherCheck.text expects.
    return {};
}

PublisherCheck check_launcher_publisher(const std::wstring& running_path, const std::wstring& update_path) {
    PublisherCheck out;
    const SignatureCheck running = check_signature(running_path);
    // The update is never examined here: the result keeps NotRequired, empty text and code 0.
    if (!running_launcher_pins_publisher(running)) return out;
    const SignatureCheck update = check_signature(update_path);
    out.verdict = launcher_publisher_verdict(running, update);
    out.code = update.status;
    if (!publisher_allows_update(out.verdict)) out.text = publisher_refusal_text(out.verdict, running, update);
    return out;
}

}  // namespace kpatch
