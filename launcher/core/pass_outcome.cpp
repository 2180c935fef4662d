#include "launcher/core/pass_outcome.h"

namespace kpatch {

FetchFailureView describe_fetch_failure(FetchResult result, bool legacy) {
    FetchFailureView v;
    switch (result) {
        case FetchNotFound:
            if (!legacy) {
                // A release without V2: not an error, and nothing to report.
                v.text_id = 144;
                v.alpha_mode = AlphaNotPublished;
                v.full_progress = true;
                return v;
            }
            [[fallthrough]];
        case FetchUnreachable:
            v.text_id = 23;
            v.with_error = true;
            v.report_step = L"unreachable";
            v.code_from_error = true;
            return v;
        case FetchNoSignature:
            v.text_id = 24;
            v.with_error = true;
            v.report_step = L"sig_fetch";
            v.code_from_error = true;
            return v;
        case FetchBadSignature:
            v.text_id = 25;
            v.report_step = L"sig_invalid";
            return v;
        case FetchOk: break;
    }
    return v;
}

FreshnessView describe_freshness(Freshness verdict) {
    switch (verdict) {
        case Freshness::Fresh: return {};
        case Freshness::Expired: return {152, L"index_expired"};
        case Freshness::Replayed:
        case Freshness::HeaderMissing: return {149, L"stale_index"};
        case Freshness::WrongTarget: return {150, L"wrong_target"};
        case Freshness::Malformed: return {151, L"bad_header"};
    }
    return {};
}

std::int64_t fetch_failure_code(const HttpResult& r) {
    return patch_failure_code(r.error == HttpError::Status ? r.http_status : 0, r.win_error);
}

PatchFailureFacts failure_facts(const DownloadResult& r) {
    PatchFailureFacts f;
    f.win_error = r.win_error;
    switch (r.error) {
        case DownloadError::Integrity: f.kind = PatchFailureFacts::Integrity; break;
        case DownloadError::InUse:
            f.kind = PatchFailureFacts::LocalWrite;
            f.in_use = true;
            break;
        case DownloadError::ReplaceFailed: f.kind = PatchFailureFacts::LocalWrite; break;
        case DownloadError::Transfer:
        case DownloadError::None:
            if (r.http_error == HttpError::Status) f.http_status = r.http_status;
            if (r.http_error == HttpError::Write || r.http_error == HttpError::Destination)
                f.kind = PatchFailureFacts::LocalWrite;
            break;
    }
    return f;
}

int ready_text_id(bool repair, int downloaded) { return repair ? 22 : downloaded == 0 ? 21 : 20; }

}  // namespace kpatch
