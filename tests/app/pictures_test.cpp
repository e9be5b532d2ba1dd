// Every picture the windows name is a PNG of the size its place expects, 8-bit RGBA; where each view puts
// a picture in its box; the cache the views keep their decoded pictures in.

#include "app/pictures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vestrel::app {
namespace {

// Reads four bytes, most significant first, which is the order PNG uses for its header integers.
std::uint32_t big_endian(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
}

// Each picture must begin with the PNG signature and then the IHDR chunk, whose width, height, bit
// depth and colour type sit at bytes 16, 20, 24 and 25.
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
        // 33 bytes cover the 8-byte signature and the 25-byte IHDR chunk, so every read below
        // stays in range.
        ASSERT_GE(png.size(), 33u);
        EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
        EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
        EXPECT_EQ(big_endian(png.data() + 16), c.width);
        EXPECT_EQ(big_endian(png.data() + 20), c.height);
        EXPECT_EQ(png[24], 8) << "bits per channel";
        EXPECT_EQ(png[25], 6) << "colour type RGBA";
    }
    // Picture::none has no bytes. The two decorations share a size but must come from different
    // buffers.
    EXPECT_TRUE(picture_bytes(Picture::none).empty());
    EXPECT_NE(picture_bytes(Picture::decoration_left).data(),
              picture_bytes(Picture::decoration_right).data());
}

// A strip counts as frames only for Picture::loading, and only when its width divides into whole
// frames.
TEST(PictureFrames, OnlyTheLoadingPictureIsAStripOfFrames) {
    EXPECT_EQ(strip_frame_count(Picture::loading, loading_frame_count * loading_frame_width),
              loading_frame_count);
    // A loading image that cannot be cut into whole frames is shown as one picture.
    EXPECT_EQ(strip_frame_count(Picture::loading, loading_frame_count * loading_frame_width + 1), 1);
    // A width of 0 also counts as one picture.
    EXPECT_EQ(strip_frame_count(Picture::loading, 0), 1);
    EXPECT_EQ(strip_frame_count(Picture::qq, loading_frame_count * loading_frame_width), 1);
}

// Worked numbers: a 227 × 225 picture in a 304 × 248 box at (10, 20) lands at 10 + (304 − 227) / 2
// = 48 and 20 + (248 − 225) / 2 = 31. The too-tall 313 × 299 picture at height 248 is 313 × 248 /
// 299 ≈ 259.6 wide, expected as 259, and centred at (304 − 259) / 2 = 22.
TEST(PictureFit, StillPicturesKeepTheirSizeUnlessTooLargeAndAnimationsFillTheirBox) {
    struct Case {
        const char* what;
        Area box;
        int width, height;
        bool animation;
        Area expected;
    } cases[] = {
        {"a smaller picture, centred at its size", {10, 20, 304, 248}, 227, 225, false, {48, 31, 227, 225}},
        {"one of the box's size", {0, 0, 32, 26}, 32, 26, false, {0, 0, 32, 26}},
        {"too tall: the height fits", {0, 0, 304, 248}, 313, 299, false, {22, 0, 259, 248}},
        {"too wide: the width fits", {0, 0, 100, 100}, 400, 100, false, {0, 37, 100, 25}},
        {"the loading mark in the part of its box it draws in",
         {25, 0, 102, 30},
         177,
         43,
         true,
         {25, 3, 102, 24}},
        {"an animation grows to its box", {0, 0, 200, 100}, 20, 10, true, {0, 0, 200, 100}},
        {"a picture with no size", {5, 5, 10, 10}, 0, 10, false, {5, 5, 0, 0}},
        {"an empty box", {5, 5, 0, 10}, 10, 10, true, {5, 5, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Area got = fit_picture(c.box, c.width, c.height, c.animation);
        EXPECT_EQ(got.left, c.expected.left);
        EXPECT_EQ(got.top, c.expected.top);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
    }
}

// decoded records each call of the decoder and must list each picture once, however often the
// cache is asked for it.
TEST(PictureCache, DecodesEachPictureOnceWhateverTheDecoderGave) {
    std::vector<Picture> decoded;
    PictureCache<std::string> cache([&](Picture picture, std::span<const std::uint8_t> bytes) {
        decoded.push_back(picture);
        // An empty result stands for a picture that could not be decoded.
        return picture == Picture::alipay ? std::string() : std::to_string(bytes.size());
    });
    EXPECT_EQ(cache[Picture::qq], std::to_string(picture_bytes(Picture::qq).size()));
    EXPECT_EQ(cache[Picture::alipay], "");
    // Picture::none has no bytes, so the decoder gets an empty span and returns "0".
    EXPECT_EQ(cache[Picture::none], "0");
    const std::string* first = &cache[Picture::qq];
    // The empty result for alipay stays cached as well: asking again does not call the decoder.
    EXPECT_EQ(cache[Picture::alipay], "");
    EXPECT_EQ(&cache[Picture::qq], first) << "a decoded picture stays where it is";
    EXPECT_EQ(decoded, (std::vector<Picture>{Picture::qq, Picture::alipay, Picture::none}));
}

} // namespace
} // namespace vestrel::app
