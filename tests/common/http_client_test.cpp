// The HTTP client against real loopback servers that misbehave on purpose.
#include "common/http_client.h"

#include "common/read_pacer.h"
#include "common/transfer_guard.h"
#include "common/url_path.h"

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <optional>
#include <thread>

namespace {

using kest_test::base64;
using kest_test::TestServer;

// Each test gets its own temporary folder and a loopback TestServer serving files from it; SetUp
// stops the test at once when the server failed to start, so no case runs against a server that is
// not there.
class HttpClient : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ok()) << server.error(); }
    // ASSERT inside a void helper only returns from the helper: a refused route marks the test
    // failed, but the calling test body goes on.
    void route(const std::string& json) { ASSERT_TRUE(server.route(json)) << server.error(); }
    std::wstring url(const wchar_t* path) { return server.url(path); }
    // Error texts end in " (N)" with the Windows error, where there is one.
    static bool has_code(const std::wstring& text, std::initializer_list<int> codes) {
        // A code counts only at the very end, in the form " (N)": "send/recv failed (12029)"
        // matches {12029}, while a text holding 12029 anywhere else does not.
        for (int c : codes)
            if (text.ends_with(L" (" + std::to_wstring(c) + L")")) return true;
        return false;
    }
    // dir is declared before server because members are built in declaration order: the server
    // receives dir.path() only after dir exists, and is destroyed before dir.
    kest_test::TempDir dir;
    TestServer server{{dir.path()}};
};

TEST_F(HttpClient, GetsAFileIntoMemoryWithTheUserAgent) {
    // The file is written into the folder the server serves, so the request path is just its name.
    ASSERT_TRUE(kest_test::write_file(dir / L"index.txt", "a=b\t1\n"));
    // Starting from "stale" shows that a successful fetch replaces the buffer instead of appending
    // to it.
    std::string body = "stale";
    kpatch::HttpResult r = kpatch::http_get_buffer(url(L"/index.txt"), body, 1024);
    ASSERT_TRUE(r) << r.text.c_str();
    EXPECT_EQ(r.http_status, 200u);
    EXPECT_EQ(body, "a=b\t1\n");
    // Exactly one recorded request also shows there was no retry and no extra request before the
    // GET.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("user-agent"), "KestPatcher/2.0");
    // Nothing that tells a CDN to skip its cache and ask the origin, and no cookie.
    for (const char* name : {"pragma", "cache-control", "cookie"}) EXPECT_EQ(requests[0].header(name), "") << name;
}

TEST_F(HttpClient, AnErrorStatusIsReportedAndItsBodyIsNotRead) {
    // The 404 goes through the buffer fetch and the 500 through the file fetch, so both entry
    // points are checked against an error status.
    route(R"({"path": "/missing.txt", "status": 404, "body": "not here"})");
    route(R"({"path": "/broken", "status": 500, "body": "oops"})");
    std::string body = "stale";
    kpatch::HttpResult r = kpatch::http_get_buffer(url(L"/missing.txt"), body, 1024);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.text, L"http status 404");
    EXPECT_TRUE(r.not_found());
    EXPECT_EQ(r.win_error, 0u) << "a status is not a Windows error";
    // The server did send "not here" and the earlier "stale" is gone: on an error status the
    // buffer is emptied and the body left unread.
    EXPECT_EQ(body, "");
    // An empty progress callback is passed as {}; after the 500 no destination file may remain.
    r = kpatch::http_get_file(url(L"/broken"), dir / L"out.bin", {});
    EXPECT_FALSE(r);
    EXPECT_EQ(r.text, L"http status 500");
    EXPECT_EQ(r.error, kpatch::HttpError::Status);
    EXPECT_EQ(r.http_status, 500u);
    EXPECT_FALSE(r.not_found());
    EXPECT_FALSE(kest_test::file_exists(dir / L"out.bin"));
}

