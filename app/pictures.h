#pragma once
// The bytes of each picture the windows show (PNG, built into the program). A view decodes them with the
// platform's own codec.

#include "app/window_view.h"

#include <cstdint>
#include <span>

namespace vestrel::app {

// The loading picture holds its frames side by side, left to right, in the order they are shown.
inline constexpr int loading_frame_count = 16;
inline constexpr int loading_frame_width = 177;
inline constexpr int loading_frame_height = 43;

// The PNG bytes of `picture`; empty for Picture::none.
std::span<const std::uint8_t> picture_bytes(Picture picture);

} // namespace vestrel::app
