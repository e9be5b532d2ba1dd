/*
 * Parses the text parts of a request without copying. split_pairs and cookie_items return views
 * into the caller's text, so that text must outlive the results and any Query built from them.
 * Values stay encoded until a caller passes one to percent_decode, which writes into a caller's
 * string and returns false on a malformed escape. masked_cookie uses cookie_items to rebuild a
 * Cookie header with its values hidden.
 */
#include "sim/request_fields.h"

#include "text/ascii_text.h"

namespace vestrel::sim {

bool percent_decode(std::string_view in, bool plus_is_space, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            // An escape needs two characters after the "%". For "a%4", i is 1 and i + 2 is 3,
            // which is not below the size 3, so the text is refused.
            if (i + 2 >= in.size())
                return false;
            int hi = ascii::hex_digit_value(in[i + 1]);
            int lo = ascii::hex_digit_value(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            // Example: "%2F" gives hi 2 and lo 15, so 2 * 16 + 15 = 47, the byte "/".
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return true;
}

std::vector<std::pair<std::string_view, std::string_view>> split_pairs(std::string_view text) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    std::size_t start = 0;
    // The "<=" lets the text after the last "&" be read, or all of a text that has none. Setting
    // start to end + 1 then passes the size and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view item = text.substr(start, end - start);
        if (!item.empty()) {
            std::size_t eq = item.find('=');
            if (eq == std::string_view::npos)
                pairs.emplace_back(item, std::string_view());
            else
                pairs.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        }
        start = end + 1;
    }
    return pairs;
}

const std::string_view* Query::raw(std::string_view key) const {
    for (const auto& p : pairs) {
        if (p.first == key)
            return &p.second;
    }
    return nullptr;
}

std::vector<CookieItem> cookie_items(std::string_view text) {
    std::vector<CookieItem> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view item = ascii::trim(text.substr(start, end - start));
        if (!item.empty()) {
            std::size_t eq = item.find('=');
            if (eq == std::string_view::npos)
                items.push_back({item, {}, false});
            else
                items.push_back({ascii::trim(item.substr(0, eq)), ascii::trim(item.substr(eq + 1)), true});
        }
        start = end + 1;
    }
    return items;
}

// "sid=x; flag" becomes "sid=***; flag", because an item without "=" keeps only its name.
std::string masked_cookie(std::string_view text) {
    std::string out;
    for (const CookieItem& item : cookie_items(text)) {
        if (!out.empty())
            out += "; ";
        out += item.name;
        if (item.has_value)
            out += "=***";
    }
    return out;
}

} // namespace vestrel::sim
