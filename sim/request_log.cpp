// The request log: one JSON line per request. Cookie values and the login's password stay out of it.
#include "sim/simulator_core.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <strings.h>

namespace vestrel {

namespace {

// A login form with the password's value replaced by "***".
std::string masked_login_form(std::string_view body) {
    std::string masked;
    // Keys and the other values are copied still encoded. Only a key written exactly "password"
    // has its value hidden, so "username=a&password=b" becomes "username=a&password=***".
    for (const auto& [key, value] : sim::split_pairs(body)) {
        if (!masked.empty())
            masked += '&';
        masked += key;
        masked += '=';
        masked += key == "password" ? std::string_view("***") : value;
    }
    return masked;
}

} // namespace

void SimulatorCore::write_log(const httplib::Request& req, const httplib::Response& res,
                              const std::string& body, const Exchange& ex, Clock::time_point arrival) {
    nlohmann::ordered_json line;
    // Milliseconds since start() set started_.
    line["time_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(arrival - started_).count();
    line["kind"] = sim::kind_names[static_cast<int>(ex.kind)];
    line["method"] = req.method;
    line["target"] = req.target;
    nlohmann::ordered_json headers = nlohmann::ordered_json::array();
    for (const auto& [name, value] : req.headers) {
        // Connection addresses that cpp-httplib records among the request headers are left out.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        // Header names compare case-insensitively, so "COOKIE" is masked too.
        bool cookie = name.size() == 6 && strcasecmp(name.c_str(), "cookie") == 0;
        headers.push_back({name, cookie ? sim::masked_cookie(value) : value});
    }
    line["headers"] = std::move(headers);
    // A login body is logged with its password hidden, and an account upload only by its size.
    if (ex.kind == sim::RequestKind::login)
        line["body"] = masked_login_form(body);
    else if (ex.kind == sim::RequestKind::account)
        line["body"] = std::to_string(body.size()) + " bytes";
    else
        line["body"] = body;
    // A dropped connection got no answer, so it logs status 0 whatever res holds.
    line["status"] = ex.dropped ? 0 : res.status;
    if (ex.errno_value != INT_MIN)
        line["errno"] = ex.errno_value;
    if (ex.dropped)
        line["dropped"] = true;
    // With error_handler_t::replace, invalid UTF-8 in a target, header or body becomes U+FFFD
    // instead of making dump throw.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '\n';
    // Writes happen under log_mutex_, so lines from concurrent connection threads never
    // interleave, and each line is flushed at once.
    std::lock_guard lock(log_mutex_);
    if (log_) {
        std::fwrite(text.data(), 1, text.size(), log_);
        std::fflush(log_);
    }
}

} // namespace vestrel
