#pragma once
// The HTTP request routine's interface: one request, described by an HttpRequest, gives one HttpResponse.
// One synchronous exchange on the calling thread: the program's browser-like default headers are added to the
// caller's, the whole response is read, its cookies are pulled out and merged into the request's cookie text,
// redirects are followed (within the rules below), and the body comes back as UTF-8 text, converted from the
// charset an HTML page declares in a <meta> element.
//
// Failures are not raised: the response's `error` names what failed and its `status` holds the numbered
// error text the log shows (700 to 713; there is no 706).
//
// Threads: the routine is reentrant and shares nothing between calls, so any number of threads may call it
// at once. It blocks the caller for the exchange, bounded by the time-outs (30 s each by default) and by the
// request's bounds; only the bounds' cancel flag cuts it short. While it works it calls the request's
// `handle_messages` now and then, so that a thread with a message queue keeps it serviced (the engine hands
// in its process_messages).
//
// Redirects are followed, at most 10. The Cookie line, the caller's Cookie and Authorization lines and the
// server credentials go only to the URL's own origin (scheme, host and port), so never to another host nor
// from https down to http; cookies set by responses of that origin are carried to its later hops when the
// request carries cookies. 303, and 301/302 after a POST, continue as GET without a body; a POST or PUT is
// never re-sent to another origin (that redirect is then the answer).

#include "web/http_bounds.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel {

class HttpTransport;

enum class HttpMethod { get, post, head, put };

// What failed. The numbered ones carry the text below as the response's status.
enum class HttpError {
    none = 0,
    no_platform = 700,
    bad_url = 701,
    session = 702,
    connection = 703,
    request = 704,
    timeouts = 705,
    credentials = 707,
    cookie_option = 708,
    redirects = 709,
    headers = 710,
    send = 711,
    no_response = 712, // also a stop (the cancel flag) and the deadline before the response arrived
    read = 713,        // the body broke off, exceeded the cap or the deadline; see HttpResponse
    // Unnumbered: the response's header block could not be read. The response is empty, without a status.
    no_header_block = 1000,
    // Unnumbered: a redirect to another origin under same_origin_only. The response holds the redirect's
    // status, location and headers, and no text.
    left_origin,
};

// The error texts, as the log shows them.
inline constexpr std::string_view http_error_no_platform = "700 当前系统不支持WinHttp服务!";
inline constexpr std::string_view http_error_bad_url = "701 解析URL地址失败!";
inline constexpr std::string_view http_error_session = "702 创建WinHttp会话失败!";
inline constexpr std::string_view http_error_connection = "703 创建WinHttp连接失败!";
inline constexpr std::string_view http_error_request = "704 创建WinHttp请求失败!";
inline constexpr std::string_view http_error_timeouts = "705 设置超时时间失败!";
inline constexpr std::string_view http_error_credentials = "707 设置代理凭证失败!";
inline constexpr std::string_view http_error_cookie_option = "708 禁止自动设置Cookies失败!";
inline constexpr std::string_view http_error_redirects = "709 重定向设置失败!";
inline constexpr std::string_view http_error_headers = "710 设置协议头失败!";
inline constexpr std::string_view http_error_send = "711 发送请求失败!";
inline constexpr std::string_view http_error_no_response = "712 服务器未响应!";
inline constexpr std::string_view http_error_read = "713 读取数据失败!";

// The text of a numbered error; empty for none and the unnumbered ones.
std::string_view http_error_text(HttpError error);

// The error whose text `status` is; HttpError::none for any other text (a response's "200 OK" included).
HttpError http_error_of(std::string_view status);

struct HttpRequest {
    std::string url; // "http://" or "https://", host, optional port, path and query
    HttpMethod method = HttpMethod::get;
    std::string body; // sent as it is, for every method
    // Sent as "Cookie: " (when not empty). A request that carries cookies, even empty ones, gets them back in
    // HttpResponse::cookies merged with the cookies its answer set.
    std::optional<std::string> cookies;
    // The caller's header lines, separated by "\r\n". A line of the caller's suppresses the default of the
    // same name (the Content-Type probe is exact-case "Content-Type:").
    std::string extra_headers;
    bool follow_redirects = true;
    // Basic authentication at the server, used when both are non-empty.
    std::string auth_user, auth_password;
    // "host:port"; empty: no proxy (not even one from the environment).
    std::string proxy;
    // Basic authentication at the proxy, used when both are non-empty.
    std::string proxy_user, proxy_password;
    // For each of resolving, connecting, sending and receiving; 0 or less: 30.
    int timeout_seconds = 0;
    HttpBounds bounds;
    // HttpResponse::bytes is filled only when asked for: the body is otherwise held once, as the text.
    bool keep_bytes = false;
    // Called now and then while the routine works, and once before it returns (except after errors 700 and
    // 707 to 709). Empty: nothing is called.
    std::function<void()> handle_messages;
};

struct HttpResponse {
    HttpError error = HttpError::none;
    // "200 OK" and the like (the final response's status line without its protocol), or the error's text.
    // Empty for HttpError::no_header_block.
    std::string status;
    // The body up to its first zero byte, converted to UTF-8 from the charset an HTML page declares; empty
    // on failure.
    std::string text;
    // The body exactly as received, zero bytes included (only with HttpRequest::keep_bytes).
    std::string bytes;
    // The final response's raw header block, status line first, lines ended by "\r\n".
    std::string headers;
    // Its "Location: " value, empty when it has none.
    std::string location;
    // The cookies it set, as a cookie text ("a=1; b=2").
    std::string new_cookies;
    // The request's cookies merged with new_cookies: present when the request carried cookies, the exchange
    // succeeded and the final answer came from the request's own origin.
    std::optional<std::string> cookies;
    // The body broke off after the status line came (a read failed): `text` holds only what arrived before
    // the break, and the status is the answer's own ("200 OK"). What the server did is then known only from
    // the status line, not from the body.
    bool body_cut = false;

    bool ok() const { return error == HttpError::none; }
    // The answer's status number ("200 OK" gives 200, a redirect left unfollowed its own); 0 when no answer
    // came (a numbered error, or no header block).
    int status_code() const;
    // The value of the first header of that name (any case), without the blanks around it; nothing when the
    // response has no such header. For instance header("Retry-After").
    std::optional<std::string> header(std::string_view name) const;
};

// The exchange over this platform's transport.
HttpResponse http_exchange(const HttpRequest& request);

// The same over a given transport (a test's fake, or a back end chosen by the caller).
HttpResponse http_exchange(HttpTransport& transport, const HttpRequest& request);

} // namespace vestrel
