#include "text/text_escape.h"

#include "text/utf8_text.h"

namespace vestrel {

namespace {

constexpr char digits[] = "0123456789ABCDEF";

// The code point that begins at text[i] and its length; a byte that begins no well-formed sequence counts as
// one character of its own, code point 0.
std::size_t read_character(std::string_view text, std::size_t i, char32_t& c) {
    const std::size_t length = utf8::decode(text, i, &c);
    if (length != 0)
        return length;
    c = 0;
    return 1;
}

std::size_t character_length(std::string_view text, std::size_t i) {
    char32_t c = 0;
    return read_character(text, i, c);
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
            char32_t c = 0;
            const std::size_t length = read_character(text, i, c);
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
    for (std::size_t i = 0; i < text.size(); i += character_length(text, i))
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
    for (std::size_t i = 0; i < text.size(); i += character_length(text, i), ++index) {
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
