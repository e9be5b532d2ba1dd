// logid: Base64 of the millisecond time and a random fraction written as a script engine writes numbers.
#include "engine/logid.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vestrel {
namespace {

// Decodes Base64 so the tests can look inside an id: each character adds six bits to `buffer`, and
// whenever eight or more bits wait, the top eight of them leave as a byte. For "Zg==", Z (25) and
// g (32) give 12 bits, 011001100000; four bits stay behind and 01100110, that is 'f', comes out.
std::string base64_decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        // Padding only closes the text, so reading stops at the first '='.
        if (c == '=')
            break;
        // Bits pushed out of the top of the unsigned buffer are dropped harmlessly, since only the
        // pending low bits are ever read.
        buffer = (buffer << 6) | static_cast<unsigned>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// These are the standard RFC 4648 vectors, covering each padding length. The last one checks that
// bytes with the high bit set are encoded as unsigned values.
TEST(Logid, Base64FollowsRfc4648) {
    const std::pair<std::string, std::string> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"},
                                                           {"\xff\xfe", "//4="}};
    for (const auto& [in, out] : vectors)
        EXPECT_EQ(base64_encode(in), out);
}

TEST(Logid, NumbersAreWrittenAsAScriptEngineWritesThem) {
    // The cases cover both sides of the switch to exponent form: 0.000001 stays decimal, while
    // 1e-7 becomes "1e-7" with no padded exponent. Integers such as 0 and 123 get no ".0", and 0.1
    // prints with its shortest digits.
    const std::pair<double, std::string> cases[] = {{0.5, "0.5"},
                                                    {0.1, "0.1"},
                                                    {0.7080694986582083, "0.7080694986582083"},
                                                    {0.000001, "0.000001"},
                                                    {1e-7, "1e-7"},
                                                    {1.5e-9, "1.5e-9"},
                                                    {0, "0"},
                                                    {123, "123"},
                                                    {0.0123, "0.0123"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(script_number_text(value), text);
    // The 13-digit time and the fraction text are joined with no separator before encoding.
    EXPECT_EQ(logid_from(1700000000000, 0.7080694986582083),
              base64_encode("17000000000000.7080694986582083"));
    // 13 time digits plus an 18-character fraction make 31 bytes, which is 11 groups of three, so
    // 44 characters.
    EXPECT_EQ(logid_from(1700000000000, 0.7080694986582083).size(), 44u);
}

// 8 threads each make 200 ids at the same time. The mutex guards only the shared set, and a count
// of 1600 means no two ids were equal.
TEST(Logid, FreshValuesDifferAndDecodeToTimeAndFraction) {
    std::set<std::string> values;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                std::string id = make_logid();
                std::lock_guard<std::mutex> guard(lock);
                values.insert(id);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(values.size(), 1600u);
    std::size_t usual = 0;
    for (const auto& id : values) {
        std::string text = base64_decode(id);
        ASSERT_GE(text.size(), 15u) << id;
        // The first 13 decoded characters must be the millisecond time, all digits.
        for (std::size_t i = 0; i < 13; ++i)
            ASSERT_TRUE(text[i] >= '0' && text[i] <= '9') << text;
        // The fraction as a script writes a number: "0.…", or below 1e-6 "d.…e-N" (one draw in a million).
        const std::string fraction = text.substr(13);
        char* end = nullptr;
        // strtod must consume the whole fraction, so nothing follows the number.
        const double value = std::strtod(fraction.c_str(), &end);
        EXPECT_TRUE(end == fraction.c_str() + fraction.size() && value >= 0 && value < 1) << text;
        EXPECT_TRUE(fraction.rfind("0.", 0) == 0 ||
                    (value < 1e-6 && fraction.find("e-") != std::string::npos))
            << text;
        EXPECT_EQ(base64_encode(text), id);
        // Fractions of 18 to 20 characters give 31 to 33 bytes, which all encode to 44 characters.
        // Fractions with fewer significant digits come out shorter.
        usual += id.size() == 44;
    }
    // More than nine in ten ids must have the usual length. With 1600 ids, that is more than 1440.
    EXPECT_GT(usual, values.size() * 9 / 10);
}

} // namespace
} // namespace vestrel
