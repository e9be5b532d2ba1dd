#pragma once
// The program's one JSON string escaper, for the places that write JSON texts by hand (the delete request's
// form body, the script objects' serializer, the simulator's answers).

#include <string>
#include <string_view>

namespace vestrel {

// Appends the body of a JSON string literal for `text`, without its quotes: the quote and the backslash are
// escaped, and so is every control character below U+0020, with the short escapes \b \f \n \r \t where JSON
// has one and as \u00xx otherwise. Every other byte is copied as it is: UTF-8 stays UTF-8, and whether the
// text is UTF-8 at all is the caller's to check.
void append_json_escaped(std::string& out, std::string_view text);

// The same as a text of its own.
std::string json_escape(std::string_view text);

} // namespace vestrel