TEST_F(HttpClient, TheSizeCapAcceptsExactlyMaxBytes) {
    // Two framings are checked: a body with a declared length, and a chunked one whose size is
    // known only while reading.
    for (const char* mode : {"length", "chunked"}) {
        SCOPED_TRACE(mode);
        // reset drops the routes and recorded requests of the previous framing, so each pass
        // starts alike.
        ASSERT_TRUE(server.reset());
        route(std::string(R"({"path": "/body", "mode": ")") + mode + R"(", "body": "0123456789"})");
        std::string body;
        EXPECT_TRUE(kpatch::http_get_buffer(url(L"/body"), body, 10));
        EXPECT_EQ(body, "0123456789");
        // With a cap of 9 the 10-byte body is one byte over; the call also empties the buffer that
        // the previous call had filled.
        kpatch::HttpResult r = kpatch::http_get_buffer(url(L"/body"), body, 9);
        EXPECT_FALSE(r);
        EXPECT_EQ(r.text, L"response too large");
        EXPECT_EQ(r.error, kpatch::HttpError::TooLarge);
        EXPECT_EQ(body, "");
    }
}

TEST_F(HttpClient, ProgressWithoutContentLengthCountsTheBytesSoFar) {
    // In "close" mode no length is announced, so the client learns the size only as bytes arrive.
    route(R"({"path": "/stream", "mode": "close", "body_b64": ")" + base64(std::string(300000, 'z')) + R"("})");
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    kpatch::HttpResult r =
        kpatch::http_get_file(url(L"/stream"), dir / L"sub\\dir\\out.bin", [&](std::int64_t done, std::int64_t total) {
            calls.emplace_back(done, total);
            return true;
        });
    ASSERT_TRUE(r) << r.text.c_str();
    EXPECT_EQ(kest_test::read_file(dir / L"sub\\dir\\out.bin"), std::string(300000, 'z')) << "folders are created";
    ASSERT_FALSE(calls.empty());
    // With no total known, each report passes the bytes so far as both done and total, so the last
    // one equals the 300000 written.
    for (auto [done, total] : calls) EXPECT_EQ(done, total);
    EXPECT_EQ(calls.back().first, 300000);
}

TEST_F(HttpClient, ARefusedProgressCancelsAndLeavesNoFile) {
    route(R"({"path": "/big", "body_b64": ")" + base64(std::string(200000, 'q')) + R"("})");
    int calls = 0;
    // The callback answers false on its very first call (1 < 1 fails), and the total it sees is
    // the announced 200000.
    kpatch::HttpResult r = kpatch::http_get_file(url(L"/big"), dir / L"big.bin", [&](std::int64_t, std::int64_t total) {
        EXPECT_EQ(total, 200000);
        return ++calls < 1;
    });
    EXPECT_FALSE(r);
    EXPECT_EQ(r.text, L"cancelled");
    EXPECT_EQ(calls, 1) << "the transfer ends after the chunk in progress";
    EXPECT_FALSE(kest_test::file_exists(dir / L"big.bin"));
}

TEST_F(HttpClient, ATruncatedBodyFailsAndLeavesNoFile) {
    // The server announces 5000 bytes but stops after 1000, so the read fails before the body is
    // complete.
    route(R"({"path": "/cut", "mode": "truncate", "truncate_at": 1000, "body_b64": ")" +
          base64(std::string(5000, 'c')) + R"("})");
    kpatch::HttpResult r = kpatch::http_get_file(url(L"/cut"), dir / L"cut.bin", {});
    EXPECT_FALSE(r);
    EXPECT_TRUE(r.text.starts_with(L"read failed") || r.text.starts_with(L"query data failed")) << r.text.c_str();
    // The text's number and the result's agree: no stale error from an earlier call.
    if (r.win_error == 0)
        EXPECT_EQ(r.text, L"read failed");
    else
        EXPECT_TRUE(has_code(r.text, {static_cast<int>(r.win_error)})) << r.text.c_str();
    EXPECT_FALSE(kest_test::file_exists(dir / L"cut.bin"));
}

// A body cut off after some bytes is asked for again from there with a Range request; the
// parts join into the whole body only when the server answers 206 for exactly that rest.
TEST_F(HttpClient, ACutOffBodyGoesOnWithARangeRequestOnlyWhenTheServerAnswersThatRange) {
    std::string whole;
    // whole is 100000 bytes: ten thousand copies of the ten digits.
    for (int i = 0; i < 10000; ++i) whole += "0123456789";
    struct Case {
        const char* what;
        const char* rest_rule;  // how the server answers the request for the rest
        bool whole_body;
    } cases[] = {
        {"206 for the rest", R"("mode": "endless", "ranges": true)", true},
        {"the whole body again (no ranges)", R"("mode": "endless")", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(server.reset());
        // "times": 1 limits the truncated answer to the first request; the next route answers the
        // request for the rest.
        route(R"({"path": "/cut", "times": 1, "mode": "truncate", "truncate_at": 40000, "body": ")" + whole + "\"}");
        // Both cases announce the full 100000-byte length; they differ only in whether the server
        // honours the Range header, as set by rest_rule.
        route(std::string(R"({"path": "/cut", "body": "0123456789", "total": 100000, "announce_length": 100000, )") +
              c.rest_rule + "}");
        std::string body;
        kpatch::HttpResult r = kpatch::http_get_buffer(url(L"/cut"), body, 1 << 20);
        if (c.whole_body) {
            EXPECT_TRUE(r) << r.text.c_str();
            // Comparing with == keeps a failure from printing 100000 bytes twice; the size is
            // printed instead.
            EXPECT_TRUE(body == whole) << body.size() << " bytes";
        } else {
            // When the second answer is the whole body rather than the rest, the parts are not
            // joined and the fetch ends as a read error.
            EXPECT_EQ(r.error, kpatch::HttpError::Read) << r.text.c_str();
        }
        auto requests = server.requests();
        // In both cases the client asks again exactly once: the first request has no Range, the
        // second starts at the 40000 bytes already held.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].headers.count("range"), 0u);
        EXPECT_EQ(requests[1].headers["range"], "bytes=40000-");
    }
}

