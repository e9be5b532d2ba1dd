#pragma once
// http_request: the HTTP request routine with its parameters in a row, as the program's first callers speak
// it. A thin wrapper over http_exchange (web/http_exchange.h), which is the routine itself: the parameters
// become an HttpRequest, the HttpResponse goes back through the out-parameters, and the result is its text.
// It handles no thread messages (a caller that must, such as the engine, builds an HttpRequest).
//
// Optional parameters know whether the caller supplied them: pass std::nullopt (or {}) to leave one out.
// Out-parameters bind to the caller's variable, so a call reads like
//     std::string cookies = login_cookies, status;
//     std::string page = http_request(url, 0, {}, cookies, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
//     status);
// Cookies are merged only into a supplied `cookies`. After a failure the outputs other than `status` keep
// what the caller passed (a redirect refused under same_origin_only writes `status`, `location` and
// `response_headers`; a response whose headers cannot be read writes nothing, not even `status`).

#include "web/http_exchange.h"
#include "web/http_headers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vestrel {

// An optional out (or in/out) parameter: bound to the caller's variable, or absent.
template <class T>
class OutParam {
public:
    OutParam() = default;
    OutParam(std::nullopt_t) {}
    OutParam(T& target) : target_(&target) {}
    bool supplied() const { return target_ != nullptr; }
    T* get() const { return target_; }

private:
    T* target_ = nullptr;
};

// Parameters, in order (all but `url` optional), and the HttpRequest field each fills:
//  url              url
//  method           0 GET, 1 POST, 2 HEAD, 3 PUT; any other value GET. Default 0
//  body             body
//  cookies          in/out: cookies; when supplied, the response's cookies are merged into it
//  new_cookies      out: HttpResponse::new_cookies
//  extra_headers    extra_headers
//  response_headers out: HttpResponse::headers
//  no_redirect      true: follow_redirects off. Default false
//  auth_user, auth_password, proxy, proxy_user, proxy_password: the fields of those names
//  timeout          timeout_seconds
//  location         out: HttpResponse::location
//  status           out: HttpResponse::status
//  response_bytes   out: HttpResponse::bytes
//  bounds           bounds
std::string http_request(std::string_view url, std::optional<std::int32_t> method = std::nullopt,
                         std::optional<std::string_view> body = std::nullopt,
                         OutParam<std::string> cookies = {}, OutParam<std::string> new_cookies = {},
                         std::optional<std::string_view> extra_headers = std::nullopt,
                         OutParam<std::string> response_headers = {},
                         std::optional<bool> no_redirect = std::nullopt,
                         std::optional<std::string_view> auth_user = std::nullopt,
                         std::optional<std::string_view> auth_password = std::nullopt,
                         std::optional<std::string_view> proxy = std::nullopt,
                         std::optional<std::string_view> proxy_user = std::nullopt,
                         std::optional<std::string_view> proxy_password = std::nullopt,
                         std::optional<std::int32_t> timeout = std::nullopt,
                         OutParam<std::string> location = {}, OutParam<std::string> status = {},
                         OutParam<std::string> response_bytes = {}, const HttpBounds& bounds = {});

// The same over a given transport (a test's fake, or a back end chosen by the caller).
std::string http_request(HttpTransport& transport, std::string_view url,
                         std::optional<std::int32_t> method = std::nullopt,
                         std::optional<std::string_view> body = std::nullopt,
                         OutParam<std::string> cookies = {}, OutParam<std::string> new_cookies = {},
                         std::optional<std::string_view> extra_headers = std::nullopt,
                         OutParam<std::string> response_headers = {},
                         std::optional<bool> no_redirect = std::nullopt,
                         std::optional<std::string_view> auth_user = std::nullopt,
                         std::optional<std::string_view> auth_password = std::nullopt,
                         std::optional<std::string_view> proxy = std::nullopt,
                         std::optional<std::string_view> proxy_user = std::nullopt,
                         std::optional<std::string_view> proxy_password = std::nullopt,
                         std::optional<std::int32_t> timeout = std::nullopt,
                         OutParam<std::string> location = {}, OutParam<std::string> status = {},
                         OutParam<std::string> response_bytes = {}, const HttpBounds& bounds = {});

// The method a number names: 0 GET, 1 POST, 2 HEAD, 3 PUT, any other value GET.
HttpMethod http_method_of(std::int32_t number);

} // namespace vestrel
