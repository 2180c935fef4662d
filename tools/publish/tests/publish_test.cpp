/*
 * Tests the kest-publish tool in two ways: through the kpublish library calls, and by running its
 * executable through the shell. The Publish fixture gives each test its own scratch root with a
 * game folder inside. put writes files under that root, refusal scans the game folder and returns
 * the joined problems, and run captures one command's exit code, stdout and stderr. The tests
 * cover which names the scan lists or refuses, signatures, publishing and verifying a server tree,
 * the serial and output-folder checks, the command line, key generation, and the status.json
 * document with its time parsing.
 */
#include "publish/publish.h"
#include "launcher/patch/index_freshness.h"
#include "publish/status_document.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; a missing file gives an empty string, because the stream
// simply yields nothing.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Ends every element with a line feed, the last one included, so an empty list gives "" and one
// problem gives "problem\n".
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Fixture shared by the TEST_F cases below; the Status tests further down use plain TEST and need
// no scratch folder.
class Publish : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and different tests from sharing a
        // folder; remove_all first clears anything a crashed earlier run left behind.
        root = fs::temp_directory_path() / ("kest-publish-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "game");
    }
    void TearDown() override { fs::remove_all(root); }
    // folder defaults to "game"; passing "" writes relative to root itself, which the tests use
    // for "server/..." and "v2/..." paths.
    void put(const fs::path& rel, const std::string& text, const fs::path& folder = "game") {
        fs::create_directories((root / folder / rel).parent_path());
        std::ofstream(root / folder / rel, std::ios::binary) << text;
    }
    // Lets a loop give each case an empty game folder, so one case's files cannot cause or hide
    // another case's refusal.
    void reset_game() {
        fs::remove_all(root / "game");
        fs::create_directories(root / "game");
    }
    // Scans the game folder; the problems joined into one text ("" when it was accepted).
    std::string refusal(const kpublish::Keypair* key = nullptr) {
        std::vector<std::string> problems;
        // Passing the key lets the scan also search file contents for the secret key; nullptr
        // skips that check.
        auto scanned = kpublish::scan_game_folder(root / "game", key, &problems);
        // Ties the two outcomes together: the scan must fail exactly when it reports at least one
        // problem, never silently and never with problems on success.
        EXPECT_EQ(!scanned, !problems.empty());
        return joined(problems);
    }
    struct Run {
        int code;
        std::string out, err;
    };
    // Both streams go to files in the scratch root and are read back after the command ends, so
    // stdout and stderr can be checked separately.
    Run run(const std::string& args) {
        std::string cmd = std::string(KEST_PUBLISH_EXE) + " " + args + " >" + (root / "stdout").string() + " 2>" +
                          (root / "stderr").string();
        int status = std::system(cmd.c_str());
        // A command killed by a signal has no exit status, so it is reported as -1, which matches
        // none of the expected codes 0, 1 or 2.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(root / "stdout"), read(root / "stderr")};
    }
    // Dereferences the optional directly: the tests assume the demo secret key always loads.
    kpublish::Keypair demo_key() { return *kpublish::read_secret_key(KEST_DEMO_SECRET, nullptr); }
    fs::path root;
};

// Entries sort by raw bytes, so "A/z.dat" (0x41) comes before "a.pak" (0x61). Each entry line is
// name=hash, tab, size, tab, a second hash, and the empty file appears with size 0. Only the root
// Settings.cfg is left out, matched case-insensitively; config/settings.cfg is published.
TEST_F(Publish, IndexListsEveryFileInByteOrderAndLeavesOutWhatTheLauncherReserves) {
    put("b.pak", "bb");
    put("A/z.dat", "");
    put("a.pak", "abc");
    put("launcher.hashcache", "x");
    put("Launcher.Resume", "x");  // the download engine's journal
    put("Settings.cfg", "x");
    put("config/settings.cfg", "cfg");  // game data: only the root one is the player's
    put("big.pak.part", "x");
    put("sub/x.TMP", "x");
    put(".index.txt", "x");
    auto scanned = kpublish::scan_game_folder(root / "game", nullptr, nullptr);
    ASSERT_TRUE(scanned);
    EXPECT_EQ(kpublish::index_text(scanned->entries),
              "A/z.dat=d41d8cd98f00b204e9800998ecf8427e\t0\t"
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
              "a.pak=900150983cd24fb0d6963f7d28e17f72\t3\t"
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
              "b.pak=21ad0bd836b90d08f4cf640b4c298e7c\t2\t"
              "3b64db95cb55c763391c707108489ae18b4112d783300de38e033b4c98c3deaf\n"
              "config/settings.cfg=011134986548f3458aa3e7e2a7fceb8d\t3\t"
              "e67d23e7820c49a8051dac2831f38290f5e72f66c8db5079eeb60d82f14894c0\n");
    // Each left-out item is a "name: reason" text, so searching for "name:" checks the name
    // without fixing the wording of the reason.
    std::string left_out = joined(scanned->left_out);
    for (const char* name :
         {"launcher.hashcache:", "Launcher.Resume:", "Settings.cfg:", "big.pak.part:", "sub/x.TMP:", ".index.txt:"})
        EXPECT_NE(left_out.find(name), std::string::npos) << name << " missing from\n" << left_out;
    // Six files are left out: the hash cache, the resume journal, the root settings file, the
    // .part file, the .TMP file and .index.txt.
    EXPECT_EQ(scanned->left_out.size(), 6u);
}

