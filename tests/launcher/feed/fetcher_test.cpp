// The fetcher against a real loopback HTTPS server with the test CA, and the cache file on
// disk.
#include "launcher/feed/feed_url.h"
#include "launcher/feed/fetcher.h"
#include "launcher/feed/news_cache.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using namespace kpatch::feed;
using kest_test::TempDir;
using kest_test::TestServer;

std::string to_narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

class Feed : public ::testing::Test {
protected:
    // home is the server's base URL with any trailing slash removed, so feed_url and the "+
    // "/path"" joins below produce single slashes.
    void SetUp() override {
        ASSERT_TRUE(ca.ok()) << ca.error();
        ASSERT_TRUE(server.ok()) << server.error();
        home = to_narrow(server.url(L""));
        if (home.ends_with("/")) home.pop_back();
    }
    void route(const std::string& json) { ASSERT_TRUE(server.route(json)) << server.error(); }
    // Waits until both slots of the cycle have ended.
    bool settle(Fetcher& fetcher, std::uint32_t generation, DWORD timeout_ms = 15000) {
        // Polls every 20 ms and gives up after timeout_ms, 15 s by default, so a stuck fetch fails
        // the test instead of hanging it.
        for (DWORD waited = 0; waited < timeout_ms; waited += 20, Sleep(20))
            if (!fetcher.result(generation, News).loading && !fetcher.result(generation, Changelog).loading)
                return true;
        return false;
    }

    // The CA is declared before server, so it is constructed first and destroyed last.
    kest_test::TrustedTestCa ca;
    TestServer server{{.https = true}};
    std::string home;
};

constexpr const char* kNews = R"({"items": [{"id": 1, "title": "Hello"}]})";
constexpr const char* kChangelog = R"({"items": [{"version": "1.0"}]})";

TEST_F(Feed, BothDocumentsArriveFromTheirUrls) {
    // Routes match on path and query together, so these answer only if fetch_all asks with
    // lang=de&limit=3.
    route(R"({"path": "/client/news?lang=de&limit=3", "body": )" + kest_test::json_string(kNews) + "}");
    route(R"({"path": "/client/changelog?lang=de&limit=3", "body": )" + kest_test::json_string(kChangelog) + "}");
    Fetcher fetcher;
    auto generation = fetcher.fetch_all("de", nullptr, home);
    ASSERT_TRUE(settle(fetcher, generation));
    FeedSlot news = fetcher.result(generation, News), changelog = fetcher.result(generation, Changelog);
    EXPECT_FALSE(news.failed);
    EXPECT_EQ(news.body, kNews);
    EXPECT_EQ(changelog.body, kChangelog);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_EQ(requests[0].header("user-agent"), "KestLauncher/feed");
    // Results are kept per generation, and asking for a generation that was never started gives an
    // empty body.
    EXPECT_EQ(fetcher.result(generation + 1, News).body, "") << "another generation sees nothing";
}

TEST_F(Feed, RedirectsStatusesAndWrongShapesFail) {
    // /elsewhere would serve a valid news document, so the failure can only come from the redirect
    // not being followed.
    route(R"({"path": "/client/news?lang=en&limit=3", "mode": "redirect", "location": "/elsewhere"})");
    route(R"({"path": "/elsewhere", "body": )" + kest_test::json_string(kNews) + "}");
    route(R"({"path": "/client/changelog?lang=en&limit=3", "body": "{\"items\": {}}"})");
    Fetcher fetcher;
    auto generation = fetcher.fetch_all("en", nullptr, home);
    ASSERT_TRUE(settle(fetcher, generation));
    EXPECT_TRUE(fetcher.result(generation, News).failed) << "a 301 is not followed";
    EXPECT_TRUE(fetcher.result(generation, Changelog).failed) << "items must be an array";
    EXPECT_EQ(fetcher.result(generation, Changelog).body, "");

    std::string body;
    route(R"({"path": "/status500", "status": 500, "body": "{\"items\": []}"})");
    // A 500 fails even though its body is a valid feed document.
    EXPECT_FALSE(feed_get(home + "/status500", body));
}

TEST_F(Feed, BodyCapIsExactly256KiB) {
    // Builds a JSON document of exactly size bytes: a 22-character prefix, x padding, and the two
    // closing characters. At 262144 bytes that is 262120 x's.
    auto document = [](size_t size) {
        std::string d = R"({"items": [], "pad": ")";
        d += std::string(size - d.size() - 2, 'x');
        return d + "\"}";
    };
    std::string at_cap = document(kFeedMaxBody), over = document(kFeedMaxBody + 1);
    ASSERT_EQ(at_cap.size(), 262144u);
    route(R"({"path": "/cap", "body_b64": ")" + kest_test::base64(at_cap) + "\"}");
    route(R"({"path": "/over", "body_b64": ")" + kest_test::base64(over) + "\"}");
    // The close mode sends the same oversized body with no announced length, so the cap must also
    // hold while reading up to the connection's end.
    route(R"({"path": "/over-close", "mode": "close", "body_b64": ")" + kest_test::base64(over) + "\"}");
    std::string body;
    EXPECT_TRUE(feed_get(home + "/cap", body));
    EXPECT_EQ(body.size(), at_cap.size());
    EXPECT_TRUE(is_feed_document(body));
    EXPECT_FALSE(feed_get(home + "/over", body));
    EXPECT_FALSE(feed_get(home + "/over-close", body)) << "no announced length";
}

