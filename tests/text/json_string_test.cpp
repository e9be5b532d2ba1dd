// The JSON string escaper: what it escapes and how, what it leaves, and that a JSON reader gets the text
// back.
#include "text/json_string.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace vestrel {
namespace {

TEST(JsonString, Escapes) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain /a b+c.txt", "plain /a b+c.txt"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\dir\\", "C:\\\\dir\\\\"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\x01\x1f", "\\u0001\\u001f"},
        // DEL, UTF-8 and bytes that are no UTF-8 are the caller's: they pass as they are.
        {"\x7f \xE4\xB8\xAD \xF0\x9F\x98\x80 \xFF", "\x7f \xE4\xB8\xAD \xF0\x9F\x98\x80 \xFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_escape(c.text), c.expected) << c.text;

    std::string out = "[\"";
    append_json_escaped(out, "x\"y");
    EXPECT_EQ(out, "[\"x\\\"y") << "appends after what is there";
}

TEST(JsonString, EveryAsciiByteComesBackFromAJsonReader) {
    std::string all;
    for (int c = 0; c < 0x80; ++c)
        all += static_cast<char>(c);
    const std::string literal = "\"" + json_escape(all + "\xE4\xB8\xAD") + "\"";
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), all + "\xE4\xB8\xAD");
}

} // namespace
} // namespace vestrel
