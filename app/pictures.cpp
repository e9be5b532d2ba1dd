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
    return {};
}

} // namespace vestrel::app
