#include "text/text_escape.h"

namespace vestrel {

std::string escape_controls(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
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
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control in UTF-8: a terminal may take U+009B for the start of a control sequence.
            const auto second = static_cast<unsigned char>(text[i + 1]);
            out += "\\u00";
            out += digits[second >> 4];
            out += digits[second & 0xF];
            ++i;
        } else {
            out += static_cast<char>(byte);
        }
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

} // namespace vestrel
