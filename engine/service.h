#pragma once
// The cloud-disk service as the engine uses it: the origin, the three requests it sends (home page, list one
// directory, delete one file), and the one seam through which every request goes.

#include "web/http_exchange.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrel {

// The service's own origin. Front ends may replace it with a full origin the user gives (scheme, host and
// an optional port, no path), such as the simulator's "http://127.0.0.1:PORT".
inline constexpr std::string_view default_service_origin = "https://pan.nimbara.com";

// The fixed logid of every list request.
inline constexpr std::string_view list_logid = "UjdYc0xvZ0lkRGVtb1ZhbHVlRm9yVGhlTGlzdENhbGw=";

// Entries per list page; a page with fewer is the directory's last.
inline constexpr int list_page_size = 100;

// The largest answer the engine reads; a longer one is the request's failure.
inline constexpr std::size_t max_answer_bytes = 32u * 1024u * 1024u;

// The service's errnos the engine acts on.
inline constexpr int errno_too_fast = 111;    // requests too close together: wait and try again
inline constexpr int errno_busy = 31034;      // a passing fault of the service: try again
inline constexpr int errno_no_such_file = 12; // a delete of a path that is not there
inline constexpr int errno_no_such_path = -9; // the same, as an entry of a delete answer's info list names it
inline constexpr int errno_bad_parameter =
    2; // among other things, a delete list longer than the service takes

// The most paths one delete request may carry (--batch).
inline constexpr int max_delete_batch = 1000;

// The longest wait a Retry-After header is obeyed for; a longer one counts as an ordinary "too fast".
inline constexpr int max_retry_after_ms = 10 * 60 * 1000;

// One HTTP exchange (web/http_exchange.h). The engine sends every request through this seam so that it can
// run against a fake service. Each request is bounded besides its idle time-out: by the answer's size, an
// overall deadline, a flag that ends it at once (a stop), and the origin (a redirect elsewhere is refused:
// the requests carry the login cookies).
class ServiceHttp {
public:
    virtual ~ServiceHttp() = default;
    virtual HttpResponse request(HttpRequest request) = 0;
    // Asks requests now running on other threads to end soon (a front end closes). Optional.
    virtual void cancel_all() {}
};

// Removes a trailing "/" so that paths can be appended; the origin is otherwise used as given.
std::string normalise_origin(std::string_view origin);

// Whether `origin` is a usable origin: "http://" or "https://", a host, an optional ":port", no path.
bool is_valid_origin(std::string_view origin);

// origin + "/disk/home".
std::string home_page_url(std::string_view origin);

// The list request of one page of directory `path` (page counts from 1).
std::string list_url(std::string_view origin, std::string_view path, int page = 1);

// The file-manager delete request; token and logid stand unescaped.
std::string delete_url(std::string_view origin, std::string_view token, std::string_view logid);

// The delete request's form body for `path`: the path as a JSON string inside a JSON array, percent-encoded
// as UTF-8 with spaces written "+". The path is JSON-escaped first, so a quote or a backslash in it cannot
// end the string or escape what follows.
std::string delete_body(std::string_view path);

// The same for several paths: the JSON array of all of them, in order.
std::string delete_body(const std::vector<std::string>& paths);

// Whether a delete answer reports success: a JSON object whose errno is 0 and whose info is an empty list.
// An answer that cannot be read is no success.
bool delete_succeeded(std::string_view response);

// The errno of a JSON answer (a number or a text of digits); false when there is none.
bool answer_errno(std::string_view response, long long& value);

// An errno given as a text: decimal digits with an optional minus, at most 18 characters; false for any other
// text.
bool errno_of_text(std::string_view text, long long& value);

// The HTTP status number at the start of a status text ("503 Service Unavailable" gives 503); 0 for an error
// text of the request routine or an empty text.
int http_status_number(std::string_view status);

// Whether a request that failed so went out and lost its answer (no answer, or a body cut short): what the
// service did is then unknown.
bool answer_lost(HttpError error);

// Whether the answer of a request that went out was lost: none came, or its body broke off (even after a
// "200 OK"). What the service did is then unknown.
bool answer_lost(const HttpResponse& response);

// What a delete answer says of each path of its request.
struct BatchAnswer {
    bool read = false; // a JSON object with an errno
    long long errno_number = 0;
    bool all_done = false;  // errno 0 and an empty info list: every path is gone
    bool malformed = false; // info is not a list of entries with a path, names a path outside the request
                            // or one twice, or holds more entries than the request had paths
    // Per path of the request, in its order: the errno its info entry gives, when one names it.
    std::vector<std::optional<long long>> named;
};
// `paths` as the request sent them; info entries are matched by normalised path.
BatchAnswer read_batch_answer(std::string_view response, const std::vector<std::string>& paths);

// Whether an errno of a delete answer (overall or for one path) says that the path is not there.
bool is_no_such_file(long long number);

// How long a Retry-After value asks to wait, in milliseconds: seconds ("2") or an HTTP date
// ("Sun, 06 Nov 1994 08:49:37 GMT", also the two obsolete forms), against `now`. A date already past waits 0.
// Nothing when the value cannot be read or asks for more than max_retry_after_ms.
std::optional<int> retry_after_ms(std::string_view value, std::chrono::system_clock::time_point now);

// A short account of a delete answer that lacks the marker: "errno N" when the answer is JSON with an errno,
// the request's error text when the answer is empty, else the start of the answer.
std::string delete_failure_text(std::string_view response, std::string_view status);

} // namespace vestrel
