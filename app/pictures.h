#pragma once
// The pictures the windows show: their bytes (PNG, built into the program), how an animation's frames lie in
// its image, where a picture goes in the box that shows it, and the cache a view keeps its decoded pictures
// in. A view decodes and draws them with the platform's own codec.

#include "app/window_view.h"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>

namespace vestrel::app {

// The loading picture holds its frames side by side, left to right, in the order they are shown.
inline constexpr int loading_frame_count = 16;
inline constexpr int loading_frame_width = 177;
inline constexpr int loading_frame_height = 43;
// An animation shows its next frame after this long.
inline constexpr int animation_frame_ms = 60;

// The PNG bytes of `picture`; empty for Picture::none.
std::span<const std::uint8_t> picture_bytes(Picture picture);

// The frames an image `width` pixels wide holds side by side: the loading picture's, or 1.
int strip_frame_count(Picture picture, int width);

// Where a picture goes in `box`: centred, with its proportions kept. `width` and `height` are its size at the
// box's scale. An animation fills the box as far as its proportions allow; a still picture keeps its size
// unless it is larger than the box, when it is scaled down to fit.
Area fit_picture(const Area& box, int width, int height, bool animation);

// The pictures a view has decoded, each on first use, kept as long as the cache (they are few, small and
// built in). Decoded is the view's own form of a picture; an empty one stands for a picture that could not be
// decoded, and is not tried again.
template <typename Decoded>
class PictureCache {
public:
    using Decoder = std::function<Decoded(Picture picture, std::span<const std::uint8_t> bytes)>;

    explicit PictureCache(Decoder decode) : decode_(std::move(decode)) {}

    const Decoded& operator[](Picture picture) {
        auto found = decoded_.find(picture);
        if (found == decoded_.end())
            found = decoded_.emplace(picture, decode_(picture, picture_bytes(picture))).first;
        return found->second;
    }
    // Forgets every decoded picture (a view whose codec ends frees them first).
    void clear() { decoded_.clear(); }

private:
    Decoder decode_;
    std::map<Picture, Decoded> decoded_;
};

} // namespace vestrel::app
