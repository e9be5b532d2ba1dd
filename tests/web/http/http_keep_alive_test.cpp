// Connections kept alive per thread by this platform's back end, against the loopback fixture server, which
// numbers the connections it accepts (/connection answers "connection=N" and then echoes the request).
#include "web/http_request.h"

#include "host_system.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vestrel {
namespace {

std::string fixture() {
    static const std::string url = vestrel::testing::test_server_url("http_fixture");
    return url;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

struct Call {
    std::string url;
    std::int32_t method = 0;
    std::string body;
    std::optional<std::string> cookies; // supplied when set
    std::string extra_headers, user, password;
    HttpBounds bounds;

    std::string result, status, cookie_text;

    Call& run() {
        OutParam<std::string> cookie_param;
        if (cookies) {
            cookie_text = *cookies;
            cookie_param = cookie_text;
        }
        result = http_request(url, method, body, cookie_param, {}, extra_headers, {}, {}, user, password, {},
                              {}, {}, 10, {}, status, {}, bounds);
        return *this;
    }
    // The fixture's number of the connection that carried the request; 0 when the answer has none.
    std::size_t connection() const {
        if (!result.starts_with("connection="))
            return 0;
        return std::strtoull(result.c_str() + 11, nullptr, 10);
    }
};

Call at(const std::string& path) {
    Call c;
    c.url = fixture() + path;
    return c;
}

// Runs `work` on a thread of its own, so that no earlier test's connection is in play.
template <class Work>
void on_new_thread(Work work) {
    std::thread t(work);
    t.join();
}

class KeepAlive : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(fixture().empty()) << "the http_fixture server is not running"; }
};

TEST_F(KeepAlive, ThreadsGetsShareOneConnectionAndEachRequestGetsItsOwnAnswer) {
    on_new_thread([] {
        std::size_t first = 0;
        for (int i = 0; i < 8; ++i) {
            // POSTs and GETs alternate: a body or method must not outlive its request.
            auto c = at("/connection?i=" + std::to_string(i));
            const bool post = i % 2 == 1;
            if (post) {
                c.method = 1;
                c.body = "n=" + std::to_string(i);
            }
            c.run();
            ASSERT_EQ(c.status, "200 OK") << i;
            EXPECT_TRUE(contains(c.result, "method=" + std::string(post ? "POST" : "GET") + "\n"))
                << c.result;
            EXPECT_TRUE(contains(c.result, "target=/connection?i=" + std::to_string(i) + "\n")) << c.result;
            EXPECT_TRUE(c.result.ends_with(post ? "body=n=" + std::to_string(i) : "body=")) << c.result;
            EXPECT_NE(c.connection(), 0u);
            // A request with a body goes on a connection of its own (a kept one could be resent silently);
            // the GETs around it still share theirs.
            if (post)
                continue;
            if (i == 0)
                first = c.connection();
            EXPECT_EQ(c.connection(), first) << "request " << i << " opened a connection of its own";
        }
    });
}

TEST_F(KeepAlive, ThreadsAtOnceUseConnectionsOfTheirOwn) {
    constexpr int threads = 4, requests = 6;
    std::vector<std::vector<std::size_t>> seen(threads);
    std::vector<std::string> failures(threads);
    std::mutex lock;
    std::condition_variable all_started;
    int started = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            {
                // Every thread holds its first connection before any asks again: none can pass one on.
                std::unique_lock<std::mutex> hold(lock);
                ++started;
                all_started.notify_all();
                all_started.wait(hold, [&] { return started == threads; });
            }
            for (int r = 0; r < requests; ++r) {
                const std::string target = "/connection?t=" + std::to_string(t) + "&r=" + std::to_string(r);
                auto c = at(target).run();
                if (c.status != "200 OK" || !contains(c.result, "target=" + target + "\n"))
                    failures[t] += c.status + ": " + c.result + "\n";
                seen[t].push_back(c.connection());
            }
        });
    for (auto& t : pool)
        t.join();
    std::set<std::size_t> distinct;
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(failures[t], "");
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(requests));
        distinct.insert(seen[t].begin(), seen[t].end());
        if (vestrel::testing::running_under_wine())
            continue; // Wine's connection pool serves the whole process: threads take up each other's
        for (const std::size_t n : seen[t])
            EXPECT_EQ(n, seen[t][0]) << "thread " << t;
        for (int other = 0; other < t; ++other)
            EXPECT_NE(seen[t][0], seen[other][0]) << "threads " << other << " and " << t << " shared one";
    }
    // Under Wine too, requests do not each open a connection (earlier idle ones may be taken up).
    EXPECT_LE(distinct.size(), static_cast<std::size_t>(2 * threads));
}

