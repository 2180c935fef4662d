// The fixtures of the requirement and installer tests (built into build/fixtures/requirements
// by tests/launcher/requirements/CMakeLists.txt), and the guards that change the test
// prefix for one test and put it back.
#pragma once

#include <string>
#include <vector>

namespace kest_test {

std::wstring requirements_fixture(const std::wstring& name);  // build/fixtures/requirements\name
std::wstring system_folder();                                 // C:\windows\system32

// Replaces (or removes) DLLs of the system folder for its lifetime and restores Wine's own
// files afterwards. The originals are kept in a folder of their own meanwhile; a guard that
// finds such a folder left by a crashed run restores it first. While a name is swapped, Wine
// is told to load it "native" (HKCU\Software\Wine\DllOverrides): otherwise Wine answers
// for its built-in DLL of that name, even when asked for the file's version resource.
class SystemDllSwap {
public:
    SystemDllSwap();
    ~SystemDllSwap();
    SystemDllSwap(const SystemDllSwap&) = delete;
    SystemDllSwap& operator=(const SystemDllSwap&) = delete;

    bool ok() const { return ok_; }
    // name in the system folder becomes a copy of source; an empty source removes it.
    bool put(const std::wstring& name, const std::wstring& source);

private:
    bool save_original(const std::wstring& name);
    bool ok_ = false;
    std::vector<std::wstring> touched_;
};

// Trusts the code-signing test CA (ca.der of the installer fixtures, or the DER file given)
// in the prefix's current-user Root store while it lives, and removes it again (through the
// store and through its registry key).
class TrustedCodeSigningCa {
public:
    explicit TrustedCodeSigningCa(const std::wstring& der_path = {});
    ~TrustedCodeSigningCa();
    TrustedCodeSigningCa(const TrustedCodeSigningCa&) = delete;
    TrustedCodeSigningCa& operator=(const TrustedCodeSigningCa&) = delete;
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    bool ok_ = false;
    std::string error_;
    std::wstring thumbprint_;
    std::string der_;
};

}  // namespace kest_test
