// Writes one PNG showing every kit widget in each of its states, at 100 % (top) and
// 200 % (below), over the real backdrop: kit_contact_sheet.exe OUTPUT.png
// scripts/contact-sheet.sh runs it under Wine and keeps the result as docs/kit-contact-sheet.png.
#include "kit/gdi_handles.h"
#include "kit/painter.h"

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace kpatch::kit;
using Microsoft::WRL::ComPtr;

namespace {

// The sheet's size in main assumes the 192-DPI block is twice this in device pixels.
constexpr int kBlockWidth = 640, kBlockHeight = 480;  // layout units of one block

// A 32-bit DIB section selected into its own memory DC, so GDI drawing lands directly in bits and
// can be read back.
struct Dib {
    unique_bitmap bitmap;
    unique_memory_dc dc;
    std::uint8_t* bits = nullptr;
    int width = 0, height = 0;
    HGDIOBJ previous = nullptr;

    Dib(int w, int h) : width(w), height(h) {
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bmi.bmiHeader.biWidth = w;
        // A negative height makes rows top-down: pixel (x, y) is at bits + (y * width + x) * 4.
        bmi.bmiHeader.biHeight = -h;
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 32;
        bmi.bmiHeader.biCompression = BI_RGB;
        void* p = nullptr;
        bitmap.reset(::CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &p, nullptr, 0));
        bits = static_cast<std::uint8_t*>(p);
        dc.reset(::CreateCompatibleDC(nullptr));
        // The previously selected object is kept so the destructor can put it back.
        previous = ::SelectObject(dc.get(), bitmap.get());
    }
    // Runs before the members are destroyed, so the bitmap is already deselected when dc and then
    // bitmap are released.
    ~Dib() { ::SelectObject(dc.get(), previous); }
};

// A caption in the window's secondary text colour, shadowed like the windows' own text.
void caption(Painter& p, HDC dc, const Rect& r, const wchar_t* text, bool bold = false) {
    SavedDcState saved(dc);
    ::SelectObject(dc, p.font(11, bold));
    RECT box = p.to_device(r);
    RECT shadow = box;
    ::OffsetRect(&shadow, 0, p.device_line());
    p.text_in_rect(dc, text, shadow, RGB(0, 0, 0));
    p.text_in_rect(dc, text, box, RGB(0xC5, 0xAB, 0x83));
}

void draw_marker(Painter& p, HDC dc, StepKind kind, int x, int y, const wchar_t* text, COLORREF colour) {
    StepMarker m = render_step_marker(kind, p.scale());
    const RECT band = p.to_device(Rect{x, y, 200, 15});
    // Centres the marker's diameter in the band: a 15-pixel band and an 11-pixel marker start 2
    // pixels down. The margin is subtracted so the image's border falls outside the circle.
    const int top = band.top + (band.bottom - band.top - m.diameter) / 2;
    p.draw_pixels(dc, m.image, band.left - m.margin, top - m.margin);
    SavedDcState saved(dc);
    ::SelectObject(dc, p.font(11, kind == StepKind::Current));
    p.text_in_rect(dc, text, p.to_device(Rect{x + 18, y, 150, 15}), colour);
}

