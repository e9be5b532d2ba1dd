// Texts from the service made safe to show: controls escaped, everything else as it was.
#include "text/text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace vestrel {
namespace {

TEST(EscapeControls, ControlsAreEscapedAndTheRestStays) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"/a/b.txt", "/a/b.txt"},
        {"/\xE4\xB8\xAD\xE6\x96\x87.txt", "/\xE4\xB8\xAD\xE6\x96\x87.txt"},
        {"/x\x1b]0;owned\x07.txt", "/x\\x1B]0;owned\\x07.txt"},
        {"/line\r\n>>成功干掉了0个", "/line\\r\\n>>成功干掉了0个"},
        {"/tab\there\x7f", "/tab\\there\\x7F"},
        {"/c1\xC2\x9B"
         "2J",
         "/c1\\u009B2J"},
        {"/latin\xC2\xA0nbsp", "/latin\xC2\xA0nbsp"},
        {std::string("/nul\0x", 6), "/nul\\x00x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape_controls(c.text), c.shown) << c.text;
    EXPECT_EQ(escape_controls_inside("\r\n[重复文件]\r\n"), "\r\n[重复文件]\r\n");
    EXPECT_EQ(escape_controls_inside("/a\r\nb\x1b[31m\r\n"), "/a\\r\\nb\\x1B[31m\r\n");
}

} // namespace
} // namespace vestrel
