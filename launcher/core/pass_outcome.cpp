/*
 * Turns each way a pass can end into what it shows and reports, as pure table lookups with no
 * fetching or file access. Each function maps one kind of result: an index fetch failure, a
 * freshness verdict, an HTTP failure code, a download failure or a completed V1 pass.
 */
#include "launcher/core/pass_outcome.h"

namespace kpatch {

FetchFailureView describe_fetch_failure(FetchResult result, bool legacy) {
    FetchFailureView v;
    switch (result) {
        // For V1 a missing index falls through to the unreachable case, reported under
        // "unreachable" with the HTTP error's code.
        case FetchNotFound:
            if (!legacy) {
                // A release without V2: not an error, and nothing to report.
                v.text_id = Text::AlphaNotAvailable;
                v.alpha_mode = AlphaNotPublished;
                v.full_progress = true;
                return v;
            }
            [[fallthrough]];
        case FetchUnreachable:
            v.text_id = Text::ErrorServerUnreachable;
            v.with_error = true;
            v.report_step = L"unreachable";
            v.code_from_error = true;
            return v;
        case FetchNoSignature:
            v.text_id = Text::ErrorSignatureFetch;
            v.with_error = true;
            v.report_step = L"sig_fetch";
            v.code_from_error = true;
            return v;
        // Neither the error text nor a code is used here, so the report carries 0.
        case FetchBadSignature:
            v.text_id = Text::ErrorSignatureInvalid;
            v.report_step = L"sig_invalid";
            return v;
        // FetchOk leaves every field at its default: no text and nothing reported.
        case FetchOk: break;
    }
    return v;
}

FreshnessView describe_freshness(Freshness verdict) {
    switch (verdict) {
        case Freshness::Fresh: return {};
        case Freshness::Expired: return {Text::WarningUpdateListExpired, L"index_expired"};
        // A replayed serial and a missing header share one message and one telemetry step.
        case Freshness::Replayed:
        case Freshness::HeaderMissing: return {Text::ErrorOlderUpdateList, L"stale_index"};
        case Freshness::WrongTarget: return {Text::ErrorUpdateListOtherClient, L"wrong_target"};
        case Freshness::Malformed: return {Text::ErrorUpdateListHeader, L"bad_header"};
    }
    return {};
}

std::int64_t fetch_failure_code(const HttpResult& r) {
    // Only a status error passes its status; e.g. a 404 passes 404, while any other error passes
    // 0, leaving the Windows error to form the code.
    return patch_failure_code(r.error == HttpError::Status ? r.http_status : 0, r.win_error);
}

PatchFailureFacts failure_facts(const DownloadResult& r) {
    PatchFailureFacts f;
    f.win_error = r.win_error;
    switch (r.error) {
        case DownloadError::Integrity: f.kind = PatchFailureFacts::Integrity; break;
        // Both InUse and ReplaceFailed count as local write failures; only InUse also sets the
        // in_use flag.
        case DownloadError::InUse:
            f.kind = PatchFailureFacts::LocalWrite;
            f.in_use = true;
            break;
        case DownloadError::ReplaceFailed: f.kind = PatchFailureFacts::LocalWrite; break;
        case DownloadError::Transfer:
        case DownloadError::None:
            // The kind stays at its default unless the HTTP error was a write or destination
            // failure on this machine.
            if (r.http_error == HttpError::Status) f.http_status = r.http_status;
            if (r.http_error == HttpError::Write || r.http_error == HttpError::Destination)
                f.kind = PatchFailureFacts::LocalWrite;
            break;
    }
    return f;
}

Text ready_text_id(bool repair, int downloaded) {
    // Repair takes precedence, so a repair that downloaded nothing still shows RepairComplete.
    return repair ? Text::RepairComplete : downloaded == 0 ? Text::UpToDate : Text::UpdateComplete;
}

}  // namespace kpatch
