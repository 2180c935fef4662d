// The programs' HTTP client on WinHTTP: synchronous GETs into memory or a file and the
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
    Open,         // "WinHttpOpen failed (N)"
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

// GET into body (emptied first). OK for a 2xx answer whose whole body is at most
// max_bytes. A set cancel flag ends the transfer after the chunk in progress.
HttpResult http_get_buffer(const std::wstring& url, std::string& body, std::uint64_t max_bytes,
                           const std::atomic<bool>* cancel = nullptr);

// GET into the file at path (its folders are created); the file is flushed to disk before
// it is closed. A failed download never leaves a file under path.
HttpResult http_get_file(const std::wstring& url, const std::wstring& path, const HttpProgress& progress);

// POST of a JSON body; the answer's body is read and dropped. OK for a 2xx status.
HttpResult http_post_json(const std::wstring& url, const std::string& json);

// The request all three use. body may be null (no body); extra_headers may be null.
// A GET whose body ends before its announced length, after some bytes, asks for the rest
// with a Range request and goes on where it stopped when the server answers 206 with the
// matching Content-Range (a dropped connection, or a WinHTTP that stops a long body early);
// otherwise the cut-off body fails with "read failed".
HttpResult http_request(const std::wstring& url, const wchar_t* verb, const std::string* body,
                        const wchar_t* extra_headers, int timeout_ms, const HttpConsumer& consumer,
                        const HttpProgress& progress);

// The Content-Length header's text as a number: decimal digits only, up to 2^63 - 1.
std::optional<std::uint64_t> parse_content_length(std::wstring_view text);

// Whether a Content-Range header's text ("bytes FIRST-LAST/COMPLETE") answers a request for
// the rest of a body of `length` bytes from byte `from` on: exactly FIRST = from,
// LAST = length - 1 and COMPLETE = length.
bool content_range_continues(std::wstring_view text, std::uint64_t from, std::uint64_t length);

}  // namespace kpatch
