// The HTTP exchange over WinHTTP, synchronous. The functions are bound by name from "Winhttp.dll" at run
// time (once per process); a system without them fails the platform check.
//
// Each thread keeps its sessions (one per proxy setting) and their connect handles (one per host and port)
// for its life, so that WinHTTP's connection pool, which belongs to the session, serves the thread's next
// requests; the request handle is the exchange's own. (Wine's pool serves the whole process, sessions or
// not.) WinHTTP's cookie handling is switched off with the redirects, since a kept session would carry the
// cookies of one response into every later request. An exchange that did not read its response to the end
// (stopped, failed, over the cap) closes the thread's session for that proxy, and with it the session's
// connections.
//
// With a cancel flag or a deadline, each blocking call (send, receive, query, read) runs on the calling
// thread's runner thread while the caller looks at the flag and the clock every 50 ms. On a stop the caller
// closes the handles, which makes a pending call return on Windows, and leaves at once; Wine's WinHTTP keeps
// a closed handle alive until the pending call ends by its own time-out, so the runner owns everything that
// call touches (the handle, a copy of the body, its read buffer) and finishes alone.
#include "web/http_transport.h"

#include "web/code_page.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

namespace vestrel {

namespace {

struct WinHttpFunctions {
    decltype(&::WinHttpCheckPlatform) check_platform = nullptr;
    decltype(&::WinHttpCrackUrl) crack_url = nullptr;
    decltype(&::WinHttpOpen) open = nullptr;
    decltype(&::WinHttpConnect) connect = nullptr;
    decltype(&::WinHttpOpenRequest) open_request = nullptr;
    decltype(&::WinHttpSetTimeouts) set_timeouts = nullptr;
    decltype(&::WinHttpSetCredentials) set_credentials = nullptr;
    decltype(&::WinHttpCloseHandle) close_handle = nullptr;
    decltype(&::WinHttpSetOption) set_option = nullptr;
    decltype(&::WinHttpAddRequestHeaders) add_request_headers = nullptr;
    decltype(&::WinHttpSendRequest) send_request = nullptr;
    decltype(&::WinHttpReceiveResponse) receive_response = nullptr;
    decltype(&::WinHttpQueryDataAvailable) query_data_available = nullptr;
    decltype(&::WinHttpReadData) read_data = nullptr;
    decltype(&::WinHttpQueryHeaders) query_headers = nullptr;
    bool complete = false;
};

template <class F>
bool bind(HMODULE library, const char* name, F& target) {
    target = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return target != nullptr;
}

const WinHttpFunctions& winhttp() {
    static WinHttpFunctions functions;
    static std::once_flag once;
    std::call_once(once, [] {
        HMODULE library = LoadLibraryW(L"Winhttp.dll");
        if (library == nullptr)
            return;
        WinHttpFunctions& f = functions;
        f.complete = bind(library, "WinHttpCheckPlatform", f.check_platform) &&
                     bind(library, "WinHttpCrackUrl", f.crack_url) && bind(library, "WinHttpOpen", f.open) &&
                     bind(library, "WinHttpConnect", f.connect) &&
                     bind(library, "WinHttpOpenRequest", f.open_request) &&
                     bind(library, "WinHttpSetTimeouts", f.set_timeouts) &&
                     bind(library, "WinHttpSetCredentials", f.set_credentials) &&
                     bind(library, "WinHttpCloseHandle", f.close_handle) &&
                     bind(library, "WinHttpSetOption", f.set_option) &&
                     bind(library, "WinHttpAddRequestHeaders", f.add_request_headers) &&
                     bind(library, "WinHttpSendRequest", f.send_request) &&
                     bind(library, "WinHttpReceiveResponse", f.receive_response) &&
                     bind(library, "WinHttpQueryDataAvailable", f.query_data_available) &&
                     bind(library, "WinHttpReadData", f.read_data) &&
                     bind(library, "WinHttpQueryHeaders", f.query_headers);
    });
    return functions;
}

std::wstring wide(std::string_view utf8) {
    const std::u16string units = code_page_to_utf16(utf8, code_page_utf8);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* text, std::size_t length) {
    std::u16string units(length, u'\0');
    for (std::size_t i = 0; i < length; ++i)
        units[i] = static_cast<char16_t>(text[i]);
    return utf16_to_code_page(units, code_page_utf8);
}

// One blocking call, shared by the caller and the runner thread that makes it.
struct BlockingCall {
    BOOL ok = FALSE;
    BOOL received = FALSE; // the send's call: the response's headers were received too
    BOOL ended = FALSE;    // a read's call: the body's end was reached
    std::string buffer;    // the body sent, or the bytes read
};

// What one read call takes at most before it hands the bytes over: a body arrives in a few calls instead of
// two per piece WinHTTP has, and a body that never ends still goes through the caller's cap in steps.
constexpr std::size_t read_ahead_bytes = 256 * 1024;

// A thread that makes the blocking calls of one calling thread, one at a time, so that the caller can give
// up on a call (a stop, the deadline) while WinHTTP still holds it. It is started once per calling thread,
// not once per call: under Wine a thread start costs as much as a whole request. A runner whose call was
// given up finishes that call alone and ends; the caller then gets a new one. Events, not the C++ library's
// locks: those spin in user space under mingw and slow everything down on a busy machine.
struct CallRunner {
    HANDLE posted = nullptr; // auto-reset: a job is there, or the runner is to end
    HANDLE done = nullptr;   // auto-reset: the job has finished
    std::function<void()> job;
    std::atomic<bool> quit{false};

