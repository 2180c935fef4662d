// Where the game may be installed: the rules that refuse whole drives, Windows' own folders,
// Downloads and the Desktop, network drives and long paths; the free-space estimate; the
// default folder and the folder picker's subfolder rule.
#pragma once

#include "common/localization.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kpatch {

// Each empty when the shell does not give it; an empty folder matches nothing.
struct KnownFolders {
    std::wstring windows;
    std::wstring program_files;
    std::wstring program_files_x86;
    std::wstring program_data;
    std::wstring profile;
    std::wstring downloads;
    std::wstring desktop;
};

enum class LocationVerdict {
    Ok = 0,
    NotAbsolute = 1,
    WholeDrive = 2,
    SystemFolder = 3,
    CrowdedFolder = 4,
    NetworkDrive = 5,
    TooLong = 6,
    // Not the folder's own full name: "." or ".." segments, a name ending in a dot or a
    // space, a short (8.3) name, or a path that on disk leads somewhere else (a junction or
    // link on the way).
    NotCanonical = 7,
};

inline constexpr std::uint64_t kNeededBytes = 0x100000000ull;  // the game's size on disk, estimated
inline constexpr size_t kMaxInstallPathLength = 200;

LocationVerdict location_verdict(const std::wstring& path, const KnownFolders& known, bool on_network);
// False when a folder name in the path is "." or "..", ends in a dot or a space, or looks
// like a short (8.3) name ("PROGRA~1": a "~" followed by a digit). Windows would turn each
// into another folder than the one written.
bool path_spelling_ok(const std::wstring& path);

// The text of a verdict's message; none for Ok (the space line is shown).
std::optional<Text> location_message_entry(LocationVerdict verdict);

// bytes / 2^30 with one decimal and "GB"; a decimal comma for every language but "en".
std::wstring format_size(std::uint64_t bytes, const std::wstring& language);

// The nearest folder at or above path that exists (by is_folder), for asking the free space.
std::wstring nearest_existing_folder(const std::wstring& path,
                                     const std::function<bool(const std::wstring&)>& is_folder);

// The picker's result: a drive root gets "Kest" below it, an empty folder or an earlier
// install is taken as it is, any other folder gets a "Kest" subfolder.
std::wstring picked_folder_from(const std::wstring& chosen, bool empty, bool holds_install);

// --- Facts from the system ---
KnownFolders read_known_folders();
bool is_network_drive(const std::wstring& path);     // GetDriveTypeW of its root is DRIVE_REMOTE
std::uint64_t free_space(const std::wstring& path);  // for the calling user; 0 when unknown
bool folder_is_empty(const std::wstring& path);      // also true when it is not an existing folder
bool holds_install(const std::wstring& path);        // kest-install.id as a file
std::wstring default_install_folder();               // Program Files\Kest
std::wstring picked_folder(const std::wstring& chosen);
// Whether every folder of the path that exists opens as itself: a real folder (not a link)
// whose final path, as the system names it, is the path written (letter case aside). The
// check goes on past a missing folder to every one below it.
bool path_resolves_to_itself(const std::wstring& path);
// The verdict for a folder on this machine: known folders and the network flag looked up,
// and NotCanonical when the path does not resolve to itself.
LocationVerdict check_location_rules(const std::wstring& path, bool honour_network_drive = true);

bool is_existing_folder(const std::wstring& path);
bool is_existing_file(const std::wstring& path);

}  // namespace kpatch
