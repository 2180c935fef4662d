// kest-publish: the operator's tool for making what the launcher reads. `kest-publish --help`
// lists the commands; each command given too few arguments prints its own usage.
#include "publish/publish.h"
#include "publish/status_document.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct Command {
    const char* name;
    const char* usage;  // the arguments
    const char* help;   // what it does
};

const Command kCommands[] = {
    {"keygen", "OUT_DIR",
     "Makes your keys in OUT_DIR: the Ed25519 signing pair kest-ed25519.secret (keep it safe, never on the\n"
     "patch server) and kest-ed25519.pub, and the 32-byte launch-token key kest-launch-token.key (shared with\n"
     "the game client). Prints the two release configuration lines. Existing keys are never overwritten."},
    {"index", "GAME_DIR [OUT_FILE]",
     "The update index of a game folder, to OUT_FILE or standard output. Files left out on purpose are\n"
     "listed on standard error."},
    {"sign", "INDEX_FILE SECRET_KEY_FILE", "Writes INDEX_FILE.sig, the index's detached Ed25519 signature."},
    {"publish", "SECRET_KEY_FILE OUT_DIR V1_GAME_DIR [V2_GAME_DIR [V2_BUILD_LABEL]]",
     "Lays out a complete patch server tree in OUT_DIR, a new or empty folder: index.txt(.sig) and get/\n"
     "for V1, and with V2_GAME_DIR unity/win/index.txt(.sig), unity/win/build.txt and get/unity/win/.\n"
     "V2_BUILD_LABEL (default \"dev\") goes into unity/win/build.txt: the launcher shows it as the V2 (Alpha)\n"
     "client's build, so players can tell which alpha they have. 1 to 32 of A-Z a-z 0-9 . - _.\n"
     "Refuses the whole release, naming each file, for: the signing key in a game folder, names Windows\n"
     "cannot hold or sees as one, links leading out of the folder or nowhere, an empty folder, an OUT_DIR\n"
     "that is not empty or lies in a game folder."},
    {"verify", "SERVER_DIR PUBLIC_KEY",
     "Checks the signatures and every file of a published tree with the public key (64 hex digits, or\n"
     "the .pub file), and reports files under get/ that no index lists."},
    {"status", "OUT_FILE --maintenance on|off --v2 open|closed [OPTIONS]",
     "Writes status.json, the server status the launcher polls. Options:\n"
     "  --maintenance on|off       a maintenance is announced or running (required)\n"
     "  --v2 open|closed           players may choose the V2 (Alpha) client (required)\n"
     "  --starts TIME              start of the maintenance (before it, Play stays open with a countdown)\n"
     "  --ends TIME                expected end (the launcher counts down to it)\n"
     "  --opens TIME               the game's first opening (Play stays locked until then)\n"
     "  --phase NAME               draining, deploying, restarting, verifying or open\n"
     "  --step N                   step 1 to 4, when no phase is given\n"
     "  --steps-done T1[,T2...]    when steps 1 to 4 were done (- for a step not done)\n"
     "  --reason TEXT              why; --reason-de TEXT, --reason-fr TEXT... per language (UI language codes)\n"
     "  --changelog-version V      the patch that goes live\n"
     "  --changelog-url URL        its patch notes\n"
     "TIME: \"2026-12-15 06:00Z\", \"2026-12-15T07:00+01:00\", \"2026-12-15 07:00\" (local time), \"now\", or Unix\n"
     "seconds. Refuses what the launcher would ignore or misread."},
};

void print_usage(std::ostream& out, const Command& c, bool with_help) {
    out << "  kest-publish " << c.name << " " << c.usage << "\n";
    if (with_help) {
        std::istringstream lines(c.help);
        std::string line;
        while (std::getline(lines, line)) out << "      " << line << "\n";
    }
}

void print_help(std::ostream& out) {
    out << "kest-publish: makes the signed update index, the patch server tree and status.json for the launcher.\n\n"
           "usage:\n";
    for (const Command& c : kCommands) print_usage(out, c, true);
    out << "  kest-publish --help | COMMAND --help\n";
}

// Too few or too many arguments: the command's own usage, on standard error.
int command_usage(const Command& c) {
    std::cerr << "usage:\n";
    print_usage(std::cerr, c, true);
    return 2;
}

int fail(const std::string& message) {
    std::cerr << "kest-publish: " << message << "\n";
    return 1;
}

int fail_all(const std::vector<std::string>& problems, const std::string& what) {
    for (const auto& p : problems) std::cerr << "kest-publish: " << p << "\n";
    std::cerr << "kest-publish: " << what << "\n";
    return 1;
}

bool write_file(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out && chmod(path.c_str(), mode) == 0;
}

// Written beside the target and renamed over it, so a web server never serves half a file.
bool replace_file(const fs::path& path, const std::string& text) {
    fs::path temporary = path;
    temporary += ".tmp";
    std::error_code ec;
    if (!write_file(temporary, text, 0644)) return false;
    fs::rename(temporary, path, ec);
    if (ec) fs::remove(temporary, ec);
    return !ec;
}