TEST_F(Publish, NamesThatCannotBePublishedAreRefusedWithTheNameAndTheReason) {
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"a:b.pak", "Windows cannot name"},
        {"back\\slash", "Windows cannot name"},
        {"tab\there", "control character"},
        {"eq=uals", "uses \"=\" to separate"},
        {"dot.", "trailing dot or space"},
        {"space ", "trailing dot or space"},
        {"caf\xe9", "not UTF-8"},
        {"CON", "device name CON"},
        {"con.txt", "device name CON"},
        {"data/Lpt9.dat", "device name LPT9"},
        {"AUX.tar.gz", "device name AUX"},
        {"nul .txt", "device name NUL"},
        {"com1/readme.txt", "device name COM1"},
        {"prn", "device name PRN"},
    };
    // Each case puts the bad name beside an acceptable ok.pak, so the refusal has to come from the
    // bad name alone and not from an empty folder.
    for (const Case& c : cases) {
        reset_game();
        put(c.name, "x");
        put("ok.pak", "x");
        std::string problems = refusal();
        // The "/" before the name and the quote after it check that the problem quotes the full
        // path and that the path ends with exactly this name.
        EXPECT_NE(problems.find(std::string("/") + c.name + "\""), std::string::npos) << c.name << ": " << problems;
        EXPECT_NE(problems.find(c.reason), std::string::npos) << c.name << ": " << problems;
    }
    // These only look like device names or trailing dots: a digit 0 or a second digit after COM, a
    // longer word, a prefix, or leading dots. Each must pass with no problem at all.
    for (const char* fine : {"COM0.txt", "com10", "CONSOLE.txt", "nul1", "xcon", "..data", "auxiliary/a"}) {
        reset_game();
        put(fine, "x");
        EXPECT_EQ(refusal(), "") << fine;
    }
}

// Names that differ only in case, letters that upper-case to the same letter, and a file clashing
// with a folder of one name are all refused.
TEST_F(Publish, NamesWindowsSeesAsOneAreRefusedWhereverTheySort) {
    const std::vector<std::vector<const char*>> trees = {
        {"A.txt", "B.txt", "a.txt"},                 // not neighbours after sorting
        {"\xc3\x84.txt", "\xc3\xa4.txt"},            // Ä.txt and ä.txt
        {"data/\xd0\x94.pak", "DATA/\xd0\xb4.pak"},  // Д and д, in folders differing in case
        {"Maps", "maps/a.dat"},                      // a file and a folder of one name
    };
    for (const auto& tree : trees) {
        reset_game();
        // Each file's content is its own name, so files that only differ in case still hold
        // different bytes.
        for (const char* name : tree) put(name, name);
        std::string problems = refusal();
        // The first tree puts "B.txt" between "A.txt" and "a.txt" once sorted, so the check must
        // compare every name, not just neighbouring ones.
        EXPECT_NE(problems.find("on Windows"), std::string::npos) << tree[0] << ": " << problems;
        // The problem names the last name of each tree, the one that clashes with a name already
        // seen.
        EXPECT_NE(problems.find(std::string("/") + tree.back() + "\""), std::string::npos) << problems;
    }
    reset_game();
    // windows_name_key upper-cases one character at a time, so "ß" does not become "SS" and the
    // two names stay distinct.
    put("stra\xc3\x9f"
        "e.txt",
        "1");  // straße and STRASSE are two names to Windows
    put("STRASSE.txt", "2");
    EXPECT_EQ(refusal(), "");
    // Non-ASCII letters are upper-cased as well (ä to Ä, σ to Σ) and the slash is kept, so a
    // folder and the file under it are compared as one path.
    EXPECT_EQ(kpublish::windows_name_key("\xc3\xa4/\xcf\x83.txt"), "\xc3\x84/\xce\xa3.TXT");  // ä/σ -> Ä/Σ
}

TEST_F(Publish, TheSigningKeyIsNeverPublished) {
    auto key = demo_key();
    // The first 64 hex digits of the secret hex give the 32-byte seed; the loop below turns each
    // pair of digits into one raw byte.
    std::string seed_hex = key.secret_hex.substr(0, 64);
    std::string seed(32, '\0');
    for (int i = 0; i < 32; ++i) seed[i] = static_cast<char>(std::stoi(seed_hex.substr(i * 2, 2), nullptr, 16));
    // Upper-case hex must be found too, so the content search cannot compare hex text
    // case-sensitively.
    std::string upper_hex = key.secret_hex;
    for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"keys/release.SECRET", "anything", "a secret key file"},
        {"config/copied.cfg", "key=" + key.secret_hex + "\n", "holds the secret signing key"},
        {"config/upper.txt", upper_hex, "holds the secret signing key"},
        // Raw bytes across the tool's 1 MiB read blocks.
        {"data/blob.pak", std::string((1 << 20) - 10, 'z') + seed + "tail", "holds the secret signing key"},
    };
    for (const Case& c : cases) {
        reset_game();
        put("ok.pak", "x");
        put(c.name, c.bytes);
        std::string problems = refusal(&key);
        // The reason follows the quoted path after ": ", so the problem is tied to the right file
        // and not to ok.pak.
        EXPECT_NE(problems.find(std::string("/") + c.name + "\": " + c.reason), std::string::npos)
            << c.name << ": " << problems;
    }
    reset_game();
    // The public hex alone must not trigger the content check, or every folder holding the trusted
    // key would be refused.
    put("config/trusted.txt", key.public_hex);  // the public half is no secret
    EXPECT_EQ(refusal(&key), "");
}

