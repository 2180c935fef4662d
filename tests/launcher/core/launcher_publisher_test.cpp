// The self-update's publisher rule: the decision on two signature checks, then the swap with
// real launchers signed by test publishers (build/fixtures/launcher-signing, made by
// make_signed_launchers.sh) and WinVerifyTrust's verdict on them, and a signed launcher.exe
// that refuses the launcher of its index and finishes its pass.
#include "launcher/core/launcher_publisher.h"
#include "launcher/core/self_update.h"
#include "launcher/patch/md5.h"
#include "tests/launcher/requirements/requirements_fixtures.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_capture.h"
#include "tests/support/files.h"
#include "tests/support/launcher_window.h"
#include "tests/support/published_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using kpatch::PublisherVerdict;
using kpatch::SignatureCheck;

// Status values the SignatureCheck cases below carry. kNoSignature also comes back through
// self_update's code and in the telemetry body of the process test.
constexpr LONG kNoSignature = static_cast<LONG>(0x800B0100);
constexpr LONG kExpired = static_cast<LONG>(0x800B0101);
constexpr LONG kUntrustedRoot = static_cast<LONG>(0x800B0109);
constexpr LONG kBadDigest = static_cast<LONG>(0x80096010);

// Builds a check whose signer has the given subject and issuer, stored as bytes and as wide text
// widened byte by byte. The default status 0 with chain_ok true is a file that verified. Every
// signer gets the same display name, so in these cases only subject and issuer tell publishers
// apart.
SignatureCheck signed_by(const std::string& subject, const std::string& issuer, LONG status = 0, bool chain_ok = true) {
    SignatureCheck c;
    c.status = status;
    c.has_signer = true;
    c.signer = L"display name";
    c.signer_subject = subject;
    c.signer_issuer = issuer;
    c.signer_subject_text = std::wstring(subject.begin(), subject.end());
    c.signer_issuer_text = std::wstring(issuer.begin(), issuer.end());
    c.chain_ok = chain_ok;
    return c;
}
// A file with no signer and the no-signature status. The row that uses SignatureCheck{} instead
// leaves even the status at its default.
SignatureCheck unsigned_file() {
    SignatureCheck c;
    c.status = kNoSignature;
    return c;
}

// Each row pairs the running launcher's check with the update's. A running launcher with no signer
// names, a bad digest or a broken chain imposes nothing. One whose certificate has only expired
// still pins its publisher. The update must verify with a sound chain and match both subject and
// issuer exactly.
TEST(LauncherPublisher, Verdicts) {
    // ours is the signed running launcher that most rows check updates against.
    const SignatureCheck ours = signed_by("CN=Kest", "CN=CA");
    // The last row's subject is nine bytes: "CN=Kest", a NUL and "x". A comparison that stopped at
    // the NUL would take it for the same publisher, and the row requires OtherPublisher.
    struct Case {
        const char* name;
        SignatureCheck running, update;
        PublisherVerdict want;
    } cases[] = {
        {"unsigned running launcher: anything goes", unsigned_file(), unsigned_file(), PublisherVerdict::NotRequired},
        {"unsigned running, signed update", unsigned_file(), signed_by("CN=Other", "CN=CA"),
         PublisherVerdict::NotRequired},
        {"running file tampered with", signed_by("CN=Kest", "CN=CA", kBadDigest, false), unsigned_file(),
         PublisherVerdict::NotRequired},
        {"running chain does not hold", signed_by("CN=Kest", "CN=CA", 0, false), unsigned_file(),
         PublisherVerdict::NotRequired},
        {"running signer without names", signed_by("", ""), unsigned_file(), PublisherVerdict::NotRequired},
        {"same subject and issuer", ours, signed_by("CN=Kest", "CN=CA"), PublisherVerdict::SamePublisher},
        {"running certificate expired since: still pins", signed_by("CN=Kest", "CN=CA", kExpired, false),
         unsigned_file(), PublisherVerdict::UpdateUnsigned},
        {"expired running, renewed same-name update", signed_by("CN=Kest", "CN=CA", kExpired, false),
         signed_by("CN=Kest", "CN=CA"), PublisherVerdict::SamePublisher},
        {"unsigned update", ours, unsigned_file(), PublisherVerdict::UpdateUnsigned},
        {"update not a program (no signer)", ours, SignatureCheck{}, PublisherVerdict::UpdateUnsigned},
        {"update tampered with", ours, signed_by("CN=Kest", "CN=CA", kBadDigest), PublisherVerdict::UpdateInvalid},
        {"update from an untrusted root", ours, signed_by("CN=Kest", "CN=CA", kUntrustedRoot),
         PublisherVerdict::UpdateInvalid},
        {"update verified but its chain has an error", ours, signed_by("CN=Kest", "CN=CA", 0, false),
         PublisherVerdict::UpdateInvalid},
        {"update's certificate expired", ours, signed_by("CN=Kest", "CN=CA", kExpired, false),
         PublisherVerdict::UpdateInvalid},
        {"another subject", ours, signed_by("CN=Other", "CN=CA"), PublisherVerdict::OtherPublisher},
        {"same subject, another issuer", ours, signed_by("CN=Kest", "CN=Other CA"), PublisherVerdict::OtherPublisher},
        {"subject that only starts the same", ours, signed_by(std::string("CN=Kest\0x", 9), "CN=CA"),
         PublisherVerdict::OtherPublisher},
    };
    // SCOPED_TRACE attaches the row's name to any failure in this pass of the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PublisherVerdict got = kpatch::launcher_publisher_verdict(c.running, c.update);
        EXPECT_EQ(got, c.want);
        // Only NotRequired and SamePublisher let the update through; UpdateUnsigned, UpdateInvalid
        // and OtherPublisher refuse it.
        EXPECT_EQ(kpatch::publisher_allows_update(got),
                  c.want == PublisherVerdict::NotRequired || c.want == PublisherVerdict::SamePublisher);
        // The refusal text is empty exactly when the verdict allows the update, so either one can
        // decide.
        EXPECT_EQ(kpatch::publisher_refusal_text(got, c.running, c.update).empty(),
                  kpatch::publisher_allows_update(got));
    }
}