void draw_block(Painter& p, HDC dc, int width, int height) {
    p.render_backdrop(dc, width, height, Rect{0, 0, 180, kBlockHeight}, Rect{180, 0, 1, kBlockHeight},
                      Rect{27, 14, 126, 126});
    p.draw_backdrop(dc);
    ::SetBkMode(dc, TRANSPARENT);

    // Left column: step markers (from markup, as the status area uses them) and chevrons.
    const auto lines = Painter::parse_markup(
        L"\uE011\uE002Download patch\uE005 12:02\n\uE012\uE004Install patch\n\uE013\uE003Open the gates");
    int y = 160;
    for (const MarkupLine& line : lines) {
        // The markup's line kind is cast straight to StepKind, which picks the label colour and
        // the marker.
        const StepKind kind = static_cast<StepKind>(line.kind);
        const COLORREF colour = kind == StepKind::Done      ? RGB(0xA4, 0x90, 0x7C)
                                : kind == StepKind::Current ? RGB(0xFF, 0xE5, 0xA8)
                                                            : RGB(0x76, 0x6A, 0x5E);
        // Only the first run of each parsed line is drawn.
        draw_marker(p, dc, kind, 16, y, line.runs.front().text.c_str(), colour);
        // Rows are 22 units apart, starting at y = 160.
        y += 22;
    }
    caption(p, dc, Rect{16, 238, 150, 15}, L"Client:");
    for (int i = 0; i < 2; ++i) {
        const COLORREF c = i == 0 ? RGB(0xC5, 0xAB, 0x83) : RGB(0xF0, 0xC7, 0x7A);
        // The second chevron passes true to render_chevron and uses the brighter colour.
        PixelImage chevron = render_chevron(p.scale(), i == 1, c);
        const RECT at = p.to_device(Rect{16 + 80 * i, 258, 60, 15});
        SavedDcState saved(dc);
        ::SelectObject(dc, p.font(10, false));
        p.text_in_rect(dc, L"V1 (Stable)", at, c);
        const int w = p.measure(dc, L"V1 (Stable)");
        // The chevron sits 4 units after the measured label width, centred vertically in the
        // label's box.
        p.draw_pixels(dc, chevron, at.left + w + p.to_device(4.0), at.top + (at.bottom - at.top - chevron.height) / 2);
    }
    p.panel(dc, Rect{16, 290, 150, 74});
    {
        SavedDcState saved(dc);
        ::SelectObject(dc, p.font(12, false));
        const auto wrapped =
            p.wrap_lines(dc, L"Panels frame drop-down lists and pop-ups; long text wraps.", p.to_device(130.0));
        // At most four wrapped lines, 15 units apart, fit inside the 74-unit panel.
        for (std::size_t i = 0; i < wrapped.size() && i < 4; ++i) {
            p.text_in_rect(dc, wrapped[i], p.to_device(Rect{26, 296 + 15 * static_cast<int>(i), 130, 15}),
                           RGB(0xC4, 0xA8, 0x60));
        }
    }

    // Right part: header, title-bar glyphs, coins, flags.
    p.section_header(dc, Rect{200, 8, 420, 28}, L"Glyph buttons, coins, flags", L"3 new", RGB(0xDF, 0xB4, 0x4B));
    struct Glyph {
        const char* name;
        bool hover, danger, active;
        const wchar_t* label;
    };
    const Glyph glyphs[] = {
        {"glyph_min", false, false, false, L"min"},    {"glyph_min", true, false, false, L"hover"},
        {"glyph_cog", false, false, false, L"cog"},    {"glyph_cog", true, false, false, L"hover"},
        {"glyph_cog", false, false, true, L"active"},  {"glyph_wrench", false, false, false, L"tool"},
        {"glyph_close", false, true, false, L"close"}, {"glyph_close", true, true, false, L"hover"}};
    for (int i = 0; i < 8; ++i) {
        // Buttons are 40 units apart from x = 200, with each caption under its button at y = 70.
        const Rect r{200 + 40 * i, 42, 32, 28};
        p.glyph_button(dc, r, glyphs[i].name, glyphs[i].hover, glyphs[i].danger, glyphs[i].active);
        caption(p, dc, Rect{r.x, 70, 40, 12}, glyphs[i].label);
    }
    const char* coins[] = {"coin_home", "coin_discord", "coin_facebook"};
    for (int i = 0; i < 3; ++i) {
        p.draw_image(dc, coins[i], Rect{530 + 32 * i, 38, 22, 22}, 225);
        // Each coin is drawn twice: at alpha 225 above, and at 255 with a negative device-line
        // argument below.
        p.draw_image(dc, coins[i], Rect{530 + 32 * i, 64, 22, 22}, 255, kNoTint, -p.device_line());
    }
    const char* flags[] = {"flag_en", "flag_de", "flag_es", "flag_fr", "flag_it", "flag_pl", "flag_pt", "flag_ro",
                           "flag_tr", "flag_hu", "flag_cs", "flag_el", "flag_nl", "flag_da", "flag_ru", "flag_br"};
    // The first flag is drawn at full alpha, the rest at 215.
    for (int i = 0; i < 16; ++i) p.draw_image(dc, flags[i], Rect{200 + 26 * i, 94, 22, 17}, i == 0 ? 255 : 215);

    // Call-to-action buttons in their four states.
    p.section_header(dc, Rect{200, 122, 420, 28}, L"Call to action");
    struct Cta {
        bool enabled, hover, pressed;
        const wchar_t* label;
        const wchar_t* caption;
    };
    const Cta ctas[] = {{true, false, false, L"PLAY", L"enabled"},
                        {true, true, false, L"PLAY", L"hover"},
                        {true, true, true, L"PLAY", L"pressed"},
                        {false, false, false, L"PLAY", L"disabled"}};
    HICON shield = ::LoadIconW(nullptr, IDI_SHIELD);
    for (int i = 0; i < 4; ++i) {
        // A 2×2 grid: i % 2 picks the column (205 units apart), i / 2 the row (82 units apart).
        const Rect r{222 + 205 * (i % 2), 178 + 82 * (i / 2), 180, 54};
        // The hover case is labelled "Install" and carries the system shield icon; the others have
        // none.
        p.cta_button(dc, r, i == 1 ? L"Install" : ctas[i].label, ctas[i].enabled, ctas[i].hover, ctas[i].pressed,
                     i == 1 ? shield : nullptr);
        caption(p, dc, Rect{r.x + r.width - 52, r.y + 58, 60, 14}, ctas[i].caption);
    }

    // Progress bars: determinate and indeterminate.
    p.section_header(dc, Rect{200, 340, 420, 28}, L"Progress", L"latest 3", RGB(0x76, 0x6A, 0x5E));
    p.progress_bar(dc, Rect{214, 374, 196, 15}, Rect{214, 393, 196, 7}, L"This file", 37);
    p.progress_bar(dc, Rect{424, 374, 196, 15}, Rect{424, 393, 196, 7}, L"Total", 0, true, 450);
    p.progress_bar(dc, Rect{214, 410, 196, 15}, Rect{214, 429, 196, 7}, L"Total", 100);
    {
        SavedDcState saved(dc);
        ::SelectObject(dc, p.font(12, true));
        const RECT box = p.to_device(Rect{424, 410, 196, 30});
        const std::wstring text =
            p.ellipsize(dc, L"A status line too long for its box is shortened", box.right - box.left);
        p.text_in_rect(dc, text, box, RGB(0xE9, 0xCF, 0x9C));
    }
    caption(p, dc, Rect{200, 452, 420, 16},
            p.scale() == 1.0 ? L"100 %: 1x art, Tahoma at 96 DPI" : L"200 %: 2x art, Tahoma at 192 DPI", true);
}

