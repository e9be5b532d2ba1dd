// The scripted transport for tests. Its URL cracking follows WinHttpCrackUrl's results for the URLs the
// program uses: scheme, host, optional port, path and "?query"; a fragment is not part of the request.
#include "web/http_fake_transport.h"

#include <algorithm>
#include <cstdlib>

namespace vestrel {

// Returns the latest exchange's record. If a recorder such as connect runs before any
// open_session, it first creates a record, so the write never indexes an empty vector.
FakeHttpTransport::Exchange& FakeHttpTransport::current() {
    if (exchanges.empty())
        exchanges.emplace_back();
    return exchanges.back();
}

// The step's name goes into `calls` before the decision, so a failing step still shows as the last
// call. Only the step named by fail_at fails, so the default none lets every step succeed.
bool FakeHttpTransport::step(Step which, const char* name) {
    calls.emplace_back(name);
    return fail_at != which;
}

bool FakeHttpTransport::check_platform() {
    return step(Step::check_platform, "check_platform");
}

bool FakeHttpTransport::crack_url(std::string_view url, CrackedUrl& parts) {
    if (!step(Step::crack_url, "crack_url"))
        return false;
    std::string_view rest;
    CrackedUrl out;
    if (url.substr(0, 7) == "http://") {
        rest = url.substr(7);
        out.port = 80;
    } else if (url.substr(0, 8) == "https://") {
        rest = url.substr(8);
        out.port = 443;
        out.secure = true;
    } else {
        return false;
    }
    rest = rest.substr(0, rest.find('#'));
    const std::size_t path_at = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, path_at);
    // With neither '/' nor '?' after the host, the tail is empty, so the path and extra parts stay
    // empty.
    std::string_view tail = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
    const std::size_t colon = authority.rfind(':');
    // A colon counts as the port separator only if no ']' follows it. So the colons inside "[::1]"
    // are not read as a port, while "[::1]:8080" still takes 8080 from the last colon.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        const std::string port_text(authority.substr(colon + 1));
        // An empty port text, as in "host:", gives 0 here, and the range check below rejects it.
        const long number = std::strtol(port_text.c_str(), nullptr, 10);
        if (number <= 0 || number > 65535)
            return false;
        out.port = static_cast<std::uint16_t>(number);
        authority = authority.substr(0, colon);
    }
    if (authority.empty())
        return false;
    out.host = authority;
    const std::size_t query_at = tail.find('?');
    out.path = tail.substr(0, query_at);
    if (query_at != std::string_view::npos)
        out.extra = tail.substr(query_at);
    // The parts are kept in `cracked` for the test as well as returned. On every earlier failure
    // neither is written.
    cracked = out;
    parts = out;
    return true;
}

bool FakeHttpTransport::open_session(ProxyAccess a, std::string_view name) {
    if (!answers.empty()) {
        // exchanges.size() is the number of earlier sessions, so the first session takes
        // answers[0] and later ones take the next answer. Past the end, the last answer repeats:
        // with two answers, a third session takes index min(2, 1) = 1.
        const Answer& next = answers[std::min(exchanges.size(), answers.size() - 1)];
        header_block = next.header_block;
        body = next.body;
        // The read position and break flag are reset so that each exchange's body is delivered
        // from its start.
        delivered_ = 0;
        broke_ = false;
    }
    exchanges.emplace_back();
    access = a;
    proxy_name = name;
    return step(Step::open_session, "open_session");
}

bool FakeHttpTransport::connect(std::string_view h, std::uint16_t p) {
    // Each recorder writes both to the flat fields, which hold the last value across all
    // exchanges, and to the current exchange's record.
    host = h;
    port = p;
    current().host = h;
    current().port = p;
    return step(Step::connect, "connect");
}

bool FakeHttpTransport::open_request(std::string_view m, std::string_view object, bool s) {
    method = m;
    object_name = object;
    secure = s;
    current().method = m;
    current().object_name = object;
    current().secure = s;
    return step(Step::open_request, "open_request");
}

bool FakeHttpTransport::set_timeouts(int milliseconds) {
    timeout_ms = milliseconds;
    return step(Step::set_timeouts, "set_timeouts");
}

bool FakeHttpTransport::set_credentials(AuthTarget target, std::string_view user, std::string_view password) {
    if (target == AuthTarget::server) {
        server_user = user;
        server_password = password;
        current().server_credentials = true;
        return step(Step::set_server_credentials, "set_server_credentials");
    }
    // Proxy credentials go only to the flat fields; the exchange record marks server credentials
    // alone.
    proxy_user = user;
    proxy_password = password;
    return step(Step::set_proxy_credentials, "set_proxy_credentials");
}

bool FakeHttpTransport::set_cookie_handling(bool enabled) {
    cookie_handling = enabled;
    return step(Step::set_cookie_handling, "set_cookie_handling");
}

bool FakeHttpTransport::disable_redirects() {
    redirects_disabled = true;
    return step(Step::disable_redirects, "disable_redirects");
}

bool FakeHttpTransport::add_headers(std::string_view block) {
    headers_sent = block;
    current().headers_sent = block;
    return step(Step::add_headers, "add_headers");
}

bool FakeHttpTransport::send(std::string_view b) {
    body_sent = b;
    current().body_sent = b;
    return step(Step::send, "send");
}

bool FakeHttpTransport::receive_response() {
    return step(Step::receive_response, "receive_response");
}

std::size_t FakeHttpTransport::query_data_available() {
    // The limit is the whole body, unless a read failure is scripted with break_after; then it is
    // the smaller of break_after and the body size.
    const std::size_t limit =
        (fail_at == Step::read_data && break_after) ? std::min(*break_after, body.size()) : body.size();
    // At most `chunk` bytes are offered at a time, and chunk 0 offers everything left. A
    // 20000-byte body with chunk 8192 offers 8192, 8192, 3616, then 0.
    if (delivered_ < limit)
        return std::min(chunk == 0 ? limit : chunk, limit - delivered_);
    // One more read when it is to fail.
    return fail_at == Step::read_data && !broke_ ? 1 : 0;
}

bool FakeHttpTransport::read_data(std::string& out, std::size_t available) {
    const std::size_t limit =
        (fail_at == Step::read_data && break_after) ? std::min(*break_after, body.size()) : body.size();
    // A read past the limit is the only read logged in `calls`. It sets broke_ so the next
    // availability query reports 0, and it fails only when read_data is the scripted failure.
    if (delivered_ >= limit) {
        calls.emplace_back("read_data");
        broke_ = true;
        return fail_at != Step::read_data;
    }
    // A read within the limit appends up to `available` bytes and always succeeds.
    const std::size_t n = std::min(available, limit - delivered_);
    out.append(body, delivered_, n);
    delivered_ += n;
    return true;
}

bool FakeHttpTransport::query_raw_headers(std::string& block) {
    // With headers_fail set, the call is still recorded before the query fails.
    if (!step(Step::query_raw_headers, "query_raw_headers") || headers_fail)
        return false;
    block = header_block;
    return true;
}

void FakeHttpTransport::close() {
    // Counts closes so a test can check how many times the routine closed the transport.
    ++closes;
}

} // namespace vestrel
