// The service requests to the byte, the delete body's encoding and the success marker.
#include "engine/service.h"
#include "mock/fake_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <vector>

namespace vestrel {
namespace {

// Pins down, byte for byte, the engine's request builders and answer readers: the list, delete and
// home-page URLs, the form-encoded delete body that wraps a JSON array of paths, delete and batch
// answers, Retry-After values, the errno probe, failure texts and origin checks. Each test calls
// these free functions with fixed inputs and compares the result with literal strings or values,
// so any change in encoding or parsing shows up as an exact mismatch. FakeService::body_path and
// body_paths decode a delete body again, so each body is also checked to give back the paths it
// was built from.
TEST(ServiceRequests, ListUrlHasTheFixedFormAndPage) {
    EXPECT_EQ(
        list_url("http://h.test", "/"),
        "http://h.test/api/list?dir=%2F&bdstoken=&logid=UjdYc0xvZ0lkRGVtb1ZhbHVlRm9yVGhlTGlzdENhbGw=&num=100"
        "&order=time&desc=1&clienttype=0&showempty=0&web=1&page=1&channel=chunlei&web=1&app_id=250528");
    std::string second = list_url("http://h.test/", "/我的 资料/a+b", 2);
    EXPECT_NE(second.find("?dir=%2F%E6%88%91%E7%9A%84%20%E8%B5%84%E6%96%99%2Fa%2Bb&bdstoken=&"),
              std::string::npos)
        << second;
    // Only the page number changes; the fixed parameters around it stay in the same order.
    EXPECT_NE(second.find("&page=2&channel=chunlei&"), std::string::npos);
    // rfind at position 0 is a prefix test. It shows the slash after "h.test" was not doubled.
    EXPECT_EQ(second.rfind("http://h.test/api/list?", 0), 0u);
}

TEST(ServiceRequests, DeleteUrlCarriesTokenAndLogidUnescaped) {
    // Token and logid go into the query exactly as given: the '+', '/' and '=' of the logid are
    // not percent-encoded, unlike the dir value of a list URL.
    EXPECT_EQ(
        delete_url("https://pan.nimbara.com", "ab12", "MTYx+/Mw=="),
        "https://pan.nimbara.com/api/filemanager?opera=delete&async=2&channel=chunlei&web=1&app_id=250528"
        "&bdstoken=ab12&logid=MTYx+/Mw==&clienttype=0");
    // home_page_url also drops the origin's trailing slash before appending the path.
    EXPECT_EQ(home_page_url("http://127.0.0.1:8080/"), "http://127.0.0.1:8080/disk/home");
}

TEST(ServiceRequests, DeleteBodyEncodesThePathAsAJsonString) {
    struct Case {
        std::string path, body;
    };
    const Case cases[] = {
        {"/a b+c.txt", "filelist=%5B%22%2Fa+b%2Bc.txt%22%5D"},
        {"/中.txt", "filelist=%5B%22%2F%E4%B8%AD.txt%22%5D"},
        // A quote would end the JSON string; a backslash would escape what follows.
        {"/say \"hi\".txt", "filelist=%5B%22%2Fsay+%5C%22hi%5C%22.txt%22%5D"},
        {"/dir\\n.txt", "filelist=%5B%22%2Fdir%5C%5Cn.txt%22%5D"},
        {"/tab\there", "filelist=%5B%22%2Ftab%5Cthere%22%5D"},
        {"/bell\x07", "filelist=%5B%22%2Fbell%5Cu0007%22%5D"},
        {"/100% sure&x=1", "filelist=%5B%22%2F100%25+sure%26x%3D1%22%5D"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(delete_body(c.path), c.body) << c.path;
        // What the service reads back is the path itself.
        EXPECT_EQ(testing::FakeService::body_path(delete_body(c.path)), c.path);
    }
    // Four-byte UTF-8 characters (an emoji and an ideograph outside the basic plane) must also
    // survive the round trip unchanged.
    EXPECT_EQ(testing::FakeService::body_path(delete_body("/😀 𠀀.txt")), "/😀 𠀀.txt");
}

TEST(ServiceRequests, DeleteSuccessIsReadFromTheAnswersJson) {
    struct Case {
        std::string answer;
        bool ok;
    };
    // Success needs the whole answer to be one JSON object whose errno is 0, given as a number or
    // a digit string, and whose info array is empty. Finding the same text inside other text,
    // inside a string member or in percent-encoded form does not count.
    const Case cases[] = {
        {R"({"errno":0,"info":[],"request_id":5})", true},
        {R"({"errno":"0","info":[]})", true},
        {R"({"errno":0,"info":[],"request_id":5} trailing)", false}, // not one JSON value
        {R"(xx{"errno":0,"info":[],"taskid":1})", false},            // the marker inside other text
        {R"({"errno":0,"info":[{"errno":-9,"path":"/a"}],"x":1})", false},
        {R"({"errno":12,"info":[],"request_id":5})", false},
        {R"({"msg":"{\"errno\":0,\"info\":[],\"x\":1}"})", false}, // the marker in a text member
        {R"({"info":[]})", false},
        {"%7B%22errno%22%3A0%2C%22info%22%3A%5B%5D%7D", false},
        {R"({"errno":0,"info":[],)", false}, // cut short
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delete_succeeded(c.answer), c.ok) << c.answer;
    // Only the leading number of a status line counts: "503 Service Unavailable" gives 503.
    EXPECT_EQ(http_status_number("503 Service Unavailable"), 503);
    // A 712 status line is not taken as an HTTP status and gives 0, as an empty line does.
    EXPECT_EQ(http_status_number("712 服务器未响应!"), 0);
    EXPECT_EQ(http_status_number(""), 0);
    // The request went out and its answer was lost: no answer, or a body cut short. A request that could not
    // be sent, and an answer that came, lost nothing.
    EXPECT_TRUE(answer_lost(HttpError::no_response));
    EXPECT_TRUE(answer_lost(HttpError::read));
    EXPECT_FALSE(answer_lost(HttpError::send));
    EXPECT_FALSE(answer_lost(HttpError::connection));
    EXPECT_FALSE(answer_lost(HttpError::left_origin));
    EXPECT_FALSE(answer_lost(HttpError::none));
    // The same of a whole response: a body that broke off after "200 OK" lost the answer too.
    HttpResponse cut;
    cut.status = "200 OK";
    cut.text = R"({"errno":0,"in)";
    cut.body_cut = true;
    EXPECT_TRUE(answer_lost(cut));
    cut.body_cut = false;
    EXPECT_FALSE(answer_lost(cut));
}

TEST(ServiceRequests, ADeleteBodyOfSeveralPathsIsOneJsonArray) {
    const std::vector<std::string> paths = {"/a b+c.txt", "/say \"hi\",.txt", "/中"};
    // A one-path vector must give exactly the single-path body, so the two overloads cannot drift
    // apart.
    EXPECT_EQ(delete_body(std::vector<std::string>{"/a b+c.txt"}), delete_body("/a b+c.txt"));
    // Several paths share one array, separated by %2C. The comma inside "/say \"hi\",.txt" stays
    // inside its JSON string, which is why body_paths splits the body back into the three paths.
    EXPECT_EQ(
        delete_body(paths),
        "filelist=%5B%22%2Fa+b%2Bc.txt%22%2C%22%2Fsay+%5C%22hi%5C%22%2C.txt%22%2C%22%2F%E4%B8%AD%22%5D");
    EXPECT_EQ(testing::FakeService::body_paths(delete_body(paths)), paths);
}

// What a delete answer says of each path of a request of /a, /b and /c.
TEST(ServiceRequests, ABatchAnswerIsReadPathByPath) {
    // In each case, read means the answer parsed with an errno, and all_done means every path is
    // settled as deleted. malformed means the info list cannot belong to this batch, and named
    // holds, in batch order, the errno the answer gives each path (none when the path is not
    // named).
    const std::vector<std::string> batch = {"/a", "/b", "/c"};
    using Named = std::vector<std::optional<long long>>;
    const std::optional<long long> none;
    struct Case {
        const char* answer;
        bool read, all_done, malformed;
        Named named;
    };
    // The named list follows the batch order, not the order of info. In the errno 12 case, /b and
    // /a are listed in that order, yet named is {0 for /a, -9 for /b, none for /c}. In the next
    // case, "/c//" matches /c and the string "12" is read as 12.
    const Case cases[] = {
        {R"({"errno":0,"info":[],"request_id":1})", true, true, false, {none, none, none}},
        // The service's refusal of the whole: each path's errno.
        {R"({"errno":12,"info":[{"errno":-9,"path":"/b"},{"errno":0,"path":"/a"}]})",
         true,
         false,
         false,
         {0, -9, none}},
        {R"({"errno":0,"info":[{"errno":"12","path":"/c//"}]})", true, false, false, {none, none, 12}},
        {R"({"errno":2,"info":[]})", true, false, false, {none, none, none}},
        {R"({"errno":111})", true, false, false, {none, none, none}},
        // Malformed: a path outside the request, one named twice, more entries than paths, an entry
        // without a path or an errno, info not a list.
        {R"({"errno":12,"info":[{"errno":-9,"path":"/z"}]})", true, false, true, {}},
        {R"({"errno":12,"info":[{"errno":-9,"path":"/a"},{"errno":0,"path":"/a/"}]})", true, false, true, {}},
        {R"({"errno":12,"info":[{"errno":0,"path":"/a"},{"errno":0,"path":"/b"},{"errno":0,"path":"/c"},)"
         R"({"errno":0,"path":"/a"}]})",
         true,
         false,
         true,
         {}},
        {R"({"errno":12,"info":[{"errno":-9}]})", true, false, true, {}},
        {R"({"errno":12,"info":[{"path":"/a"}]})", true, false, true, {}},
        {R"({"errno":0,"info":{}})", true, false, true, {}},
        // Not an answer at all.
        {R"({"errno":0,"info":[],)", false, false, false, {none, none, none}},
        {R"({"info":[]})", false, false, false, {none, none, none}},
    };
    // named is compared only for well-formed answers; a malformed answer's per-path list is not
    // pinned down.
    for (const auto& c : cases) {
        const BatchAnswer read = read_batch_answer(c.answer, batch);
        EXPECT_EQ(read.read, c.read) << c.answer;
        EXPECT_EQ(read.all_done, c.all_done) << c.answer;
        EXPECT_EQ(read.malformed, c.malformed) << c.answer;
        if (!c.malformed) {
            EXPECT_EQ(read.named, c.named) << c.answer;
        }
    }
    // 12 and -9 both count as "no such file"; 0 and 2 do not.
    EXPECT_TRUE(is_no_such_file(12));
    EXPECT_TRUE(is_no_such_file(-9));
    EXPECT_FALSE(is_no_such_file(0));
    EXPECT_FALSE(is_no_such_file(2));
}

TEST(ServiceRequests, RetryAfterIsReadAsSecondsOrAnHttpDate) {
    // 1994-11-06 08:49:37 UTC.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));
    struct Case {
        const char* value;
        std::optional<int> ms;
    };
    // Each value is either whole seconds or one of the three HTTP date forms, measured from now.
    // Anything above 600000 ms gives nullopt, and a date already past gives 0. For example,
    // 08:49:39 against 08:49:37 gives 2000, and 08:59:38 is 601 s away and is refused. Negative or
    // fractional seconds, a "UTC" zone, an unknown month and hour 25 are all refused.
    const Case cases[] = {
        {"2", 2000},
        {" 0 ", 0},
        {"600", 600000},
        {"601", std::nullopt}, // longer than ten minutes: the usual back-off
        {"99999999999", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:39 GMT", 2000},
        {"Sun, 06 Nov 1994 08:59:37 GMT", 600000},
        {"Sun, 06 Nov 1994 08:59:38 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:30 GMT", 0}, // already past
        {"Sunday, 06-Nov-94 08:49:42 GMT", 5000},
        {"Sun Nov  6 08:49:40 1994", 3000},
        {"Mon, 07 Nov 1994 08:49:37 GMT", std::nullopt}, // a day: too long
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:39 UTC", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:39 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:39 GMT", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(retry_after_ms(c.value, now), c.ms) << c.value;
}

// The errno is read without building the answer; what it reads must be what a parsed value gives.
bool errno_of_parsed_value(std::string_view response, long long& value) {
    // With exceptions off, any input that is not exactly one JSON value (empty, cut short,
    // trailing text, bad UTF-8) parses to a discarded value. That value is not an object, so the
    // function returns false.
    auto doc = nlohmann::json::parse(response, nullptr, false);
    if (!doc.is_object() || !doc.contains("errno"))
        return false;
    // contains was checked first, so the non-const operator[] finds the member and adds none.
    const auto& it = doc["errno"];
    // A float, null, boolean, object or array errno is neither an integer nor a string, so it
    // gives false.
    if (it.is_number_integer()) {
        value = it.get<long long>();
        return true;
    }
    if (!it.is_string())
        return false;
    const std::string text = it.get<std::string>();
    // A minus sign is skipped only when something follows it, so "-" alone leaves i at the size
    // and is refused.
    std::size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
    // At most 18 characters keeps std::stoll within long long. "1234567890123456789" has 19
    // characters and is refused, and "12x" fails the digit test.
    if (i == text.size() || text.size() > 18 || text.find_first_not_of("0123456789", i) != std::string::npos)
        return false;
    value = std::stoll(text);
    return true;
}

TEST(ServiceRequests, TheErrnoIsReadAsAParsedAnswerGivesIt) {
    const char* answers[] = {
        R"({"errno":0,"list":[]})",
        R"({"errno":"0"})",
        R"({"errno":-6})",
        R"({"errno":"-9"})",
        R"({"errno":"12x"})",
        R"({"errno":1.5})",
        R"({"errno":null})",
        R"({"errno":true})",
        R"({"a":{"errno":5}})",
        R"({"errno":1,"errno":2})",
        R"([{"errno":0}])",
        R"({"errno":0)",
        R"({"errno":0} trailing)",
        R"({"errno":{"x":1}})",
        R"({"errno":[0]})",
        R"({"x":[{"errno":3}],"errno":4,"y":{"errno":5}})",
        R"({"errno":18446744073709551615})",
        R"({"errno":"-"})",
        R"({"errno":"1234567890123456789"})",
        R"({"list":[{"md5":"x"}]})",
        "",
        "null",
        "0",
        R"({"errno":0,"list":[1,2,{"a":[{}]}],"errno":"31034"})",
        "{\"errno\":0,\"bad\":\"\xff\"}",
    };
    for (const char* answer : answers) {
        // Both values start at the same sentinel. got is compared only when the reference accepted
        // the answer, since on false the contract covers only the return value.
        long long expected = -12345, got = -12345;
        const bool expected_ok = errno_of_parsed_value(answer, expected);
        EXPECT_EQ(answer_errno(answer, got), expected_ok) << answer;
        if (expected_ok) {
            EXPECT_EQ(got, expected) << answer;
        }
    }
}

TEST(ServiceRequests, FailureTextNamesErrnoOrRequestError) {
    // When the answer carries an errno, the text is "errno N". When the answer is empty, the text
    // is the status line itself.
    EXPECT_EQ(delete_failure_text(R"({"errno":111,"info":[]})", "200 OK"), "errno 111");
    EXPECT_EQ(delete_failure_text("", "712 服务器未响应!"), "712 服务器未响应!");
    // Otherwise the body follows "answer: ", with CR and LF each turned into a space, so
    // "busy\r\n" becomes "busy" and two spaces.
    EXPECT_EQ(delete_failure_text("<html>busy\r\n</html>", "503"), "answer: <html>busy  </html>");
}

TEST(ServiceRequests, OriginsAreCheckedAndNormalised) {
    // An origin is accepted only with an http or https scheme, a non-empty host, an optional port
    // and nothing after it but slashes. A path, a port that is out of range or not a number, and
    // user info are each refused.
    EXPECT_TRUE(is_valid_origin("https://pan.nimbara.com"));
    EXPECT_TRUE(is_valid_origin("http://127.0.0.1:43210/"));
    EXPECT_FALSE(is_valid_origin("ftp://x"));
    EXPECT_FALSE(is_valid_origin("http://"));
    EXPECT_FALSE(is_valid_origin("http://host/path"));
    EXPECT_FALSE(is_valid_origin("http://host:99999x"));
    EXPECT_FALSE(is_valid_origin("http://user@host"));
    // Every trailing slash is removed, not only the last.
    EXPECT_EQ(normalise_origin("http://a.test//"), "http://a.test");
}

} // namespace
} // namespace vestrel
