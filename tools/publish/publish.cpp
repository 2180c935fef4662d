/*
 * Builds, signs and checks the release tree that launchers download. scan_game_folder walks a game
 * folder. It refuses names that Windows or the launcher cannot hold, links that lead outside the
 * folder, and any file carrying the signing key's seed, and it hashes each kept file with MD5 and
 * SHA-256. publish_tree runs every precondition check and both scans first, collecting all
 * problems, and writes nothing unless they all pass. It then copies files under get/ (or
 * get/unity/win/ for the V2 folder), writes each index's signature and then the index itself.
 * verify_tree reads such a tree back as a launcher would: signatures, header target and expiry,
 * each listed file's size and hashes, and files no index lists.
 */
#include "publish/publish.h"

#include "common/utf8.h"
#include "launcher/patch/index_format.h"
#include "launcher/patch/index_freshness.h"
#include "launcher/patch/md5.h"
#include "launcher/patch/sha256.h"

#include <sodium.h>

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace kpublish {
namespace {

// Converts each wide character to one char by plain conversion, so only ASCII text comes through
// intact; used for the expiry date in verify_tree's message.
std::string narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

bool init_sodium() {
    // The function-local static makes sodium_init run once, on first use; every later call returns
    // the stored result.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Lower-case hex, high nibble first: the byte 0xA5 gives "a5", so n bytes always give 2n digits.
std::string to_hex(const unsigned char* p, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(kHex[p[i] >> 4]);
        out.push_back(kHex[p[i] & 15]);
    }
    return out;
}

// Accepts exactly bytes*2 hex digits: a wrong length fails before decoding, and since no ignore
// set is passed to sodium_hex2bin, a space or any non-hex character makes decoding fail. Upper-
// and lower-case digits both decode.
bool from_hex(const std::string& hex, std::vector<unsigned char>& out, size_t bytes) {
    if (hex.size() != bytes * 2) return false;
    out.resize(bytes);
    size_t bin_len = 0;
    return sodium_hex2bin(out.data(), bytes, hex.data(), hex.size(), nullptr, &bin_len, nullptr) == 0 &&
           bin_len == bytes;
}

// Strips whitespace as isspace sees it from both ends, so a key file ending in a newline still has
// the exact digit count from_hex requires.
std::string trim(std::string s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// Only A-Z change; bytes of multi-byte UTF-8 sequences are all 0x80 or above and stay untouched.
std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Creates missing parent folders first, and a failure there shows up as a failed write. The stream
// is checked after close, so an error while flushing buffered bytes is reported too.
bool write_whole(const fs::path& file, const std::string& bytes, std::string* error) {
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        if (error) *error = "cannot write " + file.string();
        return false;
    }
    return true;
}

// Decodes UTF-8 into code points; false for anything that is not well-formed UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
bool decode_utf8(const std::string& s, std::u32string* out) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        // The lead byte fixes the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4. A continuation byte or 0xF8 and above as a lead gives 0 and fails.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
        for (size_t k = 1; k < n; ++k) {
            unsigned char d = s[i + k];
            // Each following byte must be 10xxxxxx and adds its low six bits to the code point.
            if ((d >> 6) != 2) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // kMin[n] is the smallest code point that really needs n bytes. "\xC0\x80" decodes to 0
        // with n=2, which is below 0x80, so that overlong form is refused.
        static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        if (out) out->push_back(cp);
        i += n;
    }
    return true;
}

// Overwrites an existing target. A failure creating the parent folder is not reported on its own,
// because copy_file then fails and its error is reported.
bool copy_into(const fs::path& from, const fs::path& to, std::string* error) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        if (error) *error = "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Whether a path lies inside (or is) a folder, both already canonical.
bool lies_within(const fs::path& path, const fs::path& folder) {
    // lexically_relative gives "." for the folder itself, a path starting with ".." for a path
    // beside or above it, and an empty path when the roots differ, so only the folder and paths
    // below it pass.
    fs::path rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// The file's MD5, and whether its bytes hold any of the patterns. Hex patterns are matched
// without regard to case. One pass over the file.
struct FileFacts {
    std::string md5;
    std::string sha256;
    bool holds_pattern = false;
};
// Returns nothing on an open or read failure, with strerror text in error; with both pattern lists
// empty the file is only hashed.
std::optional<FileFacts> read_facts(const fs::path& file, const std::vector<std::string>& raw_patterns,
                                    const std::vector<std::string>& hex_patterns, std::string* error) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return std::nullopt;
    }
    // The longest pattern decides how many bytes of each block must be carried into the next.
    size_t longest = 0;
    for (const auto& p : raw_patterns) longest = std::max(longest, p.size());
    for (const auto& p : hex_patterns) longest = std::max(longest, p.size());
    kpatch::Md5 md5;
    kpatch::Sha256 sha256;
    FileFacts facts;
    std::string window;  // the tail of the previous block, so a pattern across two blocks is found
    std::vector<char> block(1 << 20);
    for (;;) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        md5.update(block.data(), static_cast<size_t>(n));
        sha256.update(block.data(), static_cast<size_t>(n));
        // Once a pattern has been found, or when there are none, the rest of the file is only
        // hashed.
        if (longest == 0 || facts.holds_pattern) continue;
        window.append(block.data(), static_cast<size_t>(n));
        for (const auto& p : raw_patterns)
            if (window.find(p) != std::string::npos) facts.holds_pattern = true;
        if (!hex_patterns.empty()) {
            // Hex patterns come from to_hex in lower case, so lowering the window lets "AB12" in a
            // file match "ab12".
            std::string lower = ascii_lower(window);
            for (const auto& p : hex_patterns)
                if (lower.find(p) != std::string::npos) facts.holds_pattern = true;
        }
        // Keeps the last longest-1 bytes. With a 64-digit hex pattern, 63 bytes remain: enough for
        // any match that starts in this block and ends in the next, while any match lying wholly
        // in the window was already checked.
        if (window.size() > longest) window.erase(0, window.size() - (longest - 1));
    }
    ::close(fd);
    facts.md5 = md5.finish_hex();
    facts.sha256 = sha256.finish_hex();
    return facts;
}

