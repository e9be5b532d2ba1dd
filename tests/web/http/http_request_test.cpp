// The HTTP request routine over this platform's back end (libcurl or WinHTTP) against the loopback fixture
// server (http_fixture.cpp).
#include "web/http_request.h"

#include "host_system.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vestrel {
namespace {

using Clock = std::chrono::steady_clock;

// The URL is computed once and kept in a function-local static, whose initialisation C++ makes
// thread-safe, so the fifty worker threads later share it; an empty value means the fixture server
// was not found.
std::string fixture() {
    static const std::string url = vestrel::testing::test_server_url("http_fixture");
    return url;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Lowercases only ASCII A to Z, so checks such as "\ncookie:" match a header whatever case was
// used, while UTF-8 and other bytes pass through unchanged.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// One call with every parameter at hand.
struct Exchange {
    std::string url;
    // Left unset unless a test sets it; the first test shows unset, 0, 4 and -1 all send GET, 1
    // sends POST, 2 HEAD and 3 PUT.
    std::optional<std::int32_t> method;
    std::optional<std::string> body;
    std::optional<std::string> cookies; // supplied when set
    std::string extra_headers;
    bool no_redirect = false;
    std::string user, password, proxy, proxy_user, proxy_password;
    // In seconds as the tests use it: a value of 1 must end a 5000 ms stall in under 4.5 s.
    std::int32_t timeout = 10;
    HttpBounds bounds;

    // Outputs: status holds text such as "200 OK" or a 7xx code with a message, headers the raw
    // header block, bytes the raw body and result the body as text.
    std::string result, cookie_text, new_cookies, headers, location, status, bytes;

    // Each call fills the output members below from the input members above and returns *this, so
    // a test can write at(path).run().result in one expression.
    Exchange& run() {
        // When cookies is unset the OutParam stays empty, so http_request gets no cookie text to
        // send or merge into; the redirect tests show this also stops cookies set by a redirect
        // from reaching the next hop.
        OutParam<std::string> cookie_param;
        if (cookies) {
            // The copy goes into the member cookie_text first so that cookie_param refers to
            // storage that outlives the call and that the test reads afterwards as the merged
            // result.
            cookie_text = *cookies;
            cookie_param = cookie_text;
        }
        // The view points into the member body, which lives as long as the Exchange and so covers
        // the whole call.
        std::optional<std::string_view> body_param;
        if (body)
            body_param = *body;
        // Every member is passed positionally; the thread test below calls the same routine with
        // trailing parameters omitted or given as {}.
        result = http_request(url, method, body_param, cookie_param, new_cookies, extra_headers, headers,
                              no_redirect, user, password, proxy, proxy_user, proxy_password, timeout,
                              location, status, bytes, bounds);
        return *this;
    }
};

// An empty path yields the bare base URL, which the first test expects to be sent as a request for
// "/".
Exchange at(const std::string& path) {
    Exchange e;
    e.url = fixture() + path;
    return e;
}

class HttpRequest : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test body from running, so no case talks to a missing server.
    void SetUp() override { ASSERT_FALSE(fixture().empty()) << "the http_fixture server is not running"; }
};

TEST_F(HttpRequest, MethodsAndRequestTargets) {
    struct Case {
        std::optional<std::int32_t> method;
        const char* sent;
    };
    const Case cases[] = {
        {std::nullopt, "GET"}, {0, "GET"}, {1, "POST"}, {2, "HEAD"}, {3, "PUT"}, {4, "GET"}, {-1, "GET"}};
    for (const auto& c : cases) {
        auto e = at("/echo/m");
        e.method = c.method;
        // Only POST and PUT get a body, which is why the check below can key on e.body alone.
        if (c.method == 1 || c.method == 3)
            e.body = "x=1&y=2";
        e.run();
        EXPECT_EQ(e.status, "200 OK") << c.sent;
        EXPECT_TRUE(contains(e.headers, std::string("X-Method: ") + c.sent)) << e.headers;
        // A HEAD answer has no body, so result is empty even though the fixture's X-Method header
        // still names the method.
        if (std::string(c.sent) == "HEAD") {
            EXPECT_EQ(e.result, "");
        } else {
            EXPECT_TRUE(contains(e.result, std::string("method=") + c.sent)) << e.result;
        }
        if (e.body) {
            EXPECT_TRUE(contains(e.result, "body=x=1&y=2")) << e.result;
        }
    }

    EXPECT_TRUE(contains(at("").run().result, "target=/\n")) << "a URL without a path asks for /";
    // The query and its percent escape are sent as given, not decoded: %2F reaches the server as
    // %2F.
    EXPECT_TRUE(contains(at("/echo/a/b?x=1&y=%2F").run().result, "target=/echo/a/b?x=1&y=%2F\n"));
}

TEST_F(HttpRequest, DefaultHeadersAndCookies) {
    auto plain = at("/echo").run();
    for (const char* line :
         {"User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
          "Accept: text/html, application/xhtml+xml, */*", "Accept-Encoding: gbk, GB2312",
          "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded",
          "Cache-Control: no-cache"})
        EXPECT_TRUE(contains(plain.result, line)) << line << "\n" << plain.result;
    // The leading newline plus lowercasing matches a Cookie header at the start of any line, in
    // any case.
    EXPECT_FALSE(contains(lower(plain.result), "\ncookie:"));

    auto empty = at("/echo");
    // An empty string differs from an unset optional: cookie handling is on, but there is nothing
    // to send.
    empty.cookies = "";
    empty.run();
    EXPECT_FALSE(contains(lower(empty.result), "\ncookie:")) << "an empty cookie text adds no Cookie header";

    auto with = at("/echo");
    with.cookies = "s=1; t=2";
    // Extra headers are separated by CRLF; the second is in lower case yet still replaces the
    // default, so the match on header names ignores case.
    with.extra_headers = "X-Requested-With: XMLHttpRequest\r\nuser-agent: vestrel-test";
    with.run();
    EXPECT_TRUE(contains(with.result, "Cookie: s=1; t=2\n")) << with.result;
    EXPECT_TRUE(contains(with.result, "X-Requested-With: XMLHttpRequest\n"));
    EXPECT_TRUE(contains(lower(with.result), "user-agent: vestrel-test\n"));
    EXPECT_FALSE(contains(with.result, "MSIE")) << "the caller's User-Agent replaces the default";
}

TEST_F(HttpRequest, ResponseCookiesAndLocation) {
    auto e = at("/cookies/set");
    e.cookies = "a=0; k=1";
    e.run();
    // Merge example: "a=0; k=1" is sent and the response sets a=1 and b=2, so new_cookies holds
    // just "a=1; b=2" while cookie_text becomes "a=1; b=2; k=1", with the response cookies first
    // and the old k kept after them.
    EXPECT_EQ(e.new_cookies, "a=1; b=2");
    EXPECT_EQ(e.cookie_text, "a=1; b=2; k=1");
    EXPECT_EQ(e.result, "cookies");
    EXPECT_TRUE(e.headers.starts_with("HTTP/1.1 200 OK\r\n")) << e.headers;
    EXPECT_TRUE(e.headers.ends_with("\r\n\r\n"));

    auto stay = at("/redirect/location");
    // With no_redirect the 302 itself is the answer, and location holds the header value "/x" as
    // sent, not resolved to a full URL.
    stay.no_redirect = true;
    stay.run();
    EXPECT_EQ(stay.status, "302 Found");
    EXPECT_EQ(stay.location, "/x");

    // Followed, the relative Location is resolved against the request URL and the final page's
    // body is returned.
    auto follow = at("/redirect/location").run();
    EXPECT_EQ(follow.status, "200 OK");
    EXPECT_EQ(follow.result, "x");
}

TEST_F(HttpRequest, RedirectsCarryCookiesInsideOneCallOnlyWhenCookiesAreSupplied) {
    auto with = at("/redirect/cookie");
    with.cookies = "s=1";
    with.run();
    EXPECT_EQ(with.status, "200 OK");
    EXPECT_TRUE(contains(with.result, "r=1")) << with.result;
    EXPECT_TRUE(contains(with.result, "s=1")) << with.result;
    // The redirect set r=1 and it was sent on to the next hop, yet cookie_text stays "s=1" because
    // the final response set nothing.
    EXPECT_EQ(with.cookie_text, "s=1") << "only the final response's cookies are merged";

    auto without = at("/redirect/cookie").run();
    EXPECT_EQ(without.status, "200 OK");
    // With no cookie text supplied, the cookie set by the redirect is not carried to the next hop.
    EXPECT_FALSE(contains(without.result, "r=1")) << without.result;
}

TEST_F(HttpRequest, PagesComeBackInUtf8) {
    const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87"; // 中文
    struct Case {
        const char* charset;
        std::string text;
    };
    const Case cases[] = {
        {"utf-8", chinese},
        {"UTF-8", chinese},
        {"none", chinese},
        {"gbk", chinese},
        {"gb2312", chinese},
        {"big5", chinese},
        {"shift_jis", "\xE6\x97\xA5\xE6\x9C\xAC"}, // 日本
        {"iso-8859-1", "caf\xC3\xA9"},
        {"windows-1252", "\xE2\x82\xAC 5"},
        {"x-unknown", "\xD6\xD0\xCE\xC4"}, // as it came
    };
    // The fixture serves each text in the named charset, and result must come back in UTF-8;
    // "none" declares no charset at all.
    for (const auto& c : cases) {
        auto e = at(std::string("/charset/") + c.charset).run();
        EXPECT_EQ(e.status, "200 OK") << c.charset;
        EXPECT_TRUE(contains(e.result, "<body>" + c.text + "</body>")) << c.charset << ": " << e.result;
        // bytes keeps the undecoded body whatever the charset.
        EXPECT_FALSE(e.bytes.empty());
    }
}

TEST_F(HttpRequest, ZeroBytesInTheBody) {
    auto e = at("/zero").run();
    // The text result stops at the first zero byte, "abc", while bytes keeps all seven.
    EXPECT_EQ(e.result, "abc");
    EXPECT_EQ(e.bytes, std::string("abc\0def", 7));

    auto zeros = at("/zeros?n=65536").run();
    EXPECT_EQ(zeros.status, "200 OK");
    // A body made only of zero bytes gives an empty text result but a full bytes result.
    EXPECT_EQ(zeros.result, "");
    EXPECT_EQ(zeros.bytes, std::string(65536, '\0'));
}

TEST_F(HttpRequest, BasicAuthentication) {
    auto e = at("/auth");
    e.user = "user";
    e.password = "pass";
    e.run();
    EXPECT_EQ(e.status, "200 OK");
    EXPECT_EQ(e.result, "welcome");

    auto anonymous = at("/auth").run();
    // Without credentials the 401 comes back as the status and its body is still returned.
    EXPECT_EQ(anonymous.status, "401 Unauthorized");
    EXPECT_EQ(anonymous.result, "who are you");
}

TEST_F(HttpRequest, ThroughAProxy) {
    if (vestrel::testing::running_under_wine())
        GTEST_SKIP() << "Wine's WinHTTP does not read the \"http=host:port\" proxy form used for plain URLs "
                        "(http_transport_win32_test drives its proxy with the form used for https URLs)";
    Exchange e;
    e.url = "http://proxied.test/p?q=1";
    e.proxy = fixture().substr(std::string("http://").size());
    e.proxy_user = "puser";
    e.proxy_password = "ppass";
    e.run();
    EXPECT_EQ(e.status, "200 OK");
    // Through a proxy the request line carries the absolute URL, which the fixture, acting as the
    // proxy, echoes back.
    EXPECT_TRUE(contains(e.result, "proxied target=http://proxied.test")) << e.result;
    EXPECT_TRUE(contains(e.result, "/p?q=1\n")) << e.result;
    EXPECT_TRUE(contains(e.result, "proxy-authorization=Basic cHVzZXI6cHBhc3M=")) << e.result; // puser:ppass
}

TEST_F(HttpRequest, StallsAndBrokenBodies) {
    auto stalled = at("/stall?ms=5000");
    stalled.timeout = 1;
    const auto start = Clock::now();
    stalled.run();
    // The server stalls for 5000 ms against a 1 s timeout; the 4500 ms bound leaves room for
    // scheduling.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4500)) << "the time-out did not hold";
    EXPECT_EQ(stalled.status, "712 服务器未响应!");
    EXPECT_EQ(stalled.result, "");

    // The body stops after 500 bytes: what was read is kept and the status replaces the read error.
    auto slow_body = at("/stall-body?ms=5000");
    slow_body.timeout = 1;
    slow_body.run();
    EXPECT_EQ(slow_body.status, "200 OK");
    EXPECT_EQ(slow_body.result, std::string(500, 'p'));

    // The server closes the connection after 1000 bytes: the bytes read are kept and the status
    // stays 200.
    auto cut = at("/cut").run();
    EXPECT_EQ(cut.status, "200 OK");
    EXPECT_EQ(cut.result, std::string(1000, 'c'));
    EXPECT_EQ(cut.bytes.size(), 1000u);
}

TEST_F(HttpRequest, ChunkedBodies) {
    auto e = at("/chunked").run();
    EXPECT_EQ(e.status, "200 OK");
    // Ten chunks must be joined in order with nothing lost between them.
    EXPECT_EQ(e.result, "piece0;piece1;piece2;piece3;piece4;piece5;piece6;piece7;piece8;piece9;");
}

TEST_F(HttpRequest, UnreachableAndMalformed) {
    Exchange refused;
    refused.url = "http://127.0.0.1:1/"; // nothing listens on port 1
    // Set beforehand to show that a failed send leaves new_cookies untouched.
    refused.new_cookies = "kept";
    refused.run();
    EXPECT_EQ(refused.status, "711 发送请求失败!");
    EXPECT_EQ(refused.result, "");
    EXPECT_EQ(refused.new_cookies, "kept");

    // An empty string, a string with no scheme, a non-HTTP scheme and a URL with no host each give
    // status 701.
    for (const char* url : {"", "not a url", "ftp://127.0.0.1/file", "http://"}) {
        Exchange bad;
        bad.url = url;
        bad.run();
        EXPECT_EQ(bad.status, "701 解析URL地址失败!") << url;
    }
}

// Each thread sends its own cookie text and checks that no other thread's id turns up in its echo
// or in its merged cookies.
TEST_F(HttpRequest, FiftyThreadsAtOnceEachWithItsOwnCookies) {
    constexpr int threads = 50;
    std::atomic<int> right{0};
    std::vector<std::string> failures(threads);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([i, &right, &failures] {
            const std::string id = std::to_string(i);
            std::string cookies = "id=" + id;
            std::string status;
            // Status is the sixteenth argument, so every parameter before it is given as {}; the
            // second call stops at the timeout.
            const std::string echoed = http_request(fixture() + "/echo/" + id + "?n=" + id, 0, {}, cookies,
                                                    {}, {}, {}, {}, {}, {}, {}, {}, {}, 20, {}, status);
            const std::string set = http_request(fixture() + "/cookies/set", 0, {}, cookies, {}, {}, {}, {},
                                                 {}, {}, {}, {}, {}, 20);
            // After /cookies/set the expected text is "a=1; b=2; id=N", following the merge order
            // shown in ResponseCookiesAndLocation.
            if (!contains(echoed, "target=/echo/" + id + "?n=" + id + "\n") ||
                !contains(echoed, "Cookie: id=" + id + "\n") || set != "cookies" ||
                cookies != "a=1; b=2; id=" + id)
                failures[i] = status + " / " + cookies + " / " + echoed;
            else
                ++right;
        });
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(right.load(), threads);
    for (const auto& f : failures)
        EXPECT_EQ(f, "");
}

TEST_F(HttpRequest, HostileResponsesEndWithoutHarm) {
    // A 10 MB header block: the back end may refuse it, but the call ends and reports.
    auto huge = at("/huge-headers?mb=10");
    huge.timeout = 20;
    huge.run();
    // A non-empty status is enough to show the call returned and reported, whether or not the back
    // end refused the headers.
    EXPECT_FALSE(huge.status.empty());
    if (huge.status == "200 OK") {
        EXPECT_EQ(huge.result, "after the headers");
    }

    // Twenty thousand Set-Cookie lines (the million-line case runs over the scripted transport: WinHTTP's own
    // cookie store, on while cookies are supplied, slows down with the square of the count under Wine).
    auto many = at("/many-cookies?n=20000");
    many.cookies = "keep=1";
    many.timeout = 20;
    many.run();
    EXPECT_FALSE(many.status.empty());
    if (many.status == "200 OK") {
        // keep=1 is not set by the response, so by the merge order it stays at the end of the
        // cookie text.
        EXPECT_TRUE(many.cookie_text.ends_with("keep=1"));
    }
}

TEST_F(HttpRequest, ALargeBodyIsReadWhole) {
    // 200 << 20 is 209,715,200 bytes.
    constexpr std::size_t size = 200u << 20;
    auto e = at("/bytes?n=" + std::to_string(size));
    e.timeout = 60;
    e.run();
    EXPECT_EQ(e.status, "200 OK");
    ASSERT_EQ(e.bytes.size(), size);
    ASSERT_EQ(e.result.size(), size);
    bool pattern = true;
    // Samples every 4099th byte against the pattern 'a' + i % 26; for example, i = 4099 gives 4099
    // % 26 = 17, so the byte is 'r'.
    for (std::size_t i = 0; i < size && pattern; i += 4099)
        pattern = e.bytes[i] == static_cast<char>('a' + i % 26);
    EXPECT_TRUE(pattern);
}

// Another origin: a second loopback port of the fixture.
TEST_F(HttpRequest, TheCookieNeverReachesASecondOrigin) {
    auto away = at("/redirect/away");
    away.cookies = "PANWEB=secret; s=1";
    away.extra_headers = "Authorization: Basic c2VjcmV0";
    away.user = "user";
    away.password = "pass";
    away.run();
    EXPECT_EQ(away.status, "200 OK");
    EXPECT_TRUE(contains(away.result, "target=/echo/away\n")) << away.result;
    // Neither the caller's Authorization header nor the basic credentials from user and password
    // reach the other origin.
    EXPECT_FALSE(contains(lower(away.result), "cookie:")) << away.result;
    EXPECT_FALSE(contains(away.result, "secret")) << away.result;
    EXPECT_FALSE(contains(lower(away.result), "authorization:")) << away.result;
    // The final response sets no cookies, so the cookie text comes back exactly as it was sent.
    EXPECT_EQ(away.cookie_text, "PANWEB=secret; s=1");

    // Within the origin the cookie goes along, with what the redirect set.
    auto home = at("/redirect/cookie");
    home.cookies = "PANWEB=secret";
    home.run();
    EXPECT_TRUE(contains(home.result, "PANWEB=secret")) << home.result;
    EXPECT_TRUE(contains(home.result, "r=1")) << home.result;

    // A form is not re-sent to another origin: the redirect is the answer.
    auto post = at("/redirect/away?code=307");
    post.method = 1;
    post.body = "fs_id=1";
    post.cookies = "PANWEB=secret";
    post.run();
    // A 307 keeps the method and body, so a POST redirected to another origin is not followed and
    // the 307 is returned.
    EXPECT_EQ(post.status.substr(0, 3), "307");
    EXPECT_FALSE(contains(post.result, "fs_id")) << post.result;

    auto strict = at("/redirect/away");
    strict.cookies = "PANWEB=secret";
    // same_origin_only turns any cross-origin redirect into the answer, with an empty body and an
    // absolute location.
    strict.bounds.same_origin_only = true;
    strict.run();
    EXPECT_EQ(strict.result, "");
    EXPECT_EQ(strict.status, "302 Found");
    EXPECT_TRUE(strict.location.ends_with("/echo/away")) << strict.location;
}

TEST_F(HttpRequest, BodyCapDeadlineAndCancel) {
    struct Cap {
        std::size_t size, cap;
        bool fails;
    };
    for (const Cap c :
         {Cap{100000, 100000, false}, Cap{100001, 100000, true}, Cap{64u << 20, 1u << 20, true}}) {
        auto e = at("/bytes?n=" + std::to_string(c.size));
        e.bounds.max_body_bytes = c.cap;
        e.run();
        EXPECT_EQ(e.status, c.fails ? "713 读取数据失败!" : "200 OK") << c.size;
        EXPECT_EQ(e.result.size(), c.fails ? 0u : c.size);
    }
    // A body of many reads arrives whole and in order.
    {
        // A size under the 1 MiB cap that takes several reads; every byte is checked against the
        // 'a' + i % 26 pattern for order.
        auto e = at("/bytes?n=700001");
        e.bounds.max_body_bytes = 1u << 20;
        e.run();
        ASSERT_EQ(e.result.size(), 700001u) << e.status;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < e.result.size(); ++i)
            wrong += e.result[i] != static_cast<char>('a' + i % 26) ? 1 : 0;
        EXPECT_EQ(wrong, 0u);
    }

