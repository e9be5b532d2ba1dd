// The request routine's own interface over the scripted transport: what an HttpResponse holds after an
// answer, a failure and a redirect refused; a header's value (Retry-After); the error names beside their
// texts; and when the routine hands the thread's messages to the caller's hook. No network.
#include "web/http_exchange.h"
#include "web/http_fake_transport.h"

#include <gtest/gtest.h>

#include <string>

namespace vestrel {
namespace {

using Step = FakeHttpTransport::Step;

HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

TEST(HttpExchange, AnAnswer) {
    FakeHttpTransport fake;
    fake.header_block = "HTTP/1.1 201 Created\r\nSet-Cookie: a=1; path=/\r\nLocation: /made\r\n\r\n";
    fake.body = std::string("made\0tail", 9);
    HttpRequest request = get("http://h/p");
    request.cookies = "k=1";
    request.keep_bytes = true;
    const HttpResponse response = http_exchange(fake, request);
    EXPECT_TRUE(response.ok());
    EXPECT_EQ(response.error, HttpError::none);
    EXPECT_EQ(response.status, "201 Created");
    EXPECT_EQ(response.status_code(), 201);
    EXPECT_EQ(response.text, "made");
    EXPECT_EQ(response.bytes, std::string("made\0tail", 9));
    EXPECT_EQ(response.headers, fake.header_block);
    EXPECT_EQ(response.location, "/made");
    EXPECT_EQ(response.new_cookies, "a=1");
    ASSERT_TRUE(response.cookies.has_value());
    EXPECT_EQ(*response.cookies, "a=1; k=1"); // merge_cookies puts the new ones first

    // Without cookies in the request none come back merged, and the bytes are kept only when asked for.
    FakeHttpTransport plain;
    plain.header_block = fake.header_block;
    plain.body = "b";
    const HttpResponse bare = http_exchange(plain, get("http://h/p"));
    EXPECT_FALSE(bare.cookies.has_value());
    EXPECT_EQ(bare.new_cookies, "a=1");
    EXPECT_EQ(bare.text, "b");
    EXPECT_EQ(bare.bytes, "");
    EXPECT_FALSE(bare.body_cut);
}

// A body that breaks off after "200 OK" must not pass for a whole answer: a caller that took it for one
// would read half a delete answer as the service's word.
TEST(HttpExchange, ABodyCutAfterTheStatusLineIsMarked) {
    FakeHttpTransport fake;
    fake.header_block = "HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\n";
    fake.body = R"({"errno":0,"info":[],"x")";
    fake.fail_at = Step::read_data;
    fake.break_after = 10;
    const HttpResponse cut = http_exchange(fake, get("http://h/p"));
    EXPECT_TRUE(cut.ok());
    EXPECT_EQ(cut.status, "200 OK");
    EXPECT_EQ(cut.text, R"({"errno":0)");
    EXPECT_TRUE(cut.body_cut);

    FakeHttpTransport whole;
    whole.body = fake.body;
    EXPECT_FALSE(http_exchange(whole, get("http://h/p")).body_cut);
}

TEST(HttpExchange, HeadersByName) {
    FakeHttpTransport fake;
    fake.header_block = "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\n"
                        "retry-after :  2 \r\nRetry-After: 9\r\nX-Empty:\r\n\r\n";
    const HttpResponse response = http_exchange(fake, get("http://h/"));
    EXPECT_EQ(response.status_code(), 429);
    EXPECT_EQ(response.header("Retry-After"), "2") << "the first of its name, any case, blanks trimmed";
    EXPECT_EQ(response.header("x-empty"), "");
    EXPECT_EQ(response.header("Retry"), std::nullopt);
    EXPECT_EQ(response.header("HTTP/1.1 429 Too Many Requests"), std::nullopt);

    // The status line is no header even when it holds a colon.
    FakeHttpTransport odd;
    odd.header_block = "HTTP/1.1 503 Busy: Retry-After: 5\r\n\r\n";
    EXPECT_EQ(http_exchange(odd, get("http://h/")).header("HTTP/1.1 503 Busy"), std::nullopt);
}

TEST(HttpExchange, FailuresNameTheirError) {
    struct Case {
        Step step;
        HttpError error;
    };
    const Case cases[] = {
        {Step::check_platform, HttpError::no_platform},
        {Step::crack_url, HttpError::bad_url},
        {Step::open_session, HttpError::session},
        {Step::connect, HttpError::connection},
        {Step::open_request, HttpError::request},
        {Step::set_timeouts, HttpError::timeouts},
        {Step::set_server_credentials, HttpError::credentials},
        {Step::set_cookie_handling, HttpError::cookie_option},
        {Step::disable_redirects, HttpError::redirects},
        {Step::add_headers, HttpError::headers},
        {Step::send, HttpError::send},
        {Step::receive_response, HttpError::no_response},
        {Step::query_raw_headers, HttpError::no_header_block},
    };
    for (const auto& c : cases) {
        FakeHttpTransport fake;
        fake.fail_at = c.step;
        fake.body = "body";
        HttpRequest request = get("http://h/");
        request.cookies = "k=1";
        request.auth_user = "u";
        request.auth_password = "p";
        const HttpResponse response = http_exchange(fake, request);
        EXPECT_EQ(response.error, c.error) << static_cast<int>(c.error);
        EXPECT_FALSE(response.ok());
        EXPECT_EQ(response.status, http_error_text(c.error));
        EXPECT_EQ(response.status_code(), 0);
        EXPECT_EQ(response.text, "");
        EXPECT_FALSE(response.cookies.has_value()) << "the caller's cookies stay as they were";
    }
    EXPECT_EQ(http_error_text(HttpError::no_response), "712 服务器未响应!");
    EXPECT_EQ(http_error_text(HttpError::no_header_block), "");
    EXPECT_EQ(http_error_text(HttpError::none), "");
    for (int number = 700; number <= 713; ++number) {
        const auto error = static_cast<HttpError>(number);
        EXPECT_EQ(http_error_of(http_error_text(error)), number == 706 ? HttpError::none : error) << number;
    }
    EXPECT_EQ(http_error_of("200 OK"), HttpError::none);
    EXPECT_EQ(http_error_of("712"), HttpError::none);
}

TEST(HttpExchange, ARedirectThatWouldLeaveTheOrigin) {
    FakeHttpTransport fake;
    fake.answers = {
        {"HTTP/1.1 302 Found\r\nLocation: https://elsewhere.test/x\r\nSet-Cookie: n=1\r\n\r\n", ""},
        {"HTTP/1.1 200 OK\r\n\r\n", "there"}};
    HttpRequest request = get("https://svc.test/a");
    request.cookies = "k=1";
    request.bounds.same_origin_only = true;
    const HttpResponse response = http_exchange(fake, request);
    EXPECT_EQ(response.error, HttpError::left_origin);
    EXPECT_EQ(response.status, "302 Found");
    EXPECT_EQ(response.status_code(), 302);
    EXPECT_EQ(response.location, "https://elsewhere.test/x");
    EXPECT_EQ(response.text, "");
    EXPECT_FALSE(response.cookies.has_value());
    EXPECT_EQ(fake.exchanges.size(), 1u);
}

TEST(HttpExchange, TheMessageHook) {
    struct Case {
        Step fail_at;
        int lines; // header lines beyond the status line
        int calls;
    };
    const Case cases[] = {
        {Step::none, 1, 2},   // once after the header block, once before returning
        {Step::none, 600, 4}, // and every 256 lines of a long block
        {Step::add_headers, 1, 1},
        {Step::receive_response, 1, 1},
        {Step::check_platform, 1, 0}, // no messages after 700 and 707 to 709
        {Step::set_server_credentials, 1, 0},
        {Step::set_cookie_handling, 1, 0},
        {Step::disable_redirects, 1, 0},
    };
    for (const auto& c : cases) {
        FakeHttpTransport fake;
        fake.fail_at = c.fail_at;
        fake.header_block = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < c.lines; ++i)
            fake.header_block += "X-Line: " + std::to_string(i) + "\r\n";
        fake.header_block += "\r\n";
        int calls = 0;
        HttpRequest request = get("http://h/");
        request.auth_user = "u";
        request.auth_password = "p";
        request.handle_messages = [&] { ++calls; };
        http_exchange(fake, request);
        EXPECT_EQ(calls, c.calls) << "fail at " << static_cast<int>(c.fail_at) << ", " << c.lines << " lines";
    }
    // Without a hook nothing is called, and nothing breaks.
    FakeHttpTransport fake;
    EXPECT_TRUE(http_exchange(fake, get("http://h/")).ok());
}

} // namespace
} // namespace vestrel
