#pragma once
// The header blocks of the HTTP request routine: the block it sends (the caller's lines and the program's
// defaults) and what it reads out of a response's block (status, cookies, redirect target, whether the answer
// is a page and which charset that page declares). Used by the routine; public for tests and benchmarks.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vestrel {

// The header block sent: `extra_headers` plus "\r\n" (when not empty), then each default whose probe it
// lacks, the Cookie line only for a non-empty `cookies`.
std::string http_header_block(std::string_view extra_headers, std::string_view cookies);

// What the response's header block says: the cookies it sets, as a cookie text, and its Location value
// (empty when none). `handle_messages` (when given) is called every 256 lines and once at the end, as the
// routine handles its thread's messages while it parses.
struct ResponseHeaderFacts {
    std::string new_cookies;
    std::string location;
    bool has_location = false;
};
ResponseHeaderFacts parse_response_headers(std::string_view header_block,
                                           const std::function<void()>& handle_messages = {});

// The status text of a header block: from its 10th character up to the first "\r\n" after it.
std::string http_status_text(std::string_view header_block);

// The status number of a header block's status line ("HTTP/1.1 302 Found" gives 302); 0 when it has none.
int http_status_code(std::string_view header_block);

// The value of the first header of that name (any case) in a header block, without the blanks around it;
// false when the block has none. The status line is no header.
bool find_header(std::string_view header_block, std::string_view name, std::string_view& value);

// The charset a page declares in a <meta> element within its first 1024 bytes; empty when none.
std::string declared_charset(std::string_view page);

// `page` converted to UTF-8 from the charset it declares; unchanged when it declares UTF-8, nothing, or a
// charset this platform does not know.
std::string page_text_as_utf8(std::string page);

// Whether a response is an HTML page, the only kind searched for a declared charset: its Content-Type is
// text/html, or it has none and the body starts (after white space) with "<!" or "<html" in any case.
bool response_is_html(std::string_view header_block, std::string_view body);

// The absolute URL a Location value names, seen from `base`; empty when it names no http(s) URL.
std::string resolve_location(std::string_view base, std::string_view location);

} // namespace vestrel
