// The Painter's images, fills, backdrop and image-based widgets. This file owns the DIB
// sections and every WIC call; the per-pixel work it hands to pixels.h.
#include "kit/painter.h"

#include <cstring>

namespace kpatch::kit {

using Microsoft::WRL::ComPtr;

namespace {

// Missing from mingw-w64's <wincodec.h>.
constexpr auto kInterpolationHighQualityCubic = static_cast<WICBitmapInterpolationMode>(4);

constexpr COLORREF kBoardFill = RGB(0x16, 0x12, 0x11);
constexpr COLORREF kGoldLine = RGB(0x6F, 0x58, 0x38);

// Finds the RCDATA resource in the program's own module, decodes its first frame through WIC to
// premultiplied BGRA and copies the pixels out. Any failure returns an empty image, which
// decoded() keeps as a remembered miss.
DecodedImage decode_resource(IWICImagingFactory* factory, const std::wstring& resource) {
    DecodedImage out;
    HMODULE module = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceW(module, resource.c_str(), RT_RCDATA);
    if (!found) return out;
    HGLOBAL loaded = ::LoadResource(module, found);
    void* bytes = loaded ? ::LockResource(loaded) : nullptr;
    DWORD size = ::SizeofResource(module, found);
    if (!bytes || size == 0) return out;

    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    UINT width = 0, height = 0;
    if (FAILED(factory->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(bytes), size)) ||
        FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) ||
        FAILED(decoder->GetFrame(0, &frame)) || FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)) ||
        FAILED(converter->GetSize(&width, &height))) {
        return out;
    }
    // Computed in 64 bits and capped below 2^31 because CopyPixels takes the buffer size as a
    // UINT. A 128 x 128 image needs 65536 bytes.
    unsigned long long total = 4ull * width * height;
    if (width == 0 || height == 0 || total > 0x7FFFFFFFull) return out;
    out.pixels.resize(static_cast<std::size_t>(total));
    if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(total), out.pixels.data()))) {
        out.pixels.clear();
        return out;
    }
    out.width = width;
    out.height = height;
    return out;
}

}  // namespace

Painter::Painter() = default;

Painter::~Painter() { release(); }

void Painter::reset_scale(UINT dpi) {
    // A dpi of 144 gives a scale of 1.5. Sized images, fonts and the backdrop are in device pixels
    // of the old scale, so they are dropped. decoded_ holds scale-free source pixels and is kept.
    scale_ = (dpi == 0 ? 96 : dpi) / 96.0;
    blit_dc_.reset();
    sized_.clear();
    fonts_.clear();
    backdrop_.reset();
    backdrop_width_ = backdrop_height_ = 0;
}

void Painter::create_factory() {
    factory_.Reset();
    IWICImagingFactory* created = nullptr;
    // Requests IWICImagingFactory from the Factory2 class. Attach takes over the reference that
    // CoCreateInstance returned without adding another. Because the old factory was reset first, a
    // failure leaves no factory.
    if (SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                     reinterpret_cast<void**>(&created)))) {
        factory_.Attach(created);
    }
}

const DecodedImage* Painter::decoded(std::string_view name, bool double_size) {
    std::wstring resource = art_resource_name(name, double_size);
    // The key is the resource name narrowed char by char, so the 1x and 2x art of one name are
    // separate entries, e.g. LX_LOGO and LX_LOGO_2X.
    std::string key(resource.begin(), resource.end());  // ASCII
    auto it = decoded_.find(key);
    if (it == decoded_.end()) {
        // Without a factory nothing can be decoded; that is not remembered as a failure of
        // the image, so it decodes once the factory exists.
        if (!factory_) return nullptr;
        // A failed decode is stored too, with empty pixels, so that resource is not looked up
        // again.
        it = decoded_.emplace(std::move(key), decode_resource(factory_.Get(), resource)).first;
    }
    return it->second.pixels.empty() ? nullptr : &it->second;
}

