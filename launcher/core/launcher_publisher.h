// The self-update's publisher rule: a signed launcher is replaced only by a launcher that the
// same publisher signed, so that a leaked index key alone cannot replace it.
#pragma once

#include "launcher/requirements/authenticode.h"

#include <cstdint>
#include <string>

namespace kpatch {

enum class PublisherVerdict {
    NotRequired,     // the running launcher carries no signature that names its publisher
    SamePublisher,   // the update verifies and its signer has the running one's subject and issuer
    UpdateUnsigned,  // the running launcher is signed, the update is not
    UpdateInvalid,   // the update's signature or its chain does not hold
    OtherPublisher,  // the update verifies but names another subject or issuer
};

// Whether the running launcher pins its publisher: its signature verifies, or fails only
// because its certificate has expired since (it still names who published it). Pure.
bool running_launcher_pins_publisher(const SignatureCheck& running);

// The rule on the two files' signature checks. Pure.
PublisherVerdict launcher_publisher_verdict(const SignatureCheck& running, const SignatureCheck& update);

inline bool publisher_allows_update(PublisherVerdict v) {
    return v == PublisherVerdict::NotRequired || v == PublisherVerdict::SamePublisher;
}

// The self-update's failure text for a refusing verdict (English, for the debug output). Pure.
std::wstring publisher_refusal_text(PublisherVerdict v, const SignatureCheck& running, const SignatureCheck& update);

struct PublisherCheck {
    PublisherVerdict verdict = PublisherVerdict::NotRequired;
    std::wstring text;      // empty when the update is allowed
    std::int64_t code = 0;  // for telemetry: the update's WinVerifyTrust result (0 when it verified)
};

// Checks the signatures of the running launcher's file and of the update file.
PublisherCheck check_launcher_publisher(const std::wstring& running_path, const std::wstring& update_path);

}  // namespace kpatch