TEST_F(Feed, ASilentServerEndsWithinTheBudget) {
    route(R"({"path": "/silent", "mode": "silent"})");
    // slow sends 10 bytes every 500 ms. The 413-byte body needs 42 chunks, about 21 s, far past
    // the fetch's time limit.
    route(R"({"path": "/slow", "mode": "slow", "chunk": 10, "interval_ms": 500, "body_b64": ")" +
          kest_test::base64(std::string(400, ' ') + "{\"items\": []}") + "\"}");
    for (const char* path : {"/silent", "/slow"}) {
        std::string body;
        ULONGLONG started = GetTickCount64();
        EXPECT_FALSE(feed_get(home + path, body)) << path;
        EXPECT_LT(GetTickCount64() - started, 9000u) << path << ": the six-second budget holds";
    }
}

TEST_F(Feed, RefusedAddressesAreNeverRequested) {
    std::string body;
    std::string plain = home;
    plain.replace(0, 5, "http");  // https -> http
    EXPECT_FALSE(feed_get(plain + "/x", body));
    // An IP literal of the very same server is refused, because only the domain name is allowed.
    EXPECT_FALSE(feed_get("https://127.0.0.1:" + std::to_string(server.port()) + "/x", body)) << "not the domain";
    EXPECT_FALSE(feed_get("https://user@localhost:" + std::to_string(server.port()) + "/x", body));
    // None of the three refused addresses reached the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Feed, ANewCycleDropsTheAnswersOfTheOldOne) {
    // The first cycle's answers are held back 1500 ms, so they come in only after the second cycle
    // has finished.
    route(R"({"path": "/client/news?lang=en&limit=3", "delay_ms": 1500, "body": )" + kest_test::json_string(kNews) +
          "}");
    route(R"({"path": "/client/changelog?lang=en&limit=3", "delay_ms": 1500, "body": )" +
          kest_test::json_string(kChangelog) + "}");
    std::string german = R"({"items": [{"id": 2, "title": "Hallo"}]})";
    route(R"({"path": "/client/news?lang=de&limit=3", "body": )" + kest_test::json_string(german) + "}");
    route(R"({"path": "/client/changelog?lang=de&limit=3", "status": 404})");
    Fetcher fetcher;
    auto first = fetcher.fetch_all("en", nullptr, home);
    auto second = fetcher.fetch_all("de", nullptr, home);
    // Each fetch_all starts the next generation, one above the last.
    EXPECT_EQ(second, first + 1);
    ASSERT_TRUE(settle(fetcher, second));
    // Waits for all four requests, including the two delayed ones. The extra 300 ms below gives
    // their late answers time to be handled.
    server.wait_for_requests(4, 10000);
    Sleep(300);  // the old cycle's answers are in; they must not have landed
    EXPECT_EQ(fetcher.result(second, News).body, german);
    // The 404 on the German changelog marks that slot failed.
    EXPECT_TRUE(fetcher.result(second, Changelog).failed);
    // The first cycle's news answer did arrive, yet its generation stays empty.
    EXPECT_EQ(fetcher.result(first, News).body, "");
}

TEST(NewsCacheFile, WrittenWholeAndReadBackWithItsLimits) {
    TempDir dir;
    // write_cache writes one file per language at cache_path and leaves no temporary file beside
    // it.
    ASSERT_TRUE(write_cache(dir.path(), L"en", kNews, kChangelog));
    CachedBodies back = read_cache(dir.path(), L"en");
    EXPECT_EQ(back.news, kNews);
    EXPECT_EQ(back.changelog, kChangelog);
    EXPECT_EQ(kest_test::list_folder(dir.path()).size(), 1u) << "no temporary file is left";
    EXPECT_EQ(read_cache(dir.path(), L"de").news, "") << "a missing file";

    const std::wstring path = cache_path(dir.path(), L"fr");
    // A cache holding only the changelog key still yields the changelog, with news left empty.
    std::string only_changelog = std::string(R"({"changelog": )") + kChangelog + "}";
    kest_test::write_file(path, only_changelog);
    back = read_cache(dir.path(), L"fr");
    EXPECT_EQ(back.news, "");
    EXPECT_EQ(back.changelog, kChangelog);

    std::string padded = only_changelog;
    // Spaces inserted after the opening brace keep the JSON valid while growing it to exactly
    // kCacheMaxBytes.
    padded.insert(1, kCacheMaxBytes - padded.size(), ' ');
    ASSERT_EQ(padded.size(), kCacheMaxBytes);
    kest_test::write_file(path, padded);
    EXPECT_EQ(read_cache(dir.path(), L"fr").changelog, kChangelog) << "exactly at the limit";
    padded.insert(padded.begin() + 1, ' ');
    kest_test::write_file(path, padded);
    EXPECT_EQ(read_cache(dir.path(), L"fr").changelog, "") << "one byte over";
    EXPECT_EQ(kest_test::read_file(path), padded) << "an unusable cache is not deleted";
}

TEST(NewsCacheFile, AFailedWriteKeepsTheOldFile) {
    TempDir dir;
    ASSERT_TRUE(write_cache(dir.path(), L"en", kNews, ""));
    const std::wstring path = cache_path(dir.path(), L"en");
    // A share mode of 0 opens the file unshared, so write_cache cannot replace it while this
    // handle is held.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(write_cache(dir.path(), L"en", kChangelog, kChangelog));
    CloseHandle(held);
    // The failed write left the earlier news in place.
    EXPECT_EQ(read_cache(dir.path(), L"en").news, kNews);
}

}  // namespace
