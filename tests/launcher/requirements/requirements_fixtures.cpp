/*
 * Provides test helpers that find fixture files and change the Wine prefix for a while:
 * SystemDllSwap overwrites or deletes files in the system folder, and TrustedCodeSigningCa adds a
 * DER certificate to the current-user Root store. Before its first change to a name, SystemDllSwap
 * copies the original into a backup folder under the temp path, or writes a name.missing marker if
 * there was no original, and sets a native-first DLL override for that name. restore_all walks
 * that folder, puts back or deletes each file, clears the overrides and removes the folder. The
 * constructor runs restore_all before it creates the folder, so a backup left by an interrupted
 * run is undone before a new swap starts. TrustedCodeSigningCa records the certificate's SHA-1
 * thumbprint so that its destructor can delete both the store entry and the registry key named by
 * it.
 */
#include "tests/launcher/requirements/requirements_fixtures.h"

#include "tests/support/files.h"

#include <windows.h>

#include <wincrypt.h>

#include <cstdio>

namespace kest_test {
namespace {

// The trailing backslash lets the destructor append the thumbprint directly as the subkey name.
constexpr wchar_t kRootCertificatesKey[] = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";

// The originals of swapped system DLLs, outside the system folder. A file here means that a
// run ended before it could restore it.
std::wstring backup_folder() {
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW returns the length without the terminator, and the path ends in a backslash, so
    // the folder name is appended directly.
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp, n) + L"kest-system-dll-backup";
}

// Wine resolves system-folder paths named like its own DLLs to the built-in DLL, even for
// GetFileVersionInfoW, unless the name is set to load "native" first.
constexpr wchar_t kDllOverridesKey[] = L"Software\\Wine\\DllOverrides";

// The override value is keyed by the module name without its extension: for d3d11.dll the value
// d3d11 is set to native when on is true and deleted when it is false. If the key cannot be
// opened, nothing happens and no error is reported.
void prefer_native(const std::wstring& name, bool on) {
    std::wstring module = name.substr(0, name.rfind(L'.'));
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kDllOverridesKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    // The byte count 7 * sizeof(wchar_t) covers the six characters of native plus the terminating
    // null that REG_SZ data carries.
    if (on)
        RegSetValueExW(key, module.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(L"native"), 7 * sizeof(wchar_t));
    else
        RegDeleteValueW(key, module.c_str());
    RegCloseKey(key);
}

// Works through every file in the backup folder, not only the names this process touched, so
// leftovers from a crashed run are repaired too. A marker x.dll.missing means no x.dll existed
// before: the swapped-in x.dll is deleted together with the marker. Any other file is copied back
// over the system copy, and its backup is deleted only when that copy succeeds, so a failed
// restore keeps its backup.
void restore_all() {
    const std::wstring backup = backup_folder();
    for (const std::wstring& name : list_folder(backup)) {
        const std::wstring saved = backup + L"\\" + name;
        const std::wstring target = system_folder() + L"\\" + name;
        // Cuts the name just after .dll, so a marker x.dll.missing and a backup x.dll both clear
        // the override for x.
        prefer_native(name.substr(0, name.find(L".dll") + 4), false);
        if (name.size() > 8 && name.compare(name.size() - 8, 8, L".missing") == 0) {
            DeleteFileW((system_folder() + L"\\" + name.substr(0, name.size() - 8)).c_str());
            DeleteFileW(saved.c_str());
        } else if (CopyFileW(saved.c_str(), target.c_str(), FALSE)) {
            DeleteFileW(saved.c_str());
        }
    }
    // RemoveDirectoryW succeeds only on an empty folder, so the folder stays whenever a restore
    // failed.
    RemoveDirectoryW(backup.c_str());
}

}  // namespace

// Drops the last component of exe_folder() and appends fixtures\requirements\name; with
// exe_folder() X\bin the result is X\fixtures\requirements\name.
std::wstring requirements_fixture(const std::wstring& name) {
    std::wstring bin = exe_folder();
    return bin.substr(0, bin.rfind(L'\\')) + L"\\fixtures\\requirements\\" + name;
}