// Reported, instead of writing an index with no entries, when a scan finds nothing to publish and
// no other problem.
constexpr const char* kEmptyFolder =
    "nothing to publish: an empty index would tell every player's launcher that it is up to date, with no game";

}  // namespace

// Gives a reason only for names the launcher itself classes as reserved or as work files; those
// are left out of the release rather than refused. Any other name yields nothing.
std::optional<std::string> left_out_reason(const std::string& path) {
    // The launcher's own rules decide (it skips these names in any index); the reasons are
    // the operator's.
    kpatch::EntryNameProblem problem = kpatch::entry_name_problem(path);
    // Reserved names are matched without regard to ASCII case, so "Settings.CFG" gets the settings
    // reason.
    std::string lower = ascii_lower(path);
    if (problem == kpatch::EntryNameProblem::Reserved) {
        if (lower == "settings.cfg") return "the player's own settings (the launcher and the game keep them)";
        if (lower == "launcher.hashcache") return "the launcher's hash cache of the player's files";
        if (lower == "launcher.resume") return "the launcher's journal of an interrupted download";
        if (lower == ".index.txt") return "the launcher's record of the index it last applied";
        return std::string("a file the launcher keeps for itself");
    }
    // Any work file that does not end in ".part" is given the temporary-file reason.
    if (problem == kpatch::EntryNameProblem::WorkFile)
        return ends_with(lower, ".part") ? "a download in progress (*.part)" : "a temporary file (*.tmp)";
    return std::nullopt;
}

// Fills why with the quoted path, a colon and the reason; scan_game_folder relies on that exact
// prefix when it cuts the path back out.
bool is_publishable_name(const std::string& path, std::string* why) {
    auto refuse = [&](const std::string& reason) {
        if (why) *why = "\"" + path + "\": " + reason;
        return false;
    };
    if (path.empty() || path.front() == '/') return refuse("not a relative path");
    if (!decode_utf8(path, nullptr)) return refuse("the name is not UTF-8");
    // A byte-wise scan is enough after the UTF-8 check: every byte of a multi-byte sequence is
    // 0x80 or above, so none can equal these ASCII characters.
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) return refuse("the name holds a control character");
        if (c == '=') return refuse("the update index uses \"=\" to separate a file's path from its hash");
        if (c == ':' || c == '\\' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
            return refuse(std::string("Windows cannot name a file with \"") + char(c) + "\" in it");
    }
    std::stringstream parts(path);
    std::string part;
    // Splitting on '/' makes "a//b" yield an empty part, which is refused.
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == "." || part == "..") return refuse("an empty, \".\" or \"..\" component");
        if (part.back() == '.' || part.back() == ' ')
            return refuse("Windows drops a trailing dot or space from a name");
        // Windows opens a device for these names, whatever the extension and case:
        // "con.txt" and "Lpt1.dat" are the console and the printer port, never files.
        std::string base = part.substr(0, part.find('.'));
        while (!base.empty() && base.back() == ' ') base.pop_back();
        // The base is the text before the first dot, with trailing spaces dropped: "con .txt"
        // gives "con", "lpt1.dat" gives "lpt1", and a name with no dot is taken whole.
        base = ascii_lower(base);
        // COM and LPT names match only as exactly four characters ending in 1 to 9, so "com10" and
        // "lpt0" pass.
        bool device = base == "con" || base == "prn" || base == "aux" || base == "nul" ||
                      (base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' &&
                       base[3] <= '9');
        if (device) {
            // Upper-cased only for the message, so "lpt1" is shown as LPT1.
            for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return refuse("Windows reserves the device name " + base + ", with any extension, in every folder");
        }
    }
    // Whatever the launcher would skip in a signed index is never published (the checks
    // above give the operator the more precise reasons first).
    if (!kpatch::is_safe_relative_path(path)) return refuse("not a relative path below the game folder");
    // Comes after the path check so that describe gives the launcher's own reason for an entry
    // that is a valid relative path.
    if (kpatch::EntryNameProblem problem = kpatch::entry_name_problem(path); problem != kpatch::EntryNameProblem::None)
        return refuse(std::string("the launcher skips an index entry with ") + kpatch::describe(problem));
    return true;
}