    CallRunner() = default;
    CallRunner(const CallRunner&) = delete;
    CallRunner& operator=(const CallRunner&) = delete;
    ~CallRunner() {
        if (posted != nullptr)
            CloseHandle(posted);
        if (done != nullptr)
            CloseHandle(done);
    }

    // Asks the runner to end once its job (if any) is over; it does not wait.
    void end() {
        quit.store(true);
        SetEvent(posted);
    }

    static DWORD WINAPI main(void* parameter) {
        const std::unique_ptr<std::shared_ptr<CallRunner>> held(
            static_cast<std::shared_ptr<CallRunner>*>(parameter));
        CallRunner& runner = **held;
        for (;;) {
            WaitForSingleObject(runner.posted, INFINITE);
            std::function<void()> job = std::move(runner.job);
            runner.job = nullptr;
            if (job)
                job();
            SetEvent(runner.done);
            if (runner.quit.load())
                return 0;
        }
    }

    static std::shared_ptr<CallRunner> start() {
        auto runner = std::make_shared<CallRunner>();
        runner->posted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        runner->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (runner->posted == nullptr || runner->done == nullptr)
            return nullptr;
        auto* handed = new (std::nothrow) std::shared_ptr<CallRunner>(runner);
        if (handed == nullptr)
            return nullptr;
        HANDLE thread = CreateThread(nullptr, 0, &CallRunner::main, handed, 0, nullptr);
        if (thread == nullptr) {
            delete handed;
            return nullptr;
        }
        CloseHandle(thread);
        return runner;
    }
};

void close_handle(HINTERNET& handle) {
    if (handle != nullptr && winhttp().close_handle != nullptr)
        winhttp().close_handle(handle);
    handle = nullptr;
}

// The handles a thread keeps between its exchanges.
struct ThreadSessions {
    struct Connection {
        std::wstring host;
        INTERNET_PORT port = 0;
        HINTERNET handle = nullptr;
    };
    struct Session {
        ProxyAccess access = ProxyAccess::none;
        std::wstring proxy_name;
        HINTERNET handle = nullptr;
        std::vector<Connection> connections; // the most recently used last
    };
    // A thread talks to one service: a few of each is plenty, the oldest goes first.
    static constexpr std::size_t most_sessions = 2, most_connections = 4;

