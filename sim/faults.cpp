// Faults the simulator injects: the random server faults of its error rate, and the faults an account file
// sets for a path (delays, dropped connections, bodies, errnos, redirects, trickled answers).
#include "sim/simulator_core.h"

#include <httplib.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace vestrel {

namespace sim {

// The handlers have no socket of their own, so sockets are found by their loopback ports.
bool shutdown_connections(int port, int peer_port) {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return false;
    bool done = false;
    while (dirent* entry = readdir(fds)) {
        int fd = std::atoi(entry->d_name);
        if (fd <= 2)
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t local_len = sizeof local, peer_len = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
            continue;
        if (local.ss_family != AF_INET || peer.ss_family != AF_INET)
            continue;
        auto* l = reinterpret_cast<sockaddr_in*>(&local);
        auto* p = reinterpret_cast<sockaddr_in*>(&peer);
        if (ntohs(l->sin_port) == port && (peer_port == 0 || ntohs(p->sin_port) == peer_port)) {
            ::shutdown(fd, SHUT_RDWR);
            done = true;
            if (peer_port != 0)
                break;
        }
    }
    closedir(fds);
    return done;
}

// What a dropped connection looks like to the client.
bool drop_connection(const httplib::Request& req) {
    return shutdown_connections(req.local_port, req.remote_port);
}

void lose_answer(const httplib::Request& req, httplib::Response& res, Exchange& ex) {
    ex.dropped = true;
    if (!drop_connection(req)) {
        res.status = 500;
        res.set_content_provider(1, "text/plain",
                                 [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    }
}

} // namespace sim

// Deterministic for the seed, whatever the order in which concurrent requests arrive: the n-th request of a
// kind and key meets the same fault in every run. Returns the variant (0..variants-1) or -1.
int SimulatorCore::injected_fault(std::string_view kind, std::string_view key, int variants) {
    if (options_.error_rate <= 0)
        return -1;
    std::uint64_t n = 0;
    std::string full = std::string(kind) + '\n' + std::string(key);
    {
        std::lock_guard lock(fault_mutex_);
        n = ++fault_counts_[full];
    }
    std::uint64_t h = mix64(sim::text_hash(full, options_.seed) ^ (n * 0x2545f4914f6cdd1dull));
    double u = static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
    if (u >= options_.error_rate)
        return -1;
    return static_cast<int>(mix64(h) % static_cast<std::uint64_t>(variants));
}

// Variant 2 of a list is a listing cut short (`partial` is the whole listing).
void SimulatorCore::answer_fault(httplib::Response& res, Exchange& ex, int variant,
                                 const std::string& partial) {
    ++faults_;
    switch (variant) {
    case 0:
        res.status = 500;
        res.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
        break;
    case 1:
        json_errno(res, ex, sim::errno_server_fault);
        break;
    case 2:
        if (!partial.empty()) {
            res.status = 200;
            res.set_content(partial.substr(0, partial.size() / 2), "application/json; charset=utf-8");
            break;
        }
        [[fallthrough]];
    default:
        res.status = 502;
        res.set_content("<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
    }
}

// True when the fault answered the request.
bool SimulatorCore::answer_path_fault(const httplib::Request& req, httplib::Response& res, Exchange& ex,
                                      PathFault& fault) {
    if (fault.lose_answer)
        return false; // met after the delete is carried out
    if (!fault.applies())
        return false;
    ++faults_;
    if (!fault.redirect.empty()) {
        res.status = 302;
        res.set_header("Location", fault.redirect);
        res.set_content("<html><body>moved</body></html>", "text/html");
        return true;
    }
    if (fault.trickle_ms > 0) {
        ex.trickle_ms = fault.trickle_ms;
        return false; // the normal answer, slowly
    }
    if (fault.delay_ms > 0 && !pause(fault.delay_ms)) {
        ex.dropped = sim::drop_connection(req);
        return true;
    }
    if (fault.drop) {
        sim::lose_answer(req, res, ex);
        return true;
    }
    if (fault.has_body) {
        res.status = fault.status;
        res.set_content(fault.body, fault.body.rfind('{', 0) == 0 ? "application/json; charset=utf-8"
                                                                  : "text/html; charset=utf-8");
        return true;
    }
    if (fault.has_errno) {
        json_errno(res, ex, fault.errno_value);
        return true;
    }
    return false; // a delay alone: then the normal answer
}

PathFault* SimulatorCore::fault_at(Account& account, std::string_view path) const {
    std::shared_lock lock(account_mutex_);
    std::uint32_t node = account.find(path);
    return node == Account::none ? nullptr : account.fault_of(node);
}

// Replaces the answer's content by the same bytes sent one at a time, `ms` apart.
void SimulatorCore::trickle(httplib::Response& res, int ms) {
    auto text = std::make_shared<std::string>(res.body);
    std::string type = res.get_header_value("Content-Type");
    res.body.clear();
    res.set_chunked_content_provider(type, [this, text, ms](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= text->size()) {
            sink.done();
            return true;
        }
        if (!pause(ms))
            return false;
        sink.write(text->data() + offset, 1);
        return true;
    });
}

} // namespace vestrel