std::wstring system_folder() {
    wchar_t buffer[MAX_PATH];
    UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    return std::wstring(buffer, n);
}

// ok_ is false when the backup folder cannot be created, for instance when restore_all left it
// behind; put then refuses every change.
SystemDllSwap::SystemDllSwap() {
    restore_all();
    ok_ = CreateDirectoryW(backup_folder().c_str(), nullptr) != 0;
}

SystemDllSwap::~SystemDllSwap() { restore_all(); }

// The first call for a name keeps the pristine copy; later calls return at once, so the backup is
// never replaced by an already swapped file. CopyFileW with TRUE also refuses to overwrite an
// existing backup. The native override is set only once the backup or marker exists, and a failure
// returns false before the name enters touched_.
bool SystemDllSwap::save_original(const std::wstring& name) {
    for (const std::wstring& t : touched_)
        if (t == name) return true;
    const std::wstring original = system_folder() + L"\\" + name;
    const std::wstring saved = backup_folder() + L"\\" + name;
    if (file_exists(original)) {
        if (!CopyFileW(original.c_str(), saved.c_str(), TRUE)) return false;
    } else if (!write_file(saved + L".missing", "")) {
        return false;
    }
    touched_.push_back(name);
    prefer_native(name, true);
    return true;
}

bool SystemDllSwap::put(const std::wstring& name, const std::wstring& source) {
    if (!ok_ || !save_original(name)) return false;
    const std::wstring target = system_folder() + L"\\" + name;
    // Deletion also counts as success when the file is already absent, so removing a DLL that is
    // not there passes.
    if (source.empty()) return DeleteFileW(target.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0;
}

TrustedCodeSigningCa::TrustedCodeSigningCa(const std::wstring& der_path) {
    // An empty der_path selects the signed\ca.der fixture.
    der_ = read_file(der_path.empty() ? requirements_fixture(L"signed\\ca.der") : der_path);
    PCCERT_CONTEXT cert =
        der_.empty() ? nullptr
                     : CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                                                    static_cast<DWORD>(der_.size()));
    // An unreadable file or undecodable DER leaves ok_ false with error_ set, and the destructor
    // then does nothing.
    if (!cert) {
        error_ = "cannot read the test CA " + std::to_string(GetLastError());
        return;
    }
    // The 20-byte SHA-1 becomes 40 upper-case hex digits, two per byte, and the destructor uses
    // them as the registry subkey name.
    BYTE sha1[20];
    DWORD size = sizeof sha1;
    if (CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, sha1, &size)) {
        wchar_t hex[3];
        for (DWORD i = 0; i < size; ++i) {
            std::swprintf(hex, 3, L"%02X", sha1[i]);
            thumbprint_ += hex;
        }
    }
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    // ok_ needs both the store add and a thumbprint, because the destructor's registry cleanup
    // depends on the thumbprint. CERT_STORE_ADD_REPLACE_EXISTING replaces a certificate left by an
    // earlier run instead of rejecting it.
    if (root && CertAddCertificateContextToStore(root, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
        ok_ = !thumbprint_.empty();
    else
        error_ = "cannot add the test CA to the Root store: " + std::to_string(GetLastError());
    if (root) CertCloseStore(root, 0);
    CertFreeCertificateContext(cert);
}

TrustedCodeSigningCa::~TrustedCodeSigningCa() {
    if (!ok_) return;
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (root) {
        // der_ is kept from construction to rebuild a context that CERT_FIND_EXISTING matches
        // against the store entry; CertDeleteCertificateFromStore also frees the found context.
        PCCERT_CONTEXT cert = CertCreateCertificateContext(
            X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()), static_cast<DWORD>(der_.size()));
        if (cert) {
            if (PCCERT_CONTEXT found =
                    CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr))
                CertDeleteCertificateFromStore(found);
            CertFreeCertificateContext(cert);
        }
        CertCloseStore(root, 0);
    }
    // Wine keeps the certificate unless its registry key goes.
    RegDeleteTreeW(HKEY_CURRENT_USER, (kRootCertificatesKey + thumbprint_).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, (kRootCertificatesKey + thumbprint_).c_str());
}

}  // namespace kest_test
