// Both programs carry every image of the artwork as RCDATA, as an 8-bit RGBA PNG of the
// catalogue's size (twice that for the 2x twin; flags have none), and no stray LX_ images.
#include "kit/art_catalog.h"
#include "kit/geometry.h"
#include "common/localization.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace {

using namespace kpatch::kit;

// The fields read from a PNG's IHDR chunk; ok stays false when the data does not begin as a PNG.
struct PngHeader {
    bool ok = false;
    std::uint32_t width = 0, height = 0;
    int depth = 0, colour_type = 0;
};

// Reads four bytes with the most significant first, as PNG stores integers: 00 00 01 40 gives 320.
std::uint32_t big_endian(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

PngHeader read_png_header(const void* data, DWORD size) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto* p = static_cast<const std::uint8_t*>(data);
    PngHeader h;
    // 33 bytes are 8 of signature, then IHDR's 4-byte length, 4-byte type, 13 bytes of data and
    // 4-byte CRC. IHDR must be the first chunk, with its type at offset 12.
    if (size < 33 || std::memcmp(p, kSignature, 8) != 0 || std::memcmp(p + 12, "IHDR", 4) != 0) return h;
    h.ok = true;
    h.width = big_endian(p + 16);
    h.height = big_endian(p + 20);
    h.depth = p[24];
    // Colour type 6 is truecolour with alpha, which the test requires together with depth 8.
    h.colour_type = p[25];
    return h;
}

std::wstring beside_this_test(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    // Keeps everything up to and including the last backslash, then appends name.
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + name;
}

BOOL CALLBACK collect(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
    // Resources with integer IDs are skipped; only string names are collected. Returning TRUE
    // continues the enumeration.
    if (!IS_INTRESOURCE(name)) reinterpret_cast<std::set<std::wstring>*>(out)->insert(name);
    return TRUE;
}

class KitProgramArt : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(KitProgramArt, CarriesEveryImageAtItsSize) {
    const std::wstring exe = beside_this_test(GetParam());
    // Loaded as a data file and image resource, so its resources can be read without running the
    // program's code.
    HMODULE module = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "cannot load " << std::string(exe.begin(), exe.end());

    std::set<std::wstring> expected;
    for (const ArtEntry& art : kArtCatalog) {
        for (bool twice : {false, true}) {
            const std::wstring name = art_resource_name(art.name, twice);
            SCOPED_TRACE(std::string(name.begin(), name.end()));
            HRSRC res = ::FindResourceW(module, name.c_str(), RT_RCDATA);
            // Art without has_2x must have no 2x resource, and that name is left out of expected.
            if (twice && !art.has_2x) {
                EXPECT_EQ(res, nullptr) << "flags have only 1x art";
                continue;
            }
            expected.insert(name);
            ASSERT_NE(res, nullptr);
            HGLOBAL loaded = ::LoadResource(module, res);
            const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
            ASSERT_NE(bytes, nullptr);
            PngHeader h = read_png_header(bytes, ::SizeofResource(module, res));
            ASSERT_TRUE(h.ok) << "not a PNG";
            // The 2x image is twice the catalogue size in each direction: a width of 22 becomes
            // 44.
            EXPECT_EQ(h.width, static_cast<std::uint32_t>(art.width * (twice ? 2 : 1)));
            EXPECT_EQ(h.height, static_cast<std::uint32_t>(art.height * (twice ? 2 : 1)));
            EXPECT_EQ(h.depth, 8);
            EXPECT_EQ(h.colour_type, 6) << "RGBA";
        }
    }

    std::set<std::wstring> names;
    ::EnumResourceNamesW(module, RT_RCDATA, collect, reinterpret_cast<LONG_PTR>(&names));
    std::set<std::wstring> art_names;
    for (const std::wstring& n : names) {
        // rfind at position 0 is a prefix test. Only LX_ names are compared, so other RCDATA
        // resources may exist.
        if (n.rfind(L"LX_", 0) == 0) art_names.insert(n);
    }
    // Set equality reports both missing images and extra LX_ resources.
    EXPECT_EQ(art_names, expected) << "every LX_ resource is an image of the catalogue";

    // The window's icon, resource 107, at the small and the large size.
    for (int size : {16, 32, 48}) {
        // Each requested size is loaded separately; a null handle fails for that size.
        HICON icon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(107), IMAGE_ICON, size, size, 0));
        EXPECT_NE(icon, nullptr) << "icon 107 at " << size << " pixels";
        if (icon) ::DestroyIcon(icon);
    }
    ::FreeLibrary(module);
}

INSTANTIATE_TEST_SUITE_P(Programs, KitProgramArt, ::testing::Values(L"launcher.exe", L"KestSetup.exe"),
                         [](const auto& info) {
                             // Gives the instances readable names in the test output.
                             return std::wstring(info.param) == L"launcher.exe" ? "launcher" : "setup";
                         });

TEST(KitArtCatalog, EveryLanguageHasAFlag) {
    // Expects sixteen codes. Each needs a catalogue entry named "flag_" plus the code, narrowed
    // character by character, which assumes ASCII codes.
    ASSERT_EQ(kpatch::language_codes().size(), 16u);
    for (const std::wstring& code : kpatch::language_codes()) {
        const std::string flag = "flag_" + std::string(code.begin(), code.end());
        bool found = false;
        for (const ArtEntry& art : kArtCatalog) found = found || art.name == flag;
        EXPECT_TRUE(found) << flag;
    }
}

}  // namespace
