#include "common/http_client.h"

#include "common/transfer_guard.h"
#include "common/unique_internet.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <vector>

namespace kpatch {
namespace {

// The read buffer, one per request, holds at least this much; each read asks for what
// WinHTTP says is available (larger reads are slower under Wine, not faster).
constexpr DWORD kReadPieceBytes = 65536;

// Wine's WinHTTP keeps a body's length in 32 bits and ends longer bodies after 2^31 - 1 bytes.
constexpr std::uint64_t kWinHttpCutLength = 0x7FFFFFFF;

// A failure whose text ends with the Windows error in parentheses when there is one.
HttpResult failure(HttpError kind, const wchar_t* text, DWORD win_error) {
    HttpResult r;
    r.error = kind;
    r.win_error = win_error;
    r.text = text;
    if (win_error != 0) r.text += L" (" + std::to_wstring(win_error) + L")";
    return r;
}

// A failure whose text never carries the number, though the result does.
HttpResult quiet_failure(HttpError kind, const wchar_t* text, DWORD win_error) {
    HttpResult r = failure(kind, text, 0);
    r.win_error = win_error;
    return r;
}

HttpResult failure(HttpError kind, const wchar_t* text) { return failure(kind, text, 0); }

// The Content-Length as sent; 0 when the server sent none (or one that is not a number,
// which is then treated like none: the body ends with the connection).
std::uint64_t content_length_of(HINTERNET request) {
    wchar_t text[64] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return 0;
    return parse_content_length(std::wstring_view(text, size / sizeof(wchar_t))).value_or(0);
}

// A header's text; empty when absent.
std::wstring header_text(HINTERNET request, const wchar_t* name) {
    wchar_t text[512] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CUSTOM, name, text, &size, WINHTTP_NO_HEADER_INDEX)) return {};
    return std::wstring(text, size / sizeof(wchar_t));
}

}  // namespace

void create_parent_folders(const std::wstring& path) {
    size_t end = path.find_last_of(L"\\/");
    if (end == std::wstring::npos) return;
    std::wstring folder = path.substr(0, end);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    if (folder.empty()) return;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    // Create each missing level from the top; failures show up when the file is opened.
    for (size_t i = 0; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == L'\\' || folder[i] == L'/') {
            std::wstring level = folder.substr(0, i);
            if (!level.empty() && level.back() != L':') CreateDirectoryW(level.c_str(), nullptr);
        }
    }
}

std::optional<std::uint64_t> parse_content_length(std::wstring_view text) {
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.remove_suffix(1);
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return value;
}

bool content_range_is(std::wstring_view text, std::uint64_t first, std::uint64_t last, std::uint64_t complete) {
    constexpr std::wstring_view kUnit = L"bytes ";
    if (text.substr(0, kUnit.size()) != kUnit || first > last || last >= complete) return false;
    text.remove_prefix(kUnit.size());
    const std::size_t dash = text.find(L'-'), slash = text.find(L'/');
    if (dash == std::wstring_view::npos || slash == std::wstring_view::npos || dash > slash) return false;
    auto a = parse_content_length(text.substr(0, dash));
    auto b = parse_content_length(text.substr(dash + 1, slash - dash - 1));
    auto c = parse_content_length(text.substr(slash + 1));
    return a && b && c && *a == first && *b == last && *c == complete;
}

bool content_range_continues(std::wstring_view text, std::uint64_t from, std::uint64_t length) {
    return length != 0 && from < length && content_range_is(text, from, length - 1, length);
}

std::wstring pick_validator(std::wstring_view etag, std::wstring_view last_modified) {
    auto usable = [](std::wstring_view v) {
        if (v.empty() || v.size() > 256) return false;
        for (wchar_t c : v)
            if (c < 0x20 || c > 0x7e) return false;
        return true;
    };
    if (usable(etag) && etag.front() == L'"' && etag.size() >= 2 && etag.back() == L'"') return std::wstring(etag);
    if (usable(last_modified)) return std::wstring(last_modified);
    return {};
}

