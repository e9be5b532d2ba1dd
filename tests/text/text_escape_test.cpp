// Texts from the service made safe to show: controls and direction marks escaped, everything else (invalid
// UTF-8 included) as it was; and shortened in the middle without cutting a character.
#include "text/text_escape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vestrel {
namespace {

// The UTF-8 form of a code point below U+10000.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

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
        {"/nel\xC2\x85", "/nel\\u0085"},
        {"/latin\xC2\xA0nbsp", "/latin\xC2\xA0nbsp"},
        {std::string("/nul\0x", 6), "/nul\\x00x"},
        // A right-to-left override (U+202E) would show "/photo" U+202E "gpj.exe" as "/photoexe.jpg".
        {"/photo\xE2\x80\xAEgpj.exe", "/photo\\u202Egpj.exe"},
        {"/\xD8\x9C\xE2\x81\xA6x\xE2\x81\xA9", "/\\u061C\\u2066x\\u2069"},
        // Bytes that are no UTF-8 pass as they are, and never hide an escape: a lone lead byte before a
        // control, a cut sequence at the end, an overlong form of U+202E, a stray continuation byte.
        {"/\xE2\x1b", "/\xE2\\x1B"},
        {"/cut\xE2\x80", "/cut\xE2\x80"},
        {"/over\xF0\x82\x80\xAE", "/over\xF0\x82\x80\xAE"},
        {"/\x80\xBF\xFF", "/\x80\xBF\xFF"},
        {"/\xC2", "/\xC2"},
        // Four-byte characters stay whole.
        {"/\xF0\x9F\x98\x80.png", "/\xF0\x9F\x98\x80.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape_controls(c.text), c.shown) << c.text;
}

TEST(EscapeControls, EveryDirectionMarkAndSeparatorIsEscapedAndItsNeighboursAreNot) {
    const char32_t escaped[] = {0x061C, 0x200E, 0x200F, 0x2028, 0x2029, 0x202A, 0x202B,
                                0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};
    for (const char32_t c : escaped) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "a\\u%04X.b", static_cast<unsigned>(c));
        EXPECT_EQ(escape_controls("a" + utf8(c) + ".b"), expected) << std::hex << static_cast<unsigned>(c);
    }
    // What lies around them is shown as it is: joiners, dashes, spaces and Arabic text itself.
    const char32_t kept[] = {0x061B, 0x0627, 0x200B, 0x200D, 0x2010, 0x2027, 0x202F, 0x2065, 0x206A, 0xFEFF};
    for (const char32_t c : kept)
        EXPECT_EQ(escape_controls(utf8(c)), utf8(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(EscapeControls, InsideKeepsTheLineEndsAroundALogText) {
    EXPECT_EQ(escape_controls_inside("\r\n[重复文件]\r\n"), "\r\n[重复文件]\r\n");
    EXPECT_EQ(escape_controls_inside("/a\r\nb\x1b[31m\r\n"), "/a\\r\\nb\\x1B[31m\r\n");
    EXPECT_EQ(escape_controls_inside("\n/x\xE2\x80\xAE\n"), "\n/x\\u202E\n");
    EXPECT_EQ(escape_controls_inside("\r\n\r\n"), "\r\n\r\n");
}

TEST(ShortenMiddle, KeepsTheStartAndTheEndWholeCharacters) {
    const std::string ellipsis = "\xE2\x80\xA6";
    struct Case {
        std::string text;
        std::size_t max;
        std::string shown;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"", 3, ""},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghij", 11, "abcdefghij"},
        {"abcdefghij", 9, "abcd" + ellipsis + "ghij"},
        {"abcdefghij", 6, "ab" + ellipsis + "hij"},
        {"abcdefghij", 5, "ab" + ellipsis + "ij"},
        {"abcdefghij", 3, "a" + ellipsis + "j"},
        {"abcdefghij", 2, ellipsis + "j"},
        {"abcdefghij", 1, ellipsis},
        {"abcdefghij", 0, ""},
        // Counted in characters, not bytes: ten Chinese characters (30 bytes) fit in ten.
        {"一二三四五六七八九十", 10, "一二三四五六七八九十"},
        {"一二三四五六七八九十", 5, "一二" + ellipsis + "九十"},
        {"/照片/2024/\xF0\x9F\x98\x80\xF0\x9F\x98\x81.jpg", 10, "/照片/" + ellipsis + "\xF0\x9F\x98\x81.jpg"},
        // A byte that is no UTF-8 counts as one character and is never taken for part of its neighbour.
        {"ab\xFF\xFE"
         "cdef",
         5, "ab" + ellipsis + "ef"},
        {"a\xE4\xB8"
         "bcdef\xE4\xB8",
         6, "a\xE4" + ellipsis + "f\xE4\xB8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shorten_middle(c.text, c.max), c.shown) << c.text << " in " << c.max;
}

TEST(ShortenMiddle, EveryWidthGivesAPrefixAndASuffixOfThatManyCharacters) {
    // Every kind of character at every place of the cut.
    const std::string text =
        "/a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xFF/b\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";
    const std::size_t count = character_count(text);
    ASSERT_EQ(count, 12u);
    const std::string ellipsis = "\xE2\x80\xA6";
    for (std::size_t max = 0; max <= count + 1; ++max) {
        const std::string shown = shorten_middle(text, max);
        if (max >= count) {
            EXPECT_EQ(shown, text);
            continue;
        }
        EXPECT_EQ(character_count(shown), max) << max;
        if (max == 0)
            continue;
        const std::size_t mark = shown.find(ellipsis);
        ASSERT_NE(mark, std::string::npos) << max;
        const std::string head = shown.substr(0, mark), tail = shown.substr(mark + ellipsis.size());
        EXPECT_EQ(text.compare(0, head.size(), head), 0) << max;
        EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << max;
        EXPECT_EQ(character_count(head) + character_count(tail) + 1, max) << max;
        EXPECT_LE(character_count(head), character_count(tail)) << max;
    }
}

} // namespace
} // namespace vestrel