TEST_F(KeepAlive, NothingOfOneRequestReachesTheNext) {
    struct Case {
        const char* name;
        Call first;
    };
    std::vector<Case> cases;
    {
        auto c = at("/connection");
        c.cookies = "PANWEB=secret";
        cases.push_back({"cookie text", c});
    }
    {
        auto c = at("/connection");
        c.extra_headers = "Cookie: PANWEB=secret\r\nAuthorization: Basic c2VjcmV0\r\nX-Once: secret";
        cases.push_back({"header lines", c});
    }
    {
        auto c = at("/auth");
        c.user = "user";
        c.password = "pass";
        cases.push_back({"credentials", c});
    }
    {
        auto c = at("/cookies/set"); // sets a=1 for the whole origin and b=2
        c.cookies = "s=secret";
        cases.push_back({"cookies set by the response", c});
    }
    for (auto& c : cases)
        on_new_thread([&c] {
            const auto before = at("/connection?before").run();
            c.first.run();
            ASSERT_EQ(c.first.status, "200 OK") << c.name;
            // Once with cookies of its own (the back end's cookie handling on), once without.
            auto with = at("/connection?next");
            with.cookies = "other=1";
            with.run();
            auto without = at("/connection?next").run();
            for (const Call* next : {&with, &without}) {
                EXPECT_EQ(next->status, "200 OK") << c.name;
                EXPECT_EQ(next->connection(), before.connection()) << c.name << ": not the kept connection";
                EXPECT_FALSE(contains(next->result, "secret")) << c.name << ": " << next->result;
                EXPECT_FALSE(contains(lower(next->result), "authorization:"))
                    << c.name << ": " << next->result;
                EXPECT_FALSE(contains(next->result, "a=1")) << c.name << ": " << next->result;
            }
            // Exactly the one Cookie header of the request itself.
            EXPECT_TRUE(contains(with.result, "\nCookie: other=1\n")) << c.name << ": " << with.result;
            EXPECT_EQ(lower(with.result).find("cookie:"), lower(with.result).rfind("cookie:")) << with.result;
            EXPECT_FALSE(contains(lower(without.result), "cookie:")) << c.name << ": " << without.result;
        });
}

TEST_F(KeepAlive, AfterAStoppedOrBrokenExchangeTheNextGetsItsOwnAnswer) {
    on_new_thread([] {
        std::size_t last = at("/connection?start").run().connection();
        ASSERT_NE(last, 0u);
        struct Case {
            const char* name;
            Call call;
            const char* status;
            bool new_connection; // the failed exchange's connection must not come back
        };
        std::atomic<bool> stop{false};
        std::vector<Case> cases;
        {
            auto c =
                at("/stall?ms=3000"); // answers "late" after the stop: it must not be read as the next answer
            c.bounds.cancel = &stop;
            cases.push_back({"stopped", c, "712 服务器未响应!", true});
        }
        {
            auto c = at("/bytes?n=1000000"); // most of the body is still to come when the routine gives up
            c.bounds.max_body_bytes = 100000;
            cases.push_back({"over the cap", c, "713 读取数据失败!", true});
        }
        cases.push_back({"broken body", at("/cut"), "200 OK", true});
        {
            Call c;
            c.url = "http://127.0.0.1:1/"; // nothing listens on port 1
            cases.push_back({"refused", c, "711 发送请求失败!", false});
        }
        for (auto& c : cases) {
            stop = false;
            std::thread stopper([&stop] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                stop = true;
            });
            c.call.run();
            stopper.join();
            EXPECT_EQ(c.call.status, c.status) << c.name;
            const std::string target = "/connection?after=" + std::to_string(&c - cases.data());
            auto next = at(target).run();
            EXPECT_EQ(next.status, "200 OK") << c.name;
            EXPECT_TRUE(next.result.starts_with("connection=")) << c.name << ": " << next.result;
            EXPECT_TRUE(contains(next.result, "target=" + target + "\n")) << c.name << ": " << next.result;
            if (c.new_connection) {
                EXPECT_NE(next.connection(), last)
                    << c.name << ": the failed exchange's connection came back";
            }
            last = next.connection();
        }
    });
}

TEST_F(KeepAlive, EachOriginHasItsOwnConnection) {
    on_new_thread([] {
        // The fixture's second origin, from where its redirect points.
        std::string location;
        http_request(fixture() + "/redirect/away", 0, {}, {}, {}, {}, {}, true, {}, {}, {}, {}, {}, 10,
                     location);
        ASSERT_TRUE(location.starts_with("http://127.0.0.1:")) << location;
        Call away;
        away.url = location.substr(0, location.find('/', 7)) + "/connection?away";

        const auto home = at("/connection?home").run();
        away.cookies = "";
        away.run();
        const auto back = at("/connection?back").run();
        EXPECT_TRUE(contains(away.result, "target=/connection?away\n")) << away.result;
        EXPECT_NE(away.connection(), 0u);
        EXPECT_NE(away.connection(), home.connection());
        EXPECT_EQ(back.connection(), home.connection()) << "the first origin's connection was not kept";
    });
}

} // namespace
} // namespace vestrel
