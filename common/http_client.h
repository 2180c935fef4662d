// The programs' HTTP client on WinINet: synchronous GETs into memory or a file and the
// JSON POST of telemetry. Every call returns an HttpResult: callers decide on its kind,
// HTTP status and Windows error; its English text ("http status 404",
// "send/recv failed (12029)", ...) is what they show inside localized messages.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kpatch {

inline constexpr wchar_t kHttpUserAgent[] = L"KestPatcher/2.0";
inline constexpr int kHttpGetTimeoutMs = 15000;
inline constexpr int kHttpPostTimeoutMs = 5000;

enum class HttpError : std::int32_t {
    None = 0,
    BadUrl,       // "bad url"
    Open,         // "InternetOpen failed (N)"
    Connect,      // "connect failed (N)"
    OpenRequest,  // "open request failed (N)"
    SendReceive,  // "send/recv failed (N)": no server, TLS failure, time-out
    Status,       // "http status N"
    QueryData,    // "query data failed (N)"
    Read,         // "read failed", with (N) when Windows reported one; also a cut-off body
    Write,        // "write failed": the consumer refused a chunk
    Cancelled,    // "cancelled"
    TooLarge,     // "response too large"
    TooSlow,      // "transfer too slow": the data stopped arriving at a useful rate
    Destination,  // "cannot open destination"
    BadRange,     // "unexpected range answer": a 206 that is not the part asked for
};

struct HttpResult {
    HttpError error = HttpError::None;
    std::uint32_t http_status = 0;  // the answer's status code; 0 when no answer arrived
    std::uint32_t win_error = 0;    // the failing call's Windows error; 0 when there was none
    std::wstring text;              // empty on success

    bool ok() const { return error == HttpError::None; }
    explicit operator bool() const { return ok(); }
    bool not_found() const { return error == HttpError::Status && http_status == 404; }
};

// done and total bytes (total = Content-Length, or done when the server sent none);
// returning false cancels after the chunk in progress.
using HttpProgress = std::function<bool(std::int64_t done, std::int64_t total)>;
// One chunk of the body (bytes, count, Content-Length or 0); false refuses it.
using HttpConsumer = std::function<bool(const char* bytes, std::size_t count, std::uint64_t content_length)>;

// What a 2xx answer says about its body, before the body is read.
struct HttpResponseHead {
    std::uint32_t status = 0;
    std::uint64_t content_length = 0;  // 0 when the server sent none
    std::wstring content_range;        // the Content-Range header's text; empty when absent
    // What identifies this version of the resource for a later If-Range: a strong ETag, else
    // the Last-Modified date; empty when the server sent neither.
    std::wstring validator;
};
// Sees the head of a 2xx answer; false refuses its body ("unexpected range answer").
using HttpHeadCheck = std::function<bool(const HttpResponseHead& head)>;

// GET into body (emptied first). OK for a 2xx answer whose whole body is at most
// max_bytes. A set cancel flag ends the transfer after the chunk in progress.
HttpResult http_get_buffer(const std::wstring& url, std::string& body, std::uint64_t max_bytes,
                           const std::atomic<bool>* cancel = nullptr);

// GET into the file at path (its folders are created); the file is flushed to disk before
// it is closed. A failed download never leaves a file under path.
HttpResult http_get_file(const std::wstring& url, const std::wstring& path, const HttpProgress& progress);

// Creates the folders above path, each missing level from the top; failures show up when
// the file is opened.
void create_parent_folders(const std::wstring& path);

// POST of a JSON body; the answer's body is read and dropped. OK for a 2xx status.
HttpResult http_post_json(const std::wstring& url, const std::string& json);

// The request all three use. body may be null (no body); extra_headers may be null.
// A GET whose body ends before its announced length, after some bytes, asks for the rest
// with a Range request on a new connection and goes on where it stopped when the server
// answers 206 with the matching Content-Range (a dropped connection, or an HTTP stack that stops
// a long body early); otherwise the cut-off body fails with "read failed".
// With head_check the caller handles ranges itself (its own Range header in extra_headers):
// it sees every 2xx head before the body, and a cut-off body simply fails.
HttpResult http_request(const std::wstring& url, const wchar_t* verb, const std::string* body,
                        const wchar_t* extra_headers, int timeout_ms, const HttpConsumer& consumer,
                        const HttpProgress& progress, const HttpHeadCheck& head_check = {});

// One GET of part of a resource: "Range: bytes=FIRST-LAST" (LAST omitted: to the end), with
// "If-Range: if_range" when that is not empty. The consumer and progress see this answer's
// bytes only; head_check decides whether the answer is the part asked for (206 with its
// Content-Range) or the whole resource (200). A cut-off body fails; nothing is asked again.
HttpResult http_get_range(const std::wstring& url, std::uint64_t first, std::optional<std::uint64_t> last,
                          const std::wstring& if_range, const HttpHeadCheck& head_check,
                          const HttpConsumer& consumer, const HttpProgress& progress);

// The Content-Length header's text as a number: decimal digits only, up to 2^63 - 1.
std::optional<std::uint64_t> parse_content_length(std::wstring_view text);

// Whether a Content-Range header's text ("bytes FIRST-LAST/COMPLETE") answers a request for
// the rest of a body of `length` bytes from byte `from` on: exactly FIRST = from,
// LAST = length - 1 and COMPLETE = length.
bool content_range_continues(std::wstring_view text, std::uint64_t from, std::uint64_t length);

// Whether a Content-Range header's text is exactly "bytes FIRST-LAST/COMPLETE".
bool content_range_is(std::wstring_view text, std::uint64_t first, std::uint64_t last, std::uint64_t complete);

// The validator a later If-Range may carry: the ETag when it is strong (a weak "W/" one
// never matches in If-Range), else Last-Modified; empty when neither is usable.
std::wstring pick_validator(std::wstring_view etag, std::wstring_view last_modified);

}  // namespace kpatch