TEST_F(Publish, LinksAreFollowedInsideTheFolderAndRefusedOtherwise) {
    put("data/real.pak", "real");
    put("outside.txt", "secret", "elsewhere");
    // A relative link target resolves from the link's own folder, here the game folder, so it
    // stays inside.
    fs::create_symlink("data/real.pak", root / "game/alias.pak");
    auto scanned = kpublish::scan_game_folder(root / "game", nullptr, nullptr);
    ASSERT_TRUE(scanned);
    // The link is listed under its own name with the target's size and hashes, so both entries
    // carry identical hashes.
    EXPECT_EQ(kpublish::index_text(scanned->entries),
              "alias.pak=4bca24304861acde5770fdbe3cc2503b\t4\t"
              "aa33996d60e89311b4d1a920dae03c6d7fa3ae1956c52662e273aad4683e577f\n"
              "data/real.pak=4bca24304861acde5770fdbe3cc2503b\t4\t"
              "aa33996d60e89311b4d1a920dae03c6d7fa3ae1956c52662e273aad4683e577f\n");

    struct Case {
        const char* link;
        fs::path target;
        const char* reason;
    } cases[] = {
        {"leak.txt", root / "elsewhere/outside.txt", "a symbolic link to something outside the game folder"},
        {"up.txt", "../elsewhere/outside.txt", "a symbolic link to something outside the game folder"},
        {"gone.pak", "data/missing.pak", "a symbolic link that leads nowhere"},
        {"folder", "data", "a symbolic link to a folder"},
    };
    for (const Case& c : cases) {
        reset_game();
        put("data/real.pak", "real");
        fs::create_symlink(c.target, root / "game" / c.link);
        std::string problems = refusal();
        EXPECT_NE(problems.find(std::string("/") + c.link + "\": " + c.reason), std::string::npos) << problems;
        // The problem must quote the link's path, not the target's, so the text never shows
        // "outside.txt" as the quoted name.
        EXPECT_EQ(problems.find("outside.txt\""), std::string::npos) << "names the link, not its target";
    }
}

TEST_F(Publish, AFolderWithNothingToPublishIsRefused) {
    // An empty game folder is refused as well, not published as an empty index.
    EXPECT_NE(refusal().find("nothing to publish"), std::string::npos);
    put("settings.cfg", "x");  // only what the launcher keeps for the player
    // A root settings.cfg is left out, so a folder holding only that file also has nothing to
    // publish.
    EXPECT_NE(refusal().find("nothing to publish"), std::string::npos);
}

TEST_F(Publish, SignaturesVerifyOnlyTheSignedBytesWithTheRightKey) {
    auto key = kpublish::generate_keypair();
    auto other = kpublish::generate_keypair();
    std::string index = "a.pak=900150983cd24fb0d6963f7d28e17f72\t3\n";
    std::string sig = kpublish::sign_index(index, key);
    // 88 Base64 characters encode the 64-byte signature: ceil(64 / 3) * 4 = 88.
    EXPECT_EQ(sig.size(), 89u);  // 88 Base64 characters and a line feed
    EXPECT_TRUE(kpublish::verify_signature(index, sig, key.public_hex));
    // One extra carriage return breaks verification, so the signature covers the exact bytes and
    // no line-ending form of them.
    EXPECT_FALSE(kpublish::verify_signature(index + "\r", sig, key.public_hex));
    EXPECT_FALSE(kpublish::verify_signature(index, sig, other.public_hex));
}