// content_range_continues(text, held, total) holds only for a range that starts at the bytes
// already held and ends at the last byte of the same known total, as "bytes 40000-99999/100000"
// with 40000 of 100000 held. A start of 0, an end short of 99999, an unknown or other total,
// another unit or an empty text all refuse.
TEST(HttpClientContentRange, OnlyTheExactRestContinuesTheBody) {
    struct Case {
        const wchar_t* text;
        bool continues;
    } cases[] = {
        {L"bytes 40000-99999/100000", true},
        {L"bytes 2147483647-2147483747/2147483748", true},  // the rest of 2^31 + 100 bytes
        {L"bytes 0-99999/100000", false},                   // the whole body again
        {L"bytes 40000-49999/100000", false},               // only part of the rest
        {L"bytes 40000-99999/*", false},
        {L"bytes 40000-99999/100001", false},
        {L"items 40000-99999/100000", false},
        {L"bytes */100000", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << std::string(c.text, c.text + wcslen(c.text)) << "\"");
        // The one large case is recognised by its total and given 2147483647 held of 2147483748,
        // so both values lie past a signed 32-bit range.
        const bool big = std::wstring_view(c.text).find(L"2147483748") != std::wstring_view::npos;
        EXPECT_EQ(kpatch::content_range_continues(c.text, big ? 2147483647u : 40000u, big ? 2147483748u : 100000u),
                  c.continues);
    }
}

TEST_F(HttpClient, ARedirectIsFollowed) {
    ASSERT_TRUE(kest_test::write_file(dir / L"new.txt", "moved here"));
    // The route answers /old.txt with a redirect whose location is the file written just above.
    route(R"({"path": "/old.txt", "mode": "redirect", "location": "/new.txt"})");
    std::string body;
    EXPECT_TRUE(kpatch::http_get_buffer(url(L"/old.txt"), body, 100));
    EXPECT_EQ(body, "moved here");
}

TEST_F(HttpClient, PostSendsExactlyTheJsonAndItsContentType) {
    route(R"({"path": "/v1/funnel", "status": 204})");
    // The body holds raw UTF-8 bytes, and the server must receive them byte for byte.
    const std::string json = "{\"event\":\"setup_opened\",\"lang\":\"pt\",\"text\":\"S\xc3\xa3o\"}";
    kpatch::HttpResult r = kpatch::http_post_json(url(L"/v1/funnel"), json);
    ASSERT_TRUE(r) << r.text.c_str();
    EXPECT_EQ(r.http_status, 204u);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, json);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("user-agent"), "KestPatcher/2.0");
}

TEST_F(HttpClient, AServerThatNeverAnswersTimesOut) {
    // "silent" takes the request and never answers, so only the client's time-out can end the
    // call.
    route(R"({"path": "/v1/launcher", "mode": "silent"})");
    DWORD start = GetTickCount();
    kpatch::HttpResult r = kpatch::http_post_json(url(L"/v1/launcher"), "{}");
    // DWORD subtraction wraps modulo 2^32, so elapsed stays right even if the tick counter rolls
    // over between the two reads.
    DWORD elapsed = GetTickCount() - start;
    // Windows reports the time-out as 12002; Wine's WinINet as a connection aborted, 12030.
    EXPECT_TRUE(r.text.starts_with(L"send/recv failed") && has_code(r.text, {12002, 12030})) << r.text.c_str();
    EXPECT_EQ(r.error, kpatch::HttpError::SendReceive);
    // The bounds bracket the 5 s POST time-out with room for a slow machine, and rule out an
    // answer that came at once.
    EXPECT_GE(elapsed, 4000u);
    EXPECT_LT(elapsed, 30000u) << "the POST time-out is 5 s";
}

