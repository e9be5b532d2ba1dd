// The header blocks of the HTTP request routine: the defaults it adds, and what it reads out of a response.
#include "web/http_headers.h"

#include "script/regex_object.h"
#include "text/ascii_text.h"
#include "web/code_page.h"

#include <array>

namespace vestrel {

namespace {

using ascii::equal_ignoring_case;
using ascii::find_ignoring_case;
using ascii::starts_with_ignoring_case;

std::string_view trim_spaces(std::string_view text) {
    return ascii::trim(text, " ");
}

// The cookie item of one Set-Cookie line (its name already in canonical case).
std::string_view set_cookie_item(std::string_view line, std::string& scratch) {
    constexpr std::string_view marker = "Set-Cookie:";
    if (line.find(';') != std::string_view::npos) {
        const std::size_t left = line.find(marker);
        if (left == std::string_view::npos)
            return {};
        const std::size_t start = left + marker.size();
        const std::size_t right = line.find(';', start);
        if (right == std::string_view::npos)
            return {};
        return trim_spaces(line.substr(start, right - start));
    }
    scratch.clear();
    std::size_t at = 0;
    for (;;) {
        const std::size_t hit = find_ignoring_case(line, marker, at);
        scratch.append(line.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at));
        if (hit == std::string_view::npos)
            break;
        at = hit + marker.size();
    }
    return trim_spaces(scratch);
}

// Handling the thread's messages costs a system call on Windows; a block of a million lines must not make a
// million of them, so they are handled every so many lines and once at the end.
constexpr std::size_t lines_between_message_handling = 256;

// The line of a header block that starts at `at`, without its CR LF; `at` moves to the next one.
std::string_view next_header_line(std::string_view header_block, std::size_t& at) {
    std::size_t end = header_block.find("\r\n", at);
    if (end == std::string_view::npos)
        end = header_block.size();
    const std::string_view line = header_block.substr(at, end - at);
    at = end + 2;
    return line;
}

// Whether `line` is a header of that name (in any case, spaces around the name allowed).
bool is_header(std::string_view line, std::string_view name) {
    const std::size_t colon = line.find(':');
    return colon != std::string_view::npos && equal_ignoring_case(trim_spaces(line.substr(0, colon)), name);
}

} // namespace

std::string http_header_block(std::string_view extra_headers, std::string_view cookies) {
    std::string block(extra_headers);
    if (!block.empty())
        block += "\r\n";
    struct Default {
        std::string_view probe;
        bool ignore_case;
        std::string_view line;
    };
    static constexpr std::array<Default, 6> defaults{{
        {"User-Agent: ", true,
         "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"},
        {"Accept: ", true, "Accept: text/html, application/xhtml+xml, */*\r\n"},
        {"Accept-Encoding: ", true, "Accept-Encoding: gbk, GB2312\r\n"},
        {"Accept-Language: ", true, "Accept-Language: zh-cn\r\n"},
        {"Content-Type:", false, "Content-Type: application/x-www-form-urlencoded\r\n"},
        {"Cache-Control: ", true, "Cache-Control: no-cache\r\n"},
    }};
    for (const auto& d : defaults) {
        const bool present = d.ignore_case ? find_ignoring_case(block, d.probe) != std::string::npos
                                           : block.find(d.probe) != std::string::npos;
        if (!present)
            block += d.line;
    }
    if (!cookies.empty() && find_ignoring_case(block, "Cookie: ") == std::string::npos) {
        block += "Cookie: ";
        block += cookies;
        block += "\r\n";
    }
    return block;
}

std::string http_status_text(std::string_view header_block) {
    if (header_block.size() <= 9)
        return {};
    const std::string_view rest = header_block.substr(9);
    return std::string(rest.substr(0, rest.find("\r\n")));
}