    // A byte every 300 ms keeps every idle time-out happy; the deadline ends it.
    auto trickle = at("/trickle?ms=300&n=200");
    trickle.bounds.deadline_seconds = 2;
    auto start = Clock::now();
    trickle.run();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8)) << "the deadline did not hold";
    EXPECT_EQ(trickle.status, "713 读取数据失败!");
    EXPECT_EQ(trickle.result, "");

    // When the deadline passes before any headers arrive, the status is 712 rather than 713.
    auto before_answer = at("/stall?ms=10000");
    before_answer.bounds.deadline_seconds = 1;
    before_answer.run();
    EXPECT_EQ(before_answer.status, "712 服务器未响应!");

    // A stop while the server sends nothing, before and after its headers.
    for (const char* path : {"/stall?ms=10000", "/never"}) {
        std::atomic<bool> stop{false};
        auto e = at(path);
        // A 30 s timeout means only the stop flag, set after 300 ms, can end the call within the
        // 2500 ms bound.
        e.timeout = 30;
        e.bounds.cancel = &stop;
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
        start = Clock::now();
        e.run();
        const auto took = Clock::now() - start;
        // The thread is joined before the next loop pass so that stop, which it holds by
        // reference, outlives it.
        stopper.join();
        EXPECT_LT(took, std::chrono::milliseconds(2500)) << path << ": the stop was not prompt";
        EXPECT_EQ(e.status, "712 服务器未响应!") << path;
        EXPECT_EQ(e.result, "");
    }
}

} // namespace
} // namespace vestrel