TEST_F(Publish, APublishedTreeVerifiesAndATamperedOrStaleOneDoesNot) {
    put("a.pak", "abc");
    put("data/b.pak", "bb");
    put("v2/Kest.exe", "v2 client", "");
    // The fields are, in order: the game folder, the v2 folder, the build label and the output
    // folder.
    kpublish::PublishOptions o{root / "game", root / "v2", "alpha-7", root / "server"};
    std::vector<std::string> problems;
    ASSERT_TRUE(kpublish::publish_tree(o, demo_key(), &problems)) << joined(problems);
    // The v1 index and its signature sit at the server root with the files under get/; the v2 tree
    // has its own index, signature and build.txt under unity/win, and its files under
    // get/unity/win.
    for (const char* p : {"index.txt", "index.txt.sig", "get/a.pak", "get/data/b.pak", "unity/win/index.txt",
                          "unity/win/index.txt.sig", "get/unity/win/Kest.exe", "unity/win/build.txt"})
        EXPECT_TRUE(fs::exists(root / "server" / p)) << p;
    EXPECT_EQ(read(root / "server/unity/win/build.txt"), "alpha-7\n");

    auto pub = kpublish::read_public_key(KEST_DEMO_PUBLIC, nullptr);
    ASSERT_TRUE(pub);
    EXPECT_TRUE(kpublish::verify_tree(root / "server", *pub, &problems)) << joined(problems);
    // A freshly generated key cannot verify the demo-signed tree.
    EXPECT_FALSE(kpublish::verify_tree(root / "server", kpublish::generate_keypair().public_hex, nullptr));

    put("server/get/old.pak", "from last week", "");
    put("server/get/unity/win/Old.dll", "from last week", "");
    // The signature file is built with sign_index over "{}", so the status document verifies and
    // only the two files under get/ should be reported.
    put("server/status.json", "{}", "");  // beside the indexes, not below get/: not stale
    put("server/status.json.sig", kpublish::sign_index("{}", demo_key()), "");
    problems.clear();
    EXPECT_FALSE(kpublish::verify_tree(root / "server", *pub, &problems));
    // Exactly two problems means the status files beside the indexes are not counted as stale.
    ASSERT_EQ(problems.size(), 2u) << joined(problems);
    EXPECT_NE(problems[0].find("get/old.pak: no index lists it"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("get/unity/win/Old.dll: no index lists it"), std::string::npos) << problems[1];
    fs::remove(root / "server/get/old.pak");
    fs::remove(root / "server/get/unity/win/Old.dll");

    // "BB" has the same size as "bb", so only the hash comparison can catch the change, and it
    // gives a single problem.
    std::ofstream(root / "server/get/data/b.pak") << "BB";
    problems.clear();
    EXPECT_FALSE(kpublish::verify_tree(root / "server", *pub, &problems));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("MD5 differs"), std::string::npos);
}

TEST_F(Publish, TheOutputMustBeANewFolderOutsideTheGameFolders) {
    put("a.pak", "abc");
    put("v2/Kest.exe", "v2", "");
    put("server/index.txt", "last release", "");
    struct Case {
        fs::path out;
        const char* reason;
    } cases[] = {
        {root / "server", "is not empty"},
        {root / "game", "is, or lies inside, the game folder"},
        {root / "game/out", "is, or lies inside, the game folder"},
        {root / "v2/../v2/server", "is, or lies inside, the game folder"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> problems;
        kpublish::PublishOptions o{root / "game", root / "v2", "", c.out};
        EXPECT_FALSE(kpublish::publish_tree(o, demo_key(), &problems)) << c.out;
        EXPECT_NE(joined(problems).find(c.reason), std::string::npos) << joined(problems);
    }
    // No case creates its output, even one below the game folder.
    EXPECT_FALSE(fs::exists(root / "game/out")) << "nothing is written when a check fails";
    EXPECT_EQ(read(root / "server/index.txt"), "last release");

    // An existing but empty folder is an acceptable output.
    fs::create_directories(root / "empty");
    std::vector<std::string> problems;
    kpublish::PublishOptions o{root / "game", root / "v2", "", root / "empty"};
    EXPECT_TRUE(kpublish::publish_tree(o, demo_key(), &problems)) << joined(problems);
    // The empty build label falls back to kDefaultV2Build, written with a trailing line feed.
    EXPECT_EQ(read(root / "empty/unity/win/build.txt"), std::string(kpublish::kDefaultV2Build) + "\n");
}

TEST_F(Publish, ThePublishCommandListsWhatItLeftOutAndWarnsAboutTheDemoKey) {
    put("a.pak", "abc");
    put("settings.cfg", "mine");
    // The stdout check below shows that left-out files are reported with their full path, not the
    // index-relative name.
    Run r = run("publish " KEST_DEMO_SECRET " " + (root / "server").string() + " " + (root / "game").string());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("left out " + (root / "game/settings.cfg").string()), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("warning: signing with the demo key"), std::string::npos) << r.err;

    // The server folder now holds the first run's output, so the second run must fail with exit
    // code 1 and publish nothing.
    put("b.pak", "b");
    r = run("publish " KEST_DEMO_SECRET " " + (root / "server").string() + " " + (root / "game").string());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is not empty"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was published"), std::string::npos) << r.err;
}

