/*
 * Supplies the built-in bytes for each Picture and the geometry for drawing them.
 * strip_frame_count says how many frames lie side by side in an image. fit_picture places a
 * picture of a given size in its box, centred, with its proportions kept.
 */
#include "app/pictures.h"

#include "assets/constant_data.h"

namespace vestrel::app {

std::span<const std::uint8_t> picture_bytes(Picture picture) {
    switch (picture) {
    case Picture::none:
        return {};
    case Picture::wechat:
        return assets::wechat_picture();
    case Picture::alipay:
        return assets::alipay_picture();
    case Picture::qq:
        return assets::qq_picture();
    case Picture::stage_mark:
        return assets::stage_mark_picture();
    case Picture::loading:
        return assets::loading_picture();
    case Picture::decoration_left:
        return assets::decoration_left_picture();
    case Picture::decoration_right:
        return assets::decoration_right_picture();
    case Picture::donate_button:
        return assets::donate_button_picture();
    }
    // Reached only for a value outside the enum, which gets no bytes.
    return {};
}

int strip_frame_count(Picture picture, int width) {
    // Only the loading picture is split, and only when its width divides into loading_frame_count
    // equal frames. A 2832-pixel strip (16 × 177) gives 16; a 100-pixel one gives 1.
    if (picture == Picture::loading && width >= loading_frame_count && width % loading_frame_count == 0)
        return loading_frame_count;
    return 1;
}

Area fit_picture(const Area& box, int width, int height, bool animation) {
    // A zero or negative size, or an empty box, gives a zero-size area at the box's corner, so
    // nothing is drawn and the divisions below never see zero.
    if (width <= 0 || height <= 0 || box.empty())
        return {box.left, box.top, 0, 0};
    int w = width, h = height;
    if (animation || w > box.width || h > box.height) {
        // The factor that makes one side fit and leaves the other within the box.
        if (static_cast<long long>(w) * box.height > static_cast<long long>(h) * box.width) {
            h = static_cast<int>(static_cast<long long>(h) * box.width / w);
            w = box.width;
        } else {
            w = static_cast<int>(static_cast<long long>(w) * box.height / h);
            h = box.height;
        }
    }
    // Halving the leftover centres the picture; the 200×50 example lands 75 below the box's top.
    // An odd leftover puts the extra pixel on the right or bottom.
    return {box.left + (box.width - w) / 2, box.top + (box.height - h) / 2, w, h};
}

} // namespace vestrel::app
