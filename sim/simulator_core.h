#pragma once
// The simulator's shared state. Its work is spread over files of their own: the server and the routing
// (simulator.cpp), one file per endpoint (list_endpoint.cpp, delete_endpoint.cpp, login_endpoint.cpp for the
// login and the home page, state_endpoint.cpp for /sim/state and /sim/account), the injected faults
// (faults.cpp), the request pacing (rate_limits.cpp) and the request log (request_log.cpp).

#include "sim/account.h"
#include "sim/request_fields.h"
#include "sim/simulator.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace vestrel {

namespace sim {

using Clock = std::chrono::steady_clock;

inline constexpr const char* session_cookie = "NBSID";

// The service's errnos.
inline constexpr int errno_not_logged_in = -6;
inline constexpr int errno_wrong_token = -4;
inline constexpr int errno_no_such_path = -9;
inline constexpr int errno_bad_parameter = 2;
inline constexpr int errno_missing_file = 12;
inline constexpr int errno_too_fast = 111;
inline constexpr int errno_server_fault = 31034;

enum class RequestKind { home, login, logout, list, filemanager, state, account, other, count_ };
inline constexpr const char* kind_names[] = {"home",   "login", "logout",  "list",
                                             "delete", "state", "account", "other"};

// What the request log tells of an answer besides its status.
struct Exchange {
    RequestKind kind = RequestKind::other;
    int errno_value = INT_MIN;
    bool dropped = false;
    int trickle_ms = 0; // the answer goes out one byte at a time, this many milliseconds apart
};

// Shuts down the accepted connections on local port `port` whose peer port is `peer_port` (any when 0).
bool shutdown_connections(int port, int peer_port);
// Closes the connection of this request at once, before any answer.
bool drop_connection(const httplib::Request& req);
// Makes the answer a connection closed without an answer: dropped at once, or, where the socket cannot be
// found, a content that fails to be written.
void lose_answer(const httplib::Request& req, httplib::Response& res, Exchange& ex);

std::string hex_of(std::uint64_t a, std::uint64_t b);
std::uint64_t text_hash(std::string_view text, std::uint64_t seed);

} // namespace sim

class HttpServer;

class SimulatorCore {
public:
    explicit SimulatorCore(SimulatorOptions options);
    ~SimulatorCore();
    SimulatorCore(const SimulatorCore&) = delete;
    SimulatorCore& operator=(const SimulatorCore&) = delete;

    bool load();
    bool load_json(std::string_view text);
    int start();
    void stop();

    bool running() const { return running_; }
    int port() const { return port_; }
    const std::string& error() const { return error_; }

    std::string user() const;
    std::string password() const;
    std::string token() const;
    std::string login_cookies() const;

    std::string state_json(bool with_files) const;
    std::vector<std::string> file_paths() const;
    std::map<std::string, std::string> file_digests() const;
    std::vector<RecycledEntry> recycle_bin() const;
    std::size_t file_count() const;
    std::string account_json() const;

private:
    using Clock = sim::Clock;
    using Exchange = sim::Exchange;
    using Query = sim::Query;

    // simulator.cpp: the account, the server, the routing.
    void install(std::unique_ptr<Account> account);
    void install_routes();
    void serve(const httplib::Request& req, httplib::Response& res, const std::string& body);
    void close_log();
    // The account a request works on: held for the whole request, so that an account replaced meanwhile
    // (POST /sim/account) cannot vanish under it.
    std::shared_ptr<Account> current_account() const;
    // Sleeps, but returns at once when the server stops. False when stopping.
    bool pause(int ms);
    std::uint64_t next_request_id() { return request_id_base_ + request_seq_.fetch_add(1); }
    // A JSON answer, and the errno the log tells.
    static void json(httplib::Response& res, Exchange& ex, int errno_value, const std::string& body);
    void json_errno(httplib::Response& res, Exchange& ex, int errno_value);

    // The endpoints.
    void handle_list(const httplib::Request& req, const Query& query, httplib::Response& res, Exchange& ex);
    void handle_filemanager(const httplib::Request& req, const Query& query, const std::string& body,
                            Clock::time_point arrival, httplib::Response& res, Exchange& ex);
    void handle_login(const httplib::Request& req, const std::string& body, httplib::Response& res);
    static void handle_logout(httplib::Response& res);
    void handle_home(const httplib::Request& req, httplib::Response& res);
    void handle_account(const std::string& body, httplib::Response& res, Exchange& ex);
    bool logged_in(const httplib::Request& req) const;

    // delete_endpoint.cpp: the steps of a delete.
    int delete_refusal(const httplib::Request& req, const Query& query) const;
    bool answer_delete_faults(const httplib::Request& req, httplib::Response& res, Exchange& ex,
                              Account& account, const std::vector<std::string>& paths,
                              std::vector<PathFault*>& lost_answers);
    bool remove_paths(Account& account, const std::vector<std::string>& paths,
                      std::vector<std::uint32_t>& nodes);

    // faults.cpp
    int injected_fault(std::string_view kind, std::string_view key, int variants);
    void answer_fault(httplib::Response& res, Exchange& ex, int variant, const std::string& partial);
    bool answer_path_fault(const httplib::Request& req, httplib::Response& res, Exchange& ex,
                           PathFault& fault);
    PathFault* fault_at(Account& account, std::string_view path) const;
    void trickle(httplib::Response& res, int ms);

    // rate_limits.cpp
    int request_delay(std::uint64_t arrival_seq) const;
    bool delete_too_soon(const Account& account, Clock::time_point arrival);

    // request_log.cpp
    void write_log(const httplib::Request& req, const httplib::Response& res, const std::string& body,
                   const Exchange& ex, Clock::time_point arrival);

    SimulatorOptions options_;
    mutable std::shared_mutex account_mutex_;
    std::shared_ptr<Account> account_;
    std::string user_, password_, token_, session_;
    std::string error_;

    std::unique_ptr<HttpServer> server_;
    std::thread listener_;
    std::atomic<bool> listen_ended_{false};
    bool running_ = false;
    int port_ = 0;
    Clock::time_point started_ = Clock::now();

    std::mutex sleep_mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;

    std::mutex delete_mutex_;
    bool have_last_delete_ = false;
    Clock::time_point last_delete_{};

    std::mutex fault_mutex_;
    std::unordered_map<std::string, std::uint64_t> fault_counts_;

    std::mutex log_mutex_;
    std::FILE* log_ = nullptr;

    std::atomic<std::uint64_t> counts_[static_cast<int>(sim::RequestKind::count_)] = {};
    std::atomic<std::uint64_t> arrivals_{0}, request_seq_{0};
    std::atomic<std::uint64_t> list_ok_{0}, delete_ok_{0}, delete_too_fast_{0}, faults_{0};
    std::uint64_t request_id_base_ = 0;
};

} // namespace vestrel
