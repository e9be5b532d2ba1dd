// The HTTP request routine over a transport: the steps of one exchange in order, the default headers, and
// what the program takes out of the response (status, cookies, redirect target, text in UTF-8).
#include "web/http_request.h"

#include "engine/pump_wait.h"
#include "script/regex_object.h"
#include "text/ascii_text.h"
#include "web/code_page.h"
#include "web/cookies.h"
#include "web/http_transport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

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

struct Outputs {
    OutParam<std::string> cookies, new_cookies, response_headers, location, status, response_bytes;
};

std::string fail(HttpTransport& transport, const Outputs& out, std::string_view error, bool handle_messages) {
    if (auto* status = out.status.get())
        *status = error;
    transport.close();
    if (handle_messages)
        process_messages();
    return {};
}

// An origin: scheme, host (case ignored) and port.
struct Origin {
    bool secure = false;
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const Origin& other) const {
        return secure == other.secure && port == other.port && equal_ignoring_case(host, other.host);
    }
};

Origin origin_of(const CrackedUrl& parts) {
    return Origin{parts.secure, parts.host, parts.port};
}

// The caller's header lines without those that carry credentials, for a hop to another origin.
std::string without_credentials(std::string_view extra_headers) {
    std::string kept;
    std::size_t at = 0;
    while (at < extra_headers.size()) {
        std::size_t end = extra_headers.find("\r\n", at);
        if (end == std::string_view::npos)
            end = extra_headers.size();
        const std::string_view line = extra_headers.substr(at, end - at);
        at = end + 2;
        const std::string_view name = trim_spaces(line.substr(0, line.find(':')));
        if (equal_ignoring_case(name, "Cookie") || equal_ignoring_case(name, "Authorization") ||
            equal_ignoring_case(name, "Proxy-Authorization"))
            continue;
        if (!kept.empty())
            kept += "\r\n";
        kept.append(line);
    }
    return kept;
}

int status_code(std::string_view header_block) {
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

} // namespace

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

// The line of a header block that starts at `at`, without its CR LF; `at` moves to the next one.
static std::string_view next_header_line(std::string_view header_block, std::size_t& at) {
    std::size_t end = header_block.find("\r\n", at);
    if (end == std::string_view::npos)
        end = header_block.size();
    const std::string_view line = header_block.substr(at, end - at);
    at = end + 2;
    return line;
}

