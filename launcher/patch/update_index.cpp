/*
 * Fetches the update index and its detached signature over HTTP and checks the signature against a
 * list of Ed25519 public keys with libsodium. fetch_index_from downloads the index, then its
 * ".sig", and calls verify_index_signature only once decode_signature accepts the text.
 * parse_index and parse_build_label then read the index and build.txt bytes. libsodium is
 * initialised once per process, on the first verification.
 */
#include "launcher/patch/update_index.h"

#include "common/debug_log.h"
#include "common/http_client.h"
#include "common/localization.h"
#include "common/utf8.h"
#include "deploy_config.h"
#include "launcher/patch/index_format.h"
#include "launcher/patch/sha256.h"

#include <sodium.h>

#include <mutex>

namespace kpatch {
namespace {

// This is the standard base64 alphabet, giving 0 to 63. '=' and any other character give -1, so
// the decoder rejects them unless they are trailing padding it has already cut off.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::span<const PublicKey> compiled_in_trusted_keys() {
    // The cast below reads the configuration's key array as PublicKey objects, so each of its
    // elements must be the same size, 32 bytes.
    static_assert(sizeof(PublicKey) == sizeof(deploy::kTrustedPublicKeys[0]));
    return {reinterpret_cast<const PublicKey*>(deploy::kTrustedPublicKeys), std::size(deploy::kTrustedPublicKeys)};
}

std::optional<std::array<std::uint8_t, 64>> decode_signature(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    // Trailing CR and LF are dropped first, so signature text ending in a newline still decodes.
    // What remains must be whole four-character groups.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    // A 64-byte signature needs 88 characters: 88 / 4 * 3 = 66, minus two '=' gives 64. Any other
    // length is rejected here.
    if (text.size() / 4 * 3 - padding != 64) return std::nullopt;

    std::array<std::uint8_t, 64> out{};
    size_t n = 0;
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        int v = base64_value(text[i]);
        if (v < 0) return std::nullopt;
        // Bits accumulate six at a time. Whenever at least 8 are held, the 8 just above the
        // leftover bits become the next byte. Higher bits shifted out of the 32-bit word are never
        // needed again.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            if (n == out.size()) return std::nullopt;
            out[n++] = static_cast<std::uint8_t>(bits >> bit_count);
        }
    }
    if (n != out.size()) return std::nullopt;
    return out;
}

bool verify_index_signature(std::string_view index, std::string_view signature_text, std::span<const PublicKey> keys) {
    auto signature = decode_signature(signature_text);
    if (!signature) return false;
    static std::once_flag init;
    // sodium_init must run before crypto_sign_open, and call_once keeps concurrent verifications
    // from racing to initialise it. A failure is only logged.
    std::call_once(init, [] {
        if (sodium_init() < 0) debug_line(L"libsodium failed to initialise");
    });

    // crypto_sign_open takes the combined form, signature followed by message, so the detached
    // signature is put in front of the index bytes.
    std::vector<unsigned char> signed_message(signature->begin(), signature->end());
    signed_message.insert(signed_message.end(), index.begin(), index.end());
    std::vector<unsigned char> opened(signed_message.size());
    // Each key is tried in turn and the first that opens the message wins. An empty key list never
    // verifies.
    for (const PublicKey& key : keys) {
        unsigned long long opened_len = 0;
        // The opened length must also equal the index size, so only a signature over exactly these
        // bytes counts.
        if (crypto_sign_open(opened.data(), &opened_len, signed_message.data(), signed_message.size(), key.data()) ==
                0 &&
            opened_len == index.size())
            return true;
    }
    return false;
}

bool verify_index_signature(std::string_view index, std::string_view signature_text) {
    return verify_index_signature(index, signature_text, compiled_in_trusted_keys());
}

