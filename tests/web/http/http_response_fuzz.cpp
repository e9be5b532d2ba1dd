// Fuzzes what the routine reads out of responses, over the scripted transport: the header block (status,
// cookies, Location), the page's charset declaration and conversion, and the redirects it follows. Answers
// are separated by four zero bytes; each is a header block, "\r\n\r\n", and a body. Whatever they say, the
// login cookie never goes to an origin other than the one it was given for.
#include "web/http_fake_transport.h"
#include "web/http_request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    vestrel::FakeHttpTransport fake;
    std::size_t at = 0;
    for (int answers = 0; at <= input.size() && answers < 16; ++answers) {
        std::size_t end = input.find(std::string_view("\0\0\0\0", 4), at);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view answer = input.substr(at, end - at);
        const std::size_t split = answer.find("\r\n\r\n");
        vestrel::FakeHttpTransport::Answer a;
        a.header_block = split == std::string_view::npos ? answer : answer.substr(0, split + 4);
        a.body = split == std::string_view::npos ? std::string_view() : answer.substr(split + 4);
        fake.answers.push_back(std::move(a));
        at = end + 4;
    }
    fake.chunk = 7;
    std::string cookies = "PANWEB=secret; a=0", new_cookies, headers, location, status, bytes;
    vestrel::http_request(fake, "https://h/p?q=1", 1, "form=1", cookies, new_cookies, {}, headers, {}, {}, {},
                          {}, {}, {}, {}, location, status, bytes);
    for (const auto& exchange : fake.exchanges) {
        const bool home =
            exchange.secure && exchange.port == 443 && (exchange.host == "h" || exchange.host == "H");
        if (!home && (exchange.headers_sent.find("secret") != std::string::npos ||
                      exchange.body_sent.find("form=1") != std::string::npos))
            std::abort(); // the login cookie or the form went to another origin
    }
    return 0;
}
