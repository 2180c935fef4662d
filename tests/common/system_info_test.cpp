/*
 * Checks run_guarded, the Direct3D 11 probe and system-information collection. run_guarded calls a
 * function with a context pointer. It turns a hardware exception into a false return plus the
 * exception code, and lets C++ exceptions through. probe_d3d11_with is given functions with the
 * D3D11CreateDevice signature that record each call in globals. This way the tests count calls and
 * see which feature-level list each call began with, and d3d_probe_levels builds those lists. The
 * last tests run on the real machine under Wine and compare with the host's /proc files and with
 * registry values that CurrentVersionValues writes and restores.
 */
#include "common/seh_guard.h"
#include "common/system_info.h"

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using kpatch::run_guarded;
using kpatch::SystemInfo;

// --- The structured-exception guard

__attribute__((noinline)) void write_through_null(void* context) {
    // volatile keeps the store from being removed. With a null context it raises an access
    // violation.
    volatile int* p = static_cast<volatile int*>(context);
    *p = 1;
}

// noinline on both functions keeps a real frame between the guard and the fault, so the fault
// happens two calls deep.
__attribute__((noinline)) void fault_two_frames_down(void* context) {
    write_through_null(context);
    *static_cast<volatile int*>(context) = 2;  // keeps the call from being a tail call
}

// The guard is expected to report this trap as EXCEPTION_ILLEGAL_INSTRUCTION.
void illegal_instruction(void*) { __builtin_trap(); }

void divide_by_zero(void* context) {
    // Reading the divisor through volatile hides that it is 0, so the compiler can neither fold
    // nor drop the division.
    volatile int zero = *static_cast<int*>(context);
    volatile int r = 7 / zero;
    (void)r;
}

void returns_normally(void* context) { *static_cast<int*>(context) = 42; }

// An inner guard takes the fault first; the outer one sees a normal return.
void nested_guard(void* context) {
    // The context receives the inner guard's exception code, or 0 if the inner call returned
    // normally.
    DWORD code = 0;
    *static_cast<int*>(context) = run_guarded(write_through_null, nullptr, &code) ? 0 : static_cast<int>(code);
}

void throws_cpp(void*) { throw std::runtime_error("ours"); }

