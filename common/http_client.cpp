#include "common/http_client.h"

#include "common/transfer_guard.h"
#include "common/unique_handle.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <vector>

namespace kpatch {
namespace {

struct InternetHandleTraits {
    using type = HINTERNET;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { WinHttpCloseHandle(h); }
};
using unique_internet = unique_handle<InternetHandleTraits>;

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

HttpResult http_request(const std::wstring& url, const wchar_t* verb, const std::string* body,
                        const wchar_t* extra_headers, int timeout_ms, const HttpConsumer& consumer,
                        const HttpProgress& progress, const HttpHeadCheck& head_check) {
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
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return failure(HttpError::BadUrl, L"bad url");
    std::wstring query(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    query = query.substr(0, query.find(L'#'));  // a fragment is never sent
    std::wstring object = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) + query;
    if (object.empty()) object = L"/";

    // Declared before the handles: the handles close first, and closing cannot change
    // what is returned.
    unique_internet session(WinHttpOpen(kHttpUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return failure(HttpError::Open, L"WinHttpOpen failed", GetLastError());
    WinHttpSetTimeouts(session.get(), timeout_ms, timeout_ms, timeout_ms, timeout_ms);
    unique_internet connection(WinHttpConnect(session.get(), host, parts.nPort, 0));
    if (!connection) return failure(HttpError::Connect, L"connect failed", GetLastError());
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    // Opens a request on the connection, sends it and waits for the answer's headers. None,
    // or the step that failed with its Windows error in `error`.
    auto send = [&](unique_internet& out, const wchar_t* headers, LPVOID data, DWORD length, DWORD& error) {
        out.reset(WinHttpOpenRequest(connection.get(), verb, object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
        if (!out) {
            error = GetLastError();
            return HttpError::OpenRequest;
        }
        // WinHttpSetTimeouts does not bound the wait for the response headers everywhere
        // (Wine waits forever on a server that accepts and stays silent); this option does.
        DWORD response_timeout = static_cast<DWORD>(timeout_ms);
        WinHttpSetOption(out.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                         sizeof response_timeout);
        if (!WinHttpSendRequest(out.get(), headers ? headers : WINHTTP_NO_ADDITIONAL_HEADERS,
                                headers ? static_cast<DWORD>(-1) : 0, data, length, length, 0) ||
            !WinHttpReceiveResponse(out.get(), nullptr)) {
            error = GetLastError();
            return HttpError::SendReceive;
        }
        return HttpError::None;
    };
    auto status_of = [](HINTERNET answered) {
        DWORD code = 0, size = sizeof code;
        WinHttpQueryHeaders(answered, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
        return code;
    };

    unique_internet request;
    DWORD send_error = 0;
    switch (send(request, extra_headers, body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA,
                 body ? static_cast<DWORD>(body->size()) : 0, send_error)) {
        case HttpError::OpenRequest: return failure(HttpError::OpenRequest, L"open request failed", send_error);
        case HttpError::SendReceive: return failure(HttpError::SendReceive, L"send/recv failed", send_error);
        default: break;
    }

    const DWORD status = status_of(request.get());
    if (status < 200 || status > 299) {
        HttpResult r = failure(HttpError::Status, (L"http status " + std::to_wstring(status)).c_str());
        r.http_status = status;
        return r;
    }
    // Read as text: the number form of this query is 32 bits wide and cannot hold the
    // length of a file of 4 GiB (under Wine, of 2 GiB).
    const std::uint64_t content_length = content_length_of(request.get());
    auto with_status = [status](HttpResult r) {
        r.http_status = status;
        return r;
    };
    // A WinHTTP that keeps body lengths in 32 bits (Wine's) ends a body of 2^31 bytes or more
    // early and then takes the connection for finished, with the rest of the body still on
    // it. Such a connection must never carry another request: it closes when this request
    // ends. (Where WinHTTP reads the whole body the option only costs a new connection.)
    if (content_length >= kWinHttpCutLength) {
        DWORD feature = WINHTTP_DISABLE_KEEP_ALIVE;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
    }
    if (head_check) {
        HttpResponseHead head;
        head.status = status;
        head.content_length = content_length;
        head.content_range = header_text(request.get(), L"Content-Range");
        head.validator = pick_validator(header_text(request.get(), L"ETag"), header_text(request.get(), L"Last-Modified"));
        if (!head_check(head)) return with_status(failure(HttpError::BadRange, L"unexpected range answer"));
    }

    // Asks for the rest of a cut-off body from byte `from` on, on a connection of its own;
    // true when the server answered with exactly that part, and `request` is then the new
    // request.
    const bool may_resume = !body && !head_check && std::wstring_view(verb) == L"GET" && content_length != 0;
    auto resume_from = [&](std::uint64_t from) {
        std::wstring headers = L"Range: bytes=" + std::to_wstring(from) + L"-";
        if (extra_headers) headers = std::wstring(extra_headers) + L"\r\n" + headers;
        request.reset();  // the cut connection closes before the next one opens
        unique_internet next;
        DWORD ignored = 0;
        if (send(next, headers.c_str(), WINHTTP_NO_REQUEST_DATA, 0, ignored) != HttpError::None) return false;
        if (status_of(next.get()) != 206 ||
            !content_range_continues(header_text(next.get(), L"Content-Range"), from, content_length))
            return false;
        if (content_length - from >= kWinHttpCutLength) {
            DWORD feature = WINHTTP_DISABLE_KEEP_ALIVE;
            WinHttpSetOption(next.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
        }
        request = std::move(next);
        return true;
    };

    std::uint64_t total = 0, resumed_at = 0;
    std::vector<char> buffer;
    TransferGuard guard(GetTickCount64());
    for (;;) {
        // The body ends at its announced length, even when a server sends more (and some
        // WinHTTP versions hand the excess on, then wait for a response that never comes).
        if (content_length != 0 && total == content_length) break;
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available))
            return with_status(failure(HttpError::QueryData, L"query data failed", GetLastError()));
        if (available == 0) {
            // A connection that closes before the announced length is a cut-off body, not
            // a complete one (WinHTTP may report it as a normal end, with no error). The rest
            // is asked for once per stretch of progress.
            if (content_length != 0 && total != content_length) {
                // A stop asked for meanwhile ends here, before another request.
                if (may_resume && progress &&
                    !progress(static_cast<std::int64_t>(total), static_cast<std::int64_t>(content_length)))
                    return with_status(failure(HttpError::Cancelled, L"cancelled"));
                if (may_resume && total > resumed_at && resume_from(total)) {
                    resumed_at = total;
                    continue;
                }
                return with_status(failure(HttpError::Read, L"read failed"));
            }
            break;
        }
        if (content_length != 0)
            available = static_cast<DWORD>(std::min<std::uint64_t>(available, content_length - total));
        if (buffer.size() < std::max(available, kReadPieceBytes)) buffer.resize(std::max(available, kReadPieceBytes));
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), buffer.data(), available, &read))
            return with_status(failure(HttpError::Read, L"read failed", GetLastError()));
        if (read == 0) return with_status(failure(HttpError::Read, L"read failed"));
        if (consumer && !consumer(buffer.data(), read, content_length))
            return with_status(quiet_failure(HttpError::Write, L"write failed", GetLastError()));
        total += read;
        const auto done = static_cast<std::int64_t>(total);
        if (progress && !progress(done, content_length ? static_cast<std::int64_t>(content_length) : done))
            return with_status(failure(HttpError::Cancelled, L"cancelled"));
        if (!guard.still_moving(total, GetTickCount64()))
            return with_status(failure(HttpError::TooSlow, L"transfer too slow"));
    }
    HttpResult ok;
    ok.http_status = status;
    return ok;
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
