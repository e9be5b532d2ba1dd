/*
 * Decodes picture bytes with the GDI+ flat API and draws them, scaled, into a device context.
 * Pictures starts GDI+ and owns a cache whose factory builds a GdiPicture from each picture's
 * bytes. A GdiPicture keeps the bitmap and the memory stream it was decoded from. It also records
 * its size and its frames: either those of a multi-frame image, or a count of frames laid side by
 * side in one image, taken from strip_frame_count. draw selects the frame, asks fit_picture for
 * the place and draws with bicubic interpolation. The cache is emptied before GDI+ shuts down.
 */
#include "app/win32/pictures.h"

#include <shlwapi.h>

#include <gdiplus.h>

#include <utility>

namespace vestrel::app::win32 {

namespace {

using namespace Gdiplus::DllExports;
using Gdiplus::GpBitmap;
using Gdiplus::GpGraphics;

GpBitmap* bitmap_of(void* bitmap) {
    return static_cast<GpBitmap*>(bitmap);
}

} // namespace

GdiPicture::GdiPicture(std::span<const std::uint8_t> bytes, Picture picture) {
    if (bytes.empty())
        return;
    // SHCreateMemStream copies the bytes into its own stream. A failure here or in decoding leaves
    // bitmap_ null, so empty() is true.
    stream_ = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    GpBitmap* bitmap = nullptr;
    if (stream_ == nullptr || GdipCreateBitmapFromStream(stream_, &bitmap) != Gdiplus::Ok)
        return;
    bitmap_ = bitmap;
    GdipGetImageWidth(bitmap, &width_);
    GdipGetImageHeight(bitmap, &height_);
    UINT dimensions = 0;
    // Only the first frame dimension is queried. A failed query or a count of 1 leaves frames_ at
    // 1, a still image.
    if (GdipImageGetFrameDimensionsCount(bitmap, &dimensions) == Gdiplus::Ok && dimensions > 0) {
        GUID id;
        if (GdipImageGetFrameDimensionsList(bitmap, &id, 1) == Gdiplus::Ok) {
            UINT count = 1;
            if (GdipImageGetFrameCount(bitmap, &id, &count) == Gdiplus::Ok && count > 1)
                frames_ = count;
        }
    }
    // Strip frames are looked for only in single-frame images, so frame_count() never combines
    // both kinds.
    if (frames_ == 1)
        strip_frames_ = static_cast<UINT>(strip_frame_count(picture, static_cast<int>(width_)));
}

// The moved-from picture loses its bitmap and stream, so its destructor frees nothing twice.
GdiPicture::GdiPicture(GdiPicture&& other) noexcept
    : bitmap_(std::exchange(other.bitmap_, nullptr)), stream_(std::exchange(other.stream_, nullptr)),
      width_(other.width_), height_(other.height_), frames_(other.frames_),
      strip_frames_(other.strip_frames_) {}

GdiPicture::~GdiPicture() {
    if (bitmap_ != nullptr)
        GdipDisposeImage(bitmap_of(bitmap_));
    if (stream_ != nullptr)
        stream_->Release();
}

void GdiPicture::draw(HDC dc, const RECT& box, int frame, int dpi) const {
    if (empty())
        return;
    GpGraphics* g = nullptr;
    if (GdipCreateFromHDC(dc, &g) != Gdiplus::Ok)
        return;
    GdipSetInterpolationMode(g, Gdiplus::InterpolationModeHighQualityBicubic);
    GdipSetPixelOffsetMode(g, Gdiplus::PixelOffsetModeHighQuality);
    const int src_w = static_cast<int>(width_ / strip_frames_), src_h = static_cast<int>(height_);
    int src_x = 0;
    if (frames_ > 1) {
        GUID time_dimension = {0x6aedbd6d, 0x3fb5, 0x418a, {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};
        // The index wraps at the image's frame count: frame 7 of a 5-frame image selects frame 2.
        GdipImageSelectActiveFrame(bitmap_of(bitmap_), &time_dimension, static_cast<UINT>(frame) % frames_);
    } else if (strip_frames_ > 1) {
        // A 400-pixel-wide image with 4 strip frames gives src_w 100, so frame 6 starts at (6 % 4)
        // * 100 = 200.
        src_x = (frame % static_cast<int>(strip_frames_)) * src_w;
    }
    // A still picture is drawn at its size scaled by the DPI; an animation fills the box anyway.
    const bool animation = frame_count() > 1;
    // At 144 DPI, a 32x32 still picture is offered to fit_picture as MulDiv(32, 144, 96) = 48
    // pixels square.
    const Area place = fit_picture({box.left, box.top, box.right - box.left, box.bottom - box.top},
                                   animation ? src_w : MulDiv(src_w, dpi, 96),
                                   animation ? src_h : MulDiv(src_h, dpi, 96), animation);
    GdipDrawImageRectRectI(g, bitmap_of(bitmap_), place.left, place.top, place.width, place.height, src_x, 0,
                           src_w, src_h, Gdiplus::UnitPixel, nullptr, nullptr, nullptr);
    // The Graphics wraps the caller's DC for this call only; the DC itself stays the caller's.
    GdipDeleteGraphics(g);
}

Pictures::Pictures()
    : cache_(
          [](Picture picture, std::span<const std::uint8_t> bytes) { return GdiPicture(bytes, picture); }) {
    Gdiplus::GdiplusStartupInput input;
    // The token is kept for GdiplusShutdown, and startup must come before any picture is decoded
    // through cache_.
    Gdiplus::GdiplusStartup(&gdiplus_token_, &input, nullptr);
}

Pictures::~Pictures() {
    // The decoded pictures go first: GDI+ frees them.
    cache_.clear();
    Gdiplus::GdiplusShutdown(gdiplus_token_);
}

} // namespace vestrel::app::win32