namespace {

// What a request needs of its URL: the host and port to connect to, the path with its query
// (a fragment is never sent) and whether the connection is secure.
struct RequestTarget {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;
    DWORD open_flags = 0;  // WINHTTP_FLAG_SECURE for https
};

std::optional<RequestTarget> crack_url(const std::wstring& url) {
    wchar_t host[256] = {};
    std::vector<wchar_t> path(4096);
    URL_COMPONENTS parts{sizeof parts};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<DWORD>(path.size());
    // The query string belongs to the request path.
    std::vector<wchar_t> extra(4096);
    parts.lpszExtraInfo = extra.data();
    parts.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return std::nullopt;
    std::wstring query(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    query = query.substr(0, query.find(L'#'));
    RequestTarget target;
    target.host = host;
    target.port = parts.nPort;
    target.object = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) + query;
    if (target.object.empty()) target.object = L"/";
    target.open_flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    return target;
}

// A WinHTTP that keeps body lengths in 32 bits (Wine's) ends a body of 2^31 bytes or more
// early and then takes the connection for finished, with the rest of the body still on it.
// Such a connection must never carry another request: it closes when this request ends.
// (Where WinHTTP reads the whole body the option only costs a new connection.)
void close_after_long_body(HINTERNET request, std::uint64_t body_length) {
    if (body_length < kWinHttpCutLength) return;
    DWORD feature = WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
}

DWORD status_of(HINTERNET answered) {
    DWORD code = 0, size = sizeof code;
    WinHttpQueryHeaders(answered, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &code, &size, WINHTTP_NO_HEADER_INDEX);
    return code;
}

// One request and its answer, in the order they happen: connect, send, read the status and
// headers, read the body. Each step returns the failure that ends the request, or success.
// The handles close when the exchange ends, after its result is made: closing cannot
// change what is returned.
class Exchange {
public:
    Exchange(const RequestTarget& target, const wchar_t* verb, const wchar_t* extra_headers, int timeout_ms)
        : target_(target), verb_(verb), extra_headers_(extra_headers), timeout_ms_(timeout_ms) {}

    // The session and its connection to the host.
    HttpResult connect() {
        session_.reset(WinHttpOpen(kHttpUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session_) return failure(HttpError::Open, L"WinHttpOpen failed", GetLastError());
        WinHttpSetTimeouts(session_.get(), timeout_ms_, timeout_ms_, timeout_ms_, timeout_ms_);
        connection_.reset(WinHttpConnect(session_.get(), target_.host.c_str(), target_.port, 0));
        if (!connection_) return failure(HttpError::Connect, L"connect failed", GetLastError());
        return {};
    }

    // The request with its headers and body (body may be null), up to the answer's headers.
    HttpResult send(const std::string* body) {
        DWORD error = 0;
        switch (open_and_send(request_, extra_headers_,
                              body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA,
                              body ? static_cast<DWORD>(body->size()) : 0, error)) {
            case HttpError::OpenRequest: return failure(HttpError::OpenRequest, L"open request failed", error);
            case HttpError::SendReceive: return failure(HttpError::SendReceive, L"send/recv failed", error);
            default: return {};
        }
    }

    // The answer's status (2xx, or the request fails with it), its Content-Length, and the
    // head check's verdict when there is one.
    HttpResult read_head(const HttpHeadCheck& head_check) {
        status_ = status_of(request_.get());
        if (status_ < 200 || status_ > 299) {
            HttpResult r = failure(HttpError::Status, (L"http status " + std::to_wstring(status_)).c_str());
            r.http_status = status_;
            return r;
        }
        // Read as text: the number form of this query is 32 bits wide and cannot hold the
        // length of a file of 4 GiB (under Wine, of 2 GiB).
        content_length_ = content_length_of(request_.get());
        close_after_long_body(request_.get(), content_length_);
        if (head_check && !head_check(answer_head()))
            return with_status(failure(HttpError::BadRange, L"unexpected range answer"));
        return with_status({});
    }

    // The body, chunk by chunk, to the consumer, with progress after each chunk. The body
    // ends at its announced length, even when a server sends more (and some WinHTTP
    // versions hand the excess on, then wait for a response that never comes). With
    // may_resume a body cut off before that length is asked for again from where it stopped.
    HttpResult read_body(const HttpConsumer& consumer, const HttpProgress& progress, bool may_resume) {
        std::uint64_t total = 0, resumed_at = 0;
        std::vector<char> buffer;
        TransferGuard guard(GetTickCount64());
        while (content_length_ == 0 || total != content_length_) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request_.get(), &available))
                return with_status(failure(HttpError::QueryData, L"query data failed", GetLastError()));
            if (available == 0) {
                if (content_length_ == 0) break;  // a body without a length ends with its connection
                // A connection that closes before the announced length is a cut-off body, not
                // a complete one (WinHTTP may report it as a normal end, with no error). The
                // rest is asked for once per stretch of progress.
                // A stop asked for meanwhile ends here, before another request.
                if (may_resume && progress && !progress(as_signed(total), as_signed(content_length_)))
                    return with_status(failure(HttpError::Cancelled, L"cancelled"));
                if (may_resume && total > resumed_at && ask_for_rest(total)) {
                    resumed_at = total;
                    continue;
                }
                return with_status(failure(HttpError::Read, L"read failed"));
            }
            if (content_length_ != 0)
                available = static_cast<DWORD>(std::min<std::uint64_t>(available, content_length_ - total));
            if (buffer.size() < std::max(available, kReadPieceBytes))
                buffer.resize(std::max(available, kReadPieceBytes));
            DWORD read = 0;
            if (!WinHttpReadData(request_.get(), buffer.data(), available, &read))
                return with_status(failure(HttpError::Read, L"read failed", GetLastError()));
            if (read == 0) return with_status(failure(HttpError::Read, L"read failed"));
            if (consumer && !consumer(buffer.data(), read, content_length_))
                return with_status(quiet_failure(HttpError::Write, L"write failed", GetLastError()));
            total += read;
            if (progress && !progress(as_signed(total), as_signed(content_length_ ? content_length_ : total)))
                return with_status(failure(HttpError::Cancelled, L"cancelled"));
            if (!guard.still_moving(total, GetTickCount64()))
                return with_status(failure(HttpError::TooSlow, L"transfer too slow"));
        }
        return with_status({});
    }

    std::uint64_t content_length() const { return content_length_; }

