// The drawing base of both windows: the DPI scale, the PNG artwork compiled into the
// program (decoded once, kept as ready bitmaps at every size asked for), fills, gradients,
// the backdrop and the image-based widgets, and (painter_text.cpp) fonts, text and the
// text widgets. Windows inherit it. Everything runs on the window's thread only; COM must
// be initialised there (apartment-threaded) before create_factory().
//
// Nothing here reports errors: a missing resource, a failed decode, scale or bitmap makes
// that one image (or text) disappear, and a failure is remembered so it is not retried.
#pragma once

#include "kit/gdi_handles.h"
#include "kit/geometry.h"
#include "kit/markup.h"
#include "kit/pixels.h"
#include "kit/text_layout.h"

#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kpatch::kit {

// A PNG decoded to premultiplied BGRA, stride width * 4. Empty pixels: missing.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// A top-down 32-bit premultiplied DIB section, ready for AlphaBlend. Owned by the Painter.
struct SizedImage {
    unique_bitmap bitmap;
    int width = 0;
    int height = 0;
};

// A 32-bit DIB kept selected into its own memory DC, for what is drawn once and copied at
// many paints.
class Surface {
public:
    // Makes the surface width x height unless it already is that size; a new surface's
    // pixels are zero. False when it cannot be made (the surface is then empty).
    bool ensure(int width, int height);
    void reset();
    HDC dc() const { return dc_.get(); }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    unique_bitmap bitmap_;  // declared first: the DC holding it goes first
    unique_memory_dc dc_;
    int width_ = 0;
    int height_ = 0;
};

class Painter {
public:
    Painter();
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // --- scale -----------------------------------------------------------------------
    double scale() const { return scale_; }
    int to_device(double length) const { return kit::to_device(length, scale_); }
    RECT to_device(const Rect& rect) const { return kit::to_device(rect, scale_); }
    int device_line() const { return kit::device_line(scale_); }  // max(1, round(scale))
    // scale = dpi / 96 (96 when dpi is 0); drops every sized image, font, the backdrop and
    // the blit surface. Decoded assets stay.
    void reset_scale(UINT dpi);

    // --- images ----------------------------------------------------------------------
    void create_factory();  // CLSID_WICImagingFactory2; a failure leaves no factory
    bool has_factory() const { return factory_ != nullptr; }
    // The PNG of resource "LX_" + NAME (+ "_2X"), decoded once; nullptr when missing.
    const DecodedImage* decoded(std::string_view name, bool double_size);
    // `name` at width x height device pixels, from the 1x or 2x art, tinted when tint is not
    // kNoTint; nullptr when missing. Valid until reset_scale() or release().
    const SizedImage* image(std::string_view name, int width, int height, COLORREF tint = kNoTint);
    // Number of decoded-asset entries (failed ones included).
    std::size_t decoded_count() const { return decoded_.size(); }
    // Number of sized-image cache entries (failed ones included) and whether `key` is one.
    std::size_t sized_image_count() const { return sized_.size(); }
    bool has_sized_image(const std::string& key) const { return sized_.count(key) != 0; }

    void blit(HDC hdc, const SizedImage& image, int x, int y, BYTE alpha);
    // `name` scaled to to_device(rect), blended at (left, top + dy); dy in device pixels.
    void draw_image(HDC hdc, std::string_view name, const Rect& rect, BYTE alpha = 255, COLORREF tint = kNoTint,
                    int dy = 0);
    // A premultiplied BGRA image (step markers, chevrons) blended at (x, y) device pixels.
    void draw_pixels(HDC hdc, const PixelImage& pixels, int x, int y, BYTE alpha = 255);

    // --- fills -----------------------------------------------------------------------
    void fill(HDC hdc, const RECT& device_rect, COLORREF colour);   // opaque GDI fill
    void frame(HDC hdc, const RECT& device_rect, COLORREF colour);  // one-pixel border
    void fill_alpha(HDC hdc, const RECT& device_rect, COLORREF colour, BYTE alpha);
    void gradient(HDC hdc, const RECT& device_rect, COLORREF colour1, BYTE alpha1, COLORREF colour2, BYTE alpha2,
                  bool horizontal);