TEST_F(Publish, IndexesCarryTheHeaderAndAHigherSerialIsRequiredOverTheTreeServedNow) {
    put("a.pak", "abc");
    put("v2/Kest.exe", "v2", "");
    kpublish::PublishOptions o{root / "game", root / "v2", "", root / "served"};
    // expires = now + days * 86400 = 1766000000 + 7 * 86400 = 1766604800, the figure in both
    // headers below.
    o.serial = 1765000000000;
    o.expires_in_days = 7;
    o.now = 1766000000;
    std::vector<std::string> problems;
    ASSERT_TRUE(kpublish::publish_tree(o, demo_key(), &problems)) << joined(problems);
    EXPECT_EQ(read(root / "served/index.txt"),
              "#kest serial:1765000000000 expires:1766604800 target:v1\n"
              "a.pak=900150983cd24fb0d6963f7d28e17f72\t3\t"
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
    // 56 is the length of the header line with its line feed, so only the v2 header is compared
    // and not the v2 entries.
    EXPECT_EQ(read(root / "served/unity/win/index.txt").substr(0, 56),
              "#kest serial:1765000000000 expires:1766604800 target:v2\n");
    EXPECT_EQ(kpublish::published_serial(root / "served"), 1765000000000u);

    // The next release must go above the one served now; an equal or lower serial is refused.
    for (std::uint64_t serial : {1765000000000ull, 1764999999999ull}) {
        problems.clear();
        kpublish::PublishOptions next{root / "game", std::nullopt, "", root / "next"};
        next.serial = serial;
        next.previous = root / "served";
        EXPECT_FALSE(kpublish::publish_tree(next, demo_key(), &problems)) << serial;
        EXPECT_NE(joined(problems).find("is not higher than 1765000000000"), std::string::npos) << joined(problems);
        EXPECT_FALSE(fs::exists(root / "next"));
    }
    problems.clear();
    // No previous tree is given here, yet the refusal quotes the served folder's serial: an output
    // folder that already holds a published tree is checked against its own serial.
    kpublish::PublishOptions over{root / "game", std::nullopt, "", root / "served"};
    over.serial = 1;
    EXPECT_FALSE(kpublish::publish_tree(over, demo_key(), &problems));
    EXPECT_NE(joined(problems).find("serial 1 is not higher than 1765000000000 in"), std::string::npos)
        << joined(problems);

    // The command line takes the serial, expiry and previous tree as options placed before the
    // key, output and game folder.
    Run r = run("publish --serial 1765000000001 --expires-in 2 --previous " + (root / "served").string() +
                " " KEST_DEMO_SECRET " " + (root / "next").string() + " " + (root / "game").string());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(kpublish::published_serial(root / "next"), 1765000000001u);
    // A serial with trailing non-digits is refused whole, not read as 12.
    r = run("publish --serial 12x " KEST_DEMO_SECRET " " + (root / "other").string() + " " + (root / "game").string());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("--serial 12x: not a whole number"), std::string::npos) << r.err;
    Run help = run("publish --help");
    for (const char* option : {"--serial N", "--expires-in DAYS", "--previous SERVER_DIR"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    // The index command, for signing by hand, writes the same header.
    Run index = run("index --v2 --serial 9 " + (root / "game").string());
    ASSERT_EQ(index.code, 0) << index.err;
    kpatch::IndexHeader header;
    ASSERT_EQ(kpatch::read_index_header(index.out, header), kpatch::HeaderRead::Ok) << index.out;
    EXPECT_EQ(header.serial, 9u);
    EXPECT_EQ(header.target, kpatch::IndexTarget::V2);
    // With no --expires-in, the expiry lies more than 29 days after the current time.
    EXPECT_GT(header.expires, kpublish::unix_seconds() + 29 * 86400);
}

TEST_F(Publish, VerifyChecksHeadersBothHashesAndTheStatusSignature) {
    put("a.pak", "abc");
    kpublish::PublishOptions o{root / "game", std::nullopt, "", root / "server"};
    o.now = 1766000000;
    std::vector<std::string> problems;
    ASSERT_TRUE(kpublish::publish_tree(o, demo_key(), &problems)) << joined(problems);
    const std::string pub = *kpublish::read_public_key(KEST_DEMO_PUBLIC, nullptr);
    const std::string good = read(root / "server/index.txt");
    // Writes an index and signs it again with the demo key, so each case fails only on its content
    // and never on its signature.
    auto resign = [&](const std::string& index) {
        put("server/index.txt", index, "");
        put("server/index.txt.sig", kpublish::sign_index(index, demo_key()), "");
    };
    // Gives "ok" on success and the joined problems otherwise, at the given current time.
    auto verify = [&](std::int64_t now) {
        problems.clear();
        bool ok = kpublish::verify_tree(root / "server", pub, &problems, now);
        return ok ? std::string("ok") : joined(problems);
    };
    EXPECT_EQ(verify(1766000000), "ok");
    // Checked 30 days after publishing, the default expiry has passed and the index is reported as
    // expired.
    EXPECT_NE(verify(1766000000 + 30 * 86400).find("index.txt: expired on 2026-01-16"), std::string::npos);

    // header_end is the offset just past the first line feed, so substr(header_end) keeps only the
    // entry lines.
    const size_t header_end = good.find('\n') + 1;
    struct Case {
        const char* what;
        std::string index;
        const char* problem;
    } cases[] = {
        {"no header", good.substr(header_end), "no header line"},
        {"malformed header", "#kest serial:1\n" + good.substr(header_end), "malformed header line"},
        {"other target",
         kpatch::index_header_line({1, 1766000000 + 86400, kpatch::IndexTarget::V2}) + good.substr(header_end),
         "signed for the other client"},
        {"other SHA-256, same MD5", good.substr(0, good.size() - 2) + "0\n", "SHA-256 differs from the index"},
        {"no SHA-256", good.substr(0, good.rfind('\t')) + "\n", "has no SHA-256"},
        // Lines the launcher skips: the player would never get these files.
        {"a name the launcher owns", good + "launcher.resume" + good.substr(good.find('=', header_end)),
         "the launcher skips the entry \"launcher.resume\" (a file the launcher owns)"},
        {"a device name", good + "data/nul.pak" + good.substr(good.find('=', header_end)),
         "the launcher skips the entry \"data/nul.pak\" (a device name)"},
        {"a negative size", good + "b.pak=900150983cd24fb0d6963f7d28e17f72\t-3\n", "malformed line \"b.pak="},
    };
    for (const Case& c : cases) {
        resign(c.index);
        EXPECT_NE(verify(1766000000).find(c.problem), std::string::npos) << c.what << ": " << verify(1766000000);
    }
    // The good index is restored so the status checks below start from a tree that verifies.
    resign(good);

    // status.json counts with its signature only.
    const std::string secret = KEST_DEMO_SECRET;
    // Without --key the status file is written unsigned, with a note on stderr, and verify then
    // counts the missing signature as a problem.
    Run status = run("status " + (root / "server/status.json").string() + " --maintenance off --v2 closed");
    ASSERT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.err.find("not signed"), std::string::npos) << status.err;
    EXPECT_NE(verify(1766000000).find("status.json: no signature"), std::string::npos);
    status = run("status " + (root / "server/status.json").string() + " --maintenance off --v2 open --key " + secret);
    ASSERT_EQ(status.code, 0) << status.err;
    EXPECT_TRUE(
        kpublish::verify_signature(read(root / "server/status.json"), read(root / "server/status.json.sig"), pub));
    EXPECT_EQ(verify(1766000000), "ok");
    // One trailing space is enough for the signature to stop verifying.
    put("server/status.json", read(root / "server/status.json") + " ", "");
    EXPECT_NE(verify(1766000000).find("status.json: the signature does not verify"), std::string::npos);
    // Written again unsigned, the stale signature goes: it would mark the new document as changed.
    status = run("status " + (root / "server/status.json").string() + " --maintenance off --v2 open");
    // The unsigned rewrite deletes the old .sig file, whose presence would otherwise fail
    // verification of the new document.
    EXPECT_FALSE(fs::exists(root / "server/status.json.sig"));
}

TEST_F(Publish, TheCommandLine) {
    Run help = run("--help");
    // The general help exits 0 and writes to stdout only.
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    for (const char* command : {"keygen", "index", "sign", "publish", "verify", "status"})
        EXPECT_NE(help.out.find(std::string("kest-publish ") + command + " "), std::string::npos) << command;
    EXPECT_NE(help.out.find("V2_BUILD_LABEL (default \"dev\")"), std::string::npos);

    Run unknown = run("pubish");
    // An unknown command exits 2, the same code as a usage error, while a command that runs and
    // fails exits 1.
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.err.find("unknown command \"pubish\""), std::string::npos) << unknown.err;

    // Each entry gives too few arguments. The first word is the command name, and the usage text
    // must start with that command's own line.
    for (const char* command : {"keygen", "index", "sign x", "publish key out", "verify out", "status"}) {
        Run r = run(command);
        std::string name = std::string(command).substr(0, std::string(command).find(' '));
        EXPECT_EQ(r.code, 2) << command;
        EXPECT_EQ(r.err.rfind("usage:\n  kest-publish " + name + " ", 0), 0u) << command << ": " << r.err;
    }
    Run command_help = run("verify --help");
    EXPECT_EQ(command_help.code, 0);
    EXPECT_NE(command_help.out.find("kest-publish verify SERVER_DIR PUBLIC_KEY"), std::string::npos);

    put("a.pak", "abc");
    fs::create_directories(root / "a-folder");
    Run folder_key = run("publish " + (root / "a-folder").string() + " out " + (root / "game").string());
    EXPECT_EQ(folder_key.code, 1);
    // A folder given as the key file is reported with the system error text for reading a
    // directory.
    EXPECT_NE(folder_key.err.find("cannot read the secret key " + (root / "a-folder").string() + ": Is a directory"),
              std::string::npos)
        << folder_key.err;
    Run missing_key = run("sign index.txt " + (root / "nokey.secret").string());
    EXPECT_NE(missing_key.err.find("No such file or directory"), std::string::npos) << missing_key.err;

    Run secret_for_verify = run("verify " + root.string() + " " KEST_DEMO_SECRET);
    EXPECT_EQ(secret_for_verify.code, 1);
    // Replaces the seven-character ".secret" suffix with ".pub", so the expected hint names the
    // public key file beside the secret one.
    std::string pub = KEST_DEMO_SECRET;
    pub.replace(pub.size() - 7, 7, ".pub");
    EXPECT_NE(secret_for_verify.err.find("is the secret key: verify takes the public key, " + pub), std::string::npos)
        << secret_for_verify.err;
}