int http_status_code(std::string_view header_block) {
    if (header_block.size() < 12)
        return 0;
    int code = 0;
    for (const char c : header_block.substr(9, 3)) {
        if (c < '0' || c > '9')
            return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

bool find_header(std::string_view header_block, std::string_view name, std::string_view& value) {
    // The status line comes first and is no header, whatever it holds.
    std::size_t at = header_block.find("\r\n");
    if (at == std::string_view::npos)
        return false;
    at += 2;
    while (at < header_block.size()) {
        const std::string_view line = next_header_line(header_block, at);
        if (is_header(line, name)) {
            value = ascii::trim(line.substr(line.find(':') + 1));
            return true;
        }
    }
    return false;
}

ResponseHeaderFacts parse_response_headers(std::string_view header_block,
                                           const std::function<void()>& handle_messages) {
    ResponseHeaderFacts facts;
    std::string scratch;
    std::size_t lines = 0;
    std::size_t at = 0;
    while (at < header_block.size()) {
        const std::string_view line = next_header_line(header_block, at);

        // Only a Set-Cookie header sets a cookie (its name in any case, as if written "Set-Cookie"); another
        // header that merely holds those words, such as a value echoed back, sets none.
        if (is_header(line, "Set-Cookie")) {
            std::string canonical(line);
            for (std::size_t hit = 0;
                 (hit = find_ignoring_case(canonical, "Set-Cookie", hit)) != std::string::npos; hit += 10)
                canonical.replace(hit, 10, "Set-Cookie");
            if (canonical.find("Set-Cookie") != std::string::npos) {
                const std::string_view item = set_cookie_item(canonical, scratch);
                // A line that names Set-Cookie without setting anything adds no empty item.
                if (!item.empty()) {
                    facts.new_cookies.append(item);
                    facts.new_cookies += "; ";
                }
            }
        }
        if (line.size() >= 10 && equal_ignoring_case(line.substr(0, 10), "Location: ")) {
            facts.location = std::string(line.substr(10));
            facts.has_location = true;
        }
        if (++lines % lines_between_message_handling == 0 && handle_messages)
            handle_messages();
    }
    if (handle_messages)
        handle_messages();
    if (facts.new_cookies.size() >= 2)
        facts.new_cookies.resize(facts.new_cookies.size() - 2);
    return facts;
}

bool response_is_html(std::string_view header_block, std::string_view body) {
    std::size_t at = 0;
    while (at < header_block.size()) {
        const std::string_view line = next_header_line(header_block, at);
        if (!is_header(line, "Content-Type"))
            continue;
        const std::string_view value = ascii::trim(line.substr(line.find(':') + 1));
        return starts_with_ignoring_case(value, "text/html");
    }
    body = ascii::trim(body, " \t\r\n\f");
    // A byte order mark may come first.
    if (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    return body.starts_with("<!") || starts_with_ignoring_case(body, "<html");
}

std::string declared_charset(std::string_view page) {
    RegexObject regex;
    if (!regex.execute("<meta.+?charset=[^\\w]?([-\\w]+)", page.substr(0, 1024)))
        return {};
    return regex.submatch_text(1, 1);
}

std::string page_text_as_utf8(std::string page) {
    const std::string charset = declared_charset(page);
    if (charset.empty())
        return page;
    const unsigned code_page = charset_code_page(charset);
    if (code_page == 0 || code_page == code_page_utf8 || !code_page_supported(code_page))
        return page;
    return utf16_to_code_page(code_page_to_utf16(page, code_page), code_page_utf8);
}

std::string resolve_location(std::string_view base, std::string_view location) {
    location = location.substr(0, location.find('#'));
    if (starts_with_ignoring_case(location, "http://") || starts_with_ignoring_case(location, "https://"))
        return std::string(location);
    // Another scheme ("ftp:", "javascript:") is not followed.
    const std::size_t colon = location.find(':');
    if (colon != std::string_view::npos && location.find_first_of("/?") > colon)
        return {};
    const std::size_t scheme_end = base.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    if (location.starts_with("//"))
        return std::string(base.substr(0, scheme_end + 1)) + std::string(location);
    base = base.substr(0, base.find('#'));
    const std::size_t path_at = base.find_first_of("/?", scheme_end + 3);
    const std::string_view authority = base.substr(0, path_at);
    const std::string_view path_and_query =
        path_at == std::string_view::npos ? std::string_view() : base.substr(path_at);
    const std::string_view path = path_and_query.substr(0, path_and_query.find('?'));
    if (location.starts_with("/"))
        return std::string(authority) + std::string(location);
    if (location.empty())
        return std::string(authority) + std::string(path_and_query.empty() ? "/" : path_and_query);
    if (location.starts_with("?"))
        return std::string(authority) + std::string(path.empty() ? "/" : path) + std::string(location);
    const std::size_t slash = path.rfind('/');
    const std::string directory =
        slash == std::string_view::npos ? "/" : std::string(path.substr(0, slash + 1));
    return std::string(authority) + directory + std::string(location);
}

} // namespace vestrel