// Returns a comparison key, not a name: paths that Windows treats as one file give equal keys. For
// example, "ä/Data.txt" and "Ä/DATA.TXT" both give "Ä/DATA.TXT".
std::string windows_name_key(const std::string& path) {
    // Windows compares names through a one-to-one upper-case table over UTF-16 units: letters
    // of every script fold (Ä/ä, Σ/σ/ς, Д/д), nothing expands (ß stays ß), and characters
    // outside the Basic Multilingual Plane compare as they are.
    static const locale_t kUnicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    std::u32string cps;
    // Text that is not UTF-8 is its own key, so it collides only with an identical path.
    if (!decode_utf8(path, &cps)) return path;
    std::string key;
    for (char32_t cp : cps) {
        // Code points above U+FFFF are appended unchanged.
        if (cp < 0x10000)
            cp = kUnicode ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), kUnicode))
                          : (cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp);
        kpatch::append_utf8(key, cp);
    }
    return key;
}

// Returns both halves as lower-case hex: 64 digits for the public key and 128 for the secret key.
// The secret bytes on the stack are wiped once they have been converted.
Keypair generate_keypair() {
    init_sodium();
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    Keypair k{to_hex(pk, sizeof pk), to_hex(sk, sizeof sk)};
    sodium_memzero(sk, sizeof sk);
    return k;
}

// Draws 32 bytes from libsodium's random generator and returns them as 64 hex digits, wiping the
// byte copy.
std::string generate_launch_token_key() {
    init_sodium();
    unsigned char key[32];
    randombytes_buf(key, sizeof key);
    std::string hex = to_hex(key, sizeof key);
    sodium_memzero(key, sizeof key);
    return hex;
}

// Hashes the hex text itself after lowering it, not the decoded bytes, so "AB.." and "ab.." give
// one fingerprint. Only the first 8 of the 32 hash bytes are returned, as 16 hex digits.
std::string launch_token_key_fingerprint(const std::string& key_hex) {
    init_sodium();
    std::string lower = ascii_lower(key_hex);
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(lower.data()), lower.size());
    return to_hex(hash, 8);
}

