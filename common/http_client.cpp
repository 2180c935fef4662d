#include "common/http_client.h"

#include "common/page_buffer.h"
#include "common/read_pacer.h"
#include "common/transfer_guard.h"
#include "common/unique_wininet.h"
#include "common/url_path.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace kpatch {
namespace {

// Transfers the engine runs at once, plus room for the status, feed and telemetry calls
// made meanwhile. WinINet makes a request wait for a free connection beyond its own limit
// per server, which can be as low as two.
constexpr DWORD kConnectionsPerServer = 32;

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

// A header's text; empty when absent. HTTP_QUERY_CUSTOM takes the header's name in the
// buffer it answers in.
std::wstring header_text(HINTERNET request, const wchar_t* name) {
    wchar_t text[512] = {};
    const std::size_t name_length = wcslen(name);
    if (name_length >= 511) return {};
    wmemcpy(text, name, name_length);
    DWORD size = sizeof text - sizeof(wchar_t);
    if (!HttpQueryInfoW(request, HTTP_QUERY_CUSTOM, text, &size, nullptr)) return {};
    return std::wstring(text, size / sizeof(wchar_t));
}

// The Content-Length as sent; 0 when the server sent none (or one that is not a number,
// which is then treated like none: the body ends with the connection). Read as text: the
// number form of this query is 32 bits wide and cannot hold the length of a file of 4 GiB.
std::uint64_t content_length_of(HINTERNET request) {
    return parse_content_length(header_text(request, L"Content-Length")).value_or(0);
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
    bool secure = false;
};

std::optional<RequestTarget> crack_url(const std::wstring& url) {
    wchar_t host[256] = {};
    std::vector<wchar_t> path(4096);
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<DWORD>(path.size());
    // The query string belongs to the request path.
    std::vector<wchar_t> extra(4096);
    parts.lpszExtraInfo = extra.data();
    parts.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    if (!InternetCrackUrlW(url.c_str(), 0, 0, &parts)) return std::nullopt;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
    if (parts.dwHostNameLength == 0 || parts.nPort == 0) return std::nullopt;
    std::wstring query(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    query = query.substr(0, query.find(L'#'));
    RequestTarget target;
    target.host.assign(host, parts.dwHostNameLength);
    target.port = parts.nPort;
    // What may not stand on the request line (spaces, letters beyond ASCII) goes escaped;
    // escapes the URL already carries stay as they are.
    target.object = escape_url_path(std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) + query, PercentSigns::Keep);
    if (target.object.empty()) target.object = L"/";
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return target;
}

DWORD status_of(HINTERNET answered) {
    DWORD code = 0, size = sizeof code;
    HttpQueryInfoW(answered, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr);
    return code;
}

// Once for the process, before its first connection.
void raise_connection_limit() {
    static std::once_flag once;
    std::call_once(once, [] {
        DWORD limit = kConnectionsPerServer;
        InternetSetOptionW(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &limit, sizeof limit);
        InternetSetOptionW(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &limit, sizeof limit);
    });
}

// A request never touches the user's browser cache or cookies, never shows a dialog and
// never offers the user's credentials. No "Pragma: no-cache" either: a CDN may take it for
// a reason to go to the origin for every file.
constexpr DWORD kRequestFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_COOKIES |
                                INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTH | INTERNET_FLAG_KEEP_CONNECTION;

// One request and its answer, in the order they happen: connect, send, read the status and
// headers, read the body. Each step returns the failure that ends the request, or success.
// The handles close when the exchange ends, after its result is made: closing cannot
// change what is returned.
class Exchange {
public:
    Exchange(const RequestTarget& target, const wchar_t* verb, const wchar_t* extra_headers, int timeout_ms)
        : target_(target), verb_(verb), extra_headers_(extra_headers), timeout_ms_(timeout_ms) {}