// Copies the 32-bit DIB into 24-bit BGR rows and encodes them as PNG through WIC. It returns false
// at the first step that fails.
bool save_png(const Dib& dib, const std::wstring& path) {
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory.GetAddressOf())))) {
        return false;
    }
    // GDI leaves alpha at 0 under its fills and text: the sheet is opaque.
    const int stride = (dib.width * 3 + 3) & ~3;
    std::vector<BYTE> rows(static_cast<std::size_t>(stride) * dib.height);
    ::GdiFlush();
    for (int y = 0; y < dib.height; ++y) {
        for (int x = 0; x < dib.width; ++x) {
            const std::uint8_t* s = dib.bits + (static_cast<std::size_t>(y) * dib.width + x) * 4;
            BYTE* d = rows.data() + static_cast<std::size_t>(y) * stride + x * 3;
            // Copies blue, green and red and drops the fourth byte.
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    // SetPixelFormat may change format to one the encoder prefers; the comparison below rejects
    // any format other than 24bppBGR.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // The && chain stops at the first failing call; the ComPtrs release whatever was created.
    return SUCCEEDED(factory->CreateStream(&stream)) &&
           SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
           SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
           SUCCEEDED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) &&
           SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
           SUCCEEDED(frame->SetSize(dib.width, dib.height)) && SUCCEEDED(frame->SetPixelFormat(&format)) &&
           format == GUID_WICPixelFormat24bppBGR &&
           SUCCEEDED(frame->WritePixels(dib.height, stride, static_cast<UINT>(rows.size()), rows.data())) &&
           SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kit_contact_sheet OUTPUT.png\n");
        return 2;
    }
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int rc = 1;
    {
        const int gap = 8;
        // Two block widths across; in height, one block, the gap, then a block twice as tall.
        Dib sheet(2 * kBlockWidth, kBlockHeight + gap + 2 * kBlockHeight);
        RECT all{0, 0, sheet.width, sheet.height};
        unique_brush dark(::CreateSolidBrush(RGB(0x0B, 0x09, 0x08)));
        ::FillRect(sheet.dc.get(), &all, dark.get());
        int top = 0;
        for (UINT dpi : {96u, 192u}) {
            // A fresh Painter for each DPI, set up with create_factory and then reset_scale.
            Painter painter;
            painter.create_factory();
            painter.reset_scale(dpi);
            const int w = painter.to_device(static_cast<double>(kBlockWidth));
            const int h = painter.to_device(static_cast<double>(kBlockHeight));
            Dib block(w, h);
            draw_block(painter, block.dc.get(), w, h);
            ::BitBlt(sheet.dc.get(), 0, top, w, h, block.dc.get(), 0, 0, SRCCOPY);
            // Each block goes below the last, with the gap between them.
            top += h + gap;
        }
        // Exit codes: 0 on success, 1 when the PNG cannot be written, 2 for wrong usage.
        rc = save_png(sheet, argv[1]) ? 0 : 1;
        if (rc != 0) std::fprintf(stderr, "kit_contact_sheet: cannot write the PNG\n");
    }
    ::CoUninitialize();
    return rc;
}