const SizedImage* Painter::image(std::string_view name, int width, int height, COLORREF tint) {
    if (width <= 0 || height <= 0 || !factory_) return nullptr;
    std::string key = sized_image_key(name, width, height, tint);
    // The cache is checked before any decoding. A cached failure, meaning an entry with no bitmap,
    // returns nullptr at once until reset_scale() or release(). The tint is part of the key.
    if (auto it = sized_.find(key); it != sized_.end()) {
        return it->second.bitmap ? &it->second : nullptr;
    }

    const DecodedImage* small = decoded(name, false);
    const DecodedImage* large = decoded(name, true);
    const DecodedImage* source = nullptr;
    // At scale 1.25 the 126-unit logo is asked for at 158 pixels. Since 126 * 5 / 4 = 157 < 158,
    // the 2x art is scaled down. At scale 1 the request is 126, and the 1x art is copied
    // unchanged.
    switch (choose_art(small != nullptr, small ? small->width : 0, large != nullptr, width)) {
        case ArtChoice::Small: source = small; break;
        case ArtChoice::Large: source = large; break;
        case ArtChoice::None: break;
    }

    SizedImage result;
    void* bits = nullptr;
    unique_bitmap bmp = source ? create_dib(width, height, &bits) : unique_bitmap();
    if (bmp) {
        const UINT stride = static_cast<UINT>(width) * 4;
        const UINT bytes = stride * static_cast<UINT>(height);
        bool ok = false;
        if (source->width == static_cast<std::uint32_t>(width) &&
            source->height == static_cast<std::uint32_t>(height)) {
            // A 32-bit DIB row has no padding, so source and target share stride width * 4 and one
            // memcpy copies the whole image.
            std::memcpy(bits, source->pixels.data(), bytes);
            ok = true;
        } else {
            ComPtr<IWICBitmap> wrapped;
            ComPtr<IWICBitmapScaler> scaler;
            // Shrinking in either dimension uses Fant; growing uses high-quality cubic.
            bool smaller = static_cast<std::uint32_t>(width) < source->width ||
                           static_cast<std::uint32_t>(height) < source->height;
            ok = SUCCEEDED(factory_->CreateBitmapFromMemory(
                     source->width, source->height, GUID_WICPixelFormat32bppPBGRA, source->width * 4,
                     static_cast<UINT>(source->pixels.size()), const_cast<BYTE*>(source->pixels.data()), &wrapped)) &&
                 SUCCEEDED(factory_->CreateBitmapScaler(&scaler)) &&
                 SUCCEEDED(
                     scaler->Initialize(wrapped.Get(), width, height,
                                        smaller ? WICBitmapInterpolationModeFant : kInterpolationHighQualityCubic)) &&
                 SUCCEEDED(scaler->CopyPixels(nullptr, stride, bytes, static_cast<BYTE*>(bits)));
        }
        if (ok) {
            // The tint is applied in place to the scaled, premultiplied bits, so each cached size
            // is tinted only once.
            if (tint != kNoTint) apply_tint({static_cast<std::uint8_t*>(bits), width, height, width * 4}, tint);
            result.bitmap = std::move(bmp);
            result.width = width;
            result.height = height;
        }
    }
    // The entry is stored whether or not a bitmap was made, so a failed size is not retried.
    auto it = sized_.emplace(std::move(key), std::move(result)).first;
    return it->second.bitmap ? &it->second : nullptr;
}

HDC Painter::blit_dc() {
    // Creates one memory DC on first use. blit, fill_alpha and draw_backdrop share it, each
    // selecting its own bitmap into it for the call.
    if (!blit_dc_) blit_dc_.reset(::CreateCompatibleDC(nullptr));
    return blit_dc_.get();
}

void Painter::blit(HDC hdc, const SizedImage& image, int x, int y, BYTE alpha) {
    HDC src = blit_dc();
    if (!src || !image.bitmap) return;
    SelectGuard select(src, image.bitmap.get());
    // AC_SRC_ALPHA treats the source as premultiplied, which every SizedImage is. `alpha` then
    // scales the whole image, which is drawn 1:1 without stretching.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
    ::AlphaBlend(hdc, x, y, image.width, image.height, src, 0, 0, image.width, image.height, blend);
}

void Painter::draw_image(HDC hdc, std::string_view name, const Rect& rect, BYTE alpha, COLORREF tint, int dy) {
    // The image size comes from the rounded device rectangle, so the image ends on the same pixel
    // edges as its neighbours. dy is added after rounding.
    RECT d = to_device(rect);
    if (const SizedImage* img = image(name, d.right - d.left, d.bottom - d.top, tint)) {
        blit(hdc, *img, d.left, d.top + dy, alpha);
    }
}

