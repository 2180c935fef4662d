// Fetching the two feed documents: one HTTPS GET each, on detached threads, within six
// seconds and 256 KiB, to allowed hosts only, with redirects off. Each fetch_all starts a new
// cycle; answers of older cycles are dropped. A finished request posts
// (generation, kind) to the window; the body stays in the shared state until asked for.
#pragma once

#include "launcher/feed/news_model.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kpatch::feed {

inline constexpr std::size_t kFeedMaxBody = 262144;
inline constexpr DWORD kFeedBudgetMs = 6000;
inline constexpr UINT kMsgFeedResult = WM_APP + 3;

// One HTTPS GET within the budget; false for a refused URL, a failure, a redirect, a status
// outside 2xx, a body over kFeedMaxBody or an exchange over the budget.
bool feed_get(const std::string& url, std::string& body);

// json_parse succeeds, the root is an object, and its "items" is an array.
bool is_feed_document(std::string_view body);

class Fetcher {
public:
    struct Shared {
        std::mutex mutex;
        std::uint32_t generation = 0;
        FeedSlot slots[2];
    };

    Fetcher() : shared_(std::make_shared<Shared>()) {}

    // Starts a cycle for the language (both kinds) and returns its generation; the window
    // gets kMsgFeedResult with wParam = generation, lParam = kind as each request ends.
    // `home` empty: home_page().
    std::uint32_t fetch_all(std::string_view language_code, HWND window, const std::string& home = {});
    // The slot of the current cycle; a blank slot for any other generation.
    FeedSlot result(std::uint32_t generation, int kind) const;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace kpatch::feed