// Whether `line` is a header of that name (in any case, spaces around the name allowed).
static bool is_header(std::string_view line, std::string_view name) {
    const std::size_t colon = line.find(':');
    return colon != std::string_view::npos && equal_ignoring_case(trim_spaces(line.substr(0, colon)), name);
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

ResponseHeaderFacts parse_response_headers(std::string_view header_block) {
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
        if (++lines % lines_between_message_handling == 0)
            process_messages();
    }
    process_messages();
    if (facts.new_cookies.size() >= 2)
        facts.new_cookies.resize(facts.new_cookies.size() - 2);
    return facts;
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

std::string http_request(std::string_view url, std::optional<std::int32_t> method,
                         std::optional<std::string_view> body, OutParam<std::string> cookies,
                         OutParam<std::string> new_cookies, std::optional<std::string_view> extra_headers,
                         OutParam<std::string> response_headers, std::optional<bool> no_redirect,
                         std::optional<std::string_view> auth_user,
                         std::optional<std::string_view> auth_password, std::optional<std::string_view> proxy,
                         std::optional<std::string_view> proxy_user,
                         std::optional<std::string_view> proxy_password, std::optional<std::int32_t> timeout,
                         OutParam<std::string> location, OutParam<std::string> status,
                         OutParam<std::string> response_bytes, const HttpBounds& bounds) {
    auto transport = make_platform_transport();
    return http_request(*transport, url, method, body, cookies, new_cookies, extra_headers, response_headers,
                        no_redirect, auth_user, auth_password, proxy, proxy_user, proxy_password, timeout,
                        location, status, response_bytes, bounds);
}

std::string http_request(HttpTransport& transport, std::string_view url, std::optional<std::int32_t> method,
                         std::optional<std::string_view> body, OutParam<std::string> cookies,
                         OutParam<std::string> new_cookies, std::optional<std::string_view> extra_headers,
                         OutParam<std::string> response_headers, std::optional<bool> no_redirect,
                         std::optional<std::string_view> auth_user,
                         std::optional<std::string_view> auth_password, std::optional<std::string_view> proxy,
                         std::optional<std::string_view> proxy_user,
                         std::optional<std::string_view> proxy_password, std::optional<std::int32_t> timeout,
                         OutParam<std::string> location, OutParam<std::string> status,
                         OutParam<std::string> response_bytes, const HttpBounds& bounds) {
    const Outputs out{cookies, new_cookies, response_headers, location, status, response_bytes};

    TransportBounds limits;
    limits.max_body_bytes = bounds.max_body_bytes;
    limits.cancel = bounds.cancel;
    if (bounds.deadline_seconds > 0)
        limits.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bounds.deadline_seconds);
    const auto cancelled = [&] { return bounds.cancel != nullptr && bounds.cancel->load(); };
    const auto past_deadline = [&] {
        return limits.deadline && std::chrono::steady_clock::now() >= *limits.deadline;
    };
    // A step that failed because of the bounds reports the bound: a stop is 712 wherever it came, the
    // deadline 712 before the response and 713 while its body was read.
    const auto step_failure = [&](std::string_view error, bool reading) -> std::string_view {
        if (cancelled())
            return http_error_no_response;
        if (past_deadline())
            return reading ? http_error_read : http_error_no_response;
        return error;
    };

    if (!transport.check_platform())
        return fail(transport, out, http_error_no_platform, false);

    static constexpr std::array<std::string_view, 4> method_names{"GET", "POST", "HEAD", "PUT"};
    const std::int32_t first_method = method.value_or(0);
    std::string_view method_name = (first_method >= 0 && first_method < 4)
                                       ? method_names[static_cast<std::size_t>(first_method)]
                                       : "GET";
    std::string hop_url(url);
    std::string hop_body(body.value_or(""));
    // What the origin's own hops carry: the caller's cookies plus those its redirects set.
    std::string hop_cookies = cookies.supplied() ? *cookies.get() : std::string();
    const bool follow = !no_redirect.value_or(false);
    Origin home;
    constexpr int most_redirects = 10;

    for (int hop = 0;; ++hop) {
        if (cancelled() || past_deadline())
            return fail(transport, out, http_error_no_response, true);

        CrackedUrl parts;
        if (hop_url.empty() || !transport.crack_url(hop_url, parts))
            return fail(transport, out, http_error_bad_url, true);
        const Origin here = origin_of(parts);
        if (hop == 0)
            home = here;
        const bool at_home = here == home;
        std::string object_name = parts.path.empty() ? std::string("/") : parts.path + parts.extra;

        const std::string_view proxy_address = proxy.value_or("");
        std::string proxy_name;
        if (!proxy_address.empty())
            proxy_name = parts.secure ? std::string(proxy_address) : "http=" + std::string(proxy_address);
        transport.set_bounds(limits);
        if (!transport.open_session(proxy_address.empty() ? ProxyAccess::none : ProxyAccess::named,
                                    proxy_name))
            return fail(transport, out, http_error_session, true);

        if (!transport.connect(parts.host, parts.port))
            return fail(transport, out, http_error_connection, true);

        if (!transport.open_request(method_name, object_name, parts.secure))
            return fail(transport, out, http_error_request, true);

        const std::int32_t seconds = timeout.value_or(0);
        // Seconds beyond what fits in milliseconds are as good as forever; clamp rather than overflow.
        const int milliseconds = seconds > 0 ? (seconds > 2147483 ? 2147483647 : seconds * 1000) : 30000;
        if (!transport.set_timeouts(milliseconds))
            return fail(transport, out, http_error_timeouts, true);

        // Credentials are for the origin they were given for.
        const std::string_view user = auth_user.value_or(""), password = auth_password.value_or("");
        if (at_home && !user.empty() && !password.empty() &&
            !transport.set_credentials(AuthTarget::server, user, password))
            return fail(transport, out, http_error_credentials, false);
        const std::string_view puser = proxy_user.value_or(""), ppassword = proxy_password.value_or("");
        if (!puser.empty() && !ppassword.empty() &&
            !transport.set_credentials(AuthTarget::proxy, puser, ppassword))
            return fail(transport, out, http_error_credentials, false);

        if (!transport.set_cookie_handling(cookies.supplied()))
            return fail(transport, out, http_error_cookie_option, false);
        // The routine follows redirects itself, so that it decides what each hop carries.
        if (!transport.disable_redirects())
            return fail(transport, out, http_error_redirects, false);

        const std::string header_block =
            at_home ? http_header_block(extra_headers.value_or(""), hop_cookies)
                    : http_header_block(without_credentials(extra_headers.value_or("")), "");
        if (!transport.add_headers(header_block))
            return fail(transport, out, http_error_headers, true);

        if (!transport.send(hop_body))
            return fail(transport, out, step_failure(http_error_send, false), true);
        if (!transport.receive_response())
            return fail(transport, out, step_failure(http_error_no_response, false), true);

        std::string received;
        bool read_failed = false;
        for (;;) {
            const std::size_t available = transport.query_data_available();
            if (available < 1)
                break;
            if (!transport.read_data(received, available)) {
                read_failed = true;
                break;
            }
            if (bounds.max_body_bytes > 0 && received.size() > bounds.max_body_bytes)
                return fail(transport, out, http_error_read, true);
            if (cancelled())
                return fail(transport, out, http_error_no_response, true);
        }
        if (bounds.max_body_bytes > 0 && received.size() > bounds.max_body_bytes)
            return fail(transport, out, http_error_read, true);
        if (cancelled())
            return fail(transport, out, http_error_no_response, true);
        // A back end that gave up at the deadline may report a short body as the end of it.
        if (past_deadline())
            return fail(transport, out, http_error_read, true);

        std::string block;
        if (!transport.query_raw_headers(block)) {
            if (auto* s = status.get(); s != nullptr && read_failed)
                *s = http_error_read;
            transport.close();
            process_messages();
            return {};
        }
        transport.close();

        ResponseHeaderFacts facts = parse_response_headers(block);
        const int code = status_code(block);
        const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
        if (follow && redirect && facts.has_location && !read_failed) {
            const std::string next = resolve_location(hop_url, trim_spaces(facts.location));
            CrackedUrl next_parts;
            if (!next.empty() && transport.crack_url(next, next_parts)) {
                const bool leaves_home = !(origin_of(next_parts) == home);
                if (leaves_home && bounds.same_origin_only) {
                    if (auto* s = status.get())
                        *s = http_status_text(block);
                    if (auto* l = location.get())
                        *l = std::move(facts.location);
                    if (auto* h = response_headers.get())
                        *h = std::move(block);
                    process_messages();
                    return {};
                }
                std::string_view next_method = method_name;
                std::string next_body = hop_body;
                if (code == 303 || ((code == 301 || code == 302) && method_name == "POST")) {
                    if (method_name != "HEAD")
                        next_method = "GET";
                    next_body.clear();
                }
                // A form is never handed to a host it was not meant for.
                const bool resends_body = next_method == "POST" || next_method == "PUT";
                if (!(leaves_home && resends_body)) {
                    if (hop + 1 > most_redirects)
                        return fail(transport, out, http_error_no_response, true);
                    if (at_home && cookies.supplied())
                        merge_cookies(hop_cookies, facts.new_cookies);
                    hop_url = next;
                    method_name = next_method;
                    hop_body = std::move(next_body);
                    process_messages();
                    continue;
                }
            }
        }

        if (auto* s = status.get())
            *s = http_status_text(block);
        // The service's cookie text takes in only what the service itself set.
        if (auto* c = cookies.get(); c != nullptr && at_home)
            merge_cookies(*c, facts.new_cookies);
        if (auto* l = location.get())
            *l = std::move(facts.location);
        if (auto* n = new_cookies.get())
            *n = std::move(facts.new_cookies);

        // The text is the body up to its first zero byte. The body is held once: it becomes the text itself
        // unless the caller wants the bytes too.
        const std::size_t zero = received.find('\0');
        std::string text;
        if (auto* bytes = response_bytes.get()) {
            text.assign(received, 0, zero);
            *bytes = std::move(received);
        } else {
            text = std::move(received);
            if (zero != std::string::npos)
                text.resize(zero);
        }
        // Only a page says its charset in a <meta> element; a JSON answer may hold that text as data.
        if (response_is_html(block, text))
            text = page_text_as_utf8(std::move(text));
        if (auto* h = response_headers.get())
            *h = std::move(block);

        process_messages();
        return text;
    }
}

} // namespace vestrel