void Painter::draw_pixels(HDC hdc, const PixelImage& pixels, int x, int y, BYTE alpha) {
    if (pixels.width <= 0 || pixels.height <= 0) return;
    void* bits = nullptr;
    SizedImage temp;
    // A temporary DIB is made for each call and freed on return; pixel images are not cached.
    temp.bitmap = create_dib(pixels.width, pixels.height, &bits);
    if (!temp.bitmap) return;
    std::memcpy(bits, pixels.bgra.data(), pixels.bgra.size());
    temp.width = pixels.width;
    temp.height = pixels.height;
    blit(hdc, temp, x, y, alpha);
}

void Painter::fill(HDC hdc, const RECT& r, COLORREF colour) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    unique_brush brush(::CreateSolidBrush(colour));
    if (brush) ::FillRect(hdc, &r, brush.get());
}

void Painter::frame(HDC hdc, const RECT& r, COLORREF colour) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    unique_brush brush(::CreateSolidBrush(colour));
    if (brush) ::FrameRect(hdc, &r, brush.get());
}

void Painter::fill_alpha(HDC hdc, const RECT& r, COLORREF colour, BYTE alpha) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    // One 1x1 DIB is made on first use and kept, with fill_pixel_ pointing at its single pixel.
    // AlphaBlend stretches that pixel over the rectangle.
    if (!fill_bitmap_) {
        void* bits = nullptr;
        fill_bitmap_ = create_dib(1, 1, &bits);
        fill_pixel_ = static_cast<std::uint32_t*>(bits);
        if (!fill_bitmap_) return;
    }
    HDC src = blit_dc();
    if (!src) return;
    ::GdiFlush();  // the previous fill may still be queued against the old pixel
    *fill_pixel_ = 0xFF000000u | (static_cast<std::uint32_t>(GetRValue(colour)) << 16) |
                   (static_cast<std::uint32_t>(GetGValue(colour)) << 8) | GetBValue(colour);
    SelectGuard select(src, fill_bitmap_.get());
    // Without AC_SRC_ALPHA the pixel's own alpha is ignored and only the constant alpha counts.
    // Black at alpha 74 keeps about 181/255 of the target.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, alpha, 0};
    ::AlphaBlend(hdc, r.left, r.top, r.right - r.left, r.bottom - r.top, src, 0, 0, 1, 1, blend);
}

void Painter::gradient(HDC hdc, const RECT& r, COLORREF colour1, BYTE alpha1, COLORREF colour2, BYTE alpha2,
                       bool horizontal) {
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return;
    auto vertex = [](LONG x, LONG y, COLORREF c, BYTE a) {
        TRIVERTEX v;
        v.x = x;
        v.y = y;
        // GradientFill takes 8.8 fixed-point channels, and the blended path needs premultiplied
        // values. Red 200 at alpha 128 becomes 200 * 128 / 255 = 100, then 0x6400.
        v.Red = static_cast<COLOR16>((GetRValue(c) * a / 255) << 8);
        v.Green = static_cast<COLOR16>((GetGValue(c) * a / 255) << 8);
        v.Blue = static_cast<COLOR16>((GetBValue(c) * a / 255) << 8);
        v.Alpha = static_cast<COLOR16>(a << 8);
        return v;
    };
    GRADIENT_RECT rect{0, 1};
    const ULONG mode = horizontal ? GRADIENT_FILL_RECT_H : GRADIENT_FILL_RECT_V;
    if (alpha1 == 255 && alpha2 == 255) {
        // Opaque: straight onto the target, no surface of its own to blend.
        TRIVERTEX vertices[2] = {vertex(r.left, r.top, colour1, 255), vertex(r.right, r.bottom, colour2, 255)};
        ::GradientFill(hdc, vertices, 2, &rect, 1, mode);
        return;
    }
    // A translucent gradient is drawn in local coordinates into a DIB of the rectangle's size with
    // its own DC. That DIB is then blended with per-pixel alpha at constant 255.
    void* bits = nullptr;
    unique_bitmap dib = create_dib(width, height, &bits);
    unique_memory_dc dc(::CreateCompatibleDC(hdc));
    if (!dib || !dc) return;
    SelectGuard select(dc.get(), dib.get());
    TRIVERTEX vertices[2] = {vertex(0, 0, colour1, alpha1), vertex(width, height, colour2, alpha2)};
    ::GradientFill(dc.get(), vertices, 2, &rect, 1, mode);
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::AlphaBlend(hdc, r.left, r.top, width, height, dc.get(), 0, 0, width, height, blend);
}