TEST_F(HttpClient, ASetCancelFlagEndsABufferFetchWithinAChunk) {
    // An index that trickles in for a minute: the worker's stop flag must end it at once.
    route(R"({"path": "/index.txt", "mode": "slow", "chunk": 10, "interval_ms": 200, "body_b64": ")" +
          base64(std::string(3000, 'i')) + R"("})");
    std::atomic<bool> cancel{false};
    // The closer waits up to 10 s for the request to reach the server, then half a second more so
    // the fetch is already reading, and only then sets the flag.
    std::thread closer([&] {
        server.wait_for_requests(1, 10000);
        Sleep(500);
        cancel = true;
    });
    std::string body;
    DWORD start = GetTickCount();
    kpatch::HttpResult r = kpatch::http_get_buffer(url(L"/index.txt"), body, 1 << 20, &cancel);
    DWORD elapsed = GetTickCount() - start;
    // The thread is joined before the checks so it never outlives cancel and server, which it uses
    // by reference.
    closer.join();
    EXPECT_EQ(r.error, kpatch::HttpError::Cancelled) << r.text.c_str();
    EXPECT_EQ(r.text, L"cancelled");
    EXPECT_LT(elapsed, 5000u) << "a 3000-byte body at 50 bytes/s would take a minute";
}

TEST(HttpClientErrors, UrlAndConnectionFailures) {
    std::string body;
    // Text that is not a URL at all, and a scheme other than http, both give BadUrl.
    kpatch::HttpResult r = kpatch::http_get_buffer(L"not a url", body, 10);
    EXPECT_EQ(r.text, L"bad url");
    EXPECT_EQ(r.error, kpatch::HttpError::BadUrl);
    r = kpatch::http_get_buffer(L"ftp://127.0.0.1/x", body, 10);
    EXPECT_EQ(r.text, L"bad url");
    // Nobody listens on port 1: refused at once, and the caller gets the number itself.
    r = kpatch::http_get_buffer(L"http://127.0.0.1:1/index.txt", body, 10);
    // A refused connection carries no HTTP status; only the Windows error is set.
    EXPECT_EQ(r.text, L"send/recv failed (12029)");
    EXPECT_EQ(r.win_error, 12029u);
    EXPECT_EQ(r.http_status, 0u);
    kest_test::TempDir dir;
    // A failed connection leaves no destination file behind either.
    r = kpatch::http_get_file(L"http://127.0.0.1:1/x", dir / L"x.bin", {});
    EXPECT_EQ(r.win_error, 12029u);
    EXPECT_FALSE(kest_test::file_exists(dir / L"x.bin"));
    // The destination here is the folder itself, which cannot be opened as a file; the expected
    // result is the destination error, not the refused connection.
    r = kpatch::http_get_file(L"http://127.0.0.1:1/x", dir.path(), {});
    EXPECT_EQ(r.text, L"cannot open destination");
    EXPECT_EQ(r.error, kpatch::HttpError::Destination);
}

// parse_content_length takes unsigned decimal text up to 2^63 - 1, blanks around it allowed;
// anything larger, a sign, trailing characters or an empty text give nullopt.
TEST(HttpClientContentLength, IsReadAsSixtyFourBits) {
    struct Case {
        const wchar_t* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {L"0", 0},
        {L"2147483647", 2147483647ull},
        {L"2147483748", 2147483748ull},  // 2^31 + 100: read as 2^31 - 1 through the 32-bit query
        {L"4294967396", 4294967396ull},  // 2^32 + 100
        {L" 1024 ", 1024},
        {L"9223372036854775807", 9223372036854775807ull},
        {L"9223372036854775808", std::nullopt},
        {L"18446744073709551616", std::nullopt},
        {L"-1", std::nullopt},
        {L"12abc", std::nullopt},
        {L"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << std::string(c.text, c.text + wcslen(c.text)) << "\"");
        EXPECT_EQ(kpatch::parse_content_length(c.text), c.value);
    }
}