// Reads the whole file with POSIX calls, 64 KiB at a time, retrying reads interrupted by a signal.
// out is cleared first, so after a failure it holds at most the bytes read so far.
bool read_file(const fs::path& file, std::string& out, std::string* error) {
    out.clear();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// Expects exactly 128 hex digits after trimming. A file holding 64 digits is recognised as a
// public key only so the operator gets the right hint.
std::optional<Keypair> read_secret_key(const fs::path& file, std::string* error) {
    std::string text, why;
    if (!read_file(file, text, &why)) {
        if (error) *error = "cannot read the secret key " + file.string() + ": " + why;
        return std::nullopt;
    }
    std::vector<unsigned char> sk;
    std::string hex = trim(text);
    if (!from_hex(hex, sk, crypto_sign_SECRETKEYBYTES)) {
        std::vector<unsigned char> pk;
        if (error)
            *error = from_hex(hex, pk, crypto_sign_PUBLICKEYBYTES)
                         ? file.string() + " holds a public key; signing needs the secret key (the .secret file)"
                         : file.string() + " is not a secret key (128 hex digits)";
        return std::nullopt;
    }
    // The public half is the last 32 bytes of libsodium's secret key.
    return Keypair{to_hex(sk.data() + 32, 32), ascii_lower(hex)};
}

// Takes either the key itself or a path. Text that decodes as 64 hex digits is the key, 128 digits
// are a pasted secret key, and anything else is read as a file whose trimmed content is tried the
// same way.
std::optional<std::string> read_public_key(const std::string& hex_or_file, std::string* error) {
    std::vector<unsigned char> pk, sk;
    std::string hex = trim(hex_or_file);
    if (from_hex(hex, pk, crypto_sign_PUBLICKEYBYTES)) return to_hex(pk.data(), pk.size());
    std::string text, why;
    // is_file is false only when the argument itself is a secret key in hex; that case skips the
    // file read and falls into the secret-key refusal below.
    bool is_file = !from_hex(hex, sk, crypto_sign_SECRETKEYBYTES);
    if (is_file) {
        if (!read_file(hex_or_file, text, &why)) {
            if (error)
                *error =
                    "\"" + hex_or_file + "\" is not a public key (64 hex digits), and cannot be read as a file: " + why;
            return std::nullopt;
        }
        hex = trim(text);
        if (from_hex(hex, pk, crypto_sign_PUBLICKEYBYTES)) return to_hex(pk.data(), pk.size());
    }
    if (from_hex(hex, sk, crypto_sign_SECRETKEYBYTES)) {
        if (error) {
            // Points to the sibling public key: "release.secret" becomes "release.pub" by dropping
            // the 7 characters of ".secret".
            std::string pub = is_file && ends_with(hex_or_file, ".secret")
                                  ? hex_or_file.substr(0, hex_or_file.size() - 7) + ".pub"
                                  : "the .pub file beside it";
            *error = (is_file ? hex_or_file : std::string("this")) +
                     " is the secret key: verify takes the public key, " + pub +
                     " (keep the secret key off the patch server)";
        }
        // The decoded secret bytes are wiped before returning.
        sodium_memzero(sk.data(), sk.size());
        return std::nullopt;
    }
    if (error) *error = hex_or_file + " holds no public key (64 hex digits)";
    return std::nullopt;
}

// Compares without regard to case against a key fixed at build time; without KEST_DEMO_PUBLIC_HEX
// defined, no key counts as the demo key.
bool is_demo_key(const std::string& public_hex) {
#ifdef KEST_DEMO_PUBLIC_HEX
    return ascii_lower(public_hex) == ascii_lower(KEST_DEMO_PUBLIC_HEX);
#else
    return false;
#endif
}

// Hashes through read_facts with no patterns, so no window is kept; on failure it sets error and
// returns an empty string.
std::string file_md5(const fs::path& file, std::string* error) {
    std::string why;
    auto facts = read_facts(file, {}, {}, &why);
    if (!facts) {
        if (error) *error = "cannot read " + file.string() + ": " + why;
        return {};
    }
    return facts->md5;
}

// Same as file_md5 but returns the SHA-256. Each call reads the whole file, so verify_tree reads a
// file twice when it checks both hashes.
std::string file_sha256(const fs::path& file, std::string* error) {
    std::string why;
    auto facts = read_facts(file, {}, {}, &why);
    if (!facts) {
        if (error) *error = "cannot read " + file.string() + ": " + why;
        return {};
    }
    return facts->sha256;
}

// Returns nothing if any problem was found, so a caller never gets a partial listing. Problems are
// appended to the caller's list, never cleared, and left-out files go into the result rather than
// into problems.
std::optional<ScannedFolder> scan_game_folder(const fs::path& dir, const Keypair* key,
                                              std::vector<std::string>* problems) {
    bool failed = false;
    // Remembers where this call's problems start, so the sort below leaves problems from earlier
    // calls in place; publish_tree scans two folders into one list.
    size_t first_problem = problems ? problems->size() : 0;
    auto problem = [&](const std::string& p) {
        failed = true;
        if (problems) problems->push_back(p);
    };
    auto shown = [&](const std::string& rel) { return "\"" + (dir / rel).string() + "\""; };
    std::error_code ec;
    // The canonical root lets each link's canonical target be compared with it by lies_within.
    fs::path root = fs::canonical(dir, ec);
    if (ec || !fs::is_directory(root, ec)) {
        problem(dir.string() + " is not a folder");
        return std::nullopt;
    }
    std::vector<std::string> raw_patterns, hex_patterns;
    if (key) {
        // The first 32 bytes of the secret key are its seed, from which the rest follows: a
        // file holding them, raw or as hex text, holds the signing key.
        std::vector<unsigned char> sk;
        if (from_hex(key->secret_hex, sk, crypto_sign_SECRETKEYBYTES)) {
            // Both the 32 raw seed bytes and their 64-digit lower-case hex are searched for in
            // every file.
            raw_patterns.emplace_back(reinterpret_cast<const char*>(sk.data()), 32);
            hex_patterns.push_back(to_hex(sk.data(), 32));
            // The decoded secret is wiped once the patterns are built.
            sodium_memzero(sk.data(), sk.size());
        }
    }

    ScannedFolder result;
    // The iterator does not descend into linked folders by default. An error while listing ends
    // the loop and is reported after it.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string rel = fs::path(it->path()).lexically_relative(root).generic_string();
        std::error_code type_ec;
        // symlink_status describes the entry itself, so a link is seen as a link and not as what
        // it leads to.
        fs::file_status link_status = it->symlink_status(type_ec);
        if (fs::is_directory(link_status)) continue;
        if (fs::is_symlink(link_status)) {
            // A link is published as the file it leads to, under the link's own name, when
            // that file lies inside the game folder; anything else would publish a file the
            // operator never put there, or fail on the way.
            std::error_code link_ec;
            fs::path target = fs::canonical(it->path(), link_ec);
            if (link_ec) {
                problem(shown(rel) + ": a symbolic link that leads nowhere");
                continue;
            }
            if (!lies_within(target, root)) {
                problem(shown(rel) + ": a symbolic link to something outside the game folder");
                continue;
            }
            if (fs::is_directory(target, link_ec)) {
                problem(shown(rel) + ": a symbolic link to a folder; put the folder itself into the game folder");
                continue;
            }
        }
        // For a link that passed the checks above, this tests the file it leads to.
        if (!fs::is_regular_file(it->path(), type_ec)) {
            problem(shown(rel) + ": not a regular file (a device, pipe or socket)");
            continue;
        }
        // Left-out names are handled before the name rules, so reserved files land in left_out
        // instead of failing the scan.
        if (auto reason = left_out_reason(rel)) {
            result.left_out.push_back(rel + ": " + *reason);
            continue;
        }
        std::string why;
        if (!is_publishable_name(rel, &why)) {
            // For rel "a?b", why is "\"a?b\": Windows..."; dropping rel.size()+2 = 5 characters
            // leaves ": Windows..." after the full shown path.
            problem(shown(rel) + why.substr(rel.size() + 2));  // why begins with the quoted rel
            continue;
        }
        // Caught by extension here, before any bytes are read.
        if (ends_with(ascii_lower(rel), ".secret")) {
            problem(shown(rel) + ": a secret key file; a signing key must never be published");
            continue;
        }
        auto facts = read_facts(it->path(), raw_patterns, hex_patterns, &why);
        if (!facts) {
            problem(shown(rel) + ": cannot be read: " + why);
            continue;
        }
        if (facts->holds_pattern) {
            problem(shown(rel) + ": holds the secret signing key; a signing key must never be published");
            continue;
        }
        // The entry keeps the path relative to the root with '/' separators; the size comes from a
        // separate file_size call that follows any link.
        result.entries.push_back(
            {rel, facts->md5, static_cast<std::uint64_t>(fs::file_size(it->path(), type_ec)), facts->sha256});
    }
    if (ec) problem("cannot list " + dir.string() + ": " + ec.message());
    // Only problems from the walk are sorted, so their order does not depend on listing order; the
    // name-collision problems found below follow in path order.
    if (problems) std::sort(problems->begin() + static_cast<std::ptrdiff_t>(first_problem), problems->end());

    // Windows sees "A.txt" and "a.txt", or "Ä.txt" and "ä.txt", as one file: two such names
    // would fight over one place on every player's disk. A file and a folder of one name
    // ("Data" and "data/x") cannot both exist there either.
    std::sort(result.entries.begin(), result.entries.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    // Maps each folded key to the first path, in sorted order, that produced it.
    std::map<std::string, std::string> by_key;
    for (const auto& e : result.entries) {
        // "A.txt" and "a.txt" both fold to "A.TXT"; "A.txt" sorts first and is kept, so the
        // message names it before "a.txt".
        auto [at, inserted] = by_key.emplace(windows_name_key(e.path), e.path);
        if (!inserted) problem(shown(at->second) + " and " + shown(e.path) + " name one file on Windows");
    }
    for (const auto& e : result.entries) {
        // Looks up each leading folder of the path, for example "data" and "data/sub" for
        // "data/sub/x". A file with a matching key means that folder cannot be created.
        for (size_t slash = e.path.find('/'); slash != std::string::npos; slash = e.path.find('/', slash + 1)) {
            auto at = by_key.find(windows_name_key(e.path.substr(0, slash)));
            if (at != by_key.end())
                problem(shown(at->second) + " is a file and " + shown(e.path) +
                        " needs a folder of that name on Windows");
        }
    }
    // Emptiness is reported only when nothing else failed, so a folder whose files were all
    // refused shows those refusals. A folder holding only left-out files counts as empty.
    if (!failed && result.entries.empty()) problem(dir.string() + ": " + kEmptyFolder);
    if (failed) return std::nullopt;
    return result;
}

// One line per entry, in the order given, with no header; publish_tree puts the header line in
// front and signs the whole text.
std::string index_text(const std::vector<IndexEntry>& entries) {
    std::string out;
    for (const auto& e : entries) out += kpatch::index_line(e.path, e.md5, e.size, e.sha256);
    return out;
}

// Returns the highest serial among the tree's V1 and V2 indexes, skipping any index that is
// missing, unreadable or without a valid header; it returns nothing if neither has one. where
// names the index that held it.
std::optional<std::uint64_t> published_serial(const fs::path& tree, std::string* where) {
    std::optional<std::uint64_t> highest;
    for (const char* index_path : {"index.txt", "unity/win/index.txt"}) {
        std::string index;
        std::error_code ec;
        if (!fs::exists(tree / index_path, ec) || !read_file(tree / index_path, index, nullptr)) continue;
        kpatch::IndexHeader header;
        if (kpatch::read_index_header(index, header) != kpatch::HeaderRead::Ok) continue;
        if (!highest || header.serial > *highest) {
            highest = header.serial;
            if (where) *where = (tree / index_path).string();
        }
    }
    return highest;
}

// Signs the exact bytes of index with Ed25519 and returns the 64-byte signature as padded standard
// base64 plus a newline. key.secret_hex must hold 128 hex digits, as read_secret_key and
// generate_keypair produce.
std::string sign_index(const std::string& index, const Keypair& key) {
    init_sodium();
    std::vector<unsigned char> sk;
    from_hex(key.secret_hex, sk, crypto_sign_SECRETKEYBYTES);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(index.data()), index.size(), sk.data());
    sodium_memzero(sk.data(), sk.size());
    // sodium_base64_ENCODED_LEN counts the terminating NUL, so b64 is a complete C string after
    // encoding.
    char b64[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
    return std::string(b64) + "\n";
}

// False for a public key that is not 64 hex digits, a signature that does not decode to exactly 64
// bytes, or one that does not match the exact index bytes.
bool verify_signature(const std::string& index, const std::string& signature_text, const std::string& public_hex) {
    init_sodium();
    std::vector<unsigned char> pk;
    if (!from_hex(public_hex, pk, crypto_sign_PUBLICKEYBYTES)) return false;
    // Trailing CR and LF are dropped, so a signature file saved with CRLF line ends still decodes.
    std::string text = signature_text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    unsigned char sig[crypto_sign_BYTES];
    size_t len = 0;
    if (sodium_base642bin(sig, sizeof sig, text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len != sizeof sig)
        return false;
    return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(index.data()), index.size(),
                                       pk.data()) == 0;
}

// Writes nothing until every check and both scans pass, and collects problems from all of them so
// the operator sees them in one run. After that it stops at the first copy or write failure,
// returning false.
bool publish_tree(const PublishOptions& o, const Keypair& key, std::vector<std::string>* problems,
                  std::vector<std::string>* left_out) {
    bool failed = false;
    auto problem = [&](const std::string& p) {
        failed = true;
        if (problems) problems->push_back(p);
    };
    // One Part per client: its game folder, where its index goes, and the folder below the output
    // that holds its files.
    struct Part {
        fs::path source;
        std::string index_path, get_prefix;
        std::vector<IndexEntry> entries;
    };
    // V1 is always published; V2 only when a V2 folder is given.
    std::vector<Part> parts{{o.v1_dir, "index.txt", "get/", {}}};
    if (o.v2_dir) parts.push_back({*o.v2_dir, "unity/win/index.txt", "get/unity/win/", {}});
    std::string build = o.v2_build.empty() ? kDefaultV2Build : o.v2_build;
    // The build label matters only for V2, so it is checked only then.
    if (o.v2_dir && (build.size() > 32 || !std::all_of(build.begin(), build.end(), [](char c) {
                         return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
                     })))
        problem("the V2 build label \"" + build + "\" must be 1 to 32 of A-Z a-z 0-9 . - _");

    // The output is a new tree of its own: writing over an earlier one would leave its files
    // in place (and in a later verify) and mix two releases if anything failed half-way;
    // writing into a game folder would publish the output itself next time.
    std::error_code ec;
    std::string earlier_index, previous_index;
    // earlier is the highest serial already in the output tree, replaced by the previous tree's
    // when that is higher. If out holds 100 and previous holds 250, the new serial must exceed
    // 250.
    std::optional<std::uint64_t> earlier = published_serial(o.out, &earlier_index);
    if (o.previous) {
        auto previous = published_serial(*o.previous, &previous_index);
        if (!previous)
            problem(o.previous->string() + ": no index with a header line to compare the serial with");
        else if (!earlier || *previous > *earlier)
            earlier = previous, earlier_index = previous_index;
    }
    // The default serial is the current time in milliseconds, so successive publishes rise without
    // the operator choosing a number.
    const std::uint64_t serial = o.serial ? *o.serial : unix_milliseconds();
    const std::int64_t now = o.now ? *o.now : unix_seconds();
    // An equal serial is refused as well, since launchers need a strictly higher one.
    if (earlier && serial <= *earlier)
        problem("serial " + std::to_string(serial) + " is not higher than " + std::to_string(*earlier) + " in " +
                earlier_index + ": launchers that accepted it would refuse this release (give a higher --serial)");
    if (o.expires_in_days < 1 || o.expires_in_days > 3650)
        problem("--expires-in must be 1 to 3650 days, not " + std::to_string(o.expires_in_days));
    // symlink_status makes a dangling link at the output path count as existing; is_directory then
    // fails on it and it is refused.
    if (fs::exists(fs::symlink_status(o.out, ec))) {
        if (!fs::is_directory(o.out, ec))
            problem(o.out.string() + " exists and is not a folder");
        else if (!fs::is_empty(o.out, ec))
            problem(o.out.string() + " is not empty: publish into a new folder, then sync it to the server");
    }
    // weakly_canonical because the output folder may not exist yet; its existing ancestors are
    // still resolved through links.
    fs::path out_real = fs::weakly_canonical(fs::absolute(o.out, ec), ec);
    for (const Part& p : parts) {
        std::error_code game_ec;
        fs::path game_real = fs::canonical(p.source, game_ec);
        // Only a game folder that resolves is compared here; a missing one is reported by its scan
        // below.
        if (!game_ec && lies_within(out_real, game_real))
            problem(o.out.string() + " is, or lies inside, the game folder " + p.source.string());
    }
    for (Part& p : parts) {
        // Each folder is scanned even after earlier failures, so every problem is reported; the
        // signing key's seed is searched for in every file.
        auto scanned = scan_game_folder(p.source, &key, problems);
        if (!scanned) {
            failed = true;
            continue;
        }
        p.entries = std::move(scanned->entries);
        if (left_out)
            for (auto& l : scanned->left_out) left_out->push_back((p.source / l).string());
    }
    if (failed) return false;

    const fs::path& target = o.out;
    std::string error;
    // 30 days add 30 × 86400 = 2,592,000 seconds to now.
    const std::int64_t expires = now + static_cast<std::int64_t>(o.expires_in_days) * 86400;
    for (const Part& p : parts) {
        // V1 files go to get/<path> and V2 files to get/unity/win/<path>.
        for (const auto& e : p.entries)
            if (!copy_into(p.source / e.path, target / (p.get_prefix + e.path), &error)) {
                problem(error);
                return false;
            }
        // The index goes last, with its signature just before it, so a server that is
        // being filled never offers an index whose files are not all there.
        const kpatch::IndexTarget index_target =
            p.get_prefix == "get/" ? kpatch::IndexTarget::V1 : kpatch::IndexTarget::V2;
        // The header line carries the serial, the expiry and the target client, and the signature
        // covers it together with the entries; verify_tree checks that the target matches the
        // index's place.
        std::string index = kpatch::index_header_line({serial, expires, index_target}) + index_text(p.entries);
        if (!write_whole(target / (p.index_path + ".sig"), sign_index(index, key), &error) ||
            !write_whole(target / p.index_path, index, &error)) {
            problem(error);
            return false;
        }
    }
    // build.txt is written after both indexes, holding the label and a newline.
    if (o.v2_dir && !write_whole(target / "unity/win/build.txt", build + "\n", &error)) {
        problem(error);
        return false;
    }
    return true;
}

// Wall-clock seconds since the Unix epoch; the default for expiry times and for verify_tree's now.
std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Wall-clock milliseconds since the Unix epoch; the default serial, so a clock set back gives a
// lower serial, which the serial check refuses when the earlier tree is known.
std::uint64_t unix_milliseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Returns false if any problem was found or if neither index exists. A problem does not stop the
// other checks, except that an index with a missing or failing signature has its lines skipped.
// given_now fixes the time for the expiry check.
bool verify_tree(const fs::path& tree, const std::string& public_hex, std::vector<std::string>* problems,
                 std::optional<std::int64_t> given_now) {
    const std::int64_t now = given_now ? *given_now : unix_seconds();
    auto problem = [&](const std::string& p) {
        if (problems) problems->push_back(p);
    };
    bool any = false, ok = true;
    // Both indexes share one set, since V2 paths are stored with their "unity/win/" prefix below
    // get/.
    std::set<std::string> listed;  // paths below get/, as the indexes list them
    // Each index is checked only if present; a missing V2 index, or a missing V1 index, is not a
    // problem by itself.
    for (auto [index_path, get_prefix] : {std::pair{"index.txt", "get/"}, {"unity/win/index.txt", "get/unity/win/"}}) {
        std::string index, sig, why;
        std::error_code exists_ec;
        if (!fs::exists(tree / index_path, exists_ec)) continue;
        if (!read_file(tree / index_path, index, &why)) {
            problem((tree / index_path).string() + ": " + why);
            ok = false;
            continue;
        }
        // any counts only an index that could be read.
        any = true;
        if (!read_file(tree / (std::string(index_path) + ".sig"), sig, nullptr)) {
            problem(std::string(index_path) + ": no signature");
            ok = false;
            continue;
        }
        // Nothing in an unsigned or wrongly signed index is trusted, so its lines are not checked;
        // its files then show up as stale below.
        if (!verify_signature(index, sig, public_hex)) {
            problem(std::string(index_path) + ": the signature does not verify with this key");
            ok = false;
            continue;
        }
        const bool v2 = std::string(index_path) != "index.txt";
        kpatch::IndexHeader header;
        // Header problems are reported, but the entry lines are still checked.
        switch (kpatch::read_index_header(index, header)) {
            case kpatch::HeaderRead::Absent:
                problem(std::string(index_path) + ": no header line (launchers cannot tell a replay of it)");
                ok = false;
                break;
            case kpatch::HeaderRead::Malformed:
                problem(std::string(index_path) + ": malformed header line (launchers refuse this index)");
                ok = false;
                break;
            case kpatch::HeaderRead::Ok:
                if (header.target != (v2 ? kpatch::IndexTarget::V2 : kpatch::IndexTarget::V1)) {
                    problem(std::string(index_path) + ": signed for the other client (target:" + (v2 ? "v1" : "v2") +
                            ")");
                    ok = false;
                }
                if (header.expires <= now) {
                    problem(std::string(index_path) + ": expired on " + narrow(kpatch::utc_date_text(header.expires)) +
                            " (players see a warning; publish again with a higher serial)");
                    ok = false;
                }
                break;
        }
        std::istringstream lines(index);
        std::string line;
        bool first = true;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Only the first line can be the header; a later "#kest" line is parsed as an entry.
            if (first && line.starts_with("#kest")) {
                first = false;
                continue;
            }
            first = false;
            if (line.empty()) continue;
            // Read as the launcher reads it: a line it would skip installs nothing.
            kpatch::IndexLine fields;
            kpatch::IndexLineProblem read = kpatch::parse_index_line(line, fields);
            // A bad SHA-256 field is let through here, so the file is still checked for existence,
            // size and MD5, and the missing hash is reported by name below.
            if (read != kpatch::IndexLineProblem::None && read != kpatch::IndexLineProblem::BadSha256) {
                problem(std::string(index_path) + ": malformed line \"" + line + "\"");
                ok = false;
                continue;
            }
            std::string path(fields.path), md5(fields.md5), sha256(fields.sha256);
            std::uint64_t size = static_cast<std::uint64_t>(fields.size);
            if (!kpatch::is_safe_relative_path(fields.path) ||
                kpatch::entry_name_problem(fields.path) != kpatch::EntryNameProblem::None) {
                problem(std::string(index_path) + ": the launcher skips the entry \"" + path + "\" (" +
                        (kpatch::is_safe_relative_path(fields.path) ? kpatch::describe(kpatch::entry_name_problem(fields.path))
                                                                    : "not a relative path") +
                        ")");
                ok = false;
                continue;
            }
            // substr(4) drops "get/": "get/unity/win/a.bin" is listed as "unity/win/a.bin",
            // matching the walk below, which is relative to get/.
            std::string below_get = (std::string(get_prefix) + path).substr(4);
            listed.insert(below_get);
            fs::path file = tree / (std::string(get_prefix) + path);
            std::error_code ec;
            // Checks run cheapest first and stop at the first difference: existence, size, MD5,
            // then SHA-256.
            if (!fs::is_regular_file(file, ec)) {
                problem(file.string() + ": missing");
                ok = false;
            } else if (fs::file_size(file, ec) != size) {
                problem(file.string() + ": size differs from the index");
                ok = false;
            } else if (file_md5(file, nullptr) != md5) {
                problem(file.string() + ": MD5 differs from the index");
                ok = false;
            } else if (!kpatch::is_sha256_hex(sha256)) {
                problem(file.string() + ": the index line has no SHA-256 (64 lowercase hex digits)");
                ok = false;
            } else if (file_sha256(file, nullptr) != sha256) {
                problem(file.string() + ": SHA-256 differs from the index");
                ok = false;
            }
        }
    }
    // A tree with neither index fails at once, skipping the status and stale-file checks.
    if (!any) {
        problem(tree.string() + ": no index.txt");
        return false;
    }
    // status.json counts only with its signature in a release launcher.
    std::string status, status_sig;
    std::error_code status_ec;
    // status.json is optional; only a present and readable one is checked.
    if (fs::exists(tree / "status.json", status_ec) && read_file(tree / "status.json", status, nullptr)) {
        if (!read_file(tree / "status.json.sig", status_sig, nullptr)) {
            problem(
                "status.json: no signature (release launchers treat it as unreachable; kest-publish status --key signs "
                "it)");
            ok = false;
        } else if (!verify_signature(status, status_sig, public_hex)) {
            problem("status.json: the signature does not verify with this key");
            ok = false;
        }
    }
    // Files below get/ that no index lists: left over from an earlier release, or copied in by
    // hand. Players never download them, but the tree is not the release it claims to be.
    std::error_code ec;
    // Every file below get/ is looked up in listed; folders are skipped.
    if (fs::is_directory(tree / "get", ec)) {
        std::vector<std::string> stale;
        for (auto it = fs::recursive_directory_iterator(tree / "get", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory()) continue;
            std::string rel = fs::path(it->path()).lexically_relative(tree / "get").generic_string();
            if (!listed.count(rel)) stale.push_back(rel);
        }
        // Sorted so the report order does not depend on listing order.
        std::sort(stale.begin(), stale.end());
        for (const auto& s : stale) {
            problem((tree / "get" / s).string() + ": no index lists it (a stale file from an earlier release?)");
            ok = false;
        }
    }
    return ok;
}

}  // namespace kpublish
