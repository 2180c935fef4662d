// The runtime installer against a loopback patch server, with the stand-in installer signed by
// a certificate authority made for the tests (trusted in the test prefix only while a test
// runs). Wine starts "runas" programs without a prompt, so the refused prompt (1223) is
// covered by the pure mapping in requirements_test.
#include "launcher/requirements/authenticode.h"
#include "launcher/requirements/runtime_installer.h"
#include "tests/launcher/requirements/requirements_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

namespace {

using kest_test::requirements_fixture;
using kest_test::TempDir;
using kest_test::TestServer;
using kpatch::InstallResult;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::wstring prereq_folder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp, n) + L"kest-prereq";
}

// Installer files of this test's id left in kest-prereq.
std::vector<std::wstring> leftovers() {
    std::vector<std::wstring> found;
    for (const std::wstring& name : kest_test::list_folder(prereq_folder()))
        if (name.rfind(L"kesttest_setup_", 0) == 0) found.push_back(name);
    return found;
}

class RuntimeInstaller : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ca.ok()) << ca.error();
        ASSERT_TRUE(server.ok()) << server.error();
        ASSERT_TRUE(CreateDirectoryW((served / L"redist").c_str(), nullptr));
        SetEnvironmentVariableW(L"KEST_STANDIN_LOG", log.c_str());
        SetEnvironmentVariableW(L"KEST_STANDIN_EXIT", nullptr);
        for (const std::wstring& name : leftovers()) DeleteFileW((prereq_folder() + L"\\" + name).c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KEST_STANDIN_LOG", nullptr);
        SetEnvironmentVariableW(L"KEST_STANDIN_EXIT", nullptr);
        SetEnvironmentVariableW(L"KEST_STANDIN_HOLD", nullptr);
    }

    // Publishes a fixture as redist/vc_redist.x64.exe; returns its sha256sum digest.
    std::string publish(const std::wstring& fixture) {
        const std::wstring source = requirements_fixture(L"signed\\" + fixture);
        EXPECT_TRUE(CopyFileW(source.c_str(), (served / L"redist\\vc_redist.x64.exe").c_str(), FALSE))
            << "fixture missing";
        return trimmed(kest_test::read_file(source + L".sha256"));
    }

    InstallResult install(const std::string& digest, const std::string& path = "redist\\vc_redist.x64.exe") {
        kpatch::RedistRequirement redist{"kesttest", "14.40", path, digest};
        return kpatch::install_runtime(redist, {server.url(L"/"), &stopping, 60000});
    }

    kest_test::TrustedCodeSigningCa ca;
    TempDir served;
    TempDir scratch;
    TestServer server{{.root = served.path()}};
    std::wstring log = scratch / L"standin.log";
    std::atomic<bool> stopping{false};
};

TEST_F(RuntimeInstaller, RunsTheSignedInstallerSilentlyAndMapsItsExitCode) {
    const std::string digest = publish(L"signed_microsoft.exe");
    ASSERT_EQ(digest.size(), 64u);
    const struct {
        const wchar_t* exit_code;
        const char* result;
        std::int32_t code;
    } cases[] = {
        {L"0", "ok", 0},
        {L"1638", "ok", 1638},
        {L"3010", "reboot_required", 3010},
        {L"1641", "reboot_required", 1641},
        {L"5100", "failed", 5100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result + std::string(" ") + std::to_string(c.code));
        DeleteFileW(log.c_str());
        SetEnvironmentVariableW(L"KEST_STANDIN_EXIT", c.exit_code);
        InstallResult r = install(digest);
        EXPECT_EQ(r.id, "kesttest");
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.code, c.code);
        // It ran from kest-prereq under its temporary name, with the silent switches.
        std::string raw = kest_test::read_file(log);
        std::wstring command_line(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t));
        EXPECT_NE(command_line.find(L"\\kest-prereq\\kesttest_setup_"), std::wstring::npos);
        EXPECT_NE(command_line.find(L".exe"), std::wstring::npos);
        EXPECT_EQ(command_line.substr(command_line.size() - 27), L" /install /quiet /norestart");
        EXPECT_TRUE(leftovers().empty());
    }
    // The line's "\" became "/" in the URL.
    for (const auto& request : server.requests()) EXPECT_EQ(request.path, "/redist/vc_redist.x64.exe");
}