void Painter::render_backdrop(HDC hdc, int width, int height, const Rect& shade, const Rect& accent, const Rect& logo) {
    // The old backdrop is dropped first, so any failure below leaves has_backdrop() false instead
    // of a stale size.
    backdrop_.reset();
    backdrop_width_ = backdrop_height_ = 0;
    if (width <= 0 || height <= 0) return;
    void* bits = nullptr;
    unique_bitmap dib = create_dib(width, height, &bits);
    unique_memory_dc dc(::CreateCompatibleDC(hdc));
    if (!dib || !dc) return;
    {
        SelectGuard select(dc.get(), dib.get());
        // The base colour goes under the tiles, so the window is still filled when the board art
        // is missing.
        fill(dc.get(), RECT{0, 0, width, height}, kBoardFill);
        // One tile is 128 units, e.g. 192 pixels at scale 1.5. Tiles start at 0, and the DIB's
        // edges cut off the last row and column.
        const int side = to_device(128.0);
        if (const SizedImage* tile = side > 0 ? image("board", side, side) : nullptr) {
            for (int y = 0; y < height; y += side) {
                for (int x = 0; x < width; x += side) blit(dc.get(), *tile, x, y, 255);
            }
        }
        ::GdiFlush();
        // apply_vignette writes the bits directly, so the GdiFlush before it makes the queued tile
        // blits land first. Its argument is 90 scaled to device pixels.
        apply_vignette({static_cast<std::uint8_t*>(bits), width, height, width * 4}, 90.0 * scale_);
        fill_alpha(dc.get(), to_device(shade), RGB(0, 0, 0), 74);
        fill(dc.get(), to_device(accent), kGoldLine);
        // Draws a black line of the accent's size directly right of the gold one, starting at its
        // right edge.
        fill(dc.get(), to_device(Rect{accent.x + accent.width, accent.y, accent.width, accent.height}), RGB(0, 0, 0));
        draw_image(dc.get(), "logo", logo, 255);
        ::GdiFlush();
    }
    backdrop_ = std::move(dib);
    backdrop_width_ = width;
    backdrop_height_ = height;
}

void Painter::draw_backdrop(HDC hdc) {
    HDC src = blit_dc();
    if (!backdrop_ || !src) return;
    SelectGuard select(src, backdrop_.get());
    ::BitBlt(hdc, 0, 0, backdrop_width_, backdrop_height_, src, 0, 0, SRCCOPY);
}

void Painter::draw_backdrop(HDC hdc, const RECT& part) {
    HDC src = blit_dc();
    // Copies the backdrop rectangle to the same place on the target, so a partial repaint matches
    // a full one. Empty rectangles are skipped.
    if (!backdrop_ || !src || part.right <= part.left || part.bottom <= part.top) return;
    SelectGuard select(src, backdrop_.get());
    ::BitBlt(hdc, part.left, part.top, part.right - part.left, part.bottom - part.top, src, part.left, part.top,
             SRCCOPY);
}

bool Surface::ensure(int width, int height) {
    // A surface already of this size is kept with its contents. Any other size starts from
    // reset(), so a failure leaves the surface empty.
    if (dc_ && width == width_ && height == height_) return true;
    reset();
    if (width <= 0 || height <= 0) return false;
    void* bits = nullptr;
    unique_bitmap bitmap = create_dib(width, height, &bits);
    unique_memory_dc dc(::CreateCompatibleDC(nullptr));
    if (!bitmap || !dc) return false;
    ::SelectObject(dc.get(), bitmap.get());
    // The bitmap stays selected for the surface's lifetime. reset() and the destructor both
    // release the DC before the bitmap.
    bitmap_ = std::move(bitmap);
    dc_ = std::move(dc);
    width_ = width;
    height_ = height;
    return true;
}

void Surface::reset() {
    dc_.reset();
    bitmap_.reset();
    width_ = height_ = 0;
}

void Painter::panel(HDC hdc, const Rect& rect) {
    RECT r = to_device(rect);
    // The shadow sits 4 units down, 2 units larger on each side, at alpha 112, under the fill and
    // frame. At scale 1, {10,10,110,60} casts {8,12,112,66}.
    const int down = to_device(4.0), grow = to_device(2.0);
    fill_alpha(hdc, RECT{r.left - grow, r.top + down - grow, r.right + grow, r.bottom + down + grow}, RGB(0, 0, 0),
               112);
    fill(hdc, r, kBoardFill);
    frame(hdc, r, kGoldLine);
}