private:
    static std::int64_t as_signed(std::uint64_t n) { return static_cast<std::int64_t>(n); }

    HttpResult with_status(HttpResult r) const {
        r.http_status = status_;
        return r;
    }

    HttpResponseHead answer_head() const {
        HttpResponseHead head;
        head.status = status_;
        head.content_length = content_length_;
        head.content_range = header_text(request_.get(), L"Content-Range");
        head.validator =
            pick_validator(header_text(request_.get(), L"ETag"), header_text(request_.get(), L"Last-Modified"));
        return head;
    }

    // Opens a request on the connection, sends it and waits for the answer's headers. None,
    // or the step that failed with its Windows error in `error`.
    HttpError open_and_send(unique_internet& out, const wchar_t* headers, LPVOID data, DWORD length, DWORD& error) {
        out.reset(WinHttpOpenRequest(connection_.get(), verb_, target_.object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, target_.open_flags));
        if (!out) {
            error = GetLastError();
            return HttpError::OpenRequest;
        }
        // WinHttpSetTimeouts does not bound the wait for the response headers everywhere
        // (Wine waits forever on a server that accepts and stays silent); this option does.
        DWORD response_timeout = static_cast<DWORD>(timeout_ms_);
        WinHttpSetOption(out.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                         sizeof response_timeout);
        if (!WinHttpSendRequest(out.get(), headers ? headers : WINHTTP_NO_ADDITIONAL_HEADERS,
                                headers ? static_cast<DWORD>(-1) : 0, data, length, length, 0) ||
            !WinHttpReceiveResponse(out.get(), nullptr)) {
            error = GetLastError();
            return HttpError::SendReceive;
        }
        return HttpError::None;
    }

    // Asks for the rest of a cut-off body from byte `from` on, on a connection of its own;
    // true when the server answered with exactly that part, which then replaces the request.
    bool ask_for_rest(std::uint64_t from) {
        std::wstring headers = L"Range: bytes=" + std::to_wstring(from) + L"-";
        if (extra_headers_) headers = std::wstring(extra_headers_) + L"\r\n" + headers;
        request_.reset();  // the cut connection closes before the next one opens
        unique_internet next;
        DWORD ignored = 0;
        if (open_and_send(next, headers.c_str(), WINHTTP_NO_REQUEST_DATA, 0, ignored) != HttpError::None) return false;
        if (status_of(next.get()) != 206 ||
            !content_range_continues(header_text(next.get(), L"Content-Range"), from, content_length_))
            return false;
        close_after_long_body(next.get(), content_length_ - from);
        request_ = std::move(next);
        return true;
    }

    const RequestTarget& target_;
    const wchar_t* verb_;
    const wchar_t* extra_headers_;
    int timeout_ms_;
    DWORD status_ = 0;
    std::uint64_t content_length_ = 0;
    unique_internet session_, connection_, request_;  // closed in reverse order
};

}  // namespace