TEST_F(RuntimeInstaller, ADigestThatDiffersOnlyInCaseStillMatches) {
    // parse_requirements lower-cases the line's digest; file_sha256 writes lower case.
    const std::string digest = publish(L"signed_microsoft.exe");
    EXPECT_EQ(kpatch::file_sha256(served / L"redist\\vc_redist.x64.exe"), digest);
    kpatch::Requirements req;
    ASSERT_TRUE(kpatch::parse_requirements(
        "v\t1\nredist\tvcrt\t14.40\tredist/vc_redist.x64.exe\t" + upper(digest) + "\n", req));
    InstallResult r = kpatch::install_runtime(req.redists[0], {server.url(L"/"), &stopping, 60000});
    EXPECT_EQ(r.result, "ok");
    EXPECT_EQ(r.id, "vcrt");
}

TEST_F(RuntimeInstaller, RefusesOtherSignersAndUnsignedFilesWithoutRunningThem) {
    const struct {
        const wchar_t* fixture;
        const wchar_t* signer;
    } cases[] = {
        {L"signed_microsoft_ltd.exe", L"Microsoft Corporation Ltd"},
        {L"signed_example.exe", L"Example Games Ltd"},
        {L"unsigned.exe", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture, c.fixture + wcslen(c.fixture)));
        const std::string digest = publish(c.fixture);
        // What Wine says about the file, so the refusal is the signer rule's and not an accident.
        kpatch::SignatureCheck check =
            kpatch::check_signature(requirements_fixture(std::wstring(L"signed\\") + c.fixture));
        EXPECT_EQ(check.signer, c.signer);
        if (*c.signer)
            EXPECT_EQ(check.status, 0) << std::hex << check.status;
        else
            EXPECT_EQ(static_cast<unsigned long>(check.status), 0x800B0100ul);  // TRUST_E_NOSIGNATURE

        DeleteFileW(log.c_str());
        InstallResult r = install(digest);
        EXPECT_EQ(r.result, "verify_failed");
        EXPECT_EQ(r.code, 0);
        EXPECT_FALSE(kest_test::file_exists(log)) << "the refused installer ran";
        EXPECT_TRUE(leftovers().empty());
    }
    kpatch::SignatureCheck good = kpatch::check_signature(requirements_fixture(L"signed\\signed_microsoft.exe"));
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.signer, L"Microsoft Corporation");
}

TEST_F(RuntimeInstaller, OneByteChangedAfterSigningIsRefused) {
    const std::string original_digest = publish(L"signed_microsoft.exe");
    const std::wstring served_file = served / L"redist\\vc_redist.x64.exe";
    std::string bytes = kest_test::read_file(served_file);
    ASSERT_GT(bytes.size(), 0x100u);
    bytes[0x4E] ^= 0x20;  // inside the DOS stub's text, which the Authenticode digest covers
    ASSERT_TRUE(kest_test::write_file(served_file, bytes));

    // The line's digest is the signed file's: the download does not match it.
    InstallResult r = install(original_digest);
    EXPECT_EQ(r.result, "verify_failed");
    EXPECT_TRUE(leftovers().empty());

    // The line carries the changed file's digest: the signature check refuses it.
    const std::string tampered_digest = kpatch::file_sha256(served_file);
    ASSERT_EQ(tampered_digest.size(), 64u);
    EXPECT_NE(tampered_digest, original_digest);
    EXPECT_EQ(static_cast<unsigned long>(kpatch::check_signature(served_file).status),
              0x80096010ul);  // TRUST_E_BAD_DIGEST
    r = install(tampered_digest);
    EXPECT_EQ(r.result, "verify_failed");
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(kest_test::file_exists(log));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(RuntimeInstaller, AFailedOrStoppedDownloadLeavesNothing) {
    const std::string digest = publish(L"signed_microsoft.exe");
    ASSERT_TRUE(server.route(R"({"path": "/redist/missing.exe", "status": 404})"));
    InstallResult r = install(digest, "redist\\missing.exe");
    EXPECT_EQ(r.result, "download_failed");
    EXPECT_EQ(r.code, 0);

    ASSERT_TRUE(server.route(R"({"path": "/redist/cut.exe", "mode": "truncate", "truncate_at": 1000, "body": ")" +
                             std::string(5000, 'x') + R"("})"));
    r = install(digest, "redist\\cut.exe");
    EXPECT_EQ(r.result, "download_failed");

    // The window closes in the middle of the download: the stop flag ends it.
    ASSERT_TRUE(
        server.route(R"({"path": "/redist/slow.exe", "mode": "slow", "chunk": 1024, "interval_ms": 200, "body": ")" +
                     std::string(200000, 'x') + R"("})"));
    ULONGLONG stopped_at = 0;
    std::thread closer([&] {
        // Once bytes have reached the temporary file, the transfer is under way.
        for (int i = 0; i < 600 && !stopping; ++i, Sleep(20)) {
            for (const std::wstring& name : leftovers()) {
                WIN32_FILE_ATTRIBUTE_DATA data{};
                if (GetFileAttributesExW((prereq_folder() + L"\\" + name).c_str(), GetFileExInfoStandard, &data) &&
                    data.nFileSizeLow > 0) {
                    stopped_at = GetTickCount64();
                    stopping = true;
                }
            }
        }
    });
    r = install(digest, "redist\\slow.exe");
    const ULONGLONG ended = GetTickCount64();
    closer.join();
    EXPECT_EQ(r.result, "download_failed");
    ASSERT_NE(stopped_at, 0u) << "the stop came during the transfer";
    EXPECT_LT(ended - stopped_at, 5000u);  // at the next chunk, not after the 40 s the whole body takes
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(kest_test::file_exists(log));
}

