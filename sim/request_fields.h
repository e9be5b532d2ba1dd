#pragma once
// The parts of a request the simulator reads as text: query and form fields, the cookies of a Cookie header.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vestrel::sim {

// RFC 3986 percent-decoding; with plus_is_space also the form encoding's "+"
// (application/x-www-form-urlencoded). False for a malformed escape.
bool percent_decode(std::string_view in, bool plus_is_space, std::string& out);

// Splits "a=1&b=2" into raw (still encoded) pairs, in order.
std::vector<std::pair<std::string_view, std::string_view>> split_pairs(std::string_view text);

// The fields of a query or form text, still encoded.
struct Query {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    // The raw value of the first `key`, or nullptr.
    const std::string_view* raw(std::string_view key) const;
};

// One item of a Cookie header: the name, and the value when the item has an "=".
struct CookieItem {
    std::string_view name;
    std::string_view value;
    bool has_value = false;
};

// The items of a Cookie header text (RFC 6265 section 5.4: name=value pairs separated by ";"), names and
// values trimmed of spaces and tabs, empty items left out.
std::vector<CookieItem> cookie_items(std::string_view text);

// A Cookie header text with every value replaced by "***", for the request log.
std::string masked_cookie(std::string_view text);

} // namespace vestrel::sim
