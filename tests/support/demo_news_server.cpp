// kest_demo_news.exe: the demo's news and changelog feed. It trusts the test CA in the current
// user's Root store of this Wine prefix, serves the sample feed over HTTPS on loopback in
// every language the launcher speaks, writes the home page URL to URL_FILE, and runs until
// STOP_FILE appears (or two hours pass). On the way out it stops the server and takes the CA
// out of the store again.
// Usage: kest_demo_news URL_FILE STOP_FILE   (run under Wine by scripts/demo.sh)
#include "common/localization.h"
#include "common/utf8.h"
#include "tests/support/files.h"
#include "tests/support/sample_feed.h"
#include "tests/support/test_server.h"

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kest_demo_news URL_FILE STOP_FILE\n");
        return 2;
    }
    const std::wstring url_file = argv[1], stop_file = argv[2];
    kest_test::TrustedTestCa ca;
    kest_test::TestServer server({.https = true});
    if (!ca.ok() || !server.ok()) {
        std::fprintf(stderr, "kest_demo_news: no HTTPS server: %s %s\n", ca.error().c_str(), server.error().c_str());
        return 1;
    }
    for (const std::wstring& code : kpatch::language_codes()) {
        const std::string lang = kpatch::to_utf8(code);
        if (!server.route(R"({"path": "/client/news?lang=)" + lang + R"(&limit=3", "body": )" +
                          kest_test::json_string(kest_test::sample_news_document(lang)) + "}") ||
            !server.route(R"({"path": "/client/changelog?lang=)" + lang + R"(&limit=3", "body": )" +
                          kest_test::json_string(kest_test::sample_changelog_document()) + "}")) {
            std::fprintf(stderr, "kest_demo_news: the server refused a route\n");
            return 1;
        }
    }
    std::wstring home = server.url(L"");
    if (home.ends_with(L"/")) home.pop_back();
    if (!kest_test::write_file(url_file, kpatch::to_utf8(home))) {
        std::fprintf(stderr, "kest_demo_news: cannot write the URL file\n");
        return 1;
    }
    for (int i = 0; i < 2 * 3600 * 5 && !kest_test::file_exists(stop_file); ++i) Sleep(200);
    return 0;
}
