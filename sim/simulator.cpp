#include "sim/simulator_core.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <deque>
#include <fstream>
#include <sstream>

namespace vestrel {

namespace sim {

std::string hex_of(std::uint64_t a, std::uint64_t b) {
    static const char hex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 32; ++i)
        out[i] = hex[((i < 16 ? a : b) >> ((15 - i % 16) * 4)) & 15];
    return out;
}

std::uint64_t text_hash(std::string_view text, std::uint64_t seed) {
    // Folds each byte of the text into the seeded value through mix64, so the same text and seed
    // give the same result.
    std::uint64_t h = mix64(seed ^ 0x5eedull);
    for (unsigned char c : text)
        h = mix64(h ^ c);
    return h;
}

} // namespace sim

namespace {

// Connection threads, started as connections come and kept for the next ones: each keep-alive connection
// holds a thread, so the pool grows up to `limit` instead of queueing the 65th client behind the first 64.
// A waiting thread counts as idle until it takes a job, so a burst of connections is matched against the
// idle threads that no queued job has claimed yet: every connection of the burst gets a thread at once.
class GrowingPool : public httplib::TaskQueue {
public:
    explicit GrowingPool(std::size_t limit) : limit_(limit) {}
    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(mutex_);
        jobs_.push_back(std::move(fn));
        // A new thread starts only when queued jobs outnumber idle threads, and only below limit_.
        // With 3 idle threads and a burst of 4 connections, the first three jobs wake idle threads
        // and the fourth starts a new one.
        if (jobs_.size() > idle_ && threads_.size() < limit_)
            threads_.emplace_back([this] { work(); });
        else
            ready_.notify_one();
    }
    void shutdown() override {
        {
            std::unique_lock lock(mutex_);
            stopping_ = true;
        }
        // Waiting threads wake, run any jobs still queued, and return once jobs_ is empty; join
        // then waits for each of them.
        ready_.notify_all();
        for (auto& t : threads_)
            t.join();
        threads_.clear();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // idle_ counts the threads waiting here, and enqueue compares it against the queue
            // length.
            ++idle_;
            ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            // The queue can only be empty here when stopping_ is set, since otherwise the wait
            // returns only with a job.
            if (jobs_.empty())
                return;
            auto fn = std::move(jobs_.front());
            jobs_.pop_front();
            // The job, a whole connection, runs without the lock, so other threads can take jobs
            // and enqueue can add them meanwhile.
            lock.unlock();
            fn();
            lock.lock();
        }
    }
    std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

} // namespace

class HttpServer : public httplib::Server {
public:
    // cpp-httplib listens with a backlog of 5; a burst of connecting clients (one connection per request, as
    // the program makes them) would see refused or retried connections. listen(2) on a listening socket
    // only updates its backlog.
    void widen_backlog() { ::listen(svr_sock_, 1024); }
};

SimulatorCore::SimulatorCore(SimulatorOptions options) : options_(std::move(options)) {
    if (options_.threads < 1)
        options_.threads = 1;
    // Gives a 15-digit base: mix64 of the seed modulo 10^14, plus 10^14, lies between 10^14 and
    // 2·10^14 − 1 for every seed.
    request_id_base_ = 100000000000000ull + mix64(options_.seed) % 100000000000000ull;
}

SimulatorCore::~SimulatorCore() {
    stop();
}

bool SimulatorCore::load() {
    // An account already loaded, by an earlier load or by load_account_json, is kept; start()
    // calls this each time.
    if (account_)
        return true;
    try {
        std::unique_ptr<Account> account;
        // The sources are tried in the order SimulatorOptions documents: the text, then the file,
        // then the generator with the seed.
        if (!options_.account_json.empty()) {
            account = std::make_unique<Account>(Account::from_json(options_.account_json));
        } else if (!options_.account_file.empty()) {
            std::ifstream in(options_.account_file, std::ios::binary);
            if (!in) {
                error_ = "cannot read the account file " + options_.account_file;
                return false;
            }
            std::stringstream text;
            text << in.rdbuf();
            account = std::make_unique<Account>(Account::from_json(text.str()));
        } else {
            account = std::make_unique<Account>(Account::generate(options_.generator, options_.seed));
        }
        install(std::move(account));
        return true;
    } catch (const AccountError& e) {
        error_ = (options_.account_file.empty() ? std::string("account: ")
                                                : "account file " + options_.account_file + ": ") +
                 e.what();
    } catch (const nlohmann::json::exception& e) {
        error_ = std::string("account: ") + e.what();
    } catch (const std::bad_alloc&) {
        error_ = "account: not enough memory";
    }
    return false;
}