void warn_demo_key(const kpublish::Keypair& key) {
    if (kpublish::is_demo_key(key.public_hex))
        std::cerr << "kest-publish: warning: signing with the demo key (config/demo-keys). Only development builds\n"
                     "    trust it; a release build refuses it. Make your own with: kest-publish keygen DIR\n";
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int run(const Command& c, const std::vector<std::string>& a) {
    std::string cmd = c.name, error;
    std::vector<std::string> problems;

    if (cmd == "keygen") {
        if (a.size() != 1) return command_usage(c);
        fs::path dir = a[0];
        std::error_code ec;
        fs::create_directories(dir, ec);
        for (const char* name : {"kest-ed25519.secret", "kest-ed25519.pub", "kest-launch-token.key"})
            if (fs::exists(dir / name)) return fail((dir / name).string() + " exists; no key was changed");
        kpublish::Keypair key = kpublish::generate_keypair();
        std::string token_key = kpublish::generate_launch_token_key();
        if (!write_file(dir / "kest-ed25519.secret", key.secret_hex + "\n", 0600) ||
            !write_file(dir / "kest-ed25519.pub", key.public_hex + "\n", 0644) ||
            !write_file(dir / "kest-launch-token.key", token_key + "\n", 0600))
            return fail("cannot write the keys into " + dir.string());
        std::cout << "signing key:      " << (dir / "kest-ed25519.secret").string()
                  << " (keep it off the patch server)\n"
                  << "public key:       " << key.public_hex << "\n"
                  << "launch-token key: " << (dir / "kest-launch-token.key").string() << " (give it to the game team)\n"
                  << "    fingerprint " << kpublish::launch_token_key_fingerprint(token_key)
                  << " (configuring a build prints the fingerprint of the key it carries)\n"
                  << "release configuration lines:\n"
                  << "  set(KEST_TRUSTED_PUBLIC_KEYS \"" << key.public_hex << "\")\n"
                  << "  set(KEST_LAUNCH_TOKEN_KEY \"" << token_key << "\")\n";
        return 0;
    }
    if (cmd == "index") {
        if (a.empty() || a.size() > 2) return command_usage(c);
        auto scanned = kpublish::scan_game_folder(a[0], nullptr, &problems);
        if (!scanned) return fail_all(problems, "no index written");
        for (const auto& l : scanned->left_out) std::cerr << "kest-publish: left out " << l << "\n";
        std::string text = kpublish::index_text(scanned->entries);
        if (a.size() == 1) {
            std::cout << text;
            return 0;
        }
        return write_file(a[1], text, 0644) ? 0 : fail("cannot write " + a[1]);
    }
    if (cmd == "sign") {
        if (a.size() != 2) return command_usage(c);
        auto key = kpublish::read_secret_key(a[1], &error);
        if (!key) return fail(error);
        warn_demo_key(*key);
        std::string index;
        if (!kpublish::read_file(a[0], index, &error)) return fail("cannot read " + a[0] + ": " + error);
        std::string sig_path = a[0] + ".sig";
        return write_file(sig_path, kpublish::sign_index(index, *key), 0644) ? 0 : fail("cannot write " + sig_path);
    }
    if (cmd == "publish") {
        if (a.size() < 3 || a.size() > 5) return command_usage(c);
        auto key = kpublish::read_secret_key(a[0], &error);
        if (!key) return fail(error);
        warn_demo_key(*key);
        kpublish::PublishOptions options;
        options.out = a[1];
        options.v1_dir = a[2];
        if (a.size() >= 4) options.v2_dir = fs::path(a[3]);
        if (a.size() == 5) options.v2_build = a[4];
        std::vector<std::string> left_out;
        if (!kpublish::publish_tree(options, *key, &problems, &left_out))
            return fail_all(problems, "nothing was published");
        for (const auto& l : left_out) std::cout << "left out " << l << "\n";
        std::cout << "published " << options.out.string() << " (public key " << key->public_hex << ")\n";
        return 0;
    }
    if (cmd == "verify") {
        if (a.size() != 2) return command_usage(c);
        auto pub = kpublish::read_public_key(a[1], &error);
        if (!pub) return fail(error);
        bool ok = kpublish::verify_tree(a[0], *pub, &problems);
        for (const auto& p : problems) std::cerr << "kest-publish: " << p << "\n";
        if (ok) std::cout << "ok: " << a[0] << " verifies with " << *pub << "\n";
        return ok ? 0 : 1;
    }
    if (cmd == "status") {
        if (a.empty()) return command_usage(c);
        std::int64_t now = unix_now();
        kpublish::StatusDocument doc;
        bool parsed = kpublish::parse_status_arguments({a.begin() + 1, a.end()}, now, doc, &problems);
        bool valid = kpublish::check_status(doc, &problems);
        if (!parsed || !valid) return fail_all(problems, "no status written");
        if (!replace_file(a[0], kpublish::status_json(doc))) return fail("cannot write " + a[0]);
        std::cout << "wrote " << a[0] << "\n" << kpublish::status_summary(doc, now);
        return 0;
    }
    return command_usage(c);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        print_help(std::cerr);
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        print_help(std::cout);
        return 0;
    }
    for (const Command& c : kCommands) {
        if (args[0] != c.name) continue;
        args.erase(args.begin());
        if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
            std::cout << "usage:\n";
            print_usage(std::cout, c, true);
            return 0;
        }
        return run(c, args);
    }
    std::cerr << "kest-publish: unknown command \"" << args[0] << "\"; the commands are:";
    for (const Command& c : kCommands) std::cerr << " " << c.name;
    std::cerr << "\nkest-publish --help describes them.\n";
    return 2;
}
