/*
 * Replaces the running launcher file with the index's "<name>.update" entry when the two differ.
 * Each copy is checked against the index's MD5 and SHA-256, and the update against the running
 * launcher's publisher. The update is copied to ".new" and flushed, the running file is renamed to
 * ".old", then ".new" moves into place; any failure after that rename calls
 * restore_previous_launcher. An environment variable records the installed hash, so this process,
 * and any process that inherits its environment, skips the same swap. remove_old_launcher deletes
 * ".old" once the previous process lets it go.
 */
#include "launcher/core/self_update.h"

#include "common/debug_log.h"
#include "common/file_replace.h"
#include "common/process_paths.h"
#include "launcher/core/launcher_publisher.h"
#include "launcher/patch/hash_cache.h"
#include "launcher/patch/local_diff.h"
#include "launcher/patch/target.h"

#include <windows.h>

namespace kpatch {
namespace {

void log(const std::wstring& text) { debug_line(L"self-update: " + text); }

// Logs the text and copies it to error when non-null. It returns SelfUpdateFailed, so call sites
// can return it directly.
SelfUpdateResult fail(std::wstring* error, const std::wstring& text) {
    log(text);
    if (error) *error = text;
    return SelfUpdateFailed;
}

}  // namespace

void restore_previous_launcher(const std::wstring& launcher, const std::wstring& fresh, const std::wstring& old) {
    // DeleteFileW fails on a read-only file, so the attribute is cleared first.
    SetFileAttributesW(fresh.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(fresh.c_str());
    if (GetFileAttributesW(launcher.c_str()) != INVALID_FILE_ATTRIBUTES) {
        SetFileAttributesW(launcher.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(launcher.c_str());
    }
    if (!MoveFileExW(old.c_str(), launcher.c_str(), MOVEFILE_REPLACE_EXISTING))
        log(L"\u26d4 could not restore the previous launcher from " + old);
}

// The last four characters are compared with ".exe" ordinally, ignoring case. So "Launcher.EXE"
// gives "Launcher.update", while a name of exactly ".exe" is not stripped and becomes
// ".exe.update".
std::wstring update_entry_name(const std::wstring& name) {
    if (name.size() > 4 && CompareStringOrdinal(name.c_str() + name.size() - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL)
        return name.substr(0, name.size() - 4) + L".update";
    return name + L".update";
}

SelfUpdateResult self_update(const std::wstring& root, const std::wstring& launcher,
                             const std::vector<PatchEntry>& index, std::wstring* error, DWORD* win_error) {
    // Looks for the entry whose whole path equals the update name, ignoring case; the first match
    // wins, and no match means nothing to do.
    const std::wstring wanted = update_entry_name(last_path_component(launcher));
    const PatchEntry* entry = nullptr;
    for (const PatchEntry& e : index) {
        if (CompareStringOrdinal(e.path.c_str(), -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL) {
            entry = &e;
            break;
        }
    }
    if (!entry) return SelfUpdateNothing;

    wchar_t marker[40] = {};
    // marker_len is 32 only when the value is exactly 32 characters. A value longer than 39
    // returns the size it needs instead and so never matches.
    DWORD marker_len = GetEnvironmentVariableW(kSelfUpdatedVariable, marker, 40);
    std::wstring entry_hash(entry->hash.begin(), entry->hash.end());
    if (marker_len == 32 && entry_hash.size() == 32 &&
        CompareStringOrdinal(marker, 32, entry_hash.c_str(), 32, TRUE) == CSTR_EQUAL)
        return SelfUpdateNothing;

    std::string running = file_md5_hex(launcher);
    // Nothing happens if the running file's MD5 is not 32 characters, the entry's hash is not 32
    // long, or the two already match.
    if (running.size() != 32 || entry->hash.size() != 32 || hash_equals(running, entry->hash)) return SelfUpdateNothing;

    const std::wstring source = entry_local_path(root, entry->path);
    // For launcher "C:\Game\launcher.exe" the siblings are "C:\Game\launcher.exe.new" and
    // "C:\Game\launcher.exe.old".
    const std::wstring fresh = launcher + L".new", old = launcher + L".old";
    // Stores the Windows error for the caller and formats it for the message; code 5 gives "
    // (error 5)".
    auto code_text = [&](DWORD code) {
        if (win_error) *win_error = code;
        return L" (error " + std::to_wstring(code) + L")";
    };

    // A stale ".new" from an earlier try is removed, since CopyFileW cannot overwrite a read-only
    // target.
    SetFileAttributesW(fresh.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(fresh.c_str());
    if (!CopyFileW(source.c_str(), fresh.c_str(), FALSE))
        return fail(error, L"cannot copy the update" + code_text(GetLastError()));
    // The copy takes the source's attributes, so read-only is cleared again for the later delete
    // and move.
    SetFileAttributesW(fresh.c_str(), FILE_ATTRIBUTE_NORMAL);
    // On the disk before it replaces the running launcher: after a power cut the launcher is
    // the old one or the new one, never a file of the right size full of zeros.
    if (DWORD code = flush_to_disk(fresh)) {
        DeleteFileW(fresh.c_str());
        return fail(error, L"cannot copy the update" + code_text(code));
    }
    // The copy is checked before the running file is touched, so a bad copy leaves the launcher
    // untouched.
    if (!hash_equals(file_md5_hex(fresh), entry->hash) || !sha256_matches(fresh, entry->sha256)) {
        DeleteFileW(fresh.c_str());
        return fail(error, L"the update file does not match the signed index");
    }
    // A signed launcher takes only a launcher from its own publisher.
    PublisherCheck publisher = check_launcher_publisher(launcher, fresh);
    if (!publisher_allows_update(publisher.verdict)) {
        DeleteFileW(fresh.c_str());
        if (win_error) *win_error = static_cast<DWORD>(publisher.code);
        // fail is used here only for its log line and error text; the result stays
        // SelfUpdateRefused.
        fail(error, publisher.text);
        return SelfUpdateRefused;
    }
    SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(old.c_str());
    // Windows allows renaming a running executable but not deleting it; this rename frees the
    // launcher's path.
    if (!MoveFileExW(launcher.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DWORD code = GetLastError();
        DeleteFileW(fresh.c_str());
        return fail(error, L"cannot rename the running launcher" + code_text(code));
    }
    // With MOVEFILE_WRITE_THROUGH, the call returns only after the move has been flushed to disk.
    if (!MoveFileExW(fresh.c_str(), launcher.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD code = GetLastError();
        restore_previous_launcher(launcher, fresh, old);
        return fail(error, L"cannot move the update into place" + code_text(code));
    }
    if (!hash_equals(file_md5_hex(launcher), entry->hash) || !sha256_matches(launcher, entry->sha256)) {
        restore_previous_launcher(launcher, fresh, old);
        return fail(error, L"the installed launcher does not match the signed index");
    }
    // The marker is set only after the installed file passes both hashes.
    SetEnvironmentVariableW(kSelfUpdatedVariable, entry_hash.c_str());
    log(L"installed " + entry->path + L" over " + last_path_component(launcher));
    return SelfUpdateInstalled;
}

void remove_old_launcher(const std::wstring& launcher) {
    const std::wstring old = launcher + L".old";
    if (GetFileAttributesW(old.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    SetFileAttributesW(old.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Makes up to 15 tries 200 ms apart, about three seconds, while the previous process may still
    // hold the file; a file already gone counts as done.
    for (int attempt = 0; attempt < 15; ++attempt) {
        if (DeleteFileW(old.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return;
        Sleep(200);
    }
    log(L"left " + old + L" for the next start (still in use)");
}

void remove_old_launcher() { remove_old_launcher(module_path()); }

}  // namespace kpatch