TEST(TransferGuard, EndsATransferThatBringsTooLittleInAWindow) {
    // With this guard the window ending at 31000 holds exactly 30 KiB and passes; the next one, by
    // 61000, holds only 10 more bytes and fails.
    kpatch::TransferGuard guard(1000, 30000, 30 * 1024);
    EXPECT_TRUE(guard.still_moving(10, 20000)) << "a window is judged only when it is over";
    EXPECT_TRUE(guard.still_moving(30 * 1024, 31000)) << "exactly the minimum is enough";
    EXPECT_TRUE(guard.still_moving(30 * 1024 + 5, 50000));
    EXPECT_FALSE(guard.still_moving(30 * 1024 + 10, 61000)) << "10 bytes in the second window";

    // Built with one argument, the rest left to defaults; the call at 5000, earlier than 100000,
    // starts a new window there instead of judging a negative span.
    kpatch::TransferGuard back(100000);
    EXPECT_TRUE(back.still_moving(1, 5000)) << "a clock that went back starts a new window";
    EXPECT_TRUE(back.still_moving(2, 30000));
    // By 35001 the new window is over with only 2 bytes since its start, which the guard treats as
    // too few.
    EXPECT_FALSE(back.still_moving(3, 35001));
}

TEST(ReadPacer, AsksForWhatArrivedAndWhatTheRecentRateBringsInAShortWait) {
    using kpatch::kReadPieceMaxBytes;
    // next_read(arrived, left): arrived is what can be read without waiting, left is the bytes
    // remaining in the body, with 0 meaning unknown.
    kpatch::ReadPacer fresh;
    EXPECT_EQ(fresh.next_read(8192, 0), 8192u) << "no rate yet: only what is there";
    EXPECT_EQ(fresh.next_read(8192, 100), 100u) << "never past the body's end";

    kpatch::ReadPacer fast;  // 300 MB/s
    // 3,000,000 bytes in 0.01 s is 300 MB/s, so what a short wait brings exceeds the piece limit
    // and the request is capped at kReadPieceMaxBytes.
    fast.record(3'000'000, 0.01);
    EXPECT_EQ(fast.next_read(8192, 0), kReadPieceMaxBytes);
    // The 600000 bytes already there are asked for whole, even though that is above the cap.
    EXPECT_EQ(fast.next_read(600'000, 0), 600'000u) << "what has arrived is never cut";
    EXPECT_EQ(fast.next_read(8192, 20'000), 20'000u);

    kpatch::ReadPacer trickle;  // 10 bytes every 200 ms: the wait for more is under a byte
    // Ten reads of 10 bytes in 0.2 s each give 50 bytes a second; a short wait adds under a byte,
    // so only the 10 that arrived are asked for.
    for (int i = 0; i < 10; ++i) trickle.record(10, 0.2);
    EXPECT_EQ(trickle.next_read(10, 0), 10u);

    // A connection that slows down: after a few slow reads the pacer asks for little.
    kpatch::ReadPacer slowing;
    slowing.record(3'000'000, 0.01);
    // Twelve reads of 100 bytes in 0.25 s each, 400 bytes a second, outweigh the early 300 MB/s
    // sample: the rate follows recent reads, not the whole history.
    for (int i = 0; i < 12; ++i) slowing.record(100, 0.25);
    EXPECT_LT(slowing.next_read(100, 0), 1000u);
}

TEST(UrlPath, EscapesWhatMayNotStandInAPath) {
    using kpatch::PercentSigns;
    struct Case {
        const wchar_t* text;
        PercentSigns percent_signs;
        const wchar_t* escaped;
    };
    // With Escape a % becomes %25, so "a%20b" stays literal, and ? and # are escaped; with Keep
    // existing %XX, ? and # pass through unchanged. Non-ASCII text goes out as percent-escaped
    // UTF-8 bytes, including a character beyond the 16-bit range, while the marks in the sixth
    // case stay as they are.
    const Case cases[] = {
        {L"get/data/b.pak", PercentSigns::Escape, L"get/data/b.pak"},
        {L"Texturen \u00dc/\u00e9t\u00e9 pack.pak", PercentSigns::Escape, L"Texturen%20%C3%9C/%C3%A9t%C3%A9%20pack.pak"},
        {L"a%20b#1?.map", PercentSigns::Escape, L"a%2520b%231%3F.map"},
        {L"/base%20dir/x y?v=1#top", PercentSigns::Keep, L"/base%20dir/x%20y?v=1#top"},
        {L"{1} [a^b] \"q\" <t>|\\", PercentSigns::Escape, L"%7B1%7D%20%5Ba%5Eb%5D%20%22q%22%20%3Ct%3E%7C%5C"},
        {L"!$&'()*+,;=:@-._~", PercentSigns::Escape, L"!$&'()*+,;=:@-._~"},
        {L"\U0001F3AE", PercentSigns::Escape, L"%F0%9F%8E%AE"},
        {L"", PercentSigns::Escape, L""},
    };
    for (const Case& c : cases) EXPECT_EQ(kpatch::escape_url_path(c.text, c.percent_signs), c.escaped);
}

}  // namespace
