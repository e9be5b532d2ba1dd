// The HTTP request routine over the scripted transport: every step's failure, what each step is given, the
// default headers, and what is taken out of a response. No network.
#include "web/http_fake_transport.h"
#include "web/http_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <string>

namespace vestrel {
namespace {

using Step = FakeHttpTransport::Step;

// The exact block that http_header_block appends after the caller's own lines. The tests compare
// whole strings, so any change to the text or order of these lines breaks several cases below. A
// Cookie line, when one is added, comes after the last of them.
const std::string default_headers =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"
    "Accept: text/html, application/xhtml+xml, */*\r\n"
    "Accept-Encoding: gbk, GB2312\r\n"
    "Accept-Language: zh-cn\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "Cache-Control: no-cache\r\n";

// Every output preset, so that a test sees what the routine wrote and what it left alone.
struct Outputs {
    // Each preset differs from anything a finished exchange writes, so a field still holding its
    // preset shows the routine left it alone. "k=1" is also the cookie text sent with the request.
    std::string cookies = "k=1", new_cookies = "old-new", headers = "old-headers", location = "old-location",
                status = "old-status", bytes = "old-bytes";
};

std::string run_full(FakeHttpTransport& fake, Outputs& o, std::string_view url = "http://example.test/p",
                     std::optional<bool> no_redirect = std::nullopt) {
    return http_request(fake, url, 0, std::nullopt, o.cookies, o.new_cookies, std::nullopt, o.headers,
                        no_redirect, "user", "secret", "127.0.0.1:3128", "puser", "psecret", 5, o.location,
                        o.status, o.bytes);
}

// Failing one scripted step at a time must give an empty result and that step's own status text.
// Every other output keeps its preset, and the handles opened before the failure are still closed.
TEST(HttpRequestFailures, EachStepFailsWithItsOwnTextAndLeavesTheOtherOutputs) {
    struct Case {
        Step step;
        const char* text;
    };
    // Both credential steps report the same 707 text, and no case here expects a 706 text.
    const Case cases[] = {
        {Step::check_platform, "700 当前系统不支持WinHttp服务!"},
        {Step::crack_url, "701 解析URL地址失败!"},
        {Step::open_session, "702 创建WinHttp会话失败!"},
        {Step::connect, "703 创建WinHttp连接失败!"},
        {Step::open_request, "704 创建WinHttp请求失败!"},
        {Step::set_timeouts, "705 设置超时时间失败!"},
        {Step::set_server_credentials, "707 设置代理凭证失败!"},
        {Step::set_proxy_credentials, "707 设置代理凭证失败!"},
        {Step::set_cookie_handling, "708 禁止自动设置Cookies失败!"},
        {Step::disable_redirects, "709 重定向设置失败!"},
        {Step::add_headers, "710 设置协议头失败!"},
        {Step::send, "711 发送请求失败!"},
        {Step::receive_response, "712 服务器未响应!"},
    };
    for (const auto& c : cases) {
        FakeHttpTransport fake;
        fake.fail_at = c.step;
        // A cookie and a Location are scripted so that a failing step which still parsed the
        // answer would change the cookie or location outputs.
        fake.header_block = "HTTP/1.1 200 OK\r\nSet-Cookie: n=1\r\nLocation: /x\r\n\r\n";
        fake.body = "body";
        Outputs o;
        // no_redirect is set, so the Location /x in the scripted answer cannot start a second
        // exchange.
        EXPECT_EQ(run_full(fake, o, "http://example.test/p", true), "") << c.text;
        EXPECT_EQ(o.status, c.text);
        EXPECT_EQ(o.cookies, "k=1") << c.text;
        EXPECT_EQ(o.new_cookies, "old-new") << c.text;
        EXPECT_EQ(o.headers, "old-headers") << c.text;
        EXPECT_EQ(o.location, "old-location") << c.text;
        EXPECT_EQ(o.bytes, "old-bytes") << c.text;
        // The fake counts close calls; at least one must happen on the failing path too.
        EXPECT_GE(fake.closes, 1) << c.text << ": handles not closed";
    }
}

// No step is set to fail, yet an empty URL still gives an empty result and the URL-parsing error.
TEST(HttpRequestFailures, AnEmptyUrlFailsWithoutAsking) {
    FakeHttpTransport fake;
    std::string status;
    EXPECT_EQ(http_request(fake, "", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, status), "");
    EXPECT_EQ(status, "701 解析URL地址失败!");
}

// The body breaks after 4 bytes and is read 3 at a time, so the reads give "012", then "3", then
// the failure. The 4 bytes already read become the result and the raw bytes, and the answer's own
// status line replaces the read error.
TEST(HttpRequestFailures, ABrokenBodyKeepsWhatWasReadAndTheStatusReplacesTheError) {
    FakeHttpTransport fake;
    fake.fail_at = Step::read_data;
    fake.body = "0123456789";
    fake.break_after = 4;
    fake.chunk = 3;
    Outputs o;
    EXPECT_EQ(run_full(fake, o), "0123");
    EXPECT_EQ(o.status, "200 OK");
    EXPECT_EQ(o.bytes, "0123");

    // When the header query then fails too, the result is empty and the read error stays.
    FakeHttpTransport both;
    // Here the header query fails as well. Nothing read is kept and the read error stays as the
    // status.
    both.fail_at = Step::read_data;
    both.headers_fail = true;
    both.body = "0123456789";
    both.break_after = 4;
    Outputs p;
    EXPECT_EQ(run_full(both, p), "");
    EXPECT_EQ(p.status, "713 读取数据失败!");
    EXPECT_EQ(p.bytes, "old-bytes");
}

// When the raw headers cannot be queried, the body is dropped. The status is not written, and the
// cookie text is not merged.
TEST(HttpRequestFailures, AFailedHeaderQueryGivesAnEmptyResultEvenWithABody) {
    FakeHttpTransport fake;
    fake.fail_at = Step::query_raw_headers;
    fake.body = "a body";
    Outputs o;
    EXPECT_EQ(run_full(fake, o), "");
    EXPECT_EQ(o.status, "old-status");
    EXPECT_EQ(o.cookies, "k=1");
}

// With https the proxy name goes to the transport as given, and with http it gets an "http="
// prefix. An empty proxy string counts as no proxy. The port comes from the scheme, 443 or 80,
// unless the URL names one, as 8443 does.
TEST(HttpRequestSteps, SecureFlagAndProxyForm) {
    struct Case {
        const char* url;
        const char* proxy;
        bool secure;
        ProxyAccess access;
        const char* proxy_name;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"https://example.test/a", "10.0.0.1:8080", true, ProxyAccess::named, "10.0.0.1:8080", 443},
        {"http://example.test/a", "10.0.0.1:8080", false, ProxyAccess::named, "http=10.0.0.1:8080", 80},
        {"https://example.test:8443/a", "", true, ProxyAccess::none, "", 8443},
        {"http://example.test/a", nullptr, false, ProxyAccess::none, "", 80},
    };
    for (const auto& c : cases) {
        FakeHttpTransport fake;
        std::optional<std::string_view> proxy;
        if (c.proxy)
            proxy = c.proxy;
        // The twelfth argument is the proxy; the others stay at their defaults.
        http_request(fake, c.url, {}, {}, {}, {}, {}, {}, {}, {}, {}, proxy);
        EXPECT_EQ(fake.secure, c.secure) << c.url;
        EXPECT_EQ(fake.access, c.access) << c.url;
        EXPECT_EQ(fake.proxy_name, c.proxy_name) << c.url;
        EXPECT_EQ(fake.host, "example.test");
        EXPECT_EQ(fake.port, c.port) << c.url;
    }
}

// Method numbers 1, 2 and 3 map to POST, HEAD and PUT; 0, 4, -1 and no value all give GET. The
// body is handed to the transport whatever the method, even for GET and HEAD.
TEST(HttpRequestSteps, MethodNamesAndObjectNames) {
    struct MethodCase {
        std::optional<std::int32_t> method;
        const char* name;
    };
    const MethodCase methods[] = {
        {std::nullopt, "GET"}, {0, "GET"}, {1, "POST"}, {2, "HEAD"}, {3, "PUT"}, {4, "GET"}, {-1, "GET"}};
    for (const auto& m : methods) {
        FakeHttpTransport fake;
        http_request(fake, "http://h/", m.method, "payload");
        EXPECT_EQ(fake.method, m.name);
        EXPECT_EQ(fake.body_sent, "payload");
    }
    struct ObjectCase {
        const char* url;
        const char* object;
    };
    // The object name is the path plus its query, with percent escapes kept as they are. A URL
    // with no path sends "/", and in that case a query that follows the host is dropped.
    const ObjectCase objects[] = {
        {"http://h", "/"},
        {"http://h:8080", "/"},
        {"http://h/a/b?x=1&y=2", "/a/b?x=1&y=2"},
        {"http://h/api/list?dir=%2F&page=1", "/api/list?dir=%2F&page=1"},
        {"http://h?x=1", "/"}, // no path: the query is not used
    };
    for (const auto& o : objects) {
        FakeHttpTransport fake;
        http_request(fake, o.url);
        EXPECT_EQ(fake.object_name, o.object) << o.url;
    }
}

// The timeout in seconds becomes milliseconds; none, zero or a negative value gives 30000 ms.
// 2147483647 s times 1000 would pass the int range, and the expected value is that same
// 2147483647, so the product is held at the int maximum.
TEST(HttpRequestSteps, TimeoutsCredentialsAndOptions) {
    struct TimeoutCase {
        std::optional<std::int32_t> seconds;
        int ms;
    };
    const TimeoutCase timeouts[] = {
        {std::nullopt, 30000}, {0, 30000}, {-3, 30000}, {5, 5000}, {2147483647, 2147483647}};
    for (const auto& t : timeouts) {
        FakeHttpTransport fake;
        http_request(fake, "http://h/", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, t.seconds);
        EXPECT_EQ(fake.timeout_ms, t.ms);
    }

    // Credentials only when both halves are given.
    FakeHttpTransport half;
    // A user without a password, and a proxy user without a proxy password, must not even reach
    // the credential steps: neither name appears in the fake's call list.
    http_request(half, "http://h/", {}, {}, {}, {}, {}, {}, {}, "user", "", {}, "puser", {});
    EXPECT_EQ(half.calls.end(), std::find(half.calls.begin(), half.calls.end(), "set_server_credentials"));
    EXPECT_EQ(half.calls.end(), std::find(half.calls.begin(), half.calls.end(), "set_proxy_credentials"));
    FakeHttpTransport both;
    http_request(both, "http://h/", {}, {}, {}, {}, {}, {}, {}, "user", "pw", {}, "puser", "ppw");
    EXPECT_EQ(both.server_user, "user");
    EXPECT_EQ(both.server_password, "pw");
    EXPECT_EQ(both.proxy_user, "puser");
    EXPECT_EQ(both.proxy_password, "ppw");

    // Cookie handling follows whether cookies were supplied, not their value. The routine follows redirects
    // itself, so the transport's own following is always switched off.
    std::string empty_cookies;
    FakeHttpTransport with;
    http_request(with, "http://h/", {}, {}, empty_cookies);
    EXPECT_EQ(with.cookie_handling, true);
    EXPECT_TRUE(with.redirects_disabled);
    EXPECT_EQ(with.headers_sent.find("Cookie"), std::string::npos)
        << "an empty cookie text adds no Cookie header";
    // With no cookie text supplied the flag is false. Here no_redirect is passed, and redirects
    // are still disabled on the transport.
    FakeHttpTransport without;
    http_request(without, "http://h/", {}, {}, {}, {}, {}, {}, true);
    EXPECT_EQ(without.cookie_handling, false);
    EXPECT_TRUE(without.redirects_disabled);
}

// The caller's extra text comes first with one "\r\n" appended, then the defaults, then a Cookie
// line only when the cookie text is not empty. A default line is left out when the caller's text
// already names that header.
TEST(HttpHeaderBlock, DefaultsAndTheirProbes) {
    struct Case {
        const char* extra;
        const char* cookies;
        std::string expected;
    };
    const Case cases[] = {
        {"", "", default_headers},
        {"", "a=1; b=2", default_headers + "Cookie: a=1; b=2\r\n"},
        {"X-A: 1", "a=1", "X-A: 1\r\n" + default_headers + "Cookie: a=1\r\n"},
        // "\r\n" is appended once, whatever the caller's text ends with.
        {"X-A: 1\r\n", "", "X-A: 1\r\n\r\n" + default_headers},
        // Probes that ignore case.
        {"user-agent: me", "",
         "user-agent: me\r\n" + default_headers.substr(default_headers.find("Accept: "))},
        {"COOKIE: z=9", "a=1", "COOKIE: z=9\r\n" + default_headers},
        // Content-Type is probed with exact case: a lower-case line does not suppress the default.
        {"content-type: text/plain", "", "content-type: text/plain\r\n" + default_headers},
        {"Content-Type: text/plain", "",
         "Content-Type: text/plain\r\n" +
             std::string(default_headers)
                 .replace(default_headers.find("Content-Type: application"),
                          std::string("Content-Type: application/x-www-form-urlencoded\r\n").size(), "")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_header_block(c.extra, c.cookies), c.expected) << c.extra << " / " << c.cookies;
}

// The routine sends exactly the block built above: the extra line, the defaults, and the supplied
// cookie text as the last line.
TEST(HttpHeaderBlock, TheRoutineSendsItWithTheSuppliedCookies) {
    FakeHttpTransport fake;
    std::string cookies = "s=1";
    http_request(fake, "http://h/", 1, "x=1", cookies, {}, "X-Requested-With: XMLHttpRequest");
    EXPECT_EQ(fake.headers_sent,
              "X-Requested-With: XMLHttpRequest\r\n" + default_headers + "Cookie: s=1\r\n");
}

// Set-Cookie is matched in any case. Each line contributes only its name=value before the first
// ";", trimmed of spaces, and the pairs are joined with "; ". When Location appears twice the last
// one wins, and a block without its final blank line is still read.
TEST(HttpResponseHeaders, CookiesAndLocation) {
    struct Case {
        std::string block;
        const char* new_cookies;
        const char* location;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nset-cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n\r\n", "a=1; b=2", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "", ""},
        {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", "", "/x"},
        {"HTTP/1.1 302 Found\r\nlocation: /first\r\nLOCATION: /second\r\n\r\n", "", "/second"},
        {"HTTP/1.1 200 OK\r\nSET-COOKIE:c=3;\r\nSet-Cookie:   d=4   \r\n\r\n", "c=3; d=4", ""},
        // A header line without a colon is no cookie and no location, and does no harm.
        {"HTTP/1.1 200 OK\r\nthis line has no colon\r\nSet-Cookie: e=5; HttpOnly\r\n\r\n", "e=5", ""},
        // A block cut short and one that is not HTTP at all.
        {"HTTP/1.1 200 OK\r\nSet-Cookie: f=6", "f=6", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto facts = parse_response_headers(c.block);
        EXPECT_EQ(facts.new_cookies, c.new_cookies) << c.block;
        EXPECT_EQ(facts.location, c.location) << c.block;
    }
}

// The status text is everything after the first space of the first line, up to its line break or
// the end of the block. "HTTP/1.1" alone has no space and gives an empty text.
TEST(HttpResponseHeaders, StatusText) {
    EXPECT_EQ(http_status_text("HTTP/1.1 200 OK\r\nA: b\r\n\r\n"), "200 OK");
    EXPECT_EQ(http_status_text("HTTP/1.1 404 Not Found\r\n\r\n"), "404 Not Found");
    EXPECT_EQ(http_status_text("HTTP/1.1 204 No Content"), "204 No Content");
    EXPECT_EQ(http_status_text("HTTP/1.1"), "");
    EXPECT_EQ(http_status_text(""), "");
}

// The body is read 2 bytes at a time. The text result stops at the zero byte, giving "abc", while
// the raw bytes keep all 7. In the merge the response's a=1 replaces the supplied a=0; the new
// pairs come first, followed by the supplied k=1.
TEST(HttpRequestResponse, OutputsOfASuccessfulExchange) {
    FakeHttpTransport fake;
    fake.header_block = "HTTP/1.1 200 OK\r\nset-cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n\r\n";
    fake.body = std::string("abc\0def", 7);
    fake.chunk = 2;
    Outputs o;
    o.cookies = "a=0; k=1";
    EXPECT_EQ(run_full(fake, o), "abc"); // the text ends before the zero byte
    EXPECT_EQ(o.bytes, std::string("abc\0def", 7));
    EXPECT_EQ(o.status, "200 OK");
    EXPECT_EQ(o.headers, fake.header_block);
    EXPECT_EQ(o.new_cookies, "a=1; b=2");
    EXPECT_EQ(o.cookies, "a=1; b=2; k=1");
    EXPECT_EQ(o.location, ""); // no Location: no stale value from an earlier call

    // Without Set-Cookie lines the supplied cookies are merged with an empty text: normalised, nothing lost.
    FakeHttpTransport plain;
    std::string cookies = "a = 1 ;b=2", new_cookies = "stale";
    http_request(plain, "http://h/", {}, {}, cookies, new_cookies);
    EXPECT_EQ(cookies, "a=1; b=2");
    EXPECT_EQ(new_cookies, "");
}

// The new cookies are reported even when no cookie text was supplied to merge them into.
TEST(HttpRequestResponse, CookiesAreMergedOnlyIntoASuppliedText) {
    FakeHttpTransport fake;
    fake.header_block = "HTTP/1.1 200 OK\r\nSet-Cookie: n=1\r\n\r\n";
    std::string new_cookies;
    http_request(fake, "http://h/", {}, {}, {}, new_cookies);
    EXPECT_EQ(new_cookies, "n=1");
}

// Only the first 1024 bytes are searched. "<meta charset=" is 14 bytes, so after 1007 spaces it
// ends at byte 1021, and the 3 bytes left in the window give "big". After 1010 spaces the window
// ends at the "=", before the name starts. Quotes are optional, and the name keeps its case.
TEST(HttpCharset, DeclaredCharsetWithinTheFirst1024Bytes) {
    struct Case {
        std::string page;
        const char* charset;
    };
    const Case cases[] = {
        {"<html><meta charset=\"gbk\"></html>", "gbk"},
        {"<META http-equiv=\"Content-Type\" content=\"text/html; charset=GB2312\">", "GB2312"},
        {"<meta charset=utf-8>", "utf-8"},
        {"<meta content=\"text/html;charset='big5'\">", "big5"},
        {"<html><body>no declaration</body></html>", ""},
        {"<meta\ncharset=gbk>", ""}, // "." does not cross a line break
        {std::string(1100, ' ') + "<meta charset=\"gbk\">", ""},
        {std::string(1010, ' ') + "<meta charset=\"gbk\">", ""}, // cut inside the declaration
        {std::string(1007, ' ') + "<meta charset=big5>", "big"}, // the window ends within the name
    };
    for (const auto& c : cases)
        EXPECT_EQ(declared_charset(c.page), c.charset) << c.page.substr(0, 80);
}

// A declared gbk, gb2312 or big5 page is converted to UTF-8 with the meta tag left in place. UTF-8
// and undeclared pages come back unchanged.
TEST(HttpCharset, PagesComeBackInUtf8) {
    const std::string utf8_text = "\xE4\xB8\xAD\xE6\x96\x87"; // 中文
    struct Case {
        std::string page;
        std::string expected;
    };
    const Case cases[] = {
        {"<meta charset=\"gbk\">\xD6\xD0\xCE\xC4", "<meta charset=\"gbk\">" + utf8_text},
        {"<meta charset=\"gb2312\">\xD6\xD0\xCE\xC4", "<meta charset=\"gb2312\">" + utf8_text},
        {"<meta charset=\"big5\">\xA4\xA4\xA4\xE5", "<meta charset=\"big5\">" + utf8_text},
        {"<meta charset=\"utf-8\">" + utf8_text, "<meta charset=\"utf-8\">" + utf8_text},
        {"<p>" + utf8_text, "<p>" + utf8_text},
        // An unknown charset leaves the bytes as they came.
        {"<meta charset=\"x-unknown\">\xD6\xD0", "<meta charset=\"x-unknown\">\xD6\xD0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page_text_as_utf8(c.page), c.expected) << c.page;

    // The whole routine applies the same conversion to an HTML answer.
    FakeHttpTransport fake;
    fake.header_block = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\n\r\n";
    fake.body = cases[0].page;
    EXPECT_EQ(http_request(fake, "http://h/"), cases[0].expected);
}

// An answer counts as HTML when its Content-Type is text/html in any case. With no Content-Type,
// it counts when the body starts, after white space, with a DOCTYPE html or an html tag in any
// case; "<htm" is too short to count. Only HTML is converted, so the text differs from the body
// exactly in the HTML cases, whose GBK bytes change.
TEST(HttpCharset, OnlyHtmlPagesAreSearchedForACharset) {
    const std::string gbk_meta = "<meta charset=\"gbk\">\xD6\xD0\xCE\xC4";
    struct Case {
        const char* content_type; // nullptr: no Content-Type line
        std::string body;
        bool html;
    };
    const Case cases[] = {
        {"text/html", gbk_meta, true},
        {"TEXT/HTML; charset=gbk", gbk_meta, true},
        // A listing whose file name reads like a charset declaration stays as it came.
        {"application/json", "{\"list\":[{\"path\":\"/<meta charset=gbk>\xE4\xB8\xAD\"}]}", false},
        {"text/plain", gbk_meta, false},
        {nullptr, "{\"path\":\"<meta charset=gbk>\"}", false},
        {nullptr, gbk_meta, false},
        {nullptr, " \r\n<!DOCTYPE html>" + gbk_meta, true},
        {nullptr, "\n<HTML>" + gbk_meta, true},
        {nullptr, "<htm", false},
    };
    for (const auto& c : cases) {
        std::string block = "HTTP/1.1 200 OK\r\n";
        if (c.content_type != nullptr)
            block += std::string("Content-Type: ") + c.content_type + "\r\n";
        block += "\r\n";
        EXPECT_EQ(response_is_html(block, c.body), c.html) << block << c.body;
        FakeHttpTransport fake;
        fake.header_block = block;
        fake.body = c.body;
        const std::string text = http_request(fake, "http://h/");
        EXPECT_EQ(text == c.body, !c.html) << "converted only when HTML: " << c.body;
    }
}

// The filler lines of about 1 KB each run past 10 MB, and the Location line after all of them must
// still be found. The body is empty, so the result is too.
TEST(HttpHostileResponses, HugeHeaderBlocksAndManyCookiesStayLinear) {
    // A 10 MB header block of long lines.
    FakeHttpTransport huge;
    huge.header_block = "HTTP/1.1 200 OK\r\n";
    const std::string filler(1000, 'h');
    while (huge.header_block.size() < 10u << 20)
        huge.header_block += "X-Filler: " + filler + "\r\n";
    huge.header_block += "Location: /after\r\n\r\n";
    Outputs o;
    EXPECT_EQ(run_full(huge, o), "");
    EXPECT_EQ(o.status, "200 OK");
    EXPECT_EQ(o.location, "/after");

    // A million Set-Cookie lines merged into a supplied cookie text.
    FakeHttpTransport many;
    many.header_block = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 1000000; ++i)
        many.header_block += "Set-Cookie: c" + std::to_string(i) + "=1; Path=/\r\n";
    many.header_block += "\r\n";
    std::string cookies = "keep=1", new_cookies;
    http_request(many, "http://h/", {}, {}, cookies, new_cookies);
    EXPECT_EQ(new_cookies.substr(0, 14), "c0=1; c1=1; c2");
    EXPECT_EQ(std::count(cookies.begin(), cookies.end(), ';'), 1000000);
    EXPECT_TRUE(cookies.ends_with("c999999=1; keep=1"));
}

// The text result ends at the first zero byte, so it is empty while the raw bytes hold the whole 1
// MB.
TEST(HttpHostileResponses, BodiesOfZeroBytes) {
    FakeHttpTransport fake;
    fake.body = std::string(1 << 20, '\0');
    Outputs o;
    EXPECT_EQ(run_full(fake, o), "");
    EXPECT_EQ(o.bytes.size(), 1u << 20);
    EXPECT_EQ(o.status, "200 OK");
}

// Redirects: what each hop carries and where the chain ends.
FakeHttpTransport::Answer redirect(int code, const std::string& to, const std::string& extra = "") {
    // A redirect answer with reason "Moved", its Location, and any extra header lines (each ending
    // in "\r\n"), followed by the blank line and an empty body.
    return {"HTTP/1.1 " + std::to_string(code) + " Moved\r\nLocation: " + to + "\r\n" + extra + "\r\n", ""};
}
// The final answer of a chain: 200, a cookie far=1 and the body "landed".
const FakeHttpTransport::Answer landed{"HTTP/1.1 200 OK\r\nSet-Cookie: far=1\r\n\r\n", "landed"};

// Looks in a lower-case copy for a Cookie or an Authorization line, so it covers both, the name
// notwithstanding.
bool has_cookie_line(const std::string& headers) {
    std::string lower = headers;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("cookie:") != std::string::npos || lower.find("authorization:") != std::string::npos;
}

// The cookie text, the caller's Authorization line and the server credentials go on to the next
// hop only when the scheme, host (in any case) and port match the first URL. An explicit :443 on
// https matches the default. A downgrade to http or any other host or port gets none of them.
TEST(HttpRedirects, TheCookieLineGoesOnlyToTheOriginItWasGivenFor) {
    struct Case {
        const char* url;
        std::string location;
        bool cookie_on_second_hop;
    };
    const Case cases[] = {
        {"https://svc.test/a", "/b", true},
        {"https://svc.test/a/b", "c?x=1", true},
        {"https://svc.test/a", "https://SVC.test:443/b", true},
        {"https://svc.test/a", "http://svc.test/b", false},       // a downgrade to plain http
        {"https://svc.test/a", "//evil.test/b", false},           // scheme-relative, another host
        {"https://svc.test/a", "https://evil.test/b", false},     // another host
        {"https://svc.test/a", "https://svc.test:8443/b", false}, // another port
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/b", false},
        {"http://127.0.0.1:8080/a", "http://localhost:8080/b", false},
    };
    for (const auto& c : cases) {
        FakeHttpTransport fake;
        fake.answers = {redirect(302, c.location, "Set-Cookie: hop=1\r\n"), landed};
        std::string cookies = "PANWEB=secret", status;
        const std::string text =
            http_request(fake, c.url, 0, {}, cookies, {}, "Authorization: Basic eA==", {}, {}, "user", "pw",
                         {}, {}, {}, {}, {}, status);
        ASSERT_EQ(fake.exchanges.size(), 2u) << c.location;
        EXPECT_EQ(text, "landed");
        EXPECT_EQ(status, "200 OK");
        EXPECT_TRUE(fake.exchanges[0].headers_sent.find("Cookie: PANWEB=secret\r\n") != std::string::npos);
        EXPECT_TRUE(fake.exchanges[0].server_credentials);
        const auto& second = fake.exchanges[1];
        EXPECT_EQ(has_cookie_line(second.headers_sent), c.cookie_on_second_hop) << c.location << "\n"
                                                                                << second.headers_sent;
        EXPECT_EQ(second.server_credentials, c.cookie_on_second_hop) << c.location;
        if (c.cookie_on_second_hop) {
            // The origin's own redirect adds its cookie to the next hop, and the final answer is merged.
            EXPECT_TRUE(second.headers_sent.find("hop=1") != std::string::npos) << second.headers_sent;
            // Only the final answer is merged: far=1 joins the supplied text, while the hop's own
            // hop=1 rides along to the next request and is not kept.
            EXPECT_EQ(cookies, "far=1; PANWEB=secret");
        } else {
            EXPECT_EQ(cookies, "PANWEB=secret") << "another origin's cookies never join the service's";
        }
    }
    // A relative Location is resolved against the directory of the request path: "c?x=1" from /a/b
    // becomes /a/c?x=1.
    FakeHttpTransport relative;
    relative.answers = {redirect(302, "c?x=1"), landed};
    http_request(relative, "https://svc.test/a/b");
    EXPECT_EQ(relative.exchanges[1].object_name, "/a/c?x=1");
}

// 302 and 303 go on as GET without the body, except that a HEAD stays HEAD. 307 and 308 keep both
// method and body, and are not followed to another origin. Schemes other than http(s), and codes
// that are not redirects, such as 304, end the chain. Only the first three characters of the
// status are compared.
TEST(HttpRedirects, MethodsBodiesAndWhereTheChainStops) {
    struct Case {
        int code;
        const char* location;
        std::int32_t method;
        std::size_t exchanges;
        const char* second_method;
        const char* second_body;
        const char* status;
    };
    const Case cases[] = {
        {302, "/b", 1, 2, "GET", "", "200 OK"},
        {303, "/b", 3, 2, "GET", "", "200 OK"},
        {307, "/b", 1, 2, "POST", "form=1", "200 OK"},
        {308, "/b", 3, 2, "PUT", "form=1", "200 OK"},
        {303, "/b", 2, 2, "HEAD", "", "200 OK"},
        // A form is never re-sent to another origin: the redirect is the answer.
        {307, "https://evil.test/b", 1, 1, "", "", "307 Moved"},
        {308, "http://svc.test/b", 3, 1, "", "", "308 Moved"},
        // Losing the body, a POST may go on as a GET, without the cookie.
        {302, "https://evil.test/b", 1, 2, "GET", "", "200 OK"},
        // Not http(s), or not a redirect: the answer as it is.
        {302, "ftp://svc.test/b", 0, 1, "", "", "302 Moved"},
        {304, "/b", 0, 1, "", "", "304 Moved"},
    };
    for (const auto& c : cases) {
        FakeHttpTransport fake;
        fake.answers = {redirect(c.code, c.location), {"HTTP/1.1 200 OK\r\n\r\n", "b"}};
        std::string status;
        http_request(fake, "https://svc.test/a", c.method, "form=1", {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
                     {}, {}, status);
        ASSERT_EQ(fake.exchanges.size(), c.exchanges) << c.code << " " << c.location;
        if (c.exchanges == 2) {
            EXPECT_EQ(fake.exchanges[1].method, c.second_method) << c.code;
            EXPECT_EQ(fake.exchanges[1].body_sent, c.second_body) << c.code;
        } else {
            EXPECT_EQ(status.substr(0, 3), std::string(c.status).substr(0, 3)) << c.code << " " << c.location;
        }
    }

    // Every hop answers the same redirect. The first request plus ten followed redirects make 11
    // exchanges, after which the result is empty and the status is the no-response error.
    FakeHttpTransport loop;
    loop.answers = {redirect(302, "/again")};
    std::string status = "old";
    EXPECT_EQ(http_request(loop, "http://h/", 0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, status),
              "");
    EXPECT_EQ(status, http_error_no_response);
    EXPECT_EQ(loop.exchanges.size(), 11u) << "ten redirects are followed, not more";

    FakeHttpTransport stay;
    stay.answers = {redirect(302, "/b"), landed};
    http_request(stay, "http://h/", 0, {}, {}, {}, {}, {}, true);
    EXPECT_EQ(stay.exchanges.size(), 1u) << "no_redirect";
}

// With same_origin_only a redirect to another origin is not followed. The redirect itself becomes
// the answer: status 302, its target in the location output, and the cookie text untouched.
TEST(HttpBoundsSteps, StrictOriginCapCancelAndDeadline) {
    std::string status, location, cookies = "PANWEB=1";
    FakeHttpTransport strict;
    strict.answers = {redirect(302, "https://login.test/in"), landed};
    HttpBounds same_origin;
    same_origin.same_origin_only = true;
    EXPECT_EQ(http_request(strict, "https://svc.test/api/list", 0, {}, cookies, {}, {}, {}, {}, {}, {}, {},
                           {}, {}, {}, location, status, {}, same_origin),
              "");
    EXPECT_EQ(strict.exchanges.size(), 1u);
    EXPECT_EQ(status, "302 Moved");
    EXPECT_EQ(location, "https://login.test/in");
    EXPECT_EQ(cookies, "PANWEB=1");
    FakeHttpTransport strict_home;
    strict_home.answers = {redirect(302, "/next"), landed};
    EXPECT_EQ(http_request(strict_home, "https://svc.test/a", 0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
                           {}, {}, status, {}, same_origin),
              "landed")
        << "a redirect within the origin is followed";

    // A body exactly at the cap passes, while one byte over fails with the read error and an empty
    // text. A cap of 0 sets no limit. The transport is handed the same cap.
    struct Case {
        std::size_t body_size, cap;
        bool fails;
    };
    for (const Case c :
         {Case{100, 100, false}, Case{101, 100, true}, Case{1 << 20, 1000, true}, Case{1 << 20, 0, false}}) {
        FakeHttpTransport fake;
        fake.body.assign(c.body_size, 'x');
        fake.chunk = 64;
        HttpBounds cap;
        cap.max_body_bytes = c.cap;
        status.clear();
        const std::string text = http_request(fake, "http://h/", 0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
                                              {}, {}, {}, status, {}, cap);
        EXPECT_EQ(status, c.fails ? std::string(http_error_read) : "200 OK") << c.body_size << " " << c.cap;
        EXPECT_EQ(text.size(), c.fails ? 0u : c.body_size);
        EXPECT_EQ(fake.bounds.max_body_bytes, c.cap) << "the transport is told the cap";
    }

    // A cancel flag already set before the call gives an empty result and the no-response error.
    std::atomic<bool> stop{true};
    HttpBounds cancelled;
    cancelled.cancel = &stop;
    FakeHttpTransport fake;
    EXPECT_EQ(http_request(fake, "http://h/", 0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, status,
                           {}, cancelled),
              "");
    EXPECT_EQ(status, http_error_no_response);

    // A 5 s deadline reaches the transport as a steady-clock time more than 4 s ahead of now.
    HttpBounds deadline;
    deadline.deadline_seconds = 5;
    FakeHttpTransport timed;
    http_request(timed, "http://h/", 0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, status, {},
                 deadline);
    ASSERT_TRUE(timed.deadline.has_value());
    EXPECT_GT(*timed.deadline, std::chrono::steady_clock::now() + std::chrono::seconds(4));
}

// An absolute path replaces the base path, a relative one replaces the last segment, and "?z"
// keeps the whole path. A base without a path counts as "/". A scheme-relative location takes the
// base's scheme. The fragment is dropped but the scheme keeps its case, and schemes other than
// http(s) give an empty result.
TEST(HttpLocation, ResolvedAgainstTheRequestUrl) {
    struct Case {
        const char* base;
        const char* location;
        const char* resolved;
    };
    const Case cases[] = {
        {"https://a.test/x/y?q=1", "/b", "https://a.test/b"},
        {"https://a.test/x/y?q=1", "b?z", "https://a.test/x/b?z"},
        {"https://a.test/x/y?q=1", "?z", "https://a.test/x/y?z"},
        {"https://a.test", "b", "https://a.test/b"},
        {"https://a.test/x", "//b.test/c", "https://b.test/c"},
        {"https://a.test/x", "HTTP://b.test/c#frag", "HTTP://b.test/c"},
        {"https://a.test/x", "javascript:alert(1)", ""},
        {"https://a.test/x", "ftp://a.test/c", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_location(c.base, c.location), c.resolved) << c.base << " + " << c.location;
}

// Only a header line whose own name is Set-Cookie sets a cookie. The same words inside another
// header's value or in a Location are ignored.
TEST(HttpResponseHeaders, OnlyASetCookieHeaderSetsACookie) {
    struct Case {
        const char* block;
        const char* cookies;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nX-Echo: Set-Cookie: PANWEB=forged\r\n\r\n", ""},
        {"HTTP/1.1 200 OK\r\nX-Note: see Set-Cookie: a=1; path=/\r\n\r\n", ""},
        {"HTTP/1.1 200 OK\r\nLocation: /x?Set-Cookie:%20a=1\r\n\r\n", ""},
        {"HTTP/1.1 200 OK\r\nSET-COOKIE: a=1; Path=/\r\nset-cookie:b=2\r\n\r\n", "a=1; b=2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_response_headers(c.block).new_cookies, c.cookies) << c.block;
}

} // namespace
} // namespace vestrel