FetchResult fetch_index_from(const std::wstring& base_url, const std::wstring& index_path, std::string& index,
                             HttpResult* failure, IPatcherUI* ui, std::span<const PublicKey> keys,
                             const std::atomic<bool>* cancel) {
    index.clear();
    const std::wstring url = base_url + index_path;
    // The index download is capped at kIndexMaxBytes and can be cancelled. A 404 maps to
    // FetchNotFound, and any other failure maps to FetchUnreachable.
    if (HttpResult r = http_get_buffer(url, index, kIndexMaxBytes, cancel); !r) {
        const bool not_found = r.not_found();
        if (failure) *failure = std::move(r);
        return not_found ? FetchNotFound : FetchUnreachable;
    }
    if (ui) ui->set_status_text(ui_text(Text::VerifyingUpdateList));
    std::string signature;
    if (HttpResult r = http_get_buffer(url + L".sig", signature, kSignatureMaxBytes, cancel); !r) {
        if (failure) *failure = std::move(r);
        return FetchNoSignature;
    }
    // Signature text that does not decode gives FetchBadSignature without initialising libsodium
    // or trying any key.
    if (!decode_signature(signature)) return FetchBadSignature;
    return verify_index_signature(index, signature, keys) ? FetchOk : FetchBadSignature;
}

FetchResult fetch_index(const std::wstring& index_path, std::string& index, HttpResult* failure, IPatcherUI* ui,
                        const std::atomic<bool>* cancel) {
    return fetch_index_from(patch_base_url(), index_path, index, failure, ui, compiled_in_trusted_keys(), cancel);
}

std::vector<PatchEntry> parse_index(std::string_view bytes) {
    std::vector<PatchEntry> entries;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t lf = bytes.find('\n', pos);
        // Lines split on LF only, and a final line without LF still counts. A CR before the LF is
        // passed on to parse_index_line with the line.
        std::string_view line = bytes.substr(pos, lf == std::string_view::npos ? bytes.npos : lf - pos);
        pos = lf == std::string_view::npos ? bytes.size() : lf + 1;
        IndexLine fields;
        IndexLineProblem problem = parse_index_line(line, fields);
        // Malformed lines are dropped silently, while the other line problems are logged with the
        // path before the line is skipped.
        if (problem == IndexLineProblem::Malformed) continue;
        PatchEntry entry;
        entry.path = from_utf8(fields.path);
        switch (problem) {
            case IndexLineProblem::NegativeSize:
                debug_line(L"index: skipped a line with a negative size: " + entry.path);
                continue;
            case IndexLineProblem::SizeOverflow:
                debug_line(L"index: skipped a line with a size beyond 64 bits: " + entry.path);
                continue;
            case IndexLineProblem::BadSha256:
                debug_line(L"index: skipped a line whose SHA-256 is not 64 lowercase hex digits: " + entry.path);
                continue;
            default: break;
        }
        entry.hash = std::string(fields.md5);
        entry.size = fields.size;
        entry.sha256 = std::string(fields.sha256);
        // Entries whose path fails is_safe_relative_path are dropped without a log line, unlike
        // the name problems below.
        if (!is_safe_relative_path(entry.path)) continue;
        if (EntryNameProblem name = entry_name_problem(entry.path); name != EntryNameProblem::None) {
            const std::string why = describe(name);
            debug_line(L"index: skipped " + entry.path + L" (" + std::wstring(why.begin(), why.end()) + L")");
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::wstring parse_build_label(std::string_view bytes) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t start = 0;
    while (start < bytes.size() && blank(bytes[start])) ++start;
    size_t end = start;
    while (end < bytes.size() && !blank(bytes[end])) ++end;
    std::string_view token = bytes.substr(start, end - start);
    // Only the first blank-delimited token counts: "1.4.2-rc1\r\n" gives "1.4.2-rc1". An empty
    // file, a token over 32 characters, or one with any other character gives an empty label.
    if (token.empty() || token.size() > 32) return {};
    for (char c : token) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  c == '_';
        if (!ok) return {};
    }
    return std::wstring(token.begin(), token.end());
}

}  // namespace kpatch