TEST_F(RuntimeInstaller, ClosingTheLauncherEndsTheWaitAndLeavesTheInstallerRunning) {
    const std::string digest = publish(L"signed_microsoft.exe");
    // The stand-in runs until this file goes: a long install.
    const std::wstring hold = scratch / L"hold";
    ASSERT_TRUE(kest_test::write_file(hold, "x"));
    SetEnvironmentVariableW(L"KEST_STANDIN_HOLD", hold.c_str());
    InstallResult r;
    ULONGLONG stopped_at = 0, returned_at = 0;
    std::thread worker([&] {
        r = install(digest);
        returned_at = GetTickCount64();
    });
    // Once the installer runs (it has written its log), the window closes.
    for (int i = 0; i < 600 && !kest_test::file_exists(log); ++i) Sleep(50);
    ASSERT_TRUE(kest_test::file_exists(log)) << "the stand-in did not start";
    stopped_at = GetTickCount64();
    stopping = true;
    worker.join();
    const bool still_held = kest_test::file_exists(hold);
    DeleteFileW(hold.c_str());  // lets the stand-in end
    EXPECT_EQ(r.result, "abandoned");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(still_held) << "the installer was still running when the wait ended";
    EXPECT_LT(returned_at - stopped_at, 5000u) << "not the installer's time nor the 60 s wait";
    // The abandoned installer's file is not pulled from under it.
    EXPECT_EQ(leftovers().size(), 1u);
    for (int i = 0; i < 200 && !leftovers().empty(); ++i) {
        for (const std::wstring& name : leftovers()) DeleteFileW((prereq_folder() + L"\\" + name).c_str());
        Sleep(50);
    }
}

// Another process of the player tries to put its own program in place of the checked file
// at the last moment (renaming the file aside, copying over it, writing into it): all fail,
// and the file that was checked is the one that runs.
TEST_F(RuntimeInstaller, TheFileCannotBeSwappedBetweenTheCheckAndTheStart) {
    const std::string digest = publish(L"signed_microsoft.exe");
    const std::wstring other = kest_test::exe_folder() + L"\\kest_test_helper.exe";
    bool renamed = true, copied = true, written = true, reported = false;
    kpatch::RuntimeInstallOptions options{server.url(L"/"), &stopping, 60000};
    options.checked = [&](const std::wstring& path) {
        reported = true;
        renamed = MoveFileExW(path.c_str(), (path + L".orig").c_str(), 0) != FALSE;
        copied = CopyFileW(other.c_str(), path.c_str(), FALSE) != FALSE;
        HANDLE w = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        written = w != INVALID_HANDLE_VALUE;
        if (written) CloseHandle(w);
    };
    kpatch::RedistRequirement redist{"kesttest", "14.40", "redist\\vc_redist.x64.exe", digest};
    InstallResult r = kpatch::install_runtime(redist, options);
    EXPECT_TRUE(reported);
    EXPECT_FALSE(renamed);
    EXPECT_FALSE(copied);
    EXPECT_FALSE(written);
    EXPECT_EQ(r.result, "ok");
    EXPECT_TRUE(kest_test::file_exists(log)) << "the checked stand-in ran";
    for (const std::wstring& name : kest_test::list_folder(prereq_folder()))
        if (name.rfind(L"kesttest_setup_", 0) == 0) DeleteFileW((prereq_folder() + L"\\" + name).c_str());
}