    std::vector<Session> sessions; // the most recently used last
    bool lent = false;             // an exchange of this thread is using them
    // Makes this thread's blocking calls when an exchange is bounded (exchanges of a thread never overlap).
    std::shared_ptr<CallRunner> runner;

    ThreadSessions() = default;
    ThreadSessions(const ThreadSessions&) = delete;
    ThreadSessions& operator=(const ThreadSessions&) = delete;
    ~ThreadSessions() {
        if (runner)
            runner->end();
        while (!sessions.empty())
            forget(sessions.size() - 1);
    }

    Session* find(ProxyAccess access, const std::wstring& proxy_name) {
        for (auto& session : sessions)
            if (session.access == access && session.proxy_name == proxy_name)
                return &session;
        return nullptr;
    }

    // The session for these proxy settings, moved to the end; null when WinHTTP gives none.
    Session* open(ProxyAccess access, const std::wstring& proxy_name) {
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            if (sessions[i].access != access || sessions[i].proxy_name != proxy_name)
                continue;
            std::rotate(sessions.begin() + static_cast<std::ptrdiff_t>(i),
                        sessions.begin() + static_cast<std::ptrdiff_t>(i) + 1, sessions.end());
            return &sessions.back();
        }
        Session fresh{access, proxy_name, open_session_handle(access, proxy_name), {}};
        if (fresh.handle == nullptr)
            return nullptr;
        if (sessions.size() >= most_sessions)
            forget(0);
        sessions.push_back(std::move(fresh));
        return &sessions.back();
    }

    // The session's connect handle for host and port; null when WinHTTP gives none.
    static HINTERNET connect(Session& session, const std::wstring& host, INTERNET_PORT port) {
        auto& kept = session.connections;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (kept[i].port != port || kept[i].host != host)
                continue;
            std::rotate(kept.begin() + static_cast<std::ptrdiff_t>(i),
                        kept.begin() + static_cast<std::ptrdiff_t>(i) + 1, kept.end());
            return kept.back().handle;
        }
        HINTERNET handle = winhttp().connect(session.handle, host.c_str(), port, 0);
        if (handle == nullptr)
            return nullptr;
        if (kept.size() >= most_connections) {
            close_handle(kept.front().handle);
            kept.erase(kept.begin());
        }
        kept.push_back({host, port, handle});
        return handle;
    }

    void forget(std::size_t index) {
        Session& session = sessions[index];
        for (auto& connection : session.connections)
            close_handle(connection.handle);
        close_handle(session.handle);
        sessions.erase(sessions.begin() + static_cast<std::ptrdiff_t>(index));
    }

    void forget(ProxyAccess access, const std::wstring& proxy_name) {
        if (Session* session = find(access, proxy_name))
            forget(static_cast<std::size_t>(session - sessions.data()));
    }

    static HINTERNET open_session_handle(ProxyAccess access, const std::wstring& proxy_name) {
        if (access == ProxyAccess::named)
            return winhttp().open(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy_name.c_str(),
                                  WINHTTP_NO_PROXY_BYPASS, 0);
        return winhttp().open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    }
};

// A thread's sessions live in a fiber-local slot whose callback closes them when the thread ends (a C++
// thread_local with a destructor is not safe here: with mingw's emulated TLS its storage can be freed before
// the destructor runs).
void WINAPI release_sessions(void* data) {
    delete static_cast<ThreadSessions*>(data);
}

// The calling thread's sessions; null when no slot can be had (each exchange then opens its own).
ThreadSessions* calling_thread_sessions() {
    static const DWORD slot = FlsAlloc(&release_sessions);
    if (slot == FLS_OUT_OF_INDEXES)
        return nullptr;
    if (auto* held = static_cast<ThreadSessions*>(FlsGetValue(slot)))
        return held;
    auto* held = new (std::nothrow) ThreadSessions;
    if (held != nullptr && !FlsSetValue(slot, held)) {
        delete held;
        held = nullptr;
    }
    return held;
}

