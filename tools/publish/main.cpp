// kest-publish: the operator's tool for making what the launcher reads. `kest-publish --help`
// lists the commands; each command given too few arguments prints its own usage.
#include "launcher/patch/index_freshness.h"
#include "publish/publish.h"
#include "publish/status_document.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

// Each entry's name is what main matches against the first argument, and run picks its branch by
// the same name. The order here is the order of the --help output and of the unknown-command list.
// An entry without a matching branch in run only ever prints its usage.
const Command kCommands[] = {
    {"keygen", "OUT_DIR",
     "Makes your keys in OUT_DIR: the Ed25519 signing pair kest-ed25519.secret (keep it safe, never on the\n"
     "patch server) and kest-ed25519.pub, and the 32-byte launch-token key kest-launch-token.key (shared with\n"
     "the game client). Prints the two release configuration lines. Existing keys are never overwritten."},
    {"index", "[--v2] [--serial N] [--expires-in DAYS] GAME_DIR [OUT_FILE]",
     "The update index of a game folder, to OUT_FILE or standard output, with its header line (target v1,\n"
     "or v2 with --v2; --serial and --expires-in as for publish). Files left out on purpose are listed on\n"
     "standard error."},
    {"sign", "INDEX_FILE SECRET_KEY_FILE", "Writes INDEX_FILE.sig, the index's detached Ed25519 signature."},
    {"publish",
     "[--serial N] [--expires-in DAYS] [--previous SERVER_DIR] SECRET_KEY_FILE OUT_DIR V1_GAME_DIR [V2_GAME_DIR "
     "[V2_BUILD_LABEL]]",
     "Lays out a complete patch server tree in OUT_DIR, a new or empty folder: index.txt(.sig) and get/\n"
     "for V1, and with V2_GAME_DIR unity/win/index.txt(.sig), unity/win/build.txt and get/unity/win/.\n"
     "Each index begins with the signed line \"#kest serial:N expires:T target:v1|v2\" and lists every\n"
     "file with its MD5, size and SHA-256. Launchers refuse an index whose serial is lower than one they\n"
     "have accepted, so a mirror cannot serve an old release again; they warn players once it expires.\n"
     "  --serial N          the release's serial (default: the current time in milliseconds); it must be\n"
     "                      higher than the serial of the release players have now\n"
     "  --previous SERVER_DIR  the tree served now (or a copy): refused unless the serial is higher than\n"
     "                      the one in its indexes\n"
     "  --expires-in DAYS   when launchers start warning that the server may be out of date (default 30);\n"
     "                      publish again (a higher serial) before then\n"
     "V2_BUILD_LABEL (default \"dev\") goes into unity/win/build.txt: the launcher shows it as the V2 (Alpha)\n"
     "client's build, so players can tell which alpha they have. 1 to 32 of A-Z a-z 0-9 . - _.\n"
     "Refuses the whole release, naming each file, for: the signing key in a game folder, names Windows\n"
     "cannot hold or sees as one, links leading out of the folder or nowhere, an empty folder, an OUT_DIR\n"
     "that is not empty or lies in a game folder."},
    {"verify", "SERVER_DIR PUBLIC_KEY",
     "Checks a published tree with the public key (64 hex digits, or the .pub file): the signatures of\n"
     "the indexes and of status.json, the header lines (present, right target, not expired), every\n"
     "file's size, MD5 and SHA-256, and reports files under get/ that no index lists."},
    {"status", "OUT_FILE --maintenance on|off --v2 open|closed --key SECRET_KEY_FILE [OPTIONS]",
     "Writes status.json, the server status the launcher polls, and OUT_FILE.sig, its signature made with\n"
     "the index signing key. Release launchers ignore a status.json without a valid signature (as if the\n"
     "server could not be reached); without --key it is written unsigned, for development builds only.\n"
     "Options:\n"
     "  --key SECRET_KEY_FILE      the signing key (kest-ed25519.secret)\n"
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

// The help text is split on newlines so that each of its lines gets the same six-space indent
// under the usage line. A help string without a newline prints as a single indented line.
void print_usage(std::ostream& out, const Command& c, bool with_help) {
    out << "  kest-publish " << c.name << " " << c.usage << "\n";
    if (with_help) {
        std::istringstream lines(c.help);
        std::string line;
        while (std::getline(lines, line)) out << "      " << line << "\n";
    }
}

// Writes to whichever stream main passes: standard output for an explicit --help, which exits 0,
// and standard error when no arguments were given, which exits 2.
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
    // Exit status 2 marks a usage error, apart from 1, which fail and fail_all return for a
    // command that ran but could not finish.
    return 2;
}

int fail(const std::string& message) {
    std::cerr << "kest-publish: " << message << "\n";
    return 1;
}

// Every collected problem is printed before the closing summary line, so the operator sees all
// refusals from one run rather than only the first.
int fail_all(const std::vector<std::string>& problems, const std::string& what) {
    for (const auto& p : problems) std::cerr << "kest-publish: " << p << "\n";
    std::cerr << "kest-publish: " << what << "\n";
    return 1;
}

// Any existing file at path is truncated. The stream state after close reflects both open and
// write failures. The explicit chmod then sets the final mode whatever the umask is, for example
// 0600 for secret keys.
bool write_file(const fs::path& path, const std::string& text, mode_t mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out && chmod(path.c_str(), mode) == 0;
}

// Written beside the target and renamed over it, so a web server never serves half a file.
bool replace_file(const fs::path& path, const std::string& text) {
    // The temporary name is the target plus .tmp, for example status.json.tmp, in the same folder
    // as the target, so the rename stays within one directory.
    fs::path temporary = path;
    temporary += ".tmp";
    std::error_code ec;
    if (!write_file(temporary, text, 0644)) return false;
    fs::rename(temporary, path, ec);
    if (ec) fs::remove(temporary, ec);
    return !ec;
}

// This is only a warning: signing goes ahead afterwards. Each signing command calls it once,
// before it signs.
void warn_demo_key(const kpublish::Keypair& key) {
    if (kpublish::is_demo_key(key.public_hex))
        std::cerr << "kest-publish: warning: signing with the demo key (config/demo-keys). Only development builds\n"
                     "    trust it; a release build refuses it. Make your own with: kest-publish keygen DIR\n";
}

// Digits only, within 64 bits.
std::optional<std::uint64_t> whole_number(const std::string& v) {
    // strtoull accepts leading spaces and a minus sign, so the first character must be a digit.
    // Without this check, "-1" would wrap around to 18446744073709551615.
    if (v.empty() || v[0] < '0' || v[0] > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    // end must reach the terminator, so "12x" is refused. ERANGE catches values above 2^64-1,
    // which strtoull clamps rather than rejects.
    if (*end != '\0' || errno == ERANGE) return std::nullopt;
    return n;
}

// Returns whole seconds, unlike kpublish::unix_milliseconds. Index expiry and status times here
// are computed from this value.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// a holds the arguments after the command name. Each branch checks its own argument count and
// returns the process exit status directly.
int run(const Command& c, const std::vector<std::string>& a) {
    std::string cmd = c.name, error;
    std::vector<std::string> problems;

    if (cmd == "keygen") {
        if (a.size() != 1) return command_usage(c);
        fs::path dir = a[0];
        std::error_code ec;
        // An error here is ignored on purpose. A folder that could not be made shows up as a
        // failed write below.
        fs::create_directories(dir, ec);
        // All three files are checked before any key is generated, so an existing file leaves
        // every key unchanged.
        for (const char* name : {"kest-ed25519.secret", "kest-ed25519.pub", "kest-launch-token.key"})
            if (fs::exists(dir / name)) return fail((dir / name).string() + " exists; no key was changed");
        kpublish::Keypair key = kpublish::generate_keypair();
        std::string token_key = kpublish::generate_launch_token_key();
        // The two secrets get mode 0600 and the public key gets 0644. The || chain stops at the
        // first write that fails.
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
        // The target starts as V1, and only --v2 changes it. The expiry field is filled in after
        // parsing, once the day count is known.
        kpatch::IndexHeader header{kpublish::unix_milliseconds(), 0, kpatch::IndexTarget::V1};
        std::uint64_t days = 30;
        std::vector<std::string> rest;
        // Flags may appear anywhere among the positional arguments. Anything that is not a
        // recognised flag goes into rest in order, so rest[0] is GAME_DIR and rest[1] the optional
        // output file.
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] == "--v2") {
                header.target = kpatch::IndexTarget::V2;
                continue;
            }
            if (a[i] != "--serial" && a[i] != "--expires-in") {
                rest.push_back(a[i]);
                continue;
            }
            // A flag with nothing after it is reported like a non-number. For example,
            // "--expires-in 0" fails the 1 to 3650 range and gets the longer message.
            std::optional<std::uint64_t> n = i + 1 < a.size() ? whole_number(a[i + 1]) : std::nullopt;
            if (!n || (a[i] == "--expires-in" && (*n < 1 || *n > 3650)))
                return fail(a[i] + " needs a whole number" + (a[i] == "--expires-in" ? " of days, 1 to 3650" : ""));
            (a[i] == "--serial" ? header.serial : days) = *n;
            ++i;
        }
        if (rest.empty() || rest.size() > 2) return command_usage(c);
        // For example, the default of 30 days adds 2592000 seconds to the current Unix time.
        header.expires = unix_now() + static_cast<std::int64_t>(days) * 86400;
        auto scanned = kpublish::scan_game_folder(rest[0], nullptr, &problems);
        if (!scanned) return fail_all(problems, "no index written");
        // Left-out files go to standard error, so that standard output carries nothing but the
        // index text when no OUT_FILE is given.
        for (const auto& l : scanned->left_out) std::cerr << "kest-publish: left out " << l << "\n";
        // The header line comes first in the text, so a later sign of this file covers the header
        // together with the entries.
        std::string text = kpatch::index_header_line(header) + kpublish::index_text(scanned->entries);
        if (rest.size() == 1) {
            std::cout << text;
            return 0;
        }
        return write_file(rest[1], text, 0644) ? 0 : fail("cannot write " + rest[1]);
    }
    if (cmd == "sign") {
        if (a.size() != 2) return command_usage(c);
        auto key = kpublish::read_secret_key(a[1], &error);
        if (!key) return fail(error);
        warn_demo_key(*key);
        std::string index;
        // The file is signed byte for byte as read. The signature path is the given path plus
        // .sig, so index.txt gives index.txt.sig.
        if (!kpublish::read_file(a[0], index, &error)) return fail("cannot read " + a[0] + ": " + error);
        std::string sig_path = a[0] + ".sig";
        return write_file(sig_path, kpublish::sign_index(index, *key), 0644) ? 0 : fail("cannot write " + sig_path);
    }
    if (cmd == "publish") {
        kpublish::PublishOptions options;
        std::vector<std::string> rest;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] == "--previous" && i + 1 < a.size()) {
                options.previous = fs::path(a[++i]);
                continue;
            }
            if (a[i] != "--serial" && a[i] != "--expires-in") {
                rest.push_back(a[i]);
                continue;
            }
            // Unlike index, this loop parses the value inline. The message names both the flag and
            // its value, for example "--serial abc: not a whole number from 0 to
            // 18446744073709551615".
            if (i + 1 == a.size()) return fail(a[i] + " needs a number");
            const std::string& v = a[++i];
            char* end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            if (v.empty() || v[0] < '0' || v[0] > '9' || *end != '\0' || errno == ERANGE)
                return fail(a[i - 1] + " " + v + ": not a whole number" +
                            (a[i - 1] == "--serial" ? " from 0 to 18446744073709551615" : ""));
            if (a[i - 1] == "--serial")
                options.serial = n;
            else
                options.expires_in_days = n > 100000 ? 100000 : static_cast<int>(n);
        }
        // The positionals are, in order: key file, output folder and V1 folder, then an optional
        // V2 folder and an optional build label.
        if (rest.size() < 3 || rest.size() > 5) return command_usage(c);
        auto key = kpublish::read_secret_key(rest[0], &error);
        if (!key) return fail(error);
        warn_demo_key(*key);
        options.out = rest[1];
        options.v1_dir = rest[2];
        if (rest.size() >= 4) options.v2_dir = fs::path(rest[3]);
        if (rest.size() == 5) options.v2_build = rest[4];
        // The serial is fixed here when none was given, so the summary printed below shows the
        // exact value that publish_tree used.
        options.serial = options.serial ? *options.serial : kpublish::unix_milliseconds();
        std::vector<std::string> left_out;
        // On refusal, problems holds the reasons. left_out lists deliberately skipped files and is
        // printed only after a successful publish.
        if (!kpublish::publish_tree(options, *key, &problems, &left_out))
            return fail_all(problems, "nothing was published");
        for (const auto& l : left_out) std::cout << "left out " << l << "\n";
        std::cout << "published " << options.out.string() << " (public key " << key->public_hex << ", serial "
                  << *options.serial << ", expires in " << options.expires_in_days << " days)\n";
        return 0;
    }
    if (cmd == "verify") {
        if (a.size() != 2) return command_usage(c);
        auto pub = kpublish::read_public_key(a[1], &error);
        if (!pub) return fail(error);
        // Problems are printed whether or not the tree verifies; only ok decides the exit status.
        bool ok = kpublish::verify_tree(a[0], *pub, &problems);
        for (const auto& p : problems) std::cerr << "kest-publish: " << p << "\n";
        if (ok) std::cout << "ok: " << a[0] << " verifies with " << *pub << "\n";
        return ok ? 0 : 1;
    }
    if (cmd == "status") {
        if (a.empty()) return command_usage(c);
        std::int64_t now = unix_now();
        std::vector<std::string> options;
        std::optional<std::string> key_file;
        // a[0] is OUT_FILE, so scanning starts at index 1. --key and its value are taken out, and
        // every other argument goes to parse_status_arguments unchanged.
        for (size_t i = 1; i < a.size(); ++i) {
            if (a[i] != "--key") {
                options.push_back(a[i]);
            } else if (i + 1 < a.size()) {
                key_file = a[++i];
            } else {
                // A missing key path is recorded rather than returned at once, so it is reported
                // together with any parse or check errors.
                problems.push_back("--key needs the signing key file");
            }
        }
        std::optional<kpublish::Keypair> key;
        if (key_file) {
            key = kpublish::read_secret_key(*key_file, &error);
            if (!key) problems.push_back(error);
        }
        kpublish::StatusDocument doc;
        // now is read once and passed both to parsing and to status_summary, so the document and
        // its printed summary use the same instant.
        bool parsed = kpublish::parse_status_arguments(options, now, doc, &problems);
        // check_status runs even when parsing failed, so a single run collects every problem.
        bool valid = kpublish::check_status(doc, &problems);
        // A --key whose file could not be read refuses the write instead of falling back to an
        // unsigned document.
        if (!parsed || !valid || (key_file && !key)) return fail_all(problems, "no status written");
        const std::string text = kpublish::status_json(doc);
        const std::string sig_path = a[0] + ".sig";
        // The signature first: a launcher that reads the new document between the two writes
        // finds the old signature and ignores it once, never a forged state.
        if (key) {
            warn_demo_key(*key);
            // The same sign_index used for index files signs the JSON text, so a single key pair
            // covers both.
            if (!replace_file(sig_path, kpublish::sign_index(text, *key))) return fail("cannot write " + sig_path);
        } else {
            std::error_code ec;
            fs::remove(sig_path, ec);  // an old signature would mark the new document as changed
            std::cerr << "kest-publish: warning: status.json is not signed (no --key): release launchers ignore it\n";
        }
        if (!replace_file(a[0], text)) return fail("cannot write " + a[0]);
        // The confirmation is printed only after both files are in place, followed by the
        // document's summary.
        std::cout << "wrote " << a[0] << (key ? " and its signature " + sig_path : std::string(" (unsigned)")) << "\n"
                  << kpublish::status_summary(doc, now);
        return 0;
    }
    return command_usage(c);
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0] is dropped, so args[0] is the command or a help flag.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        print_help(std::cerr);
        return 2;
    }
    // Global help is recognised only as the first argument; "COMMAND --help" is handled inside the
    // loop below.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        print_help(std::cout);
        return 0;
    }
    for (const Command& c : kCommands) {
        if (args[0] != c.name) continue;
        args.erase(args.begin());
        // Only a help flag directly after the command name counts. A later --help reaches run as
        // an ordinary argument.
        if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
            std::cout << "usage:\n";
            print_usage(std::cout, c, true);
            return 0;
        }
        return run(c, args);
    }
    // Exits with 2, like the other usage errors, after listing every command name.
    std::cerr << "kest-publish: unknown command \"" << args[0] << "\"; the commands are:";
    for (const Command& c : kCommands) std::cerr << " " << c.name;
    std::cerr << "\nkest-publish --help describes them.\n";
    return 2;
}
