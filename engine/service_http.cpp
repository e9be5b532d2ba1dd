#include "engine/service_http.h"

#include "web/http_request.h"

namespace vestrel {

std::string HttpRequestService::request(const std::string& url, int method, const std::string& body,
                                        std::string* cookies, std::string& status, int timeout_seconds,
                                        const RequestLimits& limits) {
    OutParam<std::string> cookie_param;
    if (cookies != nullptr)
        cookie_param = OutParam<std::string>(*cookies);
    std::optional<std::string_view> body_param;
    if (!body.empty())
        body_param = body;
    std::optional<std::int32_t> timeout;
    if (timeout_seconds > 0)
        timeout = timeout_seconds;
    HttpBounds bounds;
    bounds.max_body_bytes = limits.max_body_bytes;
    bounds.deadline_seconds = limits.deadline_seconds;
    bounds.cancel = limits.cancel;
    bounds.same_origin_only = limits.same_origin_only;
    return http_request(url, method, body_param, cookie_param, {}, {}, {}, {}, {}, {}, {}, {}, {}, timeout,
                        {}, status, {}, bounds);
}

} // namespace vestrel