// A download larger than the size requirements.txt gives is refused and never run; without
// a size the ceiling holds.
TEST_F(RuntimeInstaller, ADownloadLargerThanAllowedIsRefused) {
    const std::string digest = publish(L"signed_microsoft.exe");
    const std::uint64_t size = kest_test::read_file(served / L"redist\\vc_redist.x64.exe").size();
    kpatch::RedistRequirement redist{"kesttest", "14.40", "redist\\vc_redist.x64.exe", digest, size - 1};
    InstallResult r = kpatch::install_runtime(redist, {server.url(L"/"), &stopping, 60000});
    EXPECT_EQ(r.result, "download_failed");
    EXPECT_FALSE(kest_test::file_exists(log));
    EXPECT_TRUE(leftovers().empty());

    redist.size = size;  // exactly as published: runs
    r = kpatch::install_runtime(redist, {server.url(L"/"), &stopping, 60000});
    EXPECT_EQ(r.result, "ok");

    EXPECT_EQ(kpatch::runtime_download_cap({"vcrt", "", "", "", 0}), kpatch::kRuntimeInstallerCeiling);
    EXPECT_EQ(kpatch::runtime_download_cap({"vcrt", "", "", "", 1000}), 1000u);
    EXPECT_EQ(kpatch::runtime_download_cap({"vcrt", "", "", "", 1ull << 40}), kpatch::kRuntimeInstallerCeiling);
    EXPECT_EQ(kpatch::kRuntimeInstallerCeiling, 256ull << 20);

    // The size column: optional, a decimal count; anything else there counts as no size.
    const std::string line = "v\t1\nredist\tvcrt\t14.40\tr/v.exe\t" + digest;
    const struct {
        std::string tail;
        size_t lines;
        std::uint64_t size;
    } cases[] = {{"", 1, 0}, {"\t25000000", 1, 25000000}, {"\t", 1, 0}, {"\t0", 1, 0}, {"\t-5", 1, 0}, {"\t12MB", 1, 0}};
    for (const auto& c : cases) {
        kpatch::Requirements req;
        ASSERT_TRUE(kpatch::parse_requirements(line + c.tail + "\n", req));
        ASSERT_EQ(req.redists.size(), c.lines) << c.tail;
        if (c.lines) {
            EXPECT_EQ(req.redists[0].size, c.size) << c.tail;
        }
    }
}

TEST(FileSha256, MatchesPythonOverSeveralChunks) {
    TempDir dir;
    std::string bytes(2621440 + 17, '\0');  // two and a half 1 MiB chunks and a bit
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    ASSERT_TRUE(kest_test::write_file(dir / L"data.bin", bytes));
    ASSERT_EQ(kest_test::run_unix_program(
                  {"/usr/bin/python3", "-I", "-c",
                   "import hashlib,sys\n"
                   "open(sys.argv[2], 'w').write(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())",
                   kest_test::unix_path(dir / L"data.bin"), kest_test::unix_path(dir / L"data.sha")}),
              0);
    EXPECT_EQ(kpatch::file_sha256(dir / L"data.bin"), kest_test::read_file(dir / L"data.sha"));
    ASSERT_TRUE(kest_test::write_file(dir / L"empty.bin", ""));
    EXPECT_EQ(kpatch::file_sha256(dir / L"empty.bin"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(kpatch::file_sha256(dir / L"absent.bin"), "");
    EXPECT_EQ(kpatch::file_sha256(dir.path()), "");  // a folder
}

}  // namespace
