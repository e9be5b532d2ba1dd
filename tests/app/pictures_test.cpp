// Every picture the windows name is a PNG of the size its place expects, 8-bit RGBA.

#include "app/pictures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vestrel::app {
namespace {

std::uint32_t big_endian(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

TEST(PictureBytes, EachPictureIsAnRgbaPngOfItsSize) {
    struct Case {
        Picture picture;
        std::uint32_t width, height;
    } cases[] = {
        {Picture::wechat, 227, 225},
        {Picture::alipay, 350, 344},
        {Picture::qq, 313, 299},
        {Picture::stage_mark, 32, 26},
        {Picture::decoration_left, 32, 192},
        {Picture::decoration_right, 32, 192},
        {Picture::donate_button, 73, 43},
        {Picture::loading, loading_frame_count * loading_frame_width, loading_frame_height},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.picture));
        const auto png = picture_bytes(c.picture);
        ASSERT_GE(png.size(), 33u);
        EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
        EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
        EXPECT_EQ(big_endian(png.data() + 16), c.width);
        EXPECT_EQ(big_endian(png.data() + 20), c.height);
        EXPECT_EQ(png[24], 8) << "bits per channel";
        EXPECT_EQ(png[25], 6) << "colour type RGBA";
    }
    EXPECT_TRUE(picture_bytes(Picture::none).empty());
    EXPECT_NE(picture_bytes(Picture::decoration_left).data(),
              picture_bytes(Picture::decoration_right).data());
}

} // namespace
} // namespace vestrel::app
