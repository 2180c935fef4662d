/*
 * Puts access rules on install folders and files and checks who owns a file, through the Windows
 * security API. grant_users_modify by path opens the folder itself without following a link and
 * checks that it is a real directory. It then hands the handle to the handle overload, which reads
 * the current DACL, merges one grant for BUILTIN\Users into it and writes the result back.
 * make_protected_folder builds a three-entry DACL once and uses it both to create the folder and
 * to reset an existing one. Well-known SIDs are built on the stack, and the descriptors and ACLs
 * the system allocates are held by the Local-memory unique handles.
 */
#include "setup/engine/folder_acl.h"

#include "common/unique_handle.h"

#include <windows.h>
#include <aclapi.h>

namespace kpatch {
namespace {

using unique_local_acl = unique_handle<LocalMemoryTraits<PACL>>;
using unique_local_sd = unique_handle<LocalMemoryTraits<PSECURITY_DESCRIPTOR>>;

// Holds a well-known SID in a buffer of the largest SID size, so nothing is allocated; error stays
// 0 on success, and callers must check it before using sid().
struct WellKnownSid {
    BYTE bytes[SECURITY_MAX_SID_SIZE];
    DWORD error = 0;
    explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) {
        // In and out: the buffer capacity going in, the bytes used coming out.
        DWORD size = sizeof bytes;
        if (!CreateWellKnownSid(type, nullptr, bytes, &size)) error = GetLastError();
    }
    PSID sid() { return bytes; }
};

// The entry points into the caller's SID buffer, which must outlive it until SetEntriesInAclW has
// copied it.
EXPLICIT_ACCESSW grant(PSID sid, DWORD mask) {
    EXPLICIT_ACCESSW e{};
    e.grfAccessPermissions = mask;
    e.grfAccessMode = GRANT_ACCESS;
    e.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    e.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    return e;
}

}  // namespace

unsigned long grant_users_modify(const std::wstring& folder) {
    // Through a handle to the folder itself, opened without following a link and without
    // delete sharing: the grant lands on the folder that was checked, even if a junction
    // is swapped in at its name meanwhile.
    unique_file dir(CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // Any open failure, including a missing folder, comes back as the open error itself.
    if (!dir) return GetLastError();
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(dir.get(), &info)) return GetLastError();
    // A file or a reparse point at that name is refused before any DACL change.
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return ERROR_BAD_PATHNAME;
    return grant_users_modify(dir.get(), true);
}

// Existing entries are kept; only the one Users entry is merged into them.
unsigned long grant_users_modify(HANDLE object, bool folder) {
    WellKnownSid users(WinBuiltinUsersSid);
    if (users.error) return users.error;
    PACL old_dacl = nullptr;
    PSECURITY_DESCRIPTOR raw_sd = nullptr;
    // old_dacl points inside raw_sd, so sd must stay alive until SetEntriesInAclW has built the
    // merged copy.
    DWORD e = GetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_dacl, nullptr,
                              &raw_sd);
    // Wrapped before the error check so the descriptor is freed on every return path.
    unique_local_sd sd(raw_sd);
    if (e != ERROR_SUCCESS) return e;
    EXPLICIT_ACCESSW entry = grant(users.sid(), kUsersModifyMask);
    // A file has no children, so the entry is made non-inheritable there.
    if (!folder) entry.grfInheritance = NO_INHERITANCE;
    PACL raw_acl = nullptr;
    e = SetEntriesInAclW(1, &entry, old_dacl, &raw_acl);
    unique_local_acl merged(raw_acl);
    if (e != ERROR_SUCCESS) return e;
    // Only the DACL is written; owner and group are passed as null and not changed.
    return SetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, merged.get(), nullptr);
}

// Every failure to read the owner, the SIDs or the token yields false.
bool owner_is_trusted(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw_sd = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &raw_sd) != ERROR_SUCCESS)
        return false;
    unique_local_sd sd(raw_sd);
    if (!owner || !IsValidSid(owner)) return false;
    // A SID that could not be built is skipped instead of failing the whole check.
    WellKnownSid system(WinLocalSystemSid), admins(WinBuiltinAdministratorsSid);
    if ((!system.error && EqualSid(owner, system.sid())) || (!admins.error && EqualSid(owner, admins.sid())))
        return true;
    // The account of this (elevated) process: a standard user cannot give a file away to it.
    unique_kernel_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    // TOKEN_USER's SID is stored after the struct in the same buffer, so this fits one SID of the
    // largest size; the alignment makes the cast below valid.
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    // A buffer too small makes the call fail, which returns false with no retry.
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return false;
    return EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != FALSE;
}

unsigned long make_protected_folder(const std::wstring& folder) {
    WellKnownSid system(WinLocalSystemSid), admins(WinBuiltinAdministratorsSid), users(WinBuiltinUsersSid);
    // Any SID that could not be built stops the work before a DACL exists.
    for (DWORD e : {system.error, admins.error, users.error})
        if (e) return e;
    EXPLICIT_ACCESSW entries[3] = {grant(system.sid(), FILE_ALL_ACCESS), grant(admins.sid(), FILE_ALL_ACCESS),
                                   grant(users.sid(), FILE_GENERIC_READ | FILE_GENERIC_EXECUTE)};
    PACL raw_acl = nullptr;
    // With no old ACL the result holds exactly these three entries, each inherited by subfolders
    // and files.
    DWORD e = SetEntriesInAclW(3, entries, nullptr, &raw_acl);
    unique_local_acl acl(raw_acl);
    if (e != ERROR_SUCCESS) return e;

    // Created with the protected DACL from the start, so there is no moment in which the
    // folder carries only what Program Files hands down.
    SECURITY_DESCRIPTOR sd;
    // The FALSE arguments mark DACL and owner as explicitly set, not defaulted; SE_DACL_PROTECTED
    // keeps the parent's inheritable entries out.
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&sd, TRUE, acl.get(), FALSE) ||
        !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED) ||
        !SetSecurityDescriptorOwner(&sd, admins.sid(), FALSE))
        return GetLastError();
    // Not inheritable; sd and acl must live until CreateDirectoryW returns.
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    if (!CreateDirectoryW(folder.c_str(), &sa)) {
        DWORD error = GetLastError();
        // An existing name is not an error here; it is checked below and its security rewritten.
        if (error != ERROR_ALREADY_EXISTS) return error;
    }
    DWORD a = GetFileAttributesW(folder.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return GetLastError();
    // A file or reparse point already at that name is refused before any security change.
    if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return ERROR_BAD_PATHNAME;
    // An existing folder (an earlier install) gets the same owner and rules again.
    return SetNamedSecurityInfoW(
        const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, admins.sid(),
        nullptr, acl.get(), nullptr);
}

}  // namespace kpatch