TEST_F(Publish, KeygenMakesBothKeysAndPrintsTheirConfigurationLines) {
    std::string keys = (root / "keys").string();
    Run r = run("keygen " + keys);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string pub = read(root / "keys/kest-ed25519.pub"), token = read(root / "keys/kest-launch-token.key");
    // Each key file holds 64 hex digits and a line feed, which is why the configuration lines
    // compare only substr(0, 64).
    ASSERT_EQ(pub.size(), 65u);
    ASSERT_EQ(token.size(), 65u);
    EXPECT_NE(r.out.find("set(KEST_TRUSTED_PUBLIC_KEYS \"" + pub.substr(0, 64) + "\")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("set(KEST_LAUNCH_TOKEN_KEY \"" + token.substr(0, 64) + "\")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fingerprint " + kpublish::launch_token_key_fingerprint(token.substr(0, 64))),
              std::string::npos)
        << r.out;
    // The same figure as configuring prints: SHA-256 of the lowercase hex text, 16 digits.
    EXPECT_EQ(
        kpublish::launch_token_key_fingerprint("1BA39769D59503C591A53C136E2EB8CA8ACBBF6D7310A615AE67D8121CE4A453"),
        "43fad8a1ef733919");
    // Neither secret file may grant any permission to the group or to others.
    for (const char* secret : {"kest-ed25519.secret", "kest-launch-token.key"})
        EXPECT_EQ(fs::status(root / "keys" / secret).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none)
            << secret;
    // keygen refuses with exit code 1 when keys already exist, and the public key file keeps its
    // bytes.
    EXPECT_EQ(run("keygen " + keys).code, 1) << "existing keys are kept";
    EXPECT_EQ(read(root / "keys/kest-ed25519.pub"), pub);

    put("a.pak", "abc");
    std::string server = (root / "server").string();
    ASSERT_EQ(run("publish " + keys + "/kest-ed25519.secret " + server + " " + (root / "game").string()).code, 0);
    EXPECT_EQ(run("verify " + server + " " + keys + "/kest-ed25519.pub").code, 0);
    // A tree signed with the new key does not verify against the demo public key.
    EXPECT_EQ(run("verify " + server + " " KEST_DEMO_PUBLIC).code, 1);
}

// status.json: what the operator asks for, written so the launcher's key scanner reads it.
TEST(Status, TimesInUtcWithAZoneAndInLocalTime) {
    // tzset makes the C library apply the new TZ now, so the times without a zone are read as
    // Berlin time.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    struct Case {
        const char* text;
        std::int64_t expected;
    } cases[] = {
        {"2026-12-15 06:00Z", 1797314400},
        {"2026-12-15T06:00:00Z", 1797314400},
        {"2026-12-15 06:00 UTC", 1797314400},
        {"2026-12-15T07:00+01:00", 1797314400},
        {"2026-12-15 01:00-0500", 1797314400},
        {"2026-12-15 07:00", 1797314400},  // Berlin in winter
        {"2026-07-15 08:00", 1784095200},
        {"1797314400", 1797314400},
        {"now", 42},
    };
    for (const Case& c : cases) {
        std::string why;
        auto t = kpublish::parse_status_time(c.text, 42, &why);
        ASSERT_TRUE(t) << c.text << ": " << why;
        EXPECT_EQ(*t, c.expected) << c.text;
    }
    // Refused inputs: a date with no time, another date layout, an impossible month or day, a
    // named zone, and a local time the spring clock change skips.
    for (const char* bad : {"2026-12-15", "15.12.2026 06:00", "2026-13-01 00:00Z", "2026-02-30 00:00Z",
                            "2026-12-15 06:00 CET", "2026-03-29 02:30", "tomorrow", ""})
        EXPECT_FALSE(kpublish::parse_status_time(bad, 42, nullptr)) << bad;
    // TZ is cleared again so later tests in the process do not run in Berlin time.
    unsetenv("TZ");
    tzset();
}

