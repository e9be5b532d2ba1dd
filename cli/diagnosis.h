#pragma once
// One line that says why a run could not begin, after the system's own message, for a person to act on.
// No line holds a cookie text.

#include <string>
#include <string_view>

namespace vestrel::cli {

// Why the token could not be had, from what a request for the home page gave (`status` as http_request
// writes it, `page` its text): the service could not be reached, it answered with an error, or its page
// holds no token (the login has expired).
std::string token_failure_cause(std::string_view origin, std::string_view status, std::string_view page);

// The same after asking the home page once more with the login cookies (to the origin only, within
// `timeout_seconds`, at most 10).
std::string probe_token_failure(const std::string& origin, const std::string& cookies, int timeout_seconds);

} // namespace vestrel::cli