    // The session and its connection to the host (WinINet connects when the request is sent).
    HttpResult connect() {
        raise_connection_limit();
        session_.reset(InternetOpenW(kHttpUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        if (!session_) return failure(HttpError::Open, L"InternetOpen failed", GetLastError());
        set_timeouts(session_.get());
        connection_.reset(InternetConnectW(session_.get(), target_.host.c_str(), target_.port, nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, 0, 0));
        if (!connection_) return failure(HttpError::Connect, L"connect failed", GetLastError());
        return {};
    }

    // The request with its headers and body (body may be null), up to the answer's headers.
    HttpResult send(const std::string* body) {
        DWORD error = 0;
        switch (open_and_send(request_, extra_headers_, body ? const_cast<char*>(body->data()) : nullptr,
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
        content_length_ = content_length_of(request_.get());
        if (head_check && !head_check(answer_head()))
            return with_status(failure(HttpError::BadRange, L"unexpected range answer"));
        return with_status({});
    }

    // The body, piece by piece, to the consumer, with progress after each piece. Each read
    // asks for what has arrived and what the recent rate brings in a short wait (see
    // ReadPacer), so a stop or a trickling server is seen after every piece however slowly
    // it comes. The body ends at its announced length, even when a server sends more. With
    // may_resume a body cut off before that length is asked for again from where it stopped.
    HttpResult read_body(const HttpConsumer& consumer, const HttpProgress& progress, bool may_resume) {
        std::uint64_t total = 0, resumed_at = 0;
        PageBuffer buffer(kReadPieceMaxBytes);
        if (!buffer.data()) return with_status(failure(HttpError::Read, L"read failed", ERROR_NOT_ENOUGH_MEMORY));
        TransferGuard guard(GetTickCount64());
        ReadPacer pacer;
        while (content_length_ == 0 || total != content_length_) {
            const auto asked = std::chrono::steady_clock::now();
            DWORD available = 0;
            if (!InternetQueryDataAvailable(request_.get(), &available, 0, 0))
                return with_status(failure(HttpError::QueryData, L"query data failed", GetLastError()));
            if (available == 0) {
                if (content_length_ == 0) break;  // a body without a length ends with its connection
                // A connection that closes before the announced length is a cut-off body, not
                // a complete one (the stack may report it as a normal end, with no error). The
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
            const std::uint64_t remaining = content_length_ ? content_length_ - total : 0;
            const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(
                pacer.next_read(available, remaining), buffer.size()));
            DWORD read = 0;
            if (!InternetReadFile(request_.get(), buffer.data(), want, &read))
                return with_status(failure(HttpError::Read, L"read failed", GetLastError()));
            if (read == 0) return with_status(failure(HttpError::Read, L"read failed"));
            pacer.record(read, std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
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

    // Each bounds one wait: for the connection, for a send, for the next bytes of the answer
    // (its headers included).
    void set_timeouts(HINTERNET handle) const {
        DWORD timeout = static_cast<DWORD>(timeout_ms_);
        for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT,
                             INTERNET_OPTION_RECEIVE_TIMEOUT})
            InternetSetOptionW(handle, option, &timeout, sizeof timeout);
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
    HttpError open_and_send(unique_wininet& out, const wchar_t* headers, LPVOID data, DWORD length, DWORD& error) {
        out.reset(HttpOpenRequestW(connection_.get(), verb_, target_.object.c_str(), nullptr, nullptr, nullptr,
                                   kRequestFlags | (target_.secure ? INTERNET_FLAG_SECURE : 0), 0));
        if (!out) {
            error = GetLastError();
            return HttpError::OpenRequest;
        }
        // The time-outs again on the request itself: not every WinINet hands the session's
        // on to the wait for the answer's headers.
        set_timeouts(out.get());
        if (!HttpSendRequestW(out.get(), headers, headers ? static_cast<DWORD>(-1) : 0, data, length)) {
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
        unique_wininet next;
        DWORD ignored = 0;
        if (open_and_send(next, headers.c_str(), nullptr, 0, ignored) != HttpError::None) return false;
        if (status_of(next.get()) != 206 ||
            !content_range_continues(header_text(next.get(), L"Content-Range"), from, content_length_))
            return false;
        request_ = std::move(next);
        return true;
    }

    const RequestTarget& target_;
    const wchar_t* verb_;
    const wchar_t* extra_headers_;
    int timeout_ms_;
    DWORD status_ = 0;
    std::uint64_t content_length_ = 0;
    unique_wininet session_, connection_, request_;  // closed in reverse order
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
    // A plain GET goes on after a cut (a dropped connection, or an HTTP stack that stops a long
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
