#include "cli/diagnosis.h"

#include "engine/service.h"
#include "web/http_request.h"

#include <algorithm>

namespace vestrel::cli {

namespace {

bool numbered_error(std::string_view status) {
    return status.size() >= 4 && status[0] == '7' && status[1] >= '0' && status[1] <= '1' &&
           status[2] >= '0' && status[2] <= '9' && status[3] == ' ';
}

bool holds_token(std::string_view page) {
    constexpr std::string_view marker = "\"bdstoken\":\"";
    const std::size_t at = page.find(marker);
    if (at == std::string_view::npos)
        return false;
    const std::size_t end = page.find('"', at + marker.size());
    return end != std::string_view::npos && end > at + marker.size();
}

} // namespace

std::string token_failure_cause(std::string_view origin, std::string_view status, std::string_view page) {
    const std::string where(origin);
    if (status.empty())
        return "the service at " + where + " gave no answer";
    if (numbered_error(status)) {
        if (status.starts_with("711") || status.starts_with("712") || status.starts_with("703"))
            return "the service at " + where + " could not be reached (" + std::string(status) +
                   "): check the network connection and the service's address";
        return "the request for the home page of " + where + " failed (" + std::string(status) + ")";
    }
    if (!status.starts_with("200"))
        return "the service at " + where + " answered \"" + std::string(status) + "\" for its home page";
    if (!holds_token(page))
        return "the home page of " + where +
               " holds no token: the login has probably expired; log in again and export the cookies anew";
    return "the home page of " + where + " gave a token when asked again: a passing fault, try again";
}

std::string probe_token_failure(const std::string& origin, const std::string& cookies, int timeout_seconds) {
    std::string cookie_copy = cookies, status;
    HttpBounds bounds;
    bounds.same_origin_only = true;
    bounds.max_body_bytes = 32u << 20;
    bounds.deadline_seconds = timeout_seconds > 0 ? std::min(timeout_seconds, 10) : 10;
    const std::string page = http_request(home_page_url(origin), 0, {}, cookie_copy, {}, {}, {}, {}, {}, {},
                                          {}, {}, {}, bounds.deadline_seconds, {}, status, {}, bounds);
    return token_failure_cause(origin, status, page);
}

} // namespace vestrel::cli