// The texts quote subject and issuer verbatim. For an update that fails to verify, the text also
// shows its status as eight upper-case hex digits, here kUntrustedRoot.
TEST(LauncherPublisher, RefusalTextsNameBothPublishers) {
    const SignatureCheck ours = signed_by("CN=Kest", "CN=CA");
    EXPECT_EQ(kpatch::publisher_refusal_text(PublisherVerdict::UpdateUnsigned, ours, unsigned_file()),
              L"refused the update: it is not signed (this launcher is signed by \"CN=Kest\" (issuer \"CN=CA\"))");
    EXPECT_EQ(kpatch::publisher_refusal_text(PublisherVerdict::UpdateInvalid, ours,
                                             signed_by("CN=Kest", "CN=CA", kUntrustedRoot)),
              L"refused the update: its signature does not verify (0x800B0109) "
              L"(this launcher is signed by \"CN=Kest\" (issuer \"CN=CA\"))");
    EXPECT_EQ(kpatch::publisher_refusal_text(PublisherVerdict::OtherPublisher, ours, signed_by("CN=Other", "CN=CA")),
              L"refused the update: it is signed by \"CN=Other\" (issuer \"CN=CA\"), "
              L"not by this launcher's publisher \"CN=Kest\" (issuer \"CN=CA\")");
}

// The swap itself, with real signed launchers. The test CA is trusted for each test.
std::wstring signed_launcher(const std::wstring& name) {
    // The fixtures sit beside the test binary's folder: the part after the last backslash is
    // replaced. An exe folder of C:\build\tests gives C:\build\fixtures\launcher-signing\ca.der.
    std::wstring bin = kest_test::exe_folder();
    return bin.substr(0, bin.rfind(L'\\')) + L"\\fixtures\\launcher-signing\\" + name;
}

