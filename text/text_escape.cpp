#include "text/text_escape.h"

namespace vestrel {

namespace {

constexpr char digits[] = "0123456789ABCDEF";

// The length of the valid UTF-8 sequence that begins at text[i] (the shortest form, no surrogate, at most
// U+10FFFF), or 1 for a byte that begins none.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 1;
    }
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high)
        return 1;
    for (std::size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 1;
    return length;
}

// Whether the code point `c` changes the order in which text is shown, or breaks its line in a window.
bool is_direction_or_separator(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        } else if (byte >= 0x80) {
            const std::size_t length = sequence_length(text, i);
            char32_t c = 0;
            if (length == 2)
                c = static_cast<char32_t>((byte & 0x1F) << 6 |
                                          (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            else if (length == 3)
                c = static_cast<char32_t>((byte & 0x0F) << 12 |
                                          (static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6 |
                                          (static_cast<unsigned char>(text[i + 2]) & 0x3F));
            // A C1 control (a terminal may take U+009B for the start of a control sequence), or a mark that
            // reorders what is shown.
            if ((c >= 0x80 && c <= 0x9F) || is_direction_or_separator(c)) {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4)
                    out += digits[(c >> shift) & 0xF];
            } else {
                out.append(text.substr(i, length));
            }
            i += length;
            continue;
        } else {
            out += static_cast<char>(byte);
        }
        ++i;
    }
    return out;
}

std::string escape_controls_inside(std::string_view text) {
    const auto line_end = [](char c) { return c == '\r' || c == '\n'; };
    std::size_t start = 0;
    while (start < text.size() && line_end(text[start]))
        ++start;
    std::size_t end = text.size();
    while (end > start && line_end(text[end - 1]))
        --end;
    std::string out(text.substr(0, start));
    out += escape_controls(text.substr(start, end - start));
    out.append(text.substr(end));
    return out;
}

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += sequence_length(text, i))
        ++count;
    return count;
}

std::string shorten_middle(std::string_view text, std::size_t max_chars) {
    const std::size_t count = character_count(text);
    if (count <= max_chars)
        return std::string(text);
    if (max_chars == 0)
        return {};
    const std::size_t head = (max_chars - 1) / 2;
    const std::size_t tail_from = count - (max_chars - 1 - head); // the first character of the end kept
    std::size_t head_end = 0, tail_start = text.size();
    std::size_t index = 0;
    for (std::size_t i = 0; i < text.size(); i += sequence_length(text, i), ++index) {
        if (index == head)
            head_end = i;
        if (index == tail_from) {
            tail_start = i;
            break;
        }
    }
    std::string out(text.substr(0, head_end));
    out += "\xE2\x80\xA6"; // …
    out.append(text.substr(tail_start));
    return out;
}

} // namespace vestrel
