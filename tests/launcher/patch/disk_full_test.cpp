// Run by disk_full_test.sh with a 2 MiB drive mapped as Q:. A download that does not fit
// fails with the write text and ERROR_DISK_FULL, and the old file survives.
#include "launcher/patch/download.h"

#include "tests/support/fake_ui.h"
#include "tests/support/files.h"
#include "tests/support/published_tree.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The drive holds 2 MiB and the published big.pak is 3 MiB, so writing the download must run out
// of space. The old contents are checked afterwards to show that big.pak is only touched once a
// download is complete.
TEST(DiskFull, ADownloadThatDoesNotFitFailsCleanlyAndKeepsTheOldFile) {
    const std::wstring root = L"Q:\\game";
    // ERROR_ALREADY_EXISTS still passes, so the test can run again on the same drive. Any other
    // failure means Q: is not there, and the message tells the runner how to provide it.
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        << "Q: must be the small drive (run through disk_full_test.sh)";
    ASSERT_TRUE(kest_test::write_file(root + L"\\big.pak", "the old file"));

    kest_test::PublishedTree tree;
    // 3 * 1048576 is 3 MiB of 'f', one MiB more than the whole drive, so no amount of free space
    // left by earlier runs lets it fit.
    tree.publish({{L"big.pak", std::string(3 * 1048576, 'f')}});
    kest_test::TestServer server({tree.path()});
    ASSERT_TRUE(server.ok()) << server.error();
    kest_test::FakeUI ui;
    kpatch::HashCache cache;
    std::atomic<bool> stopping{false};
    const std::string index = tree.index();
    const auto entries = tree.entries();
    // A restart budget of 0 means the pass cannot end as Restart, so the write failure must come
    // back as Failed.
    kpatch::DownloadPhase phase{&ui,
                                kpatch::legacy_target,
                                server.url(L"/"),
                                kpatch::compiled_in_trusted_keys(),
                                index,
                                entries,
                                cache,
                                root,
                                0,
                                stopping,
                                L"launcher.exe"};
    kpatch::DownloadOutcome out = kpatch::run_download_phase(phase);
    EXPECT_EQ(out.kind, kpatch::DownloadOutcome::Failed);
    EXPECT_EQ(out.failure.text, L"write failed");
    // The Windows error code travels with the text, so a caller can tell a full disk from other
    // write failures that carry the same "write failed" text.
    EXPECT_EQ(out.failure.win_error, static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(kest_test::read_file(root + L"\\big.pak"), "the old file");
    // No .part left behind means the partial download was deleted, so the space it took on the
    // small drive is free again.
    EXPECT_FALSE(kest_test::file_exists(root + L"\\big.pak.part"));
}

// Four files at once on the small drive: the first that does not fit ends the pass, the
// others stop within a chunk, and no .part is left taking space.
TEST(DiskFull, WithFourInFlightTheFirstFullWriteEndsThePassAndFreesEveryPart) {
    const std::wstring root = L"Q:\\four";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    std::map<std::wstring, std::string> files;
    // Four files of 1 MiB each cannot all fit beside their old copies on a 2 MiB drive, so at
    // least one write must fail while others are still in flight.
    for (char c = '1'; c <= '4'; ++c) {
        const std::wstring name = std::wstring(L"pack") + wchar_t(c) + L".pak";
        files[name] = std::string(1048576, c);
        ASSERT_TRUE(kest_test::write_file(root + L"\\" + name, "old"));
    }
    kest_test::PublishedTree tree;
    tree.publish(files);
    kest_test::TestServer server({tree.path()});
    ASSERT_TRUE(server.ok()) << server.error();
    kest_test::FakeUI ui;
    kpatch::HashCache cache;
    std::atomic<bool> stopping{false};
    const std::string index = tree.index();
    const auto entries = tree.entries();
    kpatch::DownloadPhase phase{&ui,   kpatch::legacy_target, server.url(L"/"), kpatch::compiled_in_trusted_keys(),
                                index, entries,               cache,            root,
                                0,     stopping,              L"launcher.exe"};
    // Four connections let all four files transfer at once, so the failing write has to stop
    // transfers that are already running.
    phase.connections = 4;
    kpatch::DownloadOutcome out = kpatch::run_download_phase(phase);
    EXPECT_EQ(out.kind, kpatch::DownloadOutcome::Failed);
    EXPECT_EQ(out.failure.text, L"write failed");
    EXPECT_EQ(out.failure.win_error, static_cast<DWORD>(ERROR_DISK_FULL));
    for (const auto& [name, bytes] : files) {
        const std::string now = kest_test::read_file(root + L"\\" + name);
        // Each file is either untouched or wholly replaced, depending on whether its transfer
        // finished before the failure, but never a partial file.
        EXPECT_TRUE(now == "old" || now == bytes) << "a whole file, old or new";
        EXPECT_FALSE(kest_test::file_exists(root + L"\\" + name + L".part"));
    }
}

}  // namespace
