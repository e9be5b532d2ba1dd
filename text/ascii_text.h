#pragma once
// ASCII helpers for the program's texts: letter case, hexadecimal digits and blanks. They look at ASCII bytes
// only, so they are safe on UTF-8 text: no byte of a multi-byte sequence is a letter, a digit or a blank, and
// such bytes pass through unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace vestrel::ascii {

constexpr char to_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with its ASCII capitals in lower case.
inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = to_lower(c);
    return out;
}

constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower(a[i]) != to_lower(b[i]))
            return false;
    return true;
}

constexpr bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// The position of `needle` in `haystack` at or after `from`, ASCII case ignored; npos when it is not there.
// An empty needle is found at `from` (when that is inside the haystack or at its end).
constexpr std::size_t find_ignoring_case(std::string_view haystack, std::string_view needle,
                                         std::size_t from = 0) {
    if (needle.empty())
        return from <= haystack.size() ? from : std::string_view::npos;
    const char first = to_lower(needle.front());
    for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        if (to_lower(haystack[i]) == first && equal_ignoring_case(haystack.substr(i, needle.size()), needle))
            return i;
    }
    return std::string_view::npos;
}

// The value of a hexadecimal digit in either case, or -1 for any other byte.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The lower-case hexadecimal digit of the low four bits of `value`.
constexpr char hex_digit(unsigned value) {
    return "0123456789abcdef"[value & 0xFU];
}

// `text` without the bytes of `blanks` at either end (by default spaces and tabs).
constexpr std::string_view trim(std::string_view text, std::string_view blanks = " \t") {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace vestrel::ascii
