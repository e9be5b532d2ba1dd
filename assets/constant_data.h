#pragma once
// The constant data blocks built into the program, held for the whole life of the process.

#include <cstdint>
#include <span>

namespace vestrel::assets {

// The skin engine library's image (a 32-bit Windows library, "MZ"); empty where the build makes no such
// library (Linux).
std::span<const std::uint8_t> skin_library_image();
// The skins, ".SHE" files: the login window's, and the donation window's.
std::span<const std::uint8_t> login_skin();
std::span<const std::uint8_t> donation_skin();

// The windows' pictures, PNG with 8 bits per channel, red, green, blue and alpha.
std::span<const std::uint8_t> wechat_picture();           // donation window, "微信", 227 x 225
std::span<const std::uint8_t> alipay_picture();           // donation window, "支付宝", 350 x 344
std::span<const std::uint8_t> qq_picture();               // donation window, "QQ", 313 x 299
std::span<const std::uint8_t> stage_mark_picture();       // a finished stage row's mark, 32 x 26
std::span<const std::uint8_t> decoration_left_picture();  // main window strip, 32 x 192
std::span<const std::uint8_t> decoration_right_picture(); // main window strip, 32 x 192
std::span<const std::uint8_t> donate_button_picture();    // the donation button's face, 73 x 43
// The loading mark's 16 frames of 177 x 43 side by side (2832 x 43), frame i at x = 177 * i.
std::span<const std::uint8_t> loading_picture();

} // namespace vestrel::assets