// Unlike load, this replaces any current account. install swaps it under the lock, so this works
// while serving.
bool SimulatorCore::load_json(std::string_view text) {
    try {
        install(std::make_unique<Account>(Account::from_json(text)));
        return true;
    } catch (const AccountError& e) {
        error_ = std::string("account: ") + e.what();
    } catch (const nlohmann::json::exception& e) {
        error_ = std::string("account: ") + e.what();
    }
    return false;
}

int SimulatorCore::start() {
    // Calling start again while running returns the same port without touching the server.
    if (running_)
        return port_;
    if (!load())
        return 0;
    if (!options_.log_file.empty()) {
        // The "w" mode truncates any earlier log at each start.
        log_ = std::fopen(options_.log_file.c_str(), "w");
        if (!log_) {
            error_ = "cannot write the request log " + options_.log_file;
            return 0;
        }
    }
    server_ = std::make_unique<HttpServer>();
    std::size_t threads = static_cast<std::size_t>(options_.threads);
    // cpp-httplib calls new_task_queue to get its pool. The limit is options_.threads, which the
    // constructor keeps at 1 or more.
    server_->new_task_queue = [threads] { return new GrowingPool(threads); };
    server_->set_tcp_nodelay(true);
    // SO_REUSEADDR only: cpp-httplib's default SO_REUSEPORT would let a second server share a taken port.
    server_->set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_->set_keep_alive_max_count(100000);
    // cpp-httplib waits for a connection's first request as for a later one, counted from the moment a
    // thread takes the connection: with a short wait, a client that connects and is then held up (a
    // loaded machine running tests in parallel) finds its connection closed without an answer. So the
    // wait is as long as any read's; stop() closes idle connections itself.
    server_->set_keep_alive_timeout(10);
    server_->set_read_timeout(10);
    server_->set_write_timeout(10);
    install_routes();
    {
        std::lock_guard lock(sleep_mutex_);
        // Cleared before serving, so a restart after stop() does not drop every delayed request at
        // once.
        stopping_ = false;
    }
    int port = 0;
    if (options_.port == 0) {
        port = server_->bind_to_any_port("127.0.0.1");
    } else if (server_->bind_to_port("127.0.0.1", options_.port)) {
        port = options_.port;
    }
    // bind_to_any_port returns a negative value on failure, and a failed bind_to_port leaves port
    // at 0, so both cases land here. The server and log are released so start can be tried again.
    if (port <= 0) {
        error_ = "cannot listen on 127.0.0.1:" + std::to_string(options_.port);
        server_.reset();
        close_log();
        return 0;
    }
    server_->widen_backlog();
    port_ = port;
    started_ = Clock::now();
    listen_ended_ = false;
    // listen_ended_ lets the wait below end if listen_after_bind returns before is_running ever
    // became true.
    listener_ = std::thread([this] {
        server_->listen_after_bind();
        listen_ended_ = true;
    });
    // cpp-httplib's stop() does nothing until its accept loop has begun: wait for it, so that a stop()
    // right after start() cannot leave the listener blocked in accept.
    while (!server_->is_running() && !listen_ended_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    running_ = true;
    return port_;
}

void SimulatorCore::stop() {
    if (!running_)
        return;
    {
        // stopping_ is set and waiters are woken first, so requests sleeping in pause return false
        // and are dropped instead of holding their threads through the delay.
        std::lock_guard lock(sleep_mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    server_->stop();
    // Idle keep-alive connections would hold their threads until their time-out.
    sim::shutdown_connections(port_, 0);
    if (listener_.joinable())
        listener_.join();
    server_.reset();
    close_log();
    running_ = false;
}

void SimulatorCore::install(std::unique_ptr<Account> account) {
    // The options override the account's credentials before the token and session are derived, so
    // both depend on the final user and password.
    if (!options_.user.empty())
        account->user = options_.user;
    if (!options_.password.empty())
        account->password = options_.password;
    std::unique_lock lock(account_mutex_);
    user_ = account->user;
    password_ = account->password;
    // The newline keeps "ab"+"c" apart from "a"+"bc". token_ takes 32 hex digits from two mixes of
    // h and session_ takes 64 from four.
    std::uint64_t h = sim::text_hash(user_ + '\n' + password_, options_.seed);
    token_ = sim::hex_of(mix64(h ^ 1), mix64(h ^ 2));
    session_ = sim::hex_of(mix64(h ^ 3), mix64(h ^ 4)) + sim::hex_of(mix64(h ^ 5), mix64(h ^ 6));
    // The account is swapped under the unique lock. Readers that got the old shared_ptr from
    // current_account keep it alive until they drop it.
    account_ = std::shared_ptr<Account>(std::move(account));
}

void SimulatorCore::close_log() {
    if (log_) {
        std::fclose(log_);
        log_ = nullptr;
    }
}

bool SimulatorCore::pause(int ms) {
    if (ms <= 0)
        return true;
    std::unique_lock lock(sleep_mutex_);
    // Returns true after the full wait, and false as soon as stop() sets stopping_, including when
    // it was already set before the call.
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

std::shared_ptr<Account> SimulatorCore::current_account() const {
    std::shared_lock lock(account_mutex_);
    return account_;
}

// Every JSON answer is HTTP 200; the outcome travels in the errno field, which is also recorded in
// ex for the log.
void SimulatorCore::json(httplib::Response& res, Exchange& ex, int errno_value, const std::string& body) {
    ex.errno_value = errno_value;
    res.status = 200;
    res.set_content(body, "application/json; charset=utf-8");
}

void SimulatorCore::json_errno(httplib::Response& res, Exchange& ex, int errno_value) {
    nlohmann::ordered_json answer;
    answer["errno"] = errno_value;
    answer["request_id"] = next_request_id();
    json(res, ex, errno_value, json_text(answer));
}

namespace {

sim::RequestKind kind_of(const std::string& path) {
    using sim::RequestKind;
    if (path == "/disk/home")
        return RequestKind::home;
    if (path == "/passport/login")
        return RequestKind::login;
    if (path == "/passport/logout")
        return RequestKind::logout;
    if (path == "/api/list")
        return RequestKind::list;
    if (path == "/api/filemanager")
        return RequestKind::filemanager;
    if (path == "/sim/state")
        return RequestKind::state;
    if (path == "/sim/account")
        return RequestKind::account;
    return RequestKind::other;
}

void not_allowed(httplib::Response& res) {
    res.status = 405;
    res.set_content("<html><body><h1>405 Method Not Allowed</h1></body></html>", "text/html");
}

} // namespace

// Routes a request to its endpoint after the simulated latency (the simulator's own endpoints wait for none),
// then logs it.
void SimulatorCore::serve(const httplib::Request& req, httplib::Response& res, const std::string& body) {
    using sim::RequestKind;
    Clock::time_point arrival = Clock::now();
    // seq is the arrival order across all threads, and it is passed to request_delay to pick this
    // request's delay.
    std::uint64_t seq = arrivals_.fetch_add(1);
    Exchange ex;
    ex.kind = kind_of(req.path);
    ++counts_[static_cast<int>(ex.kind)];
    // The simulator's own endpoints skip the delay, so stop() never drops them.
    bool is_sim = ex.kind == RequestKind::state || ex.kind == RequestKind::account;
    if (!is_sim && !pause(request_delay(seq))) {
        // pause returned false because stop() is under way, so the connection is dropped rather
        // than answered.
        ex.dropped = sim::drop_connection(req);
    } else {
        std::string_view target = req.target;
        std::size_t q = target.find('?');
        Query query;
        if (q != std::string_view::npos)
            query.pairs = sim::split_pairs(target.substr(q + 1));
        // HEAD counts as GET for the list endpoint, while home, login and logout accept any
        // method.
        bool get = req.method == "GET" || req.method == "HEAD";
        bool post = req.method == "POST";
        switch (ex.kind) {
        case RequestKind::home:
            handle_home(req, res);
            break;
        case RequestKind::login:
            handle_login(req, body, res);
            break;
        case RequestKind::logout:
            handle_logout(res);
            break;
        case RequestKind::list:
            if (get)
                handle_list(req, query, res, ex);
            else
                not_allowed(res);
            break;
        case RequestKind::filemanager:
            if (post)
                handle_filemanager(req, query, body, arrival, res, ex);
            else
                not_allowed(res);
            break;
        case RequestKind::state:
            res.status = 200;
            // Any files value other than "0", or no files value at all, includes the file paths.
            res.set_content(state_json(!query.raw("files") || *query.raw("files") != "0"),
                            "application/json; charset=utf-8");
            break;
        case RequestKind::account:
            if (post)
                handle_account(body, res, ex);
            else
                not_allowed(res);
            break;
        default:
            res.status = 404;
            res.set_content("<html><body><h1>404 Not Found</h1></body></html>", "text/html");
        }
    }
    // Requests are logged only when start() opened a log file.
    if (log_)
        write_log(req, res, body, ex, arrival);
}

void SimulatorCore::install_routes() {
    // GET and the other methods pass the body cpp-httplib has already read. POST collects its body
    // through the content reader into a string for serve.
    auto get = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res, req.body); };
    server_->Get(".*", get);
    server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) {
        std::string body;
        reader([&](const char* data, std::size_t length) {
            body.append(data, length);
            return true;
        });
        serve(req, res, body);
    });
    server_->Post(".*", get);
    server_->Put(".*", get);
    server_->Delete(".*", get);
    server_->Patch(".*", get);
    // A handler that throws is answered with a generic 500 page.
    server_->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
            res.status = 500;
            res.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
        });
}

