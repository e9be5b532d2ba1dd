#include "engine/service.h"

#include "text/json_string.h"
#include "web/encodings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace vestrel {

std::string normalise_origin(std::string_view origin) {
    std::string out(origin);
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

bool is_valid_origin(std::string_view origin) {
    std::string_view rest;
    if (origin.starts_with("http://"))
        rest = origin.substr(7);
    else if (origin.starts_with("https://"))
        rest = origin.substr(8);
    else
        return false;
    while (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    if (rest.empty())
        return false;
    std::size_t colon = rest.find(':');
    std::string_view host = rest.substr(0, colon);
    if (host.empty())
        return false;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
            return false;
    if (colon != std::string_view::npos) {
        std::string_view port = rest.substr(colon + 1);
        if (port.empty() || port.size() > 5)
            return false;
        for (char c : port)
            if (c < '0' || c > '9')
                return false;
    }
    return true;
}

std::string home_page_url(std::string_view origin) {
    return normalise_origin(origin) + "/disk/home";
}

std::string list_url(std::string_view origin, std::string_view path, int page) {
    std::string url = normalise_origin(origin);
    url += "/api/list?dir=";
    url += url_encode(path, true, true);
    url += "&bdstoken=&logid=";
    url += list_logid;
    url += "&num=100&order=time&desc=1&clienttype=0&showempty=0&web=1&page=";
    url += std::to_string(page);
    url += "&channel=chunlei&web=1&app_id=250528";
    return url;
}

std::string delete_url(std::string_view origin, std::string_view token, std::string_view logid) {
    std::string url = normalise_origin(origin);
    url += "/api/filemanager?opera=delete&async=2&channel=chunlei&web=1&app_id=250528&bdstoken=";
    url += token;
    url += "&logid=";
    url += logid;
    url += "&clienttype=0";
    return url;
}

std::string delete_body(std::string_view path) {
    // The form encoding of a space is "+". url_encode writes every byte it escapes as one "%XX" group, so a
    // "%20" group in its output always stands for a space.
    std::string encoded = url_encode(json_escape(path), true, true);
    std::string body = "filelist=%5B%22";
    body.reserve(body.size() + encoded.size() + 6);
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && encoded.compare(i, 3, "%20") == 0) {
            body += '+';
            i += 2;
        } else {
            body += encoded[i];
        }
    }
    body += "%22%5D";
    return body;
}

bool delete_succeeded(std::string_view response) {
    auto value = nlohmann::json::parse(response, nullptr, false);
    if (!value.is_object())
        return false;
    auto info = value.find("info");
    long long number = -1;
    return answer_errno(response, number) && number == 0 && info != value.end() && info->is_array() &&
           info->empty();
}

namespace {

// Reads the top-level "errno" of an answer without building it: a list answer of a hundred entries is read
// once more for its errno on every request, and building a value of it would cost more than the request.
// The answer must still be a whole, well-formed JSON object, as a full parse would require; of repeated
// "errno" members the last counts, as in a parsed value.
class ErrnoReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    enum class Kind { none, integer, text, other };
    Kind kind = Kind::none;
    long long integer = 0;
    std::string text;
    bool top_is_object = false;

    bool null() override { return value(Kind::other); }
    bool boolean(bool) override { return value(Kind::other); }
    bool number_integer(number_integer_t v) override {
        if (pending_ && depth_ == 1)
            integer = static_cast<long long>(v);
        return value(Kind::integer);
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (pending_ && depth_ == 1)
            integer = static_cast<long long>(v);
        return value(Kind::integer);
    }
    bool number_float(number_float_t, const string_t&) override { return value(Kind::other); }
    bool string(string_t& v) override {
        if (pending_ && depth_ == 1)
            text = v;
        return value(Kind::text);
    }
    bool binary(binary_t&) override { return value(Kind::other); }
    bool start_object(std::size_t) override {
        if (depth_ == 0)
            top_is_object = true;
        value(Kind::other);
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        value(Kind::other);
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ == 1)
            pending_ = k == "errno";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // The value of the member just named, when that member is a top-level "errno".
    bool value(Kind k) {
        if (pending_ && depth_ == 1) {
            kind = k;
            pending_ = false;
        }
        return true;
    }
    std::size_t depth_ = 0;
    bool pending_ = false;
};

} // namespace

bool answer_errno(std::string_view response, long long& value) {
    ErrnoReader reader;
    bool read = false;
    try {
        read = nlohmann::json::sax_parse(response.begin(), response.end(), &reader);
    } catch (...) {
        return false; // out of memory
    }
    if (!read || !reader.top_is_object)
        return false;
    if (reader.kind == ErrnoReader::Kind::integer) {
        value = reader.integer;
        return true;
    }
    if (reader.kind == ErrnoReader::Kind::text)
        return errno_of_text(reader.text, value);
    return false;
}

bool errno_of_text(std::string_view text, long long& value) {
    const std::size_t digits_at = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (digits_at == text.size() || text.size() > 18)
        return false;
    for (std::size_t j = digits_at; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9')
            return false;
    value = std::stoll(std::string(text));
    return true;
}

int http_status_number(std::string_view status) {
    if (status.size() < 3)
        return 0;
    int number = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (status[i] < '0' || status[i] > '9')
            return 0;
        number = number * 10 + (status[i] - '0');
    }
    if (status.size() > 3 && status[3] != ' ')
        return 0;
    // The request routine's own error texts are numbered 700 to 713.
    return number >= 700 ? 0 : number;
}

bool answer_lost(HttpError error) {
    return error == HttpError::no_response || error == HttpError::read;
}

std::string delete_failure_text(std::string_view response, std::string_view status) {
    if (response.empty())
        return status.empty() ? std::string("no answer") : std::string(status);
    auto value = nlohmann::json::parse(response, nullptr, false);
    if (value.is_object()) {
        auto it = value.find("errno");
        if (it != value.end()) {
            if (it->is_number_integer())
                return "errno " + std::to_string(it->get<long long>());
            if (it->is_string())
                return "errno " + it->get<std::string>();
        }
    }
    constexpr std::size_t shown = 120;
    std::string text(response.substr(0, shown));
    // Keep the account on one line.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    if (response.size() > shown)
        text += "...";
    return "answer: " + text;
}

} // namespace vestrel