// Each test copies two fixture launchers into a fresh temp folder and runs self_update on them.
// The test CA is trusted through the ca member, which lives as long as the test.
class SignedSelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the trusted CA, every fixture would fail its check, and the verdicts below would
        // not be the ones under test.
        ASSERT_TRUE(ca.ok()) << ca.error();
        // A marker left by an earlier self-update in this process would make self_update do
        // nothing, as the second call in SwapsInTheVerifiedUpdateAndMarksTheEnvironment shows.
        SetEnvironmentVariableW(kpatch::kSelfUpdatedVariable, nullptr);
    }
    // Installs running as launcher.exe and update as launcher.update, listed in the index.
    kpatch::SelfUpdateResult run(const std::wstring& running, const std::wstring& update) {
        // EXPECT rather than ASSERT because the helper returns a value; a failed copy still
        // surfaces as a wrong result below.
        EXPECT_TRUE(CopyFileW(signed_launcher(running).c_str(), launcher.c_str(), FALSE));
        EXPECT_TRUE(CopyFileW(signed_launcher(update).c_str(), (dir / L"launcher.update").c_str(), FALSE));
        // before keeps the running launcher's bytes, so expect_untouched can tell whether the file
        // was replaced.
        before = kest_test::read_file(launcher);
        const std::string content = kest_test::read_file(dir / L"launcher.update");
        // The index lists the update with its real MD5 and size, so the hash check passes and only
        // the publisher rule can refuse it.
        std::vector<kpatch::PatchEntry> index{
            {L"launcher.update", kpatch::md5_hex(content), static_cast<std::int64_t>(content.size())}};
        error.clear();
        // 12345 is a sentinel that shows self_update wrote code, including a written 0.
        code = 12345;
        return kpatch::self_update(dir.path(), launcher, index, &error, &code);
    }
    // A refusal must leave launcher.exe as it was, with neither a .new nor an .old file behind.
    void expect_untouched() {
        EXPECT_EQ(kest_test::read_file(launcher), before);
        EXPECT_FALSE(kest_test::file_exists(launcher + L".new"));
        EXPECT_FALSE(kest_test::file_exists(launcher + L".old"));
    }
    void TearDown() override { SetEnvironmentVariableW(kpatch::kSelfUpdatedVariable, nullptr); }

    // Declaration order matters: dir is built before launcher, which is derived from it.
    kest_test::TrustedCodeSigningCa ca{signed_launcher(L"ca.der")};
    kest_test::TempDir dir;
    std::wstring launcher = dir / L"launcher.exe";
    std::string before;
    std::wstring error;
    DWORD code = 0;
};

TEST_F(SignedSelfUpdate, ASignedLauncherRefusesAnUnsignedOne) {
    EXPECT_EQ(run(L"publisher.exe", L"unsigned.exe"), kpatch::SelfUpdateRefused);
    EXPECT_TRUE(error.starts_with(L"refused the update: it is not signed (this launcher is signed by \"CN="))
        << error.c_str();
    // Only part of the fixture's subject is asserted, so the publisher's name and its issuer are
    // searched for rather than matched whole.
    EXPECT_NE(error.find(L"Kest Test Publisher"), std::wstring::npos) << error.c_str();
    EXPECT_NE(error.find(L"(issuer \"CN=Kest Test Launcher Signing CA\")"), std::wstring::npos) << error.c_str();
    // 0x800B0100 is kNoSignature: code reports the update's own signature status.
    EXPECT_EQ(code, 0x800B0100u);
    expect_untouched();
}

TEST_F(SignedSelfUpdate, ASignedLauncherRefusesAnotherPublisher) {
    EXPECT_EQ(run(L"publisher.exe", L"other_publisher.exe"), kpatch::SelfUpdateRefused);
    EXPECT_TRUE(error.starts_with(L"refused the update: it is signed by \"CN=Other Games Ltd, O=Other Games Ltd\""))
        << error.c_str();
    // An OtherPublisher refusal comes from the names, not from a failed check, so code is 0 and
    // overwrites the sentinel.
    EXPECT_EQ(code, 0u) << "the update's own signature verified";
    expect_untouched();
}

// The same subject and issuer names, from a CA that only copies the trusted CA's name.
TEST_F(SignedSelfUpdate, ASignedLauncherRefusesALookalikeFromAnUntrustedCa) {
    // The copied names would pass the name comparison. The update's chain does not verify, though,
    // so it is refused as invalid rather than as another publisher.
    EXPECT_EQ(run(L"publisher.exe", L"lookalike.exe"), kpatch::SelfUpdateRefused);
    EXPECT_TRUE(error.starts_with(L"refused the update: its signature does not verify")) << error.c_str();
    expect_untouched();
}

