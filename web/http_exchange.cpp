// The HTTP request routine over a transport: the steps of one exchange in order, hop by hop through the
// redirects it follows, and the response it gives.
#include "web/http_exchange.h"

#include "text/ascii_text.h"
#include "web/cookies.h"
#include "web/http_headers.h"
#include "web/http_transport.h"

#include <array>
#include <chrono>
#include <climits>
#include <utility>

namespace vestrel {

namespace {

constexpr int most_redirects = 10;

std::string_view method_name(HttpMethod method) {
    switch (method) {
    case HttpMethod::post:
        return "POST";
    case HttpMethod::head:
        return "HEAD";
    case HttpMethod::put:
        return "PUT";
    case HttpMethod::get:
        break;
    }
    return "GET";
}

// Whether the routine handles the thread's messages before it returns with `error`: not after the platform
// check nor after the credentials and the options failed, as the routine always did.
bool handles_messages_after(HttpError error) {
    return error != HttpError::no_platform && error != HttpError::credentials &&
           error != HttpError::cookie_option && error != HttpError::redirects;
}

// An origin: scheme, host (case ignored) and port.
struct Origin {
    bool secure = false;
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const Origin& other) const {
        return secure == other.secure && port == other.port && ascii::equal_ignoring_case(host, other.host);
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
        const std::string_view name = ascii::trim(line.substr(0, line.find(':')), " ");
        if (ascii::equal_ignoring_case(name, "Cookie") || ascii::equal_ignoring_case(name, "Authorization") ||
            ascii::equal_ignoring_case(name, "Proxy-Authorization"))
            continue;
        if (!kept.empty())
            kept += "\r\n";
        kept.append(line);
    }
    return kept;
}

bool is_redirect(int code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// One call of the routine: the request, its transport and bounds, and the hop under way. The routine follows
// redirects itself, one exchange of the transport per hop, so that it decides what each hop carries.
class Exchange {
public:
    Exchange(HttpTransport& transport, const HttpRequest& request)
        : transport_(transport), request_(request), hop_{request.url, request.method, request.body},
          hop_cookies_(request.cookies.value_or(std::string())) {
        if (request.bounds.deadline_seconds > 0)
            deadline_ =
                std::chrono::steady_clock::now() + std::chrono::seconds(request.bounds.deadline_seconds);
    }

    HttpResponse run();

private:
    // What one hop sends.
    struct Hop {
        std::string url;
        HttpMethod method = HttpMethod::get;
        std::string body;
    };
    // What one hop received.
    struct Received {
        std::string body;
        std::string block; // the header block
        bool read_failed = false;
    };
    enum class Redirect { none, follow, left_origin, too_many };

    HttpError open_hop(const CrackedUrl& parts, bool at_home);
    HttpError receive(Received& received);
    HttpError read_body(Received& received);
    Redirect redirect(const Received& received, const ResponseHeaderFacts& facts, int hop, Hop& next);
    HttpResponse answer(Received received, ResponseHeaderFacts facts, bool at_home);
    HttpResponse left_origin(Received received, ResponseHeaderFacts facts);
    HttpResponse fail(HttpError error);

    bool cancelled() const { return request_.bounds.cancel != nullptr && request_.bounds.cancel->load(); }
    bool past_deadline() const { return deadline_ && std::chrono::steady_clock::now() >= *deadline_; }
    // A step that failed because of the bounds reports the bound: a stop or the deadline before the response
    // is 712 whatever the step.
    HttpError bounded(HttpError error) const {
        return cancelled() || past_deadline() ? HttpError::no_response : error;
    }
    bool over_cap(const std::string& body) const {
        return request_.bounds.max_body_bytes > 0 && body.size() > request_.bounds.max_body_bytes;
    }
    void handle_messages() const {
        if (request_.handle_messages)
            request_.handle_messages();
    }

    HttpTransport& transport_;
    const HttpRequest& request_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    Hop hop_;
    // What the origin's own hops carry: the caller's cookies plus those its redirects set.
    std::string hop_cookies_;
    Origin home_;
};

HttpResponse Exchange::run() {
    if (!transport_.check_platform())
        return fail(HttpError::no_platform);
    for (int hop = 0;; ++hop) {
        if (cancelled() || past_deadline())
            return fail(HttpError::no_response);
        CrackedUrl parts;
        if (hop_.url.empty() || !transport_.crack_url(hop_.url, parts))
            return fail(HttpError::bad_url);
        if (hop == 0)
            home_ = origin_of(parts);
        const bool at_home = origin_of(parts) == home_;

        if (const HttpError error = open_hop(parts, at_home); error != HttpError::none)
            return fail(error);
        Received received;
        if (const HttpError error = receive(received); error != HttpError::none)
            return fail(error);
        transport_.close();

        ResponseHeaderFacts facts = parse_response_headers(received.block, request_.handle_messages);
        Hop next;
        switch (redirect(received, facts, hop, next)) {
        case Redirect::follow:
            if (at_home && request_.cookies)
                merge_cookies(hop_cookies_, facts.new_cookies);
            hop_ = std::move(next);
            handle_messages();
            continue;
        case Redirect::too_many:
            return fail(HttpError::no_response);
        case Redirect::left_origin:
            return left_origin(std::move(received), std::move(facts));
        case Redirect::none:
            break;
        }
        return answer(std::move(received), std::move(facts), at_home);
    }
}

// The steps before the request is sent: session, connection, request, time-outs, credentials, options and
// header lines.
HttpError Exchange::open_hop(const CrackedUrl& parts, bool at_home) {
    const std::string& proxy = request_.proxy;
    std::string proxy_name;
    if (!proxy.empty())
        proxy_name = parts.secure ? proxy : "http=" + proxy;
    transport_.set_bounds(request_.bounds, deadline_);
    if (!transport_.open_session(proxy.empty() ? ProxyAccess::none : ProxyAccess::named, proxy_name))
        return HttpError::session;
    if (!transport_.connect(parts.host, parts.port))
        return HttpError::connection;
    const std::string object_name = parts.path.empty() ? std::string("/") : parts.path + parts.extra;
    if (!transport_.open_request(method_name(hop_.method), object_name, parts.secure))
        return HttpError::request;

    const int seconds = request_.timeout_seconds;
    // Seconds beyond what fits in milliseconds are as good as forever; clamp rather than overflow.
    const int milliseconds = seconds > 0 ? (seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000) : 30000;
    if (!transport_.set_timeouts(milliseconds))
        return HttpError::timeouts;

    // Credentials are for the origin they were given for.
    if (at_home && !request_.auth_user.empty() && !request_.auth_password.empty() &&
        !transport_.set_credentials(AuthTarget::server, request_.auth_user, request_.auth_password))
        return HttpError::credentials;
    if (!request_.proxy_user.empty() && !request_.proxy_password.empty() &&
        !transport_.set_credentials(AuthTarget::proxy, request_.proxy_user, request_.proxy_password))
        return HttpError::credentials;
    if (!transport_.set_cookie_handling(request_.cookies.has_value()))
        return HttpError::cookie_option;
    if (!transport_.disable_redirects())
        return HttpError::redirects;

    const std::string header_block = at_home
                                         ? http_header_block(request_.extra_headers, hop_cookies_)
                                         : http_header_block(without_credentials(request_.extra_headers), "");
    if (!transport_.add_headers(header_block))
        return HttpError::headers;
    return HttpError::none;
}

// Sending the hop and receiving its answer: the body, then the header block.
HttpError Exchange::receive(Received& received) {
    if (!transport_.send(hop_.body))
        return bounded(HttpError::send);
    if (!transport_.receive_response())
        return bounded(HttpError::no_response);
    if (const HttpError error = read_body(received); error != HttpError::none)
        return error;
    if (!transport_.query_raw_headers(received.block))
        return received.read_failed ? HttpError::read : HttpError::no_header_block;
    return HttpError::none;
}

// The body, read whole. A read that fails keeps what came before it (the header block's status then
// replaces the error); the cap, a stop and the deadline end the exchange.
HttpError Exchange::read_body(Received& received) {
    for (;;) {
        const std::size_t available = transport_.query_data_available();
        if (available < 1)
            break;
        if (!transport_.read_data(received.body, available)) {
            received.read_failed = true;
            break;
        }
        if (over_cap(received.body))
            return HttpError::read;
        if (cancelled())
            return HttpError::no_response;
    }
    if (over_cap(received.body))
        return HttpError::read;
    if (cancelled())
        return HttpError::no_response;
    // A back end that gave up at the deadline may report a short body as the end of it.
    if (past_deadline())
        return HttpError::read;
    return HttpError::none;
}

// Where a redirect answer leads; `next` is the hop to follow.
Exchange::Redirect Exchange::redirect(const Received& received, const ResponseHeaderFacts& facts, int hop,
                                      Hop& next) {
    const int code = http_status_code(received.block);
    if (!request_.follow_redirects || !is_redirect(code) || !facts.has_location || received.read_failed)
        return Redirect::none;
    std::string target = resolve_location(hop_.url, ascii::trim(facts.location, " "));
    CrackedUrl parts;
    if (target.empty() || !transport_.crack_url(target, parts))
        return Redirect::none;
    const bool leaves_home = !(origin_of(parts) == home_);
    if (leaves_home && request_.bounds.same_origin_only)
        return Redirect::left_origin;
    next.method = hop_.method;
    next.body = hop_.body;
    if (code == 303 || ((code == 301 || code == 302) && hop_.method == HttpMethod::post)) {
        if (hop_.method != HttpMethod::head)
            next.method = HttpMethod::get;
        next.body.clear();
    }
    // A form is never handed to a host it was not meant for: that redirect is the answer.
    if (leaves_home && (next.method == HttpMethod::post || next.method == HttpMethod::put))
        return Redirect::none;
    if (hop + 1 > most_redirects)
        return Redirect::too_many;
    next.url = std::move(target);
    return Redirect::follow;
}

HttpResponse Exchange::answer(Received received, ResponseHeaderFacts facts, bool at_home) {
    HttpResponse response;
    response.status = http_status_text(received.block);
    // The service's cookie text takes in only what the service itself set.
    if (request_.cookies && at_home) {
        response.cookies = *request_.cookies;
        merge_cookies(*response.cookies, facts.new_cookies);
    }
    response.location = std::move(facts.location);
    response.new_cookies = std::move(facts.new_cookies);
    response.body_cut = received.read_failed;

    // The text is the body up to its first zero byte. The body is held once: it becomes the text itself
    // unless the caller wants the bytes too.
    const std::size_t zero = received.body.find('\0');
    if (request_.keep_bytes) {
        response.text.assign(received.body, 0, zero);
        response.bytes = std::move(received.body);
    } else {
        response.text = std::move(received.body);
        if (zero != std::string::npos)
            response.text.resize(zero);
    }
    // Only a page says its charset in a <meta> element; a JSON answer may hold that text as data.
    if (response_is_html(received.block, response.text))
        response.text = page_text_as_utf8(std::move(response.text));
    response.headers = std::move(received.block);
    handle_messages();
    return response;
}

HttpResponse Exchange::left_origin(Received received, ResponseHeaderFacts facts) {
    HttpResponse response;
    response.error = HttpError::left_origin;
    response.status = http_status_text(received.block);
    response.location = std::move(facts.location);
    response.headers = std::move(received.block);
    handle_messages();
    return response;
}

HttpResponse Exchange::fail(HttpError error) {
    HttpResponse response;
    response.error = error;
    response.status = std::string(http_error_text(error));
    transport_.close();
    if (handles_messages_after(error))
        handle_messages();
    return response;
}

struct NumberedError {
    HttpError error;
    std::string_view text;
};
constexpr std::array<NumberedError, 13> numbered_errors{{
    {HttpError::no_platform, http_error_no_platform},
    {HttpError::bad_url, http_error_bad_url},
    {HttpError::session, http_error_session},
    {HttpError::connection, http_error_connection},
    {HttpError::request, http_error_request},
    {HttpError::timeouts, http_error_timeouts},
    {HttpError::credentials, http_error_credentials},
    {HttpError::cookie_option, http_error_cookie_option},
    {HttpError::redirects, http_error_redirects},
    {HttpError::headers, http_error_headers},
    {HttpError::send, http_error_send},
    {HttpError::no_response, http_error_no_response},
    {HttpError::read, http_error_read},
}};

} // namespace

std::string_view http_error_text(HttpError error) {
    for (const auto& numbered : numbered_errors)
        if (numbered.error == error)
            return numbered.text;
    return {};
}

HttpError http_error_of(std::string_view status) {
    for (const auto& numbered : numbered_errors)
        if (numbered.text == status)
            return numbered.error;
    return HttpError::none;
}

int HttpResponse::status_code() const {
    return http_status_code(headers);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    std::string_view value;
    if (!find_header(headers, name, value))
        return std::nullopt;
    return std::string(value);
}

HttpResponse http_exchange(HttpTransport& transport, const HttpRequest& request) {
    return Exchange(transport, request).run();
}

HttpResponse http_exchange(const HttpRequest& request) {
    auto transport = make_platform_transport();
    return http_exchange(*transport, request);
}

} // namespace vestrel