void Painter::glyph_button(HDC hdc, const Rect& rect, std::string_view glyph, bool hover, bool danger, bool active) {
    constexpr COLORREF kHoverGlyph = RGB(0xF0, 0xC7, 0x7A);
    COLORREF colour;
    // The first matching case wins. Hover on a danger button gives a red fill and white glyph;
    // hover on an inactive minimise glyph gives a dark fill. Other hovers only recolour the glyph.
    if (hover && danger) {
        fill(hdc, to_device(rect), RGB(0xB3, 0x26, 0x1A));
        colour = RGB(0xFF, 0xFF, 0xFF);
    } else if (hover && !active && glyph == "glyph_min") {
        fill(hdc, to_device(rect), RGB(0x2A, 0x20, 0x18));
        colour = kHoverGlyph;
    } else if (hover) {
        colour = kHoverGlyph;
    } else {
        colour = active ? kHoverGlyph : RGB(0xC5, 0xAB, 0x83);
    }
    draw_image(hdc, glyph, Rect{rect.x + (rect.width - 16) / 2, rect.y + (rect.height - 16) / 2, 16, 16}, 255, colour);
    if (active) {
        // A line one unit thick is max(1, round(scale)) pixels at every position, not 1 or 2
        // depending on how its edges round.
        RECT line = to_device(Rect{rect.x + 8, rect.y + rect.height - 2, rect.width - 16, 1});
        line.bottom = line.top + device_line();
        fill(hdc, line, RGB(0xDF, 0xB4, 0x4B));
    }
}

void Painter::cta_button(HDC hdc, const Rect& rect, std::wstring_view label, bool enabled, bool hover, bool pressed,
                         HICON icon) {
    const int x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    cta_plate(hdc, rect);

    RECT face = to_device(Rect{x + 3, y + 3, w - 6, h - 6});
    COLORREF colour;
    // Pressed outranks hover, and a disabled button ignores both.
    if (enabled && pressed) {
        fill_alpha(hdc, face, RGB(0, 0, 0), 96);
        colour = RGB(0xD8, 0xB8, 0x70);
    } else if (enabled && hover) {
        fill_alpha(hdc, face, RGB(0xAD, 0x15, 0x19), 40);
        colour = RGB(0xFF, 0xE8, 0xB0);
    } else if (enabled) {
        colour = RGB(0xF2, 0xD3, 0x8A);
    } else {
        fill_alpha(hdc, face, RGB(0x14, 0x12, 0x10), 144);
        colour = RGB(0x8A, 0x80, 0x70);
    }
    cta_label(hdc, rect, label, colour, icon);

    // The ornaments are drawn last, over the label, and reach outside the rectangle. The flame
    // extends 11 units past the right edge, and the dragon 18 units left and 22 above.
    draw_image(hdc, "cta_gem", Rect{x + (w - 108) / 2, y + 40, 108, 24});
    draw_image(hdc, "cta_flame", Rect{x + w - 11, y - 13, 22, 69});
    draw_image(hdc, "cta_dragon", Rect{x - 18, y - 22, 97, 78});
}

void Painter::cta_plate(HDC hdc, const Rect& r) {
    // The middle stretches over width - 12 units between the two 6-unit ends, e.g. 188 for a
    // 200-unit button. The ends are drawn after it, on top.
    draw_image(hdc, "cta_plate_mid", Rect{r.x + 6, r.y, r.width - 12, r.height});
    draw_image(hdc, "cta_plate_l", Rect{r.x, r.y, 6, r.height});
    draw_image(hdc, "cta_plate_r", Rect{r.x + r.width - 6, r.y, 6, r.height});
}

void Painter::release() {
    // Everything made with the factory or GDI is freed before the factory itself. Afterwards
    // image() returns nullptr until create_factory() is called again.
    sized_.clear();
    fonts_.clear();
    backdrop_.reset();
    backdrop_width_ = backdrop_height_ = 0;
    fill_bitmap_.reset();
    fill_pixel_ = nullptr;
    blit_dc_.reset();
    decoded_.clear();
    factory_.Reset();
}

}  // namespace kpatch::kit