// Turns a list of literals into the vector of strings that parse_status_arguments takes.
std::vector<std::string> words(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(Status, AWeeklyMaintenanceIsWrittenAsTheLauncherReadsIt) {
    kpublish::StatusDocument doc;
    std::vector<std::string> problems;
    // The second argument, 100, is the value "now" would stand for; none of these times uses it.
    ASSERT_TRUE(kpublish::parse_status_arguments(words({"--maintenance",
                                                        "on",
                                                        "--v2",
                                                        "open",
                                                        "--starts",
                                                        "2026-12-15 06:00Z",
                                                        "--ends",
                                                        "2026-12-15 08:00Z",
                                                        "--phase",
                                                        "deploying",
                                                        "--steps-done",
                                                        "2026-12-15 06:04Z,-",
                                                        "--reason",
                                                        "Weekly \"update\" \\ fixes",
                                                        "--reason-el",
                                                        "Εβδομαδιαία συντήρηση",
                                                        "--reason-de",
                                                        "Wöchentliche Wartung",
                                                        "--changelog-version",
                                                        "1.42",
                                                        "--changelog-url",
                                                        "https://www.example.com/patch/1.42"}),
                                                 100, doc, &problems))
        << joined(problems);
    ASSERT_TRUE(kpublish::check_status(doc, &problems)) << joined(problems);
    // Ends_at is 7200 seconds after starts_at, and "-" in --steps-done becomes 0 while 06:04 gives
    // 1797314400 + 240. Quotes and backslashes are escaped, and the language keys come out in
    // sorted order.
    EXPECT_EQ(kpublish::status_json(doc),
              "{\n"
              "  \"maintenance\": true,\n"
              "  \"starts_at\": 1797314400,\n"
              "  \"ends_at\": 1797321600,\n"
              "  \"phase\": \"deploying\",\n"
              "  \"steps_done_at\": [1797314640, 0],\n"
              "  \"reason\": \"Weekly \\\"update\\\" \\\\ fixes\",\n"
              "  \"reason_i18n\": {\n"
              "    \"de\": \"Wöchentliche Wartung\",\n"
              "    \"el\": \"Εβδομαδιαία συντήρηση\"\n"
              "  },\n"
              "  \"changelog_version\": \"1.42\",\n"
              "  \"changelog_url\": \"https://www.example.com/patch/1.42\",\n"
              "  \"v2Alpha\": true\n"
              "}\n");

    // The same doc is reused, yet the output below has none of the earlier fields, so parsing
    // replaces the whole document.
    ASSERT_TRUE(kpublish::parse_status_arguments(
        words({"--maintenance", "off", "--v2", "closed", "--phase", "open", "--changelog-version", "1.42"}), 100, doc,
        &problems));
    ASSERT_TRUE(kpublish::check_status(doc, &problems)) << joined(problems);
    EXPECT_EQ(kpublish::status_json(doc),
              "{\n  \"maintenance\": false,\n  \"phase\": \"open\",\n  \"changelog_version\": \"1.42\",\n"
              "  \"v2Alpha\": false\n}\n");
}

TEST(Status, WhatTheLauncherWouldIgnoreOrMisreadIsRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* problem;
    } cases[] = {
        {words({"--v2", "open"}), "say --maintenance on"},
        {words({"--maintenance", "on"}), "say --v2 open"},
        {words({"--maintenance", "yes", "--v2", "open"}), "--maintenance takes on or off"},
        {words({"--maintenance", "on", "--v2", "open", "--phase", "patching"}), "is none of draining"},
        {words({"--maintenance", "on", "--v2", "open", "--step", "5"}), "--step must be 1 to 4"},
        {words({"--maintenance", "on", "--v2", "open", "--step", "0"}), "--step takes a step number from 1 to 4"},
        {words({"--maintenance", "on", "--v2", "open", "--step", "2", "--phase", "draining"}), "not both"},
        {words({"--maintenance", "on", "--v2", "open", "--starts", "2026-12-15 08:00Z", "--ends", "2026-12-15 06:00Z"}),
         "--ends is not after --starts"},
        {words({"--maintenance", "on", "--v2", "open", "--opens", "0"}), "--opens must lie after 1970"},
        {words({"--maintenance", "on", "--v2", "open", "--reason-xx", "hi"}), "the launcher's languages are"},
        {words({"--maintenance", "on", "--v2", "open", "--reason-de", "a}b", "--reason-fr", "c"}), "holds \"}\""},
        {words({"--maintenance", "on", "--v2", "open", "--reason", "two\nlines"}), "control character"},
        {words({"--maintenance", "on", "--v2", "open", "--reason", "\xff"}), "not UTF-8"},
        {words({"--maintenance", "on", "--v2", "open", "--reason", ""}), "--reason is empty"},
        {words({"--maintenance", "on", "--v2", "open", "--changelog-url", "javascript:alert(1)"}), "http(s) address"},
        {words({"--maintenance", "on", "--v2", "open", "--steps-done", "1,2,3,4,5"}), "at most four"},
        {words({"--maintenance", "on", "--v2", "open", "--starts", "soon"}), "--starts: \"soon\""},
        {words({"--maintenance", "off", "--v2", "open", "--ends", "2026-12-15 06:00Z"}), "--ends is ignored"},
        {words({"--maintenance", "off", "--v2", "open", "--reason", "x"}), "--reason is ignored"},
        {words({"--maintenance", "off", "--v2", "open", "--phase", "verifying"}), "--phase verifying is ignored"},
        {words({"--maintenance", "off", "--v2", "open", "--changelog-version", "1.2"}), "only with --phase open"},
        {words({"--maintenance", "on", "--v2", "open", "--v2", "closed"}), "--v2 is given twice"},
        {words({"--maintenance", "on", "--v2", "open", "--colour", "red"}), "unknown option --colour"},
        {words({"--maintenance", "on", "--v2"}), "--v2 needs a value"},
    };
    // Each case runs both the parse and the check, because some problems come from one and some
    // from the other; only the combined list must hold the expected text.
    for (const Case& c : cases) {
        kpublish::StatusDocument doc;
        std::vector<std::string> problems;
        bool parsed = kpublish::parse_status_arguments(c.args, 100, doc, &problems);
        bool valid = kpublish::check_status(doc, &problems);
        EXPECT_FALSE(parsed && valid) << c.problem;
        EXPECT_NE(joined(problems).find(c.problem), std::string::npos) << c.problem << " not in\n" << joined(problems);
    }
}

TEST_F(Publish, TheStatusCommandWritesTheDocumentOrNothing) {
    fs::path file = root / "status.json";
    // The single quotes keep the date and time together as one shell argument.
    Run r = run("status " + file.string() + " --maintenance on --v2 open --starts '2026-12-15 06:00Z'");
    ASSERT_EQ(r.code, 0) << r.err;
    // The file holds only the fields that were given: maintenance, the start time and the v2 flag.
    EXPECT_EQ(read(file), "{\n  \"maintenance\": true,\n  \"starts_at\": 1797314400,\n  \"v2Alpha\": true\n}\n");
    EXPECT_NE(r.out.find("starts 2026-12-15 06:00 UTC"), std::string::npos) << r.out;
    r = run("status " + file.string() + " --maintenance on --v2 open --step 9 --reason-zz x");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("--step must be 1 to 4"), std::string::npos) << r.err;
    // Both problems appear in one run, so parsing goes on after the first problem instead of
    // stopping.
    EXPECT_NE(r.err.find("--reason-zz"), std::string::npos) << "every problem at once: " << r.err;
    // A refused command leaves the previously written document in place.
    EXPECT_NE(read(file).find("1797314400"), std::string::npos) << "the last good document stays";
}

}  // namespace