    // --- backdrop and widgets ----------------------------------------------------------
    // Renders and keeps the window background (device width x height): #161211, the board
    // tile, the vignette, the shade band, the accent lines and the logo (layout rectangles).
    void render_backdrop(HDC hdc, int width, int height, const Rect& shade, const Rect& accent, const Rect& logo);
    bool has_backdrop() const { return static_cast<bool>(backdrop_); }
    HBITMAP backdrop() const { return backdrop_.get(); }
    void draw_backdrop(HDC hdc);                    // copies the kept backdrop to (0, 0)
    void draw_backdrop(HDC hdc, const RECT& part);  // only its part `part`, at the same place

    void panel(HDC hdc, const Rect& rect);
    // A 16x16 tinted glyph centred in `rect`. The setup passes active = false.
    void glyph_button(HDC hdc, const Rect& rect, std::string_view glyph, bool hover, bool danger, bool active);
    void cta_button(HDC hdc, const Rect& rect, std::wstring_view label, bool enabled, bool hover, bool pressed,
                    HICON icon = nullptr);
    // The button's plate alone: the stretched middle between its two 6-unit ends.
    void cta_plate(HDC hdc, const Rect& rect);

    // Deletes every bitmap and font and releases the factory. Also done by the destructor.
    void release();

    // --- text (painter_text.cpp) -----------------------------------------------------
    // Tahoma, character height round(size * scale); cached per size and weight until reset_scale.
    HFONT font(int size, bool bold);
    std::size_t font_count() const { return fonts_.size(); }
    int measure(HDC hdc, std::wstring_view text) const;  // with the selected font
    std::wstring ellipsize(HDC hdc, std::wstring_view text, int max_width, bool force = false) const;
    // At most max_lines lines; `more` tells whether text was left over.
    std::vector<std::wstring> wrap_lines(HDC hdc, std::wstring_view text, int max_width,
                                         std::size_t max_lines = kAllLines, bool* more = nullptr) const;
    CapMetrics cap_metrics(HDC hdc) const;  // of the selected font
    // One line with its capitals vertically centred in the device rectangle, clipped to it;
    // left-aligned, or with its ink centred when `centred`.
    void text_in_rect(HDC hdc, std::wstring_view text, const RECT& device_rect, COLORREF colour,
                      bool centred = false) const;
    // The outlined label of cta_button, optionally preceded by a small icon.
    void cta_label(HDC hdc, const Rect& rect, std::wstring_view label, COLORREF colour, HICON icon = nullptr);
    // A titled separator: glow, ruby, shadowed title, optional right-aligned note, fading line.
    // The setup passes #766A5E as the note colour.
    void section_header(HDC hdc, const Rect& rect, std::wstring_view title, std::wstring_view note = {},
                        COLORREF note_colour = RGB(0x76, 0x6A, 0x5E));
    // A labelled bar; `phase` 0..1000 moves the indeterminate segment. The setup never
    // passes indeterminate.
    void progress_bar(HDC hdc, const Rect& label_rect, const Rect& bar_rect, std::wstring_view label, int percent,
                      bool indeterminate = false, int phase = 0);
    static std::vector<MarkupLine> parse_markup(std::wstring_view text) { return kit::parse_markup(text); }
    static std::string to_utf8(std::wstring_view text);

private:
    HDC blit_dc();
    void draw_outlined(HDC hdc, int x, int y, std::wstring_view text, COLORREF colour) const;

    double scale_ = 1.0;
    Microsoft::WRL::ComPtr<IWICImagingFactory> factory_;
    std::map<std::string, DecodedImage, std::less<>> decoded_;
    std::map<std::string, SizedImage, std::less<>> sized_;
    std::map<int, unique_font> fonts_;
    unique_bitmap backdrop_;
    int backdrop_width_ = 0;
    int backdrop_height_ = 0;
    unique_bitmap fill_bitmap_;
    std::uint32_t* fill_pixel_ = nullptr;
    unique_memory_dc blit_dc_;
};

}  // namespace kpatch::kit
