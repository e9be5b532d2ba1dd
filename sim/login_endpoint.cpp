// The login: POST /passport/login (GET shows the login page), /passport/logout, and GET /disk/home, the page
// that carries the delete token once logged in.
#include "sim/simulator_core.h"

#include "sim/service_pages.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace vestrel {

// Logged in: the PANWEB cookie set, and the session cookie with this account's session.
bool SimulatorCore::logged_in(const httplib::Request& req) const {
    // The session is copied under the lock and compared after it is released.
    std::string expected;
    {
        std::shared_lock lock(account_mutex_);
        expected = session_;
    }
    bool panweb = false, session = false;
    // Every Cookie header is scanned. PANWEB may hold any non-empty value, but the session cookie
    // must equal the current session exactly.
    auto range = req.headers.equal_range("Cookie");
    for (auto it = range.first; it != range.second; ++it) {
        for (const sim::CookieItem& item : sim::cookie_items(it->second)) {
            if (item.name == "PANWEB" && !item.value.empty())
                panweb = true;
            if (item.name == sim::session_cookie && item.value == expected)
                session = true;
        }
    }
    return panweb && session;
}

void SimulatorCore::handle_login(const httplib::Request& req, const std::string& body,
                                 httplib::Response& res) {
    // Any method other than POST gets the plain login page, with no message.
    if (req.method != "POST") {
        res.status = 200;
        res.set_content(login_page(""), "text/html; charset=utf-8");
        return;
    }
    std::string user, password;
    // Pairs whose key or value fails to decode are skipped, and a repeated field keeps its last
    // value.
    for (const auto& [key, value] : sim::split_pairs(body)) {
        std::string name, decoded;
        if (!sim::percent_decode(key, true, name) || !sim::percent_decode(value, true, decoded))
            continue;
        if (name == "username")
            user = decoded;
        else if (name == "password")
            password = decoded;
    }
    std::string right_user, right_password, session;
    {
        std::shared_lock lock(account_mutex_);
        right_user = user_;
        right_password = password_;
        session = session_;
    }
    // A missing field compares as empty text.
    if (user != right_user || password != right_password) {
        res.status = 200;
        res.set_content(login_page("The user name or the password is wrong."), "text/html; charset=utf-8");
        return;
    }
    // These two cookies are exactly what logged_in checks on later requests.
    res.set_header("Set-Cookie", "PANWEB=1; Path=/");
    res.set_header("Set-Cookie", std::string(sim::session_cookie) + "=" + session + "; Path=/; HttpOnly");
    res.set_redirect("/disk/home", 302);
    res.set_content("<html><body><a href=\"/disk/home\">/disk/home</a></body></html>", "text/html");
}

void SimulatorCore::handle_logout(httplib::Response& res) {
    // Max-Age=0 expires both cookies in the client. The account's session value itself is left
    // unchanged.
    res.set_header("Set-Cookie", "PANWEB=; Path=/; Max-Age=0");
    res.set_header("Set-Cookie", std::string(sim::session_cookie) + "=; Path=/; Max-Age=0; HttpOnly");
    res.set_redirect("/disk/home", 302);
}

// Logged in, the disk page with the user, the token and the root's newest entries; else the login page.
void SimulatorCore::handle_home(const httplib::Request& req, httplib::Response& res) {
    res.status = 200;
    if (!logged_in(req)) {
        res.set_content(login_page(""), "text/html; charset=utf-8");
        return;
    }
    std::vector<HomeEntry> entries;
    std::string user, token;
    {
        std::shared_lock lock(account_mutex_);
        user = user_;
        token = token_;
        std::string listing;
        // Node 0 is listed, newest first, page 1, up to 100 entries, under the same shared lock as
        // the user and the token.
        account_->append_listing(listing, 0, ListOrder::time, true, 1, 100);
        // The listing holds only comma-joined entries, so it is wrapped in brackets. A parse
        // failure yields a non-array value and an empty entry list.
        auto parsed = nlohmann::json::parse("[" + listing + "]", nullptr, false);
        if (parsed.is_array()) {
            // Fields missing from an entry fall back to empty, not a directory, 0 or 0.
            for (const auto& e : parsed)
                entries.push_back({e.value("server_filename", ""), e.value("isdir", 0) == 1,
                                   e.value("size", std::uint64_t(0)),
                                   e.value("server_mtime", std::int64_t(0))});
        }
    }
    res.set_content(home_page(user, token, entries), "text/html; charset=utf-8");
}

std::string SimulatorCore::user() const {
    std::shared_lock lock(account_mutex_);
    return user_;
}

std::string SimulatorCore::password() const {
    std::shared_lock lock(account_mutex_);
    return password_;
}

std::string SimulatorCore::token() const {
    std::shared_lock lock(account_mutex_);
    return token_;
}

std::string SimulatorCore::login_cookies() const {
    std::shared_lock lock(account_mutex_);
    // Builds the same two cookies handle_login sets, so a client can skip the login form.
    return std::string("PANWEB=1; ") + sim::session_cookie + "=" + session_;
}

} // namespace vestrel
