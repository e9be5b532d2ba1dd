/*
 * Explains in one line why a run got no token. probe_token_failure asks the home page once more
 * with the login cookies, held to the origin, a 32 MiB body and at most 10 seconds, and
 * token_failure_cause reads that answer. The checks run in order: no status at all, a transport
 * error, a status other than 200, then a page without a non-empty token value. A page that passes
 * all of these is taken as a passing fault.
 */
#include "cli/diagnosis.h"

#include "engine/service.h"
#include "web/http_exchange.h"

#include <algorithm>

namespace vestrel::cli {

namespace {

bool holds_token(std::string_view page) {
    constexpr std::string_view marker = "\"bdstoken\":\"";
    const std::size_t at = page.find(marker);
    if (at == std::string_view::npos)
        return false;
    // The value must be non-empty: for "bdstoken":"" the closing quote sits right at at +
    // marker.size(), so the result is false.
    const std::size_t end = page.find('"', at + marker.size());
    return end != std::string_view::npos && end > at + marker.size();
}

} // namespace

std::string token_failure_cause(std::string_view origin, std::string_view status, std::string_view page) {
    const std::string where(origin);
    if (status.empty())
        return "the service at " + where + " gave no answer";
    switch (http_error_of(status)) {
    case HttpError::none:
        break;
    case HttpError::connection:
    case HttpError::send:
    case HttpError::no_response:
        return "the service at " + where + " could not be reached (" + std::string(status) +
               "): check the network connection and the service's address";
    default:
        return "the request for the home page of " + where + " failed (" + std::string(status) + ")";
    }
    // HttpError::none falls through to here, and any answer not beginning with 200 (for example
    // "302 Found") is quoted as it came.
    if (!status.starts_with("200"))
        return "the service at " + where + " answered \"" + std::string(status) + "\" for its home page";
    if (!holds_token(page))
        return "the home page of " + where +
               " holds no token: the login has probably expired; log in again and export the cookies anew";
    return "the home page of " + where + " gave a token when asked again: a passing fault, try again";
}

std::string probe_token_failure(const std::string& origin, const std::string& cookies, int timeout_seconds) {
    HttpRequest request;
    request.url = home_page_url(origin);
    request.cookies = cookies;
    request.bounds.same_origin_only = true;
    request.bounds.max_body_bytes = 32u << 20;
    // A timeout of zero or less means 10 seconds, 30 is capped to 10, and 5 stays 5.
    request.bounds.deadline_seconds = timeout_seconds > 0 ? std::min(timeout_seconds, 10) : 10;
    request.timeout_seconds = request.bounds.deadline_seconds;
    const HttpResponse answer = http_exchange(request);
    return token_failure_cause(origin, answer.status, answer.text);
}

} // namespace vestrel::cli