HttpResult http_request(const std::wstring& url, const wchar_t* verb, const std::string* body,
                        const wchar_t* extra_headers, int timeout_ms, const HttpConsumer& consumer,
                        const HttpProgress& progress, const HttpHeadCheck& head_check) {
    const std::optional<RequestTarget> target = crack_url(url);
    if (!target) return failure(HttpError::BadUrl, L"bad url");
    Exchange exchange(*target, verb, extra_headers, timeout_ms);
    if (HttpResult r = exchange.connect(); !r) return r;
    if (HttpResult r = exchange.send(body); !r) return r;
    if (HttpResult r = exchange.read_head(head_check); !r) return r;
    // A plain GET goes on after a cut (a dropped connection, or a WinHTTP that stops a long
    // body early); with a head check the caller asks for ranges itself.
    const bool may_resume =
        !body && !head_check && std::wstring_view(verb) == L"GET" && exchange.content_length() != 0;
    return exchange.read_body(consumer, progress, may_resume);
}

HttpResult http_get_buffer(const std::wstring& url, std::string& body, std::uint64_t max_bytes,
                           const std::atomic<bool>* cancel) {
    body.clear();
    bool too_large = false;
    auto append = [&](const char* bytes, std::size_t count, std::uint64_t) {
        if (body.size() + count > max_bytes) {
            too_large = true;
            return false;
        }
        body.append(bytes, count);
        return true;
    };
    HttpProgress keep_going;
    if (cancel) keep_going = [cancel](std::int64_t, std::int64_t) { return !cancel->load(); };
    HttpResult r = http_request(url, L"GET", nullptr, nullptr, kHttpGetTimeoutMs, append, keep_going);
    if (!r && too_large) {
        body.clear();
        r.error = HttpError::TooLarge;
        r.win_error = 0;
        r.text = L"response too large";
    }
    return r;
}

HttpResult http_get_file(const std::wstring& url, const std::wstring& path, const HttpProgress& progress) {
    create_parent_folders(path);
    unique_file file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return failure(HttpError::Destination, L"cannot open destination");
    auto write = [&file](const char* bytes, std::size_t count, std::uint64_t) {
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes, static_cast<DWORD>(count), &written, nullptr)) return false;
        if (written != count) SetLastError(ERROR_DISK_FULL);
        return written == count;
    };
    HttpResult r = http_request(url, L"GET", nullptr, nullptr, kHttpGetTimeoutMs, write, progress);
    // The bytes reach the disk before anyone moves this file into place: after a power cut
    // a moved file must not come back as the right size full of zeros.
    if (r && !FlushFileBuffers(file.get())) {
        const std::uint32_t status = r.http_status;
        r = quiet_failure(HttpError::Write, L"write failed", GetLastError());
        r.http_status = status;
    }
    file.reset();
    if (!r) DeleteFileW(path.c_str());
    return r;
}

HttpResult http_get_range(const std::wstring& url, std::uint64_t first, std::optional<std::uint64_t> last,
                          const std::wstring& if_range, const HttpHeadCheck& head_check,
                          const HttpConsumer& consumer, const HttpProgress& progress) {
    std::wstring headers = L"Range: bytes=" + std::to_wstring(first) + L"-";
    if (last) headers += std::to_wstring(*last);
    if (!if_range.empty()) headers += L"\r\nIf-Range: " + if_range;
    return http_request(url, L"GET", nullptr, headers.c_str(), kHttpGetTimeoutMs, consumer, progress,
                        head_check ? head_check : HttpHeadCheck([](const HttpResponseHead&) { return true; }));
}

HttpResult http_post_json(const std::wstring& url, const std::string& json) {
    auto drop = [](const char*, std::size_t, std::uint64_t) { return true; };
    return http_request(url, L"POST", &json, L"Content-Type: application/json\r\n", kHttpPostTimeoutMs, drop, nullptr);
}

}  // namespace kpatch
