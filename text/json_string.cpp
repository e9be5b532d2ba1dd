/*
 * Escapes text for the body of a JSON string literal. append_json_escaped scans the bytes and
 * copies each run that needs no escape in a single append, writing an escape in place of each
 * quote, backslash or byte below 0x20. json_escape runs it into a new string.
 */
#include "text/json_string.h"

#include "text/ascii_text.h"

namespace vestrel {

void append_json_escaped(std::string& out, std::string_view text) {
    // Runs of bytes that need no escape are copied whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Flushes the run that came before the escaped byte; run then points just past it, so the
        // append after the loop copies whatever tail is left.
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += ascii::hex_digit(c >> 4U);
            out += ascii::hex_digit(c);
        }
    }
    out.append(text, run, text.size() - run);
}

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_json_escaped(out, text);
    return out;
}

} // namespace vestrel