TEST(SehGuard, TurnsHardwareFaultsIntoResults) {
    // Preset to 123 so that 0 afterwards shows a normal return also writes the code.
    DWORD code = 123;
    int value = 0;
    EXPECT_TRUE(run_guarded(returns_normally, &value, &code));
    EXPECT_EQ(value, 42);
    EXPECT_EQ(code, 0u);

    EXPECT_FALSE(run_guarded(write_through_null, nullptr, &code));
    EXPECT_EQ(code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_FALSE(run_guarded(fault_two_frames_down, nullptr, &code));
    EXPECT_EQ(code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_FALSE(run_guarded(illegal_instruction, nullptr, &code));
    EXPECT_EQ(code, static_cast<DWORD>(EXCEPTION_ILLEGAL_INSTRUCTION));
    int zero = 0;
    EXPECT_FALSE(run_guarded(divide_by_zero, &zero, &code));
    EXPECT_EQ(code, static_cast<DWORD>(EXCEPTION_INT_DIVIDE_BY_ZERO));

    // Still usable after faults, on this thread and on another.
    value = 0;
    EXPECT_TRUE(run_guarded(returns_normally, &value, &code));
    EXPECT_EQ(value, 42);
    int inner = 0;
    EXPECT_TRUE(run_guarded(nested_guard, &inner, &code));
    EXPECT_EQ(static_cast<DWORD>(inner), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    DWORD thread_code = 0;
    bool thread_returned = true;
    // A fault on another thread must be caught by that thread's own guard call.
    std::thread t([&] { thread_returned = run_guarded(write_through_null, nullptr, &thread_code); });
    t.join();
    EXPECT_FALSE(thread_returned);
    EXPECT_EQ(thread_code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
}

// The C++ exception must reach the caller's catch unchanged. A null code pointer is also accepted
// here.
TEST(SehGuard, LetsTheProgramsOwnCppExceptionsThrough) {
    bool caught = false;
    try {
        run_guarded(throws_cpp, nullptr, nullptr);
    } catch (const std::runtime_error& e) {
        caught = std::string(e.what()) == "ours";
    }
    EXPECT_TRUE(caught);
}

// --- The Direct3D probe, with stand-ins for D3D11CreateDevice

int g_calls = 0;
// Indexed by g_calls & 3, so after four calls the records wrap around instead of writing past the
// array.
UINT g_counts[4];

// Accepts only a capability query: hardware driver, SDK version 7, and no device or context
// pointer. Any list that starts at 11_1 is refused, and otherwise the first level is reported with
// S_FALSE.
HRESULT WINAPI rejects_11_1(IDXGIAdapter*, D3D_DRIVER_TYPE type, HMODULE, UINT, const D3D_FEATURE_LEVEL* levels,
                            UINT count, UINT sdk, ID3D11Device** device, D3D_FEATURE_LEVEL* obtained,
                            ID3D11DeviceContext** context) {
    g_counts[g_calls++ & 3] = count;
    if (type != D3D_DRIVER_TYPE_HARDWARE || sdk != 7 || device || context) return E_UNEXPECTED;
    if (levels[0] == D3D_FEATURE_LEVEL_11_1) return E_INVALIDARG;
    *obtained = levels[0];
    return S_FALSE;
}

// Writes a level and then faults. The probe must not keep a level written before the fault.
HRESULT WINAPI faults(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT, UINT,
                      ID3D11Device**, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext**) {
    ++g_calls;
    *obtained = D3D_FEATURE_LEVEL_11_0;
    *static_cast<volatile int*>(nullptr) = 0;
    return S_OK;
}

HRESULT WINAPI no_hardware(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT, UINT,
                           ID3D11Device**, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext**) {
    ++g_calls;
    *obtained = D3D_FEATURE_LEVEL_9_1;
    return DXGI_ERROR_UNSUPPORTED;
}

// The first call gets the 7-level list starting at 11_1. After the refusal, the second call gets
// the 6-level list without it, and 0xb000 (D3D_FEATURE_LEVEL_11_0) is obtained.
TEST(D3dProbe, RetriesWithoutLevel11_1AndTurnsFaultsIntoData) {
    SystemInfo info;
    g_calls = 0;
    EXPECT_TRUE(kpatch::probe_d3d11_with(rejects_11_1, info));
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(g_counts[0], 7u);
    EXPECT_EQ(g_counts[1], 6u);
    EXPECT_EQ(info.d3d_feature_level, 0xb000u);
    EXPECT_EQ(info.d3d_hresult, S_FALSE);

    info = SystemInfo{};
    g_calls = 0;
    // A fault makes the probe return false with the exception code stored as its HRESULT, even
    // though 11_0 was written just before.
    EXPECT_FALSE(kpatch::probe_d3d11_with(faults, info));
    EXPECT_EQ(g_calls, 1) << "no second call after a fault";
    EXPECT_EQ(static_cast<DWORD>(info.d3d_hresult), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(info.d3d_feature_level, 0u);

    info = SystemInfo{};
    // A failing HRESULT still counts as a finished probe, but the 9_1 written by the call is not
    // kept.
    EXPECT_TRUE(kpatch::probe_d3d11_with(no_hardware, info));
    EXPECT_EQ(info.d3d_hresult, DXGI_ERROR_UNSUPPORTED);
    EXPECT_EQ(info.d3d_feature_level, 0u) << "a failed call obtains no level";

    info = SystemInfo{};
    // probe_d3d11 loads the named DLL first. A missing DLL gives
    // HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), and a DLL without the export leaves HRESULT 0 and
    // no level.
    kpatch::probe_d3d11(info, L"kest-no-such-d3d11.dll");
    EXPECT_EQ(info.d3d_hresult, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(info.d3d_feature_level, 0u);
    info = SystemInfo{};
    kpatch::probe_d3d11(info, L"kernel32.dll");  // loads, but has no D3D11CreateDevice
    EXPECT_EQ(info.d3d_hresult, 0);
    EXPECT_EQ(info.d3d_feature_level, 0u);
}

// A runtime that knows levels up to g_known and hardware that reaches g_hardware.
std::uint32_t g_known = 0, g_hardware = 0;
// The first level of each call, indexed by g_calls & 7.
std::uint32_t g_first_asked[8];

// Levels are compared as numbers, so 0xc100 (12_1) is above 0xb100 (11_1). A list starting above
// g_known is refused whole. Otherwise the first entry not above g_hardware wins.
HRESULT WINAPI runtime_and_hardware(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL* levels,
                                    UINT count, UINT, ID3D11Device**, D3D_FEATURE_LEVEL* obtained,
                                    ID3D11DeviceContext**) {
    g_first_asked[g_calls++ & 7] = static_cast<std::uint32_t>(levels[0]);
    if (static_cast<std::uint32_t>(levels[0]) > g_known) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) {
        if (static_cast<std::uint32_t>(levels[i]) <= g_hardware) {
            *obtained = levels[i];
            return S_FALSE;
        }
    }
    return DXGI_ERROR_UNSUPPORTED;
}

TEST(D3dProbe, AsksForTheLevelsTheGameNamesAndFallsBackFromThoseTheRuntimeDoesNotKnow) {
    // Gives the first level of the list, or 0 for an empty list.
    auto first_levels = [](std::uint32_t highest) {
        std::vector<D3D_FEATURE_LEVEL> levels = kpatch::d3d_probe_levels(highest);
        return levels.empty() ? 0u : static_cast<std::uint32_t>(levels.front());
    };
    EXPECT_EQ(first_levels(0), 0xb100u) << "no requirement: 11_1 down, as before";
    EXPECT_EQ(first_levels(0xa000), 0xb100u);
    EXPECT_EQ(first_levels(0xc000), 0xc000u);
    EXPECT_EQ(first_levels(0xc100), 0xc100u);
    EXPECT_EQ(first_levels(0xc200), 0xc200u);
    EXPECT_EQ(first_levels(0xc900), 0xc200u) << "12_9 is no level: asks from 12_2";
    EXPECT_EQ(kpatch::d3d_probe_levels(0xc200).size(), 10u);
    EXPECT_EQ(static_cast<std::uint32_t>(kpatch::d3d_probe_levels(0xc200).back()), 0x9100u);

    // Trace of the fourth case: lists starting at 12_2, 12_1, 12_0 and 11_1 are refused because
    // they are above 0xb000. The fifth call, starting at 11_0, is accepted and obtains 0xb000. The
    // last case refuses all three lists and ends with level 0 while still returning true.
    const struct {
        std::uint32_t highest, known, hardware;
        int calls;
        std::uint32_t level;
    } cases[] = {
        {0xc000, 0xc200, 0xc100, 1, 0xc000},  // 12_0 asked for and had (the old probe stopped at 11_1)
        {0xc200, 0xc200, 0xc200, 1, 0xc200},
        {0xc200, 0xc100, 0xc200, 2, 0xc100},  // a runtime without 12_2: asked again from 12_1
        {0xc200, 0xb000, 0xc100, 5, 0xb000},  // a runtime that knows only 11_0: down to the 11_0 list
        {0xc000, 0xc200, 0xb000, 1, 0xb000},  // no 12_0 in the hardware: the level it has
        {0, 0xc200, 0xc200, 1, 0xb100},       // no requirement: nothing above 11_1 is asked
        {0xc000, 0xa100, 0xc000, 3, 0},       // even the 11_0 list rejected: no level
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.highest) + " known " + std::to_string(c.known) + " hw " +
                     std::to_string(c.hardware));
        g_calls = 0;
        g_known = c.known;
        g_hardware = c.hardware;
        SystemInfo info;
        EXPECT_TRUE(kpatch::probe_d3d11_with(runtime_and_hardware, info, c.highest));
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(info.d3d_feature_level, c.level);
    }
}

TEST(SystemInfoMapping, NamesArchitecturesHostsAndDrivers) {
    // 0x8664, 0xAA64 and 0x14C are the PE machine values for AMD64, ARM64 and i386, and any other
    // machine gives "other".
    EXPECT_EQ(kpatch::arch_from_machine(0x8664), "x64");
    EXPECT_EQ(kpatch::arch_from_machine(0xAA64), "arm64");
    EXPECT_EQ(kpatch::arch_from_machine(0x14C), "x86");
    EXPECT_EQ(kpatch::arch_from_machine(0x1C4), "other");
    // PROCESSOR_ARCHITECTURE values 9, 12 and 0. Unknown values give "other", product type 0 falls
    // back to workstation, and Wine host names match only as "Linux" or "Darwin",
    // case-sensitively.
    EXPECT_EQ(kpatch::arch_from_processor(9), "x64");
    EXPECT_EQ(kpatch::arch_from_processor(12), "arm64");
    EXPECT_EQ(kpatch::arch_from_processor(0), "x86");
    EXPECT_EQ(kpatch::arch_from_processor(6), "other");
    EXPECT_EQ(kpatch::product_type_name(1), "workstation");
    EXPECT_EQ(kpatch::product_type_name(2), "dc");
    EXPECT_EQ(kpatch::product_type_name(3), "server");
    EXPECT_EQ(kpatch::product_type_name(0), "workstation");
    EXPECT_EQ(kpatch::wine_host_from_name(""), "");
    EXPECT_EQ(kpatch::wine_host_from_name("Linux"), "Linux");
    EXPECT_EQ(kpatch::wine_host_from_name("Darwin"), "Darwin");
    EXPECT_EQ(kpatch::wine_host_from_name("FreeBSD"), "other");
    EXPECT_EQ(kpatch::wine_host_from_name("linux"), "other");
    EXPECT_EQ(kpatch::wine_host_from_name("unknown"), "other");
    // The 64-bit driver version splits into four 16-bit parts, high first: 0x001F, 0x0001, 0x0002,
    // 0x0003 gives 31.1.2.3.
    EXPECT_EQ(kpatch::driver_version_text(0x001F000100020003ull), "31.1.2.3");
    EXPECT_EQ(kpatch::driver_version_text(0xFFFF000000000000ull), "65535.0.0.0");
}

// --- The real machine, under Wine

std::string linux_file(const char* path) {
    // Reads a host file through Wine's Z: drive, which the test expects to map the host's root
    // folder.
    return kest_test::read_file(L"Z:" + std::wstring(path, path + std::strlen(path)));
}

TEST(SystemInfoUnderWine, SeesTheHostWineAndTheRealMachine) {
    // The record is pre-filled with a GPU entry and ram_mb 5 to show that
    // collect_basic_system_info clears it first. Only the full collect_system_info fills in memory
    // and GPUs.
    SystemInfo info;
    info.gpus.push_back({});
    info.ram_mb = 5;
    kpatch::collect_basic_system_info(info);
    EXPECT_TRUE(info.gpus.empty()) << "the record is reset first";
    EXPECT_EQ(info.ram_mb, 0u);
    EXPECT_EQ(info.major, 10u) << "the test prefix is set to Windows 10";
    EXPECT_EQ(info.minor, 0u);
    EXPECT_EQ(info.build, 18362u);
    EXPECT_EQ(info.product_type, "workstation");
    EXPECT_EQ(info.native_arch, "x64");
    EXPECT_EQ(info.wine_host, "Linux");
    EXPECT_EQ(kpatch::wine_host_name(), "Linux");
    EXPECT_EQ(info.wine, kpatch::wine_version());

    // The Wine version as the host's wine command prints it: "wine-8.0 (Debian ...)".
    kest_test::TempDir dir;
    std::string out = kest_test::unix_path(dir / L"wine-version.txt");
    // env -i starts the host's wine64 with an empty environment. The output goes to a temporary
    // file, whose first line must begin with "wine-" plus the reported version.
    long rc =
        kest_test::run_unix_program({"/bin/sh", "-c", "env -i /usr/lib/wine/wine64 --version > '" + out + "' 2>&1"});
    std::string host_version = kest_test::read_file(dir / L"wine-version.txt");
    ASSERT_EQ(rc, 0) << host_version;
    ASSERT_FALSE(info.wine.empty());
    EXPECT_EQ(host_version.rfind("wine-" + info.wine, 0), 0u) << host_version;

    kpatch::collect_system_info(info);
    EXPECT_EQ(info.wine_host, "Linux");
    std::istringstream meminfo(linux_file("\\proc\\meminfo"));
    std::string key;
    std::uint64_t mem_kb = 0;
    while (meminfo >> key && key != "MemTotal:") meminfo.ignore(256, '\n');
    meminfo >> mem_kb;
    ASSERT_GT(mem_kb, 0u);
    EXPECT_NEAR(static_cast<double>(info.ram_mb), static_cast<double>(mem_kb >> 10), 2.0);

    std::istringstream cpuinfo(linux_file("\\proc\\cpuinfo"));
    std::uint32_t processors = 0;
    // Each line starting with "processor" in /proc/cpuinfo is one logical CPU.
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("processor", 0) == 0) ++processors;
    EXPECT_EQ(info.cpu_threads, processors);

    // With a display, Wine's Direct3D reports its made-up hardware adapter and at least 11_0
    // (Wine 8 on llvmpipe grants 11_1 when the list starts there).
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/wine-session";
    EXPECT_GE(info.d3d_feature_level, 0xb000u);
    EXPECT_LE(info.d3d_feature_level, 0xb100u);
    EXPECT_EQ(info.d3d_hresult, S_FALSE) << "no device requested";
    ASSERT_FALSE(info.gpus.empty());
    EXPECT_NE(info.gpus[0].vendor_id, 0u);
    EXPECT_FALSE(info.gpus[0].name.empty());
    EXPECT_GT(info.gpus[0].vram_mb, 0u);
}

// Writes values under HKLM\...\Windows NT\CurrentVersion and puts the key back as it was.
class CurrentVersionValues {
public:
    // Opens or creates the key with query and set rights, and ok() reports whether that worked.
    // Every value changed through this object is saved first and restored by the destructor.
    CurrentVersionValues() {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
    }
    ~CurrentVersionValues() {
        // A value saved as REG_NONE was absent before, so it is deleted. Any other value gets its
        // old type and bytes back.
        for (auto& [name, saved] : saved_) {
            if (saved.type == REG_NONE)
                RegDeleteValueW(key_, name.c_str());
            else
                RegSetValueExW(key_, name.c_str(), 0, saved.type, saved.data.data(),
                               static_cast<DWORD>(saved.data.size()));
        }
        if (key_) RegCloseKey(key_);
    }
    bool ok() const { return key_ != nullptr; }
    void set_text(const std::wstring& name, const std::wstring& value) {
        save(name);
        // The size in bytes includes the terminating null, as REG_SZ expects.
        RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    void set_dword(const std::wstring& name, DWORD value) {
        save(name);
        RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    void remove(const std::wstring& name) {
        save(name);
        RegDeleteValueW(key_, name.c_str());
    }

private:
    struct Saved {
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    // Only the first save of a name is kept, so several changes to one value still restore what it
    // held before the test. The first query gets the size and the second the data.
    void save(const std::wstring& name) {
        for (auto& s : saved_)
            if (s.first == name) return;
        Saved saved;
        DWORD size = 0;
        if (RegQueryValueExW(key_, name.c_str(), nullptr, &saved.type, nullptr, &size) == ERROR_SUCCESS) {
            saved.data.resize(size);
            RegQueryValueExW(key_, name.c_str(), nullptr, &saved.type, saved.data.data(), &size);
        } else {
            saved.type = REG_NONE;
        }
        saved_.emplace_back(name, std::move(saved));
    }
    HKEY key_ = nullptr;
    std::vector<std::pair<std::wstring, Saved>> saved_;
};

// The inner block makes the destructor restore the registry before the final checks.
TEST(SystemInfoUnderWine, ReadsUbrEditionAndDisplayVersion) {
    SystemInfo info;
    {
        CurrentVersionValues values;
        ASSERT_TRUE(values.ok());
        values.set_dword(L"UBR", 3636);
        values.set_text(L"EditionID", L"Professional");
        values.set_text(L"DisplayVersion", L"22H2");
        values.set_text(L"ReleaseId", L"2009");
        kpatch::collect_basic_system_info(info);
        EXPECT_EQ(info.ubr, 3636u);
        EXPECT_EQ(info.edition, "Professional");
        EXPECT_EQ(info.display_version, "22H2");

        // An empty DisplayVersion, and later a removed one, must both fall back to ReleaseId.
        values.set_text(L"DisplayVersion", L"");
        kpatch::collect_basic_system_info(info);
        EXPECT_EQ(info.display_version, "2009") << "ReleaseId when DisplayVersion is empty";
        values.remove(L"DisplayVersion");
        kpatch::collect_basic_system_info(info);
        EXPECT_EQ(info.display_version, "2009");

        // 127 wide characters plus the terminator make 256 bytes, which fits. 128 make 258 bytes
        // and give an empty edition.
        values.set_text(L"EditionID", std::wstring(127, L'E'));  // 256 bytes with its terminator: fits
        kpatch::collect_basic_system_info(info);
        EXPECT_EQ(info.edition, std::string(127, 'E'));
        values.set_text(L"EditionID", std::wstring(128, L'E'));  // does not fit the buffer
        kpatch::collect_basic_system_info(info);
        EXPECT_EQ(info.edition, "");

        // UBR stored as a string instead of a DWORD reads as 0.
        values.set_text(L"UBR", L"3636");  // wrong type
        kpatch::collect_basic_system_info(info);
        EXPECT_EQ(info.ubr, 0u);
    }
    kpatch::collect_basic_system_info(info);
    EXPECT_EQ(info.ubr, 0u) << "the test's values are gone again";
    EXPECT_EQ(info.edition, "");
}

}  // namespace
