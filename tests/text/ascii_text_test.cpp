// The ASCII helpers: only ASCII letters change case, every byte's hexadecimal value, and trimming at both
// ends with the caller's blanks.
#include "text/ascii_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vestrel {
namespace {

// Walks all 256 byte values, including those that are negative as char; only 'A' to 'Z' gain 32,
// so 65 becomes 97 while 0xC4 stays 0xC4.
TEST(AsciiText, CaseTouchesOnlyAsciiLetters) {
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        const char expected = i >= 'A' && i <= 'Z' ? static_cast<char>(i + 32) : c;
        EXPECT_EQ(ascii::to_lower(c), expected) << i;
    }
    // UTF-8 bytes pass through: "Ä" (C3 84) is no letter here, and neither of its bytes changes.
    EXPECT_EQ(ascii::lower("Set-COOKIE \xC3\x84 Path=/A"), "set-cookie \xC3\x84 path=/a");
    EXPECT_TRUE(ascii::equal_ignoring_case("Content-Type", "content-TYPE"));
    // Matching ignores case but not length: a text one character shorter is unequal.
    EXPECT_FALSE(ascii::equal_ignoring_case("Content-Type", "Content-Typ"));
    EXPECT_FALSE(ascii::equal_ignoring_case("\xC3\xA4", "\xC3\x84")); // ä and Ä differ outside ASCII
    EXPECT_TRUE(ascii::starts_with_ignoring_case("HTTP=proxy:1", "http="));
    EXPECT_FALSE(ascii::starts_with_ignoring_case("htt", "http"));
    // Fails the build if equal_ignoring_case can no longer run in a constant expression.
    static_assert(ascii::equal_ignoring_case("ABC", "abc"));
}

TEST(AsciiText, FindIgnoringCase) {
    struct Case {
        std::string_view haystack, needle;
        std::size_t from, expected;
    };
    constexpr auto npos = std::string_view::npos;
    // Starting at 1 skips the first match and finds the second at 11; an empty needle matches at
    // from while from is at most the size (2 and 3 for "abc") and gives npos past it (4).
    const Case cases[] = {
        {"a: 1\r\nSET-COOKIE: x=1", "Set-Cookie", 0, 6},
        {"set-cookie set-cookie", "Set-Cookie", 1, 11},
        {"set-cookie", "Set-Cookies", 0, npos},
        {"abc", "", 2, 2},
        {"abc", "", 3, 3},
        {"abc", "", 4, npos},
        {"", "a", 0, npos},
        {"xx\xC3\x84", "\xC3\xA4", 0, npos},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ascii::find_ignoring_case(c.haystack, c.needle, c.from), c.expected)
            << c.haystack << " / " << c.needle << " from " << c.from;
}

TEST(AsciiText, HexDigits) {
    const std::string digits = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
        const char c = static_cast<char>(i);
        // A byte's expected value is its lowered position in the digit string, so 'F' gives 15 and
        // 'g' or any byte above 0x7F gives -1.
        const auto at = digits.find(ascii::to_lower(c));
        const int expected = at != std::string::npos ? static_cast<int>(at) : -1;
        EXPECT_EQ(ascii::hex_digit_value(c), expected) << i;
    }
    for (unsigned v = 0; v < 16; ++v) {
        EXPECT_EQ(ascii::hex_digit(v), digits[v]);
        // For v = 5 the argument is 0x35, and hex_digit must still give '5'.
        EXPECT_EQ(ascii::hex_digit(v + 0x30), digits[v]) << "only the low four bits count";
    }
}

TEST(AsciiText, TrimAtBothEnds) {
    struct Case {
        std::string_view text, blanks, expected;
    };
    // Blanks are only the bytes the caller lists: "\r\n" survives when only space and tab are
    // given, and a text of blanks alone trims to empty.
    const Case cases[] = {
        {" \t a b \t ", " \t", "a b"},
        {" \t ", " \t", ""},
        {"", " \t", ""},
        {"\r\n x\r\n", " \t", "\r\n x\r\n"},
        {"\r\n x\r\n", " \t\r\n", "x"},
        {"\tx ", " ", "\tx"},
        {"\xE3\x80\x80x", " \t", "\xE3\x80\x80x"}, // an ideographic space is no ASCII blank
    };
    for (const auto& c : cases)
        EXPECT_EQ(ascii::trim(c.text, c.blanks), c.expected) << "[" << c.text << "]";
    // Without a blanks argument, the space and tab around "a" are still removed.
    EXPECT_EQ(ascii::trim("  a\t"), "a");
}

} // namespace
} // namespace vestrel
