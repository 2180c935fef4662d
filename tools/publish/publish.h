// The operator's side of the update index: keys, the index of a game folder, its detached
// Ed25519 signature, the patch server's tree, and checking a published tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kpublish {

struct Keypair {
    std::string public_hex;  // 64 hex digits: the form the release configuration takes
    std::string secret_hex;  // 128 hex digits (libsodium's secret key)
};

struct IndexEntry {
    std::string path;  // "/"-separated, relative, UTF-8
    std::string md5;   // lowercase hex
    std::uint64_t size = 0;
    std::string sha256;  // lowercase hex; written as the line's third field
};

// A file the launcher keeps for the player and never takes from a release: settings.cfg,
// launcher.hashcache, launcher.resume and .index.txt at the root of a target, *.part and
// *.tmp anywhere (any case); the launcher's own rules decide (launcher/patch/index_format.h),
// and it skips the same names in a signed index. Returns the reason, or
// nullopt for a file that is published.
std::optional<std::string> left_out_reason(const std::string& relative_path);
// Whether a relative path can be a file in a player's installation: the launcher's own path
// rules, what Windows cannot name (device names, trailing dots and spaces, reserved
// characters) and what the index format cannot carry ("="). why gets the path and the reason.
bool is_publishable_name(const std::string& relative_path, std::string* why);
// The name as Windows compares it: every letter upper-cased one to one (Ä and ä are equal).
std::string windows_name_key(const std::string& utf8_path);

Keypair generate_keypair();
std::string generate_launch_token_key();  // 64 hex digits (32 random bytes)
// What configuring a build prints for its launch-token key: the first 16 hex digits of the
// SHA-256 of the key's 64 lowercase hex digits. Tells keys apart without showing one.
std::string launch_token_key_fingerprint(const std::string& key_hex);
std::optional<Keypair> read_secret_key(const std::filesystem::path& file, std::string* error);
std::optional<std::string> read_public_key(const std::string& hex_or_file, std::string* error);
bool is_demo_key(const std::string& public_hex);

struct ScannedFolder {
    std::vector<IndexEntry> entries;    // in byte order of the path
    std::vector<std::string> left_out;  // "path: reason" of each file left out on purpose
};
// Every file below dir. A name that cannot be published, the signing key (a *.secret file or a
// file holding the bytes of `key` when one is given), a link leading out of dir or nowhere,
// two names that Windows sees as one, and a folder with nothing to publish are refused: each
// refusal is one line in problems, and the result is nullopt.
std::optional<ScannedFolder> scan_game_folder(const std::filesystem::path& dir, const Keypair* key,
                                              std::vector<std::string>* problems);
std::string index_text(const std::vector<IndexEntry>& entries);        // "path=md5<TAB>size<TAB>sha256\n" lines
std::string sign_index(const std::string& index, const Keypair& key);  // Base64 + "\n"
bool verify_signature(const std::string& index, const std::string& signature_text, const std::string& public_hex);

inline constexpr const char* kDefaultV2Build = "dev";

struct PublishOptions {
    std::filesystem::path v1_dir;
    std::optional<std::filesystem::path> v2_dir;
    // The V2 build label (unity/win/build.txt), shown to players beside the V2 (Alpha) client:
    // 1 to 32 of A-Z a-z 0-9 . - _; empty means kDefaultV2Build.
    std::string v2_build;
    std::filesystem::path out;  // must not exist yet, or be an empty folder
    // The index header: the serial (launchers refuse a lower one than they have accepted; an
    // earlier tree at out, which is refused anyway, is named with its serial when that one is
    // not lower), its expiry (now + days) and the target.
    std::optional<std::uint64_t> serial;            // none: the current time in milliseconds
    std::optional<std::filesystem::path> previous;  // the tree served now: serial must be higher than its
    int expires_in_days = 30;
    std::optional<std::int64_t> now;  // Unix seconds; none: the clock's
};
// The highest serial in the header of an index of a published tree (where gets its file).
std::optional<std::uint64_t> published_serial(const std::filesystem::path& tree, std::string* where = nullptr);
// Lays out index.txt(.sig) and get/ for V1, and unity/win/ and get/unity/win/ for V2. Nothing is
// written unless every check passed; left_out receives the files left out on purpose.
bool publish_tree(const PublishOptions& options, const Keypair& key, std::vector<std::string>* problems,
                  std::vector<std::string>* left_out = nullptr);
// Checks the signatures, the header lines (present, target, not expired at now), every
// file's size, MD5 and SHA-256 of a published tree and the signature of its status.json, and
// reports files under get/ that no index lists (left over from an earlier release).
bool verify_tree(const std::filesystem::path& tree, const std::string& public_hex, std::vector<std::string>* problems,
                 std::optional<std::int64_t> now = std::nullopt);
// The clock, as Unix seconds and milliseconds.
std::int64_t unix_seconds();
std::uint64_t unix_milliseconds();

std::string file_md5(const std::filesystem::path& file, std::string* error);
std::string file_sha256(const std::filesystem::path& file, std::string* error);
// The whole file, or false with the system's reason ("Permission denied", "Is a directory").
bool read_file(const std::filesystem::path& file, std::string& out, std::string* error);

}  // namespace kpublish
