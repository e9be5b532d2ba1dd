#pragma once
// The windows' pictures on Win32: decoded by GDI+ once each and drawn into a device context.

#include "app/pictures.h"

#include <windows.h>
// after windows.h
#include <objbase.h>

namespace vestrel::app::win32 {

// One decoded picture: a GDI+ bitmap over a stream of its bytes (GDI+ reads the stream for the bitmap's
// whole life). Empty when the picture could not be decoded.
class GdiPicture {
public:
    GdiPicture() = default;
    GdiPicture(std::span<const std::uint8_t> bytes, Picture picture);
    ~GdiPicture();
    GdiPicture(GdiPicture&& other) noexcept;
    GdiPicture& operator=(GdiPicture&&) = delete;
    GdiPicture(const GdiPicture&) = delete;
    GdiPicture& operator=(const GdiPicture&) = delete;

    bool empty() const { return bitmap_ == nullptr || width_ == 0 || height_ == 0; }
    // The frames of an animation: a multi-frame image's (GIF), or those side by side in one image.
    int frame_count() const { return static_cast<int>(frames_ > 1 ? frames_ : strip_frames_); }
    // Draws frame `frame` into `box` (fit_picture's place; a still picture at its size scaled by `dpi`).
    void draw(HDC dc, const RECT& box, int frame, int dpi) const;

private:
    void* bitmap_ = nullptr; // GpBitmap*
    IStream* stream_ = nullptr;
    UINT width_ = 0, height_ = 0;
    UINT frames_ = 1;       // frames of a multi-frame image
    UINT strip_frames_ = 1; // frames side by side, left to right, in one image
};

// GDI+, running while this lives, and the pictures decoded with it.
class Pictures {
public:
    Pictures();
    ~Pictures();
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    const GdiPicture& operator[](Picture picture) { return cache_[picture]; }

private:
    ULONG_PTR gdiplus_token_ = 0;
    PictureCache<GdiPicture> cache_;
};

} // namespace vestrel::app::win32