Simulator::Simulator(SimulatorOptions options) : core_(std::make_unique<SimulatorCore>(std::move(options))) {}
Simulator::~Simulator() = default;
bool Simulator::load() {
    return core_->load();
}
bool Simulator::load_account_json(std::string_view text) {
    return core_->load_json(text);
}
int Simulator::start() {
    return core_->start();
}
void Simulator::stop() {
    core_->stop();
}
bool Simulator::running() const {
    return core_->running();
}
int Simulator::port() const {
    return core_->port();
}
// Built from port(), which is read on each call, so it holds the port of the latest start().
std::string Simulator::url() const {
    return "http://127.0.0.1:" + std::to_string(core_->port());
}
const std::string& Simulator::error() const {
    return core_->error();
}
std::string Simulator::user() const {
    return core_->user();
}
std::string Simulator::password() const {
    return core_->password();
}
std::string Simulator::token() const {
    return core_->token();
}
std::string Simulator::login_cookies() const {
    return core_->login_cookies();
}
std::string Simulator::state_json(bool with_files) const {
    return core_->state_json(with_files);
}
std::vector<std::string> Simulator::file_paths() const {
    return core_->file_paths();
}
std::map<std::string, std::string> Simulator::file_digests() const {
    return core_->file_digests();
}
std::vector<RecycledEntry> Simulator::recycle_bin() const {
    return core_->recycle_bin();
}
std::size_t Simulator::file_count() const {
    return core_->file_count();
}
std::string Simulator::account_json() const {
    return core_->account_json();
}

// Uses the same Account::generate that load uses when neither account_json nor account_file is
// set, before install applies any user or password override.
std::string generate_account_json(const GeneratorOptions& options, std::uint64_t seed) {
    return Account::generate(options, seed).to_json();
}

} // namespace vestrel
