// kest_bench md5 FILE                  hash one file as the launcher does
// kest_bench diff ROOT                 diff_local over ROOT\index.txt: a cold pass, then one with the cache
// kest_bench install BASE_URL ROOT     a first install from the patch server at BASE_URL into ROOT
// kest_bench uptodate BASE_URL ROOT    an up-to-date start: status, index, cache, diff
// Each prints "key=value" figures on one line.
#include "launcher/patch/download.h"
#include "launcher/patch/hash_cache.h"
#include "launcher/patch/local_diff.h"
#include "launcher/patch/update_index.h"
#include "launcher/status/server_status.h"

#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed seconds on the steady clock, which wall-clock changes never move; used for every figure
// below.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The process's highest working set so far, in MiB, so a figure printed late in a run covers every
// earlier phase too.
double peak_working_set_mib() {
    PROCESS_MEMORY_COUNTERS pmc{sizeof pmc};
    GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
    return pmc.PeakWorkingSetSize / 1048576.0;
}

// The whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string read_all(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A window that only counts what it is told.
class NullUI : public kpatch::IPatcherUI {
public:
    bool create(HINSTANCE) override { return true; }
    void show() override {}
    // Only status and progress updates are counted; ask answers false, so any question the engine
    // puts is declined.
    void set_status_text(const std::wstring&) override { ++calls; }
    void set_total_progress(int) override { ++calls; }
    void set_file_progress(int) override { ++calls; }
    void set_play_enabled(bool) override {}
    void set_maintenance_lock(bool) override {}
    void request_attention() override {}
    void set_busy(bool) override {}
    void set_tools_enabled(bool) override {}
    bool ask(const std::wstring&, const std::wstring&) override { return false; }
    void set_button_handler(std::function<void(kpatch::UiButton)>) override {}
    int run() override { return 0; }
    void quit(int) override {}
    long calls = 0;
};

// The progress callback keeps the latest byte count, so after hashing `bytes` holds how far it
// got; returning true never stops it. Exit status 1 when the hash comes back empty.
int bench_md5(const std::wstring& file) {
    auto start = Clock::now();
    std::int64_t bytes = 0;
    // The comma expression stores `done` and then returns true.
    std::string hash = kpatch::file_md5_hex(file, [&](std::int64_t done) { return bytes = done, true; });
    double t = seconds_since(start);
    std::printf("md5=%s bytes=%lld seconds=%.3f mib_per_s=%.1f peak_working_set_mib=%.1f\n", hash.c_str(),
                static_cast<long long>(bytes), t, bytes / 1048576.0 / t, peak_working_set_mib());
    return hash.empty() ? 1 : 0;
}

// Both passes share one HashCache, so the second measures diff_local with whatever the first pass
// left in it; the index is read from ROOT\index.txt.
int bench_diff(const std::wstring& root) {
    auto entries = kpatch::parse_index(read_all(root + L"\\index.txt"));
    kpatch::HashCache cache;
    auto cold_start = Clock::now();
    auto cold = kpatch::diff_local(entries, root, cache, false, {});
    double cold_t = seconds_since(cold_start);
    long hashed = 0;
    auto warm_start = Clock::now();
    auto warm = kpatch::diff_local(entries, root, cache, false,
                                   [&](const std::wstring&, std::int64_t file_done, auto, auto, auto) {
                                       // A callback whose file_done is 0 is counted as one file
                                       // started, which is printed as files_hashed_with_cache.
                                       hashed += file_done == 0;
                                       return true;
                                   });
    double warm_t = seconds_since(warm_start);
    std::printf(
        "files=%zu cold_seconds=%.3f cached_seconds=%.3f files_hashed_with_cache=%ld to_download=%zu/%zu "
        "peak_working_set_mib=%.1f\n",
        entries.size(), cold_t, warm_t, hashed, cold.size(), warm.size(), peak_working_set_mib());
    return 0;
}

// `seconds` runs from before the status fetch to after the cache is saved, while diff_seconds
// covers only loading the cache and diffing. The `uptodate` flag changes only the printed label.
int bench_install(const std::wstring& base, const std::wstring& root, bool uptodate) {
    NullUI ui;
    std::atomic<bool> stopping{false};
    auto start = Clock::now();
    kpatch::ServerStatus status;
    // The fetched status is not inspected; the call is here only for its time.
    kpatch::fetch_status(base + L"status.json", status);
    std::string index;
    kpatch::HttpResult failure;
    if (kpatch::fetch_index_from(base, L"index.txt", index, &failure, &ui, kpatch::compiled_in_trusted_keys()) !=
        kpatch::FetchOk) {
        std::printf("error=index %ls\n", failure.text.c_str());
        return 1;
    }
    auto entries = kpatch::parse_index(index);
    auto diff_start = Clock::now();
    kpatch::HashCache cache = kpatch::load_hash_cache(root);
    // Nothing in this function sets `stopping`, so neither the check nor the download is ever
    // asked to stop.
    kpatch::CheckProgressDisplay display(&ui, stopping, false);
    auto to_download = kpatch::diff_local(entries, root, cache, false, std::ref(display));
    double diff_t = seconds_since(diff_start);
    std::int64_t bytes = 0;
    // `bytes` is the sum of the listed sizes of the files to fetch, not a count of what was
    // transferred.
    for (const auto& e : to_download) bytes += e.size;
    kpatch::DownloadPhase phase{
        &ui,      kpatch::legacy_target, base, kpatch::compiled_in_trusted_keys(), index, to_download, cache, root, 0,
        stopping, L"launcher.exe"};
    // KEST_BENCH_CONNECTIONS=N: the engine with N transfers at once (default: the launcher's).
    if (const char* n = std::getenv("KEST_BENCH_CONNECTIONS")) phase.connections = std::atoi(n);
    auto outcome = kpatch::run_download_phase(phase);
    // The cache is saved after the download, so a later uptodate run over the same ROOT can load
    // it.
    kpatch::save_hash_cache(root, cache, entries);
    double t = seconds_since(start);
    std::printf(
        "%s files=%zu downloaded=%d bytes=%lld connections=%d seconds=%.3f diff_seconds=%.3f mib_per_s=%.1f "
        "peak_working_set_mib=%.1f ui_calls=%ld result=%d\n",
        uptodate ? "uptodate" : "install", entries.size(), outcome.downloaded, static_cast<long long>(bytes),
        phase.connections, t, diff_t,
        bytes / 1048576.0 / (t > 0 ? t : 1), peak_working_set_mib(), ui.calls, static_cast<int>(outcome.kind));
    // Exit status 0 only for an Installed outcome.
    return outcome.kind == kpatch::DownloadOutcome::Installed ? 0 : 1;
}

}  // namespace

// Each subcommand needs its exact argument count; anything else prints the usage and returns 2.
int wmain(int argc, wchar_t** argv) {
    std::wstring cmd = argc > 1 ? argv[1] : L"";
    if (cmd == L"md5" && argc == 3) return bench_md5(argv[2]);
    if (cmd == L"diff" && argc == 3) return bench_diff(argv[2]);
    if (cmd == L"install" && argc == 4) return bench_install(argv[2], argv[3], false);
    if (cmd == L"uptodate" && argc == 4) return bench_install(argv[2], argv[3], true);
    std::fprintf(stderr, "usage: kest_bench md5 FILE | diff ROOT | install BASE_URL ROOT | uptodate BASE_URL ROOT\n");
    return 2;
}
