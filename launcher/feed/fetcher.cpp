/*
 * Performs the feed's HTTPS GETs and runs the two-request fetch cycle. feed_get checks the URL
 * against the allow-list, parses it again with WinHTTP and requires both parsers to agree on the
 * host, then sends one GET with redirects off. Before each blocking step it re-arms the time-outs
 * from one shared six-second budget, and it caps the body size. fetch_all bumps the shared
 * generation, resets both slots to loading and starts one detached thread per kind. Each thread
 * writes its slot only while its generation is still current, then posts kMsgFeedResult; result
 * copies a slot out under the same mutex.
 */
#include "launcher/feed/fetcher.h"

#include "common/background_thread.h"
#include "common/fenced.h"
#include "common/json.h"
#include "common/unique_internet.h"
#include "common/utf8.h"
#include "launcher/feed/feed_url.h"

#include <windows.h>
#include <winhttp.h>

namespace kpatch::feed {
namespace {

// Lower-cases ASCII letters only, enough to compare the WinHTTP host with the lower-case host that
// parse_url hands back.
std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

}  // namespace

bool feed_get(const std::string& url, std::string& body) {
    body.clear();
    const ULONGLONG started = GetTickCount64();
    // Milliseconds left of the one budget shared by every step, 0 once spent; e.g. 4200 ms used
    // leaves 1800.
    auto remaining = [&]() -> int {
        ULONGLONG used = GetTickCount64() - started;
        return used >= kFeedBudgetMs ? 0 : static_cast<int>(kFeedBudgetMs - used);
    };
    std::string host;
    // The allow-list runs before WinHTTP sees anything, and `host` receives the checked lower-case
    // host for the comparison below.
    if (!is_allowed_url(url, &host)) return false;
    std::wstring wide = from_utf8(url);
    URL_COMPONENTS parts{sizeof parts};
    // A length of -1 with null pointers makes WinHttpCrackUrl point into `wide` instead of
    // copying, so `wide` must outlive every use of `parts`.
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
    std::wstring cracked_host(parts.lpszHostName, parts.dwHostNameLength);
    // The second parser must read the same host as the allow-list did; otherwise a URL one parser
    // understands differently could connect elsewhere.
    if (to_utf8(lower(cracked_host)) != host) return false;
    // Path and query together, e.g. "/client/news" plus "?lang=en&limit=3"; a bare host gets "/".
    std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    unique_internet session(WinHttpOpen(L"KestLauncher/feed", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {  // older systems have no automatic proxy
        session.reset(WinHttpOpen(L"KestLauncher/feed", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session) return false;
    }
    // Session time-outs start at the full budget; arm narrows them on the request before each
    // wait.
    WinHttpSetTimeouts(session.get(), kFeedBudgetMs, kFeedBudgetMs, kFeedBudgetMs, kFeedBudgetMs);
    unique_internet connection(WinHttpConnect(session.get(), cracked_host.c_str(), parts.nPort, 0));
    if (!connection) return false;
    unique_internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                               WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request) return false;
    // With redirects off a 3xx arrives as its own status and fails the 2xx check below, so no hop
    // can leave the checked host.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // Sets every request time-out, including the wait for the response head, to what is left of
    // the budget; false once nothing is left. With 1800 ms left, each wait is capped at 1800.
    auto arm = [&]() {
        int left = remaining();
        if (left <= 0) return false;
        DWORD ms = static_cast<DWORD>(left);
        // The wait for the response head has a time-out of its own (unlimited under Wine).
        WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
        return WinHttpSetTimeouts(request.get(), left, left, left, left) != FALSE;
    };

    if (!arm()) return false;
    const wchar_t kAccept[] = L"Accept: application/json\r\n";
    // Header length -1 lets WinHTTP take the length of the null-terminated header string.
    if (!WinHttpSendRequest(request.get(), kAccept, static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return false;
    // A response head that arrives after the budget is spent is dropped, even though the receive
    // itself succeeded.
    if (!arm() || !WinHttpReceiveResponse(request.get(), nullptr) || remaining() <= 0) return false;
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
        status < 200 || status > 299)
        return false;
    for (;;) {
        if (!arm()) return false;
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available)) return false;
        if (available == 0) break;
        // The limit is checked before growing the buffer; e.g. 262000 bytes held plus 200
        // available exceeds 262144 and fails.
        if (body.size() + available > kFeedMaxBody) return false;
        size_t old = body.size();
        body.resize(old + available);
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), body.data() + old, available, &read)) return false;
        // Shrinks to the bytes actually read, which can be fewer than announced.
        body.resize(old + read);
    }
    // A last check over the whole exchange; the body is cleared so a late answer is not handed
    // back.
    if (GetTickCount64() - started > kFeedBudgetMs) {
        body.clear();
        return false;
    }
    return true;
}

// Checks the shape only; the items themselves are read later by the model.
bool is_feed_document(std::string_view body) {
    JsonValue root;
    return json_parse(body, root) && root.kind == JsonValue::Object && json_array_member(root, "items");
}

std::uint32_t Fetcher::fetch_all(std::string_view language_code, HWND window, const std::string& home) {
    std::uint32_t generation;
    {
        std::lock_guard lock(shared_->mutex);
        // The new generation and the reset slots are set under one lock, so a thread from an
        // earlier cycle that finishes later finds a mismatch and drops its answer.
        generation = ++shared_->generation;
        for (FeedSlot& slot : shared_->slots) slot = FeedSlot{true, false, {}};
    }
    const std::string base = home.empty() ? home_page() : home;
    for (int kind = 0; kind < kFeedKinds; ++kind) {
        std::string url = feed_url(base, kind, language_code);
        // Without a thread the slot stays loading until the next cycle.
        try {
            // The thread holds its own reference to the shared state and its own URL, so both stay
            // valid even if the Fetcher is gone when it ends.
            start_background_thread("feed fetch", [shared = shared_, generation, kind, url = std::move(url), window] {
                std::string body;
                const bool ok = run_fenced("feed fetch", false,
                                           [&] { return feed_get(url, body) && is_feed_document(body); });
                // The thread may end while the process exits: nothing may escape it.
                run_fenced("feed result", [&] {
                    bool current;
                    {
                        std::lock_guard lock(shared->mutex);
                        // Only an answer of the current cycle is stored or posted.
                        current = shared->generation == generation;
                        if (current) {
                            FeedSlot& slot = shared->slots[kind];
                            slot.loading = false;
                            slot.failed = !ok;
                            // The body is kept only on success; a failed slot has an empty body
                            // and failed set.
                            if (ok) slot.body = std::move(body);
                        }
                    }
                    // Posted after the lock is released; with a null window the caller has to ask
                    // result itself.
                    if (current && window) PostMessageW(window, kMsgFeedResult, generation, kind);
                });
            });
        } catch (...) {
            // The fetch could not even be packed up (out of memory).
        }
    }
    return generation;
}

FeedSlot Fetcher::result(std::uint32_t generation, int kind) const {
    std::lock_guard lock(shared_->mutex);
    // A stale generation or an out-of-range kind gives a blank slot: neither loading nor failed,
    // with an empty body.
    if (generation != shared_->generation || kind < 0 || kind >= kFeedKinds) return {};
    return shared_->slots[kind];
}

}  // namespace kpatch::feed