class WinHttpTransport final : public HttpTransport {
public:
    ~WinHttpTransport() override { close(); }

    void set_bounds(const HttpBounds& bounds,
                    std::optional<std::chrono::steady_clock::time_point> deadline) override {
        bounds_ = bounds;
        deadline_ = deadline;
    }

    bool check_platform() override {
        const auto& f = winhttp();
        return f.complete && f.check_platform();
    }

    bool crack_url(std::string_view url, CrackedUrl& parts) override {
        const std::wstring text = wide(url);
        URL_COMPONENTS components{};
        components.dwStructSize = sizeof(components);
        components.dwSchemeLength = static_cast<DWORD>(-1);
        components.dwHostNameLength = static_cast<DWORD>(-1);
        components.dwUrlPathLength = static_cast<DWORD>(-1);
        components.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!winhttp().crack_url(text.c_str(), 0, 0, &components))
            return false;
        parts.host =
            components.lpszHostName ? narrow(components.lpszHostName, components.dwHostNameLength) : "";
        parts.port = components.nPort;
        parts.secure = components.nScheme == INTERNET_SCHEME_HTTPS;
        parts.path = components.lpszUrlPath ? narrow(components.lpszUrlPath, components.dwUrlPathLength) : "";
        parts.extra =
            components.lpszExtraInfo ? narrow(components.lpszExtraInfo, components.dwExtraInfoLength) : "";
        return true;
    }

    bool open_session(ProxyAccess access, std::string_view proxy_name) override {
        close();
        read_to_end_ = false;
        cookies_on_ = false;
        redirects_on_ = true;
        access_ = access;
        proxy_name_ = wide(proxy_name);
        ThreadSessions* kept = calling_thread_sessions();
        if (kept != nullptr && !kept->lent) {
            ThreadSessions::Session* session = kept->open(access, proxy_name_);
            if (session == nullptr)
                return false;
            kept->lent = true;
            lender_ = kept;
            session_ = session->handle;
            return true;
        }
        // Another transport of this thread holds the kept handles (or there are none): this exchange has its
        // own.
        session_ = ThreadSessions::open_session_handle(access, proxy_name_);
        return session_ != nullptr;
    }

    bool connect(std::string_view host, std::uint16_t port) override {
        if (lender_ != nullptr) {
            ThreadSessions::Session* session = lender_->find(access_, proxy_name_);
            connection_ = session != nullptr ? ThreadSessions::connect(*session, wide(host), port) : nullptr;
        } else {
            connection_ = winhttp().connect(session_, wide(host).c_str(), port, 0);
        }
        return connection_ != nullptr;
    }

    bool open_request(std::string_view method, std::string_view object_name, bool secure) override {
        received_.reset();
        ahead_.clear();
        ahead_used_ = 0;
        ahead_ended_ = false;
        ahead_failed_ = false;
        request_ = winhttp().open_request(connection_, wide(method).c_str(), wide(object_name).c_str(),
                                          nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          secure ? WINHTTP_FLAG_SECURE : 0);
        return request_ != nullptr;
    }

    bool set_timeouts(int milliseconds) override {
        if (!winhttp().set_timeouts(request_, milliseconds, milliseconds, milliseconds, milliseconds))
            return false;
        // The wait for the response headers has a time-out of its own (90 s unless set), and some WinHTTP
        // versions apply only that one there; a stalled server must give up within the caller's time-out.
        DWORD value = static_cast<DWORD>(milliseconds);
        winhttp().set_option(request_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value, sizeof(value));
        return true;
    }

    bool set_credentials(AuthTarget target, std::string_view user, std::string_view password) override {
        const DWORD which =
            target == AuthTarget::server ? WINHTTP_AUTH_TARGET_SERVER : WINHTTP_AUTH_TARGET_PROXY;
        return winhttp().set_credentials(request_, which, WINHTTP_AUTH_SCHEME_BASIC, wide(user).c_str(),
                                         wide(password).c_str(), nullptr);
    }

    bool set_cookie_handling(bool enabled) override {
        // With cookies, WinHTTP's own cookie handling stays on for the redirects inside this exchange (and
        // certificate revocation checks are switched on); without, it is switched off.
        cookies_on_ = enabled;
        DWORD value = enabled ? WINHTTP_ENABLE_SSL_REVOCATION : WINHTTP_DISABLE_COOKIES;
        return winhttp().set_option(request_,
                                    enabled ? WINHTTP_OPTION_ENABLE_FEATURE : WINHTTP_OPTION_DISABLE_FEATURE,
                                    &value, sizeof(value));
    }

    // Without redirects WinHTTP's cookie handling has nothing to carry inside the exchange; it goes off too.
    bool disable_redirects() override {
        DWORD value = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
        if (!winhttp().set_option(request_, WINHTTP_OPTION_DISABLE_FEATURE, &value, sizeof(value)))
            return false;
        redirects_on_ = false;
        return true;
    }

    bool add_headers(std::string_view block) override {
        const std::wstring text = wide(block);
        return winhttp().add_request_headers(request_, text.c_str(), static_cast<DWORD>(text.size()),
                                             WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }

    // The request is sent and its response's headers received in one call of the runner: every hand-over
    // to it is a round of waits and wake-ups, costly under Wine. receive_response then gives the outcome.
    bool send(std::string_view body) override {
        auto call = std::make_shared<BlockingCall>();
        call->buffer = body;
        const bool ok = run(call, [request = request_](BlockingCall& c) {
            void* data = c.buffer.empty() ? WINHTTP_NO_REQUEST_DATA : c.buffer.data();
            const auto length = static_cast<DWORD>(c.buffer.size());
            if (!winhttp().send_request(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length, 0))
                return FALSE;
            c.received = winhttp().receive_response(request, nullptr);
            return TRUE;
        });
        if (ok)
            received_ = call->received != FALSE;
        return ok;
    }

    bool receive_response() override {
        if (received_) {
            const bool received = *received_;
            received_.reset();
            return received;
        }
        return run(std::make_shared<BlockingCall>(), [request = request_](BlockingCall&) {
            return winhttp().receive_response(request, nullptr);
        });
    }

    // The body is read ahead, up to read_ahead_bytes a call, and handed out from there.
    std::size_t query_data_available() override {
        if (ahead_used_ == ahead_.size() && !ahead_ended_ && !ahead_failed_)
            read_ahead();
        if (ahead_used_ < ahead_.size())
            return ahead_.size() - ahead_used_;
        if (ahead_ended_)
            read_to_end_ = true;
        return 0;
    }

    bool read_data(std::string& body, std::size_t available) override {
        const std::size_t count = std::min(available, ahead_.size() - ahead_used_);
        try {
            body.append(ahead_, ahead_used_, count);
        } catch (const std::bad_alloc&) {
            return false;
        }
        ahead_used_ += count;
        return count > 0 || available == 0;
    }

    bool query_raw_headers(std::string& block) override {
        DWORD size = 0;
        winhttp().query_headers(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                nullptr, &size, WINHTTP_NO_HEADER_INDEX);
        if (size == 0)
            return false;
        std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
        if (!winhttp().query_headers(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                     buffer.data(), &size, WINHTTP_NO_HEADER_INDEX))
            return false;
        block = narrow(buffer.c_str(), size / sizeof(wchar_t));
        return true;
    }

    void close() override {
        const bool opened_request = request_ != nullptr;
        close_handle(request_);
        if (lender_ != nullptr) {
            connection_ = nullptr;
            session_ = nullptr;
            // A response not read to its end may hold its connection; cookies WinHTTP kept belong to this
            // exchange alone.
            if ((opened_request && !read_to_end_) || (cookies_on_ && redirects_on_))
                lender_->forget(access_, proxy_name_);
            lender_->lent = false;
            lender_ = nullptr;
            return;
        }
        close_handle(connection_);
        close_handle(session_);
    }

private:
    // Reads what has come of the body, piece by piece as WinHTTP has it, until the end or read_ahead_bytes.
    void read_ahead() {
        ahead_.clear();
        ahead_used_ = 0;
        auto call = std::make_shared<BlockingCall>();
        const bool ok = run(call, [request = request_](BlockingCall& c) {
            while (c.buffer.size() < read_ahead_bytes) {
                DWORD available = 0;
                if (!winhttp().query_data_available(request, &available))
                    break;
                const std::size_t had = c.buffer.size();
                DWORD read = 0;
                if (available > 0) {
                    try {
                        c.buffer.resize(had + available);
                    } catch (const std::bad_alloc&) {
                        c.buffer.resize(had);
                        break;
                    }
                    if (!winhttp().read_data(request, c.buffer.data() + had, available, &read)) {
                        c.buffer.resize(had);
                        break;
                    }
                    c.buffer.resize(had + read);
                }
                if (read == 0) {
                    c.ended = TRUE;
                    return TRUE;
                }
            }
            // At the limit, or a failure: what came before it is handed out first.
            return c.buffer.empty() ? FALSE : TRUE;
        });
        if (!ok) {
            ahead_failed_ = true;
            return;
        }
        ahead_ = std::move(call->buffer);
        ahead_ended_ = call->ended != FALSE;
        // A failure after some bytes: they are handed out, and the next look fails.
        if (!ahead_ended_ && ahead_.size() < read_ahead_bytes)
            ahead_failed_ = true;
    }

    bool stop_requested() const {
        return (bounds_.cancel != nullptr && bounds_.cancel->load()) ||
               (deadline_ && std::chrono::steady_clock::now() >= *deadline_);
    }

    // Makes one blocking call: here when nothing bounds the exchange, else on the thread's runner, watched
    // every 50 ms. False when the call failed or was given up.
    template <class Call>
    bool run(const std::shared_ptr<BlockingCall>& call, Call make_call) {
        if (request_ == nullptr)
            return false;
        if (bounds_.cancel == nullptr && !deadline_)
            return make_call(*call) != FALSE;
        if (stop_requested())
            return false;
        ThreadSessions* kept = calling_thread_sessions();
        std::shared_ptr<CallRunner> own; // when the thread has no slot: a runner for this call alone
        std::shared_ptr<CallRunner>& runner = kept != nullptr ? kept->runner : own;
        if (!runner)
            runner = CallRunner::start();
        if (!runner)
            return false;
        runner->job = [call, make_call]() mutable { call->ok = make_call(*call); };
        SetEvent(runner->posted);
        for (;;) {
            if (WaitForSingleObject(runner->done, 50) == WAIT_OBJECT_0)
                break;
            if (stop_requested()) {
                // The runner finishes the pending call alone (on Windows closing the handles ends it; under
                // Wine it ends by its own time-out) and then ends; the next call gets a new runner.
                runner->end();
                runner.reset();
                close();
                return false;
            }
        }
        if (own)
            own->end();
        return call->ok != FALSE;
    }

    ThreadSessions* lender_ = nullptr; // whose session and connection these are; null for handles of our own
    ProxyAccess access_ = ProxyAccess::none;
    std::wstring proxy_name_;
    HINTERNET session_ = nullptr;
    HINTERNET connection_ = nullptr;
    HINTERNET request_ = nullptr;
    bool read_to_end_ = false;
    std::optional<bool> received_; // the outcome of the receive call send made with it
    std::string ahead_;            // the body read ahead
    std::size_t ahead_used_ = 0;
    bool ahead_ended_ = false;
    bool ahead_failed_ = false;
    bool cookies_on_ = false;
    bool redirects_on_ = true;
    HttpBounds bounds_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

} // namespace

std::unique_ptr<HttpTransport> make_platform_transport() {
    return std::make_unique<WinHttpTransport>();
}

} // namespace vestrel
