// http_request with its parameters in a row: they become an HttpRequest, and the HttpResponse goes back
// through the out-parameters.
#include "web/http_request.h"

#include "web/http_transport.h"

#include <utility>

namespace vestrel {

namespace {

// The caller's bindings for deliver. Any of them may be unbound, so each write first checks get()
// for null.
struct Outputs {
    OutParam<std::string> cookies, new_cookies, response_headers, location, status, response_bytes;
};

// Writes what the response says into the caller's variables: after a failure only the status (none at all
// when the header block could not be read), after a redirect refused for leaving the origin also its
// location and headers.
std::string deliver(HttpResponse response, const Outputs& out) {
    const bool answered = response.error == HttpError::none;
    const bool redirect_refused = response.error == HttpError::left_origin;
    // The status is written after any error except a missing header block. Cookies are written
    // whenever the response carries them, whatever the error.
    if (auto* status = out.status.get(); status != nullptr && response.error != HttpError::no_header_block)
        *status = std::move(response.status);
    if (auto* cookies = out.cookies.get(); cookies != nullptr && response.cookies)
        *cookies = std::move(*response.cookies);
    if (auto* location = out.location.get(); location != nullptr && (answered || redirect_refused))
        *location = std::move(response.location);
    // New cookies and bytes are written only after a full answer, so a failed call leaves the
    // caller's values as they were.
    if (auto* new_cookies = out.new_cookies.get(); new_cookies != nullptr && answered)
        *new_cookies = std::move(response.new_cookies);
    if (auto* bytes = out.response_bytes.get(); bytes != nullptr && answered)
        *bytes = std::move(response.bytes);
    if (auto* headers = out.response_headers.get(); headers != nullptr && (answered || redirect_refused))
        *headers = std::move(response.headers);
    // The text is returned whatever the error; what it holds after a failure is up to
    // http_exchange.
    return std::move(response.text);
}

} // namespace

HttpMethod http_method_of(std::int32_t number) {
    // 0, any negative number and anything above 3 all give GET; for example, 7 yields GET.
    switch (number) {
    case 1:
        return HttpMethod::post;
    case 2:
        return HttpMethod::head;
    case 3:
        return HttpMethod::put;
    default:
        return HttpMethod::get;
    }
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
    // A new platform transport is made for each call and serves only this one exchange.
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
    HttpRequest request;
    request.url = url;
    request.method = http_method_of(method.value_or(0));
    request.body = body.value_or("");
    // Only a bound variable's current value is sent as the request's cookies.
    if (cookies.supplied())
        request.cookies = *cookies.get();
    request.extra_headers = extra_headers.value_or("");
    // The flag is inverted: an absent or false no_redirect means redirects are followed.
    request.follow_redirects = !no_redirect.value_or(false);
    request.auth_user = auth_user.value_or("");
    request.auth_password = auth_password.value_or("");
    request.proxy = proxy.value_or("");
    request.proxy_user = proxy_user.value_or("");
    request.proxy_password = proxy_password.value_or("");
    request.timeout_seconds = timeout.value_or(0);
    request.bounds = bounds;
    // Raw bytes are kept only when the caller bound a variable to receive them.
    request.keep_bytes = response_bytes.supplied();
    // The brace list fills Outputs by position. It must follow the field order (cookies,
    // new_cookies, response_headers, location, status, response_bytes). All the fields share one
    // type, so a mismatch would compile and silently swap outputs.
    return deliver(http_exchange(transport, request),
                   {cookies, new_cookies, response_headers, location, status, response_bytes});
}

} // namespace vestrel