TEST_F(SignedSelfUpdate, ASignedLauncherTakesOneFromTheSamePublisher) {
    // The swap puts the update's exact bytes in place of the running file.
    EXPECT_EQ(run(L"publisher.exe", L"publisher_next.exe"), kpatch::SelfUpdateInstalled) << error.c_str();
    EXPECT_EQ(kest_test::read_file(launcher), kest_test::read_file(signed_launcher(L"publisher_next.exe")));
}

TEST_F(SignedSelfUpdate, AnUnsignedLauncherTakesAnyLauncherAsBefore) {
    // An unsigned running launcher imposes no publisher, so even another publisher's launcher is
    // installed.
    EXPECT_EQ(run(L"unsigned.exe", L"other_publisher.exe"), kpatch::SelfUpdateInstalled) << error.c_str();
    EXPECT_EQ(kest_test::read_file(launcher), kest_test::read_file(signed_launcher(L"other_publisher.exe")));
}

// The real signed launcher.exe against a loopback patch server whose index carries an unsigned
// launcher: it keeps itself, says why, reports the refusal and finishes its pass.
TEST_F(SignedSelfUpdate, TheSignedLauncherProcessRefusesAnUnsignedIndexLauncherAndFinishesItsPass) {
    // Captures the child's debug output, which carries the [kestpatcher] lines waited on below.
    kest_test::DebugCapture capture;
    ASSERT_TRUE(capture.ok());
    kest_test::TestServer collector;
    ASSERT_TRUE(collector.ok()) << collector.error();
    // The telemetry collector answers POST /v1/funnel with 204 and keeps each request so the
    // bodies can be read afterwards.
    ASSERT_TRUE(collector.route(R"({"path": "/v1/funnel", "method": "POST", "status": 204})"));
    // Set before the child starts and cleared once it has exited.
    SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", collector.url(L"/").c_str());

    ASSERT_TRUE(CopyFileW(signed_launcher(L"publisher.exe").c_str(), launcher.c_str(), FALSE));
    const std::string running = kest_test::read_file(launcher);
    kest_test::PublishedTree tree;
    // The published index carries the unsigned fixture as launcher.update, next to an ordinary
    // file.
    tree.publish(
        {{L"readme.txt", "hello"}, {L"launcher.update", kest_test::read_file(signed_launcher(L"unsigned.exe"))}});
    tree.put(L"status.json", R"({"maintenance": false})");
    // The patch server serves the published tree on the dev patch server port.
    kest_test::TestServer server{{tree.path(), false, kest_test::kDevPatchServerPort}};
    ASSERT_TRUE(server.ok()) << server.error();

    kest_test::TempDir elsewhere;
    // The child runs with a different working folder, so paths relative to the current folder
    // would not reach its install.
    kest_test::ChildProcess child(launcher, {}, elsewhere.path());
    ASSERT_TRUE(child.started());
    // The pass still ends with its success line: a refused self-update does not stop the patch
    // run.
    EXPECT_TRUE(capture.wait_for(child.id(), "pass end: Update complete. Ready to play!", 30000));
    EXPECT_TRUE(capture.seen(child.id(), "[kestpatcher] self-update: refused the update: it is not signed"));
    EXPECT_FALSE(capture.seen(child.id(), "self-update: installed"));
    EXPECT_EQ(kest_test::read_file(launcher), running);
    EXPECT_FALSE(kest_test::file_exists(launcher + L".new"));
    EXPECT_FALSE(kest_test::file_exists(launcher + L".old"));
    // Closing the window lets the child exit, and its exit code must be 0.
    PostMessageW(kest_test::find_launcher_window(child.id()), WM_CLOSE, 0, 0);
    EXPECT_EQ(child.wait(30000), 0);
    SetEnvironmentVariableW(L"KEST_TELEMETRY_URL", nullptr);

    std::string body;
    // Joins every POST body, so the search below does not depend on how events were split across
    // requests.
    for (auto& r : collector.requests())
        if (r.method == "POST") body += r.body;
    // -2146762496 is 0x800B0100 read as a signed 32-bit value, so kNoSignature is reported under
    // the self_update_publisher step.
    EXPECT_NE(body.find(R"("step":"self_update_publisher","code":-2146762496})"), std::string::npos) << body;
}

}  // namespace
