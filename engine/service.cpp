/*
 * Builds the URLs and form bodies of the cloud-disk service's requests and reads what its answers
 * say. Every request URL starts from normalise_origin, so an origin given with trailing slashes
 * still joins its path cleanly. Delete bodies JSON-escape each path, then form-encode it. Answers
 * are read with nlohmann::json: a full parse where info or other members matter, and a SAX pass
 * (ErrnoReader) for the top-level errno alone, which answer_errno, delete_succeeded and
 * read_batch_answer share. The remaining helpers turn status texts, lost answers and Retry-After
 * values into numbers the engine acts on.
 */
#include "engine/service.h"

#include "engine/listing_entry.h"
#include "text/json_string.h"
#include "web/encodings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <unordered_map>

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
    // Without a colon, substr takes all of rest as the host.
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

// Only the path and the page vary: the path goes through url_encode, the page is written in
// decimal, and every other field is fixed.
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

namespace {

// A form field's value: percent-encoded as UTF-8, a space written "+". url_encode writes every byte it
// escapes as one "%XX" group, so a "%20" group in its output always stands for a space.
void append_form_value(std::string& out, std::string_view text) {
    std::string encoded = url_encode(text, true, true);
    out.reserve(out.size() + encoded.size());
    // Only whole "%20" groups become "+". A "%" that starts any other group is copied, and its two
    // hex digits follow on the next iterations.
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && encoded.compare(i, 3, "%20") == 0) {
            out += '+';
            i += 2;
        } else {
            out += encoded[i];
        }
    }
}

} // namespace

// The single form field filelist holds ["path"] percent-encoded: %5B%22 and %22%5D are the encoded
// bracket and quote around the one path.
std::string delete_body(std::string_view path) {
    std::string body = "filelist=%5B%22";
    append_form_value(body, json_escape(path));
    body += "%22%5D";
    return body;
}

// Paths are separated by an encoded comma (%2C). An empty vector gives "filelist=%5B%5D", an empty
// JSON array.
std::string delete_body(const std::vector<std::string>& paths) {
    std::string body = "filelist=%5B";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i != 0)
            body += "%2C";
        body += "%22";
        append_form_value(body, json_escape(paths[i]));
        body += "%22";
    }
    body += "%5D";
    return body;
}

bool delete_succeeded(std::string_view response) {
    // The answer is parsed in full for its info member and read a second time by answer_errno. A
    // parse failure yields a discarded value, which is not an object.
    auto value = nlohmann::json::parse(response, nullptr, false);
    if (!value.is_object())
        return false;
    auto info = value.find("info");
    long long number = -1;
    // The errno may be the number 0 or the text "0" (errno_of_text). An info member that is
    // missing, not a list, or not empty means no success.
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
    // Kind of the last top-level errno value: none while no such member has been seen, other for a
    // null, boolean, float, binary, object or array value.
    enum class Kind { none, integer, text, other };
    Kind kind = Kind::none;
    long long integer = 0;
    std::string text;
    // Set only by an object that opens at depth 0, so a top-level array, string or number leaves
    // the answer unread.
    bool top_is_object = false;

    bool null() override { return value(Kind::other); }
    bool boolean(bool) override { return value(Kind::other); }
    // The number is stored before value() clears pending_, and only for a top-level errno; an
    // errno nested at depth 2 or more is ignored.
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
    // value() runs before depth_ rises, so an errno whose value is an object is marked other while
    // still at depth 1. The keys inside it are then at depth 2 and cannot set pending_.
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
    // Each key at depth 1 sets or clears pending_, so a later key never inherits a pending errno
    // from an earlier one.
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
    // 0 outside any container, 1 among the top-level object's members.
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
    // A parse that fails (parse_error returns false) or a top that is not an object rejects the
    // whole answer, even when an errno was seen.
    if (!read || !reader.top_is_object)
        return false;
    // Example: {"errno":-9} gives -9, and {"errno":"31034"} goes through errno_of_text and gives
    // 31034. {"errno":1.5} or no errno at all gives false.
    if (reader.kind == ErrnoReader::Kind::integer) {
        value = reader.integer;
        return true;
    }
    if (reader.kind == ErrnoReader::Kind::text)
        return errno_of_text(reader.text, value);
    return false;
}

bool errno_of_text(std::string_view text, long long& value) {
    // A leading minus counts only when something follows it; "-" alone starts its digits at 0 and
    // then fails on the minus itself.
    const std::size_t digits_at = text.size() > 1 && text[0] == '-' ? 1 : 0;
    // Empty text fails here. The limit of 18 characters keeps the value within long long (eighteen
    // nines are below 2^63), so stoll cannot overflow.
    if (digits_at == text.size() || text.size() > 18)
        return false;
    for (std::size_t j = digits_at; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9')
            return false;
    // Example: "-9" gives -9 and "007" gives 7. "+5" and " 5" were refused by the digit check.
    value = std::stoll(std::string(text));
    return true;
}

// Example: "503" and "503 Service Unavailable" give 503, while "5030", "50" and "HTTP/1.1 503"
// give 0.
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

bool answer_lost(const HttpResponse& response) {
    // A cut body counts whatever the error. An error counts only when no text arrived, so a
    // response that carries text is treated as an answer.
    return response.body_cut || (response.text.empty() && answer_lost(response.error));
}

bool is_no_such_file(long long number) {
    return number == errno_no_such_file || number == errno_no_such_path;
}

BatchAnswer read_batch_answer(std::string_view response, const std::vector<std::string>& paths) {
    BatchAnswer out;
    // named gets one empty slot per path first, so every early return below still hands back a
    // vector that matches paths.
    out.named.assign(paths.size(), std::nullopt);
    auto value = nlohmann::json::parse(response, nullptr, false);
    // read stays false for an answer that is not an object, or for an object without a readable
    // errno.
    if (!value.is_object() || !answer_errno(response, out.errno_number))
        return out;
    out.read = true;
    auto info = value.find("info");
    // With no info member the answer is read, not malformed and not all_done, and names no path.
    if (info == value.end())
        return out;
    if (!info->is_array() || info->size() > paths.size()) {
        out.malformed = true;
        return out;
    }
    // An empty list says every path is done only when the overall errno is 0; otherwise all_done
    // stays false and nothing is named.
    if (info->empty()) {
        out.all_done = out.errno_number == 0;
        return out;
    }
    // Keyed by normalised path. When two request paths normalise alike, emplace keeps the first
    // index.
    std::unordered_map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < paths.size(); ++i)
        position.emplace(normalise_path(paths[i]), i);
    for (const auto& entry : *info) {
        auto path = entry.is_object() ? entry.find("path") : entry.end();
        if (!entry.is_object() || path == entry.end() || !path->is_string()) {
            out.malformed = true;
            return out;
        }
        auto at = position.find(normalise_path(path->get<std::string>()));
        // An entry that names a path outside the request, or one already named, makes the answer
        // malformed. Reading ends there, and the earlier entries stay recorded in named.
        if (at == position.end() || out.named[at->second]) {
            out.malformed = true;
            return out;
        }
        long long number = 0;
        auto errno_member = entry.find("errno");
        // An entry's errno may be an integer or a text of digits. Example: paths {"/a","/b"} with
        // info [{"path":"/b","errno":-9}] give named {empty, -9}.
        if (errno_member != entry.end() && errno_member->is_number_integer())
            number = errno_member->get<long long>();
        else if (errno_member == entry.end() || !errno_member->is_string() ||
                 !errno_of_text(errno_member->get<std::string>(), number)) {
            out.malformed = true; // an entry that does not say what became of its path
            return out;
        }
        out.named[at->second] = number;
    }
    return out;
}

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    // Counts from 1 March of year 0 so that the leap day ends a year; 146097 is the number of days
    // in a 400-year era. Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080,
    // and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Matches case-sensitive English three-letter names. Anything else gives 0, which
// http_date_seconds rejects.
int month_number(std::string_view name) {
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (name == months[i])
            return i + 1;
    return 0;
}

// Reads `count` digits at `at` of `text` into `value`.
bool digits_at(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "HH:MM:SS" at `at`.
bool clock_at(std::string_view text, std::size_t at, int& h, int& m, int& s) {
    // Each field is two digits. Seconds up to 60 are accepted, which leaves room for a leap
    // second.
    return at + 8 <= text.size() && text[at + 2] == ':' && text[at + 5] == ':' && digits_at(text, at, 2, h) &&
           digits_at(text, at + 3, 2, m) && digits_at(text, at + 6, 2, s) && h < 24 && m < 60 && s < 61;
}

// The three forms of an HTTP date, as seconds since 1970 (UTC).
std::optional<long long> http_date_seconds(std::string_view text) {
    int day = 0, year = 0, h = 0, m = 0, s = 0, month = 0;
    const std::size_t comma = text.find(',');
    // The comma's place picks the form: at 3 after a three-letter day name, later after a full
    // one, and absent in asctime. The weekday name itself is not checked.
    if (comma == 3) { // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
        if (text.size() != 29 || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
            text.substr(25) != " GMT" || !digits_at(text, 5, 2, day) || !digits_at(text, 12, 4, year) ||
            !clock_at(text, 17, h, m, s))
            return std::nullopt;
        month = month_number(text.substr(8, 3));
    } else if (comma != std::string_view::npos) { // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
        std::string_view rest = text.substr(comma + 1);
        if (rest.size() != 23 || rest[0] != ' ' || rest[3] != '-' || rest[7] != '-' || rest[10] != ' ' ||
            rest.substr(19) != " GMT" || !digits_at(rest, 1, 2, day) || !digits_at(rest, 8, 2, year) ||
            !clock_at(rest, 11, h, m, s))
            return std::nullopt;
        // Two-digit years below 70 are read as 20xx and the others as 19xx: "94" gives 1994 and
        // "05" gives 2005.
        year += year < 70 ? 2000 : 1900;
        month = month_number(rest.substr(4, 3));
    } else { // asctime: "Sun Nov  6 08:49:37 1994"
        if (text.size() != 24 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[19] != ' ' ||
            !clock_at(text, 11, h, m, s) || !digits_at(text, 20, 4, year))
            return std::nullopt;
        // asctime pads a one-digit day with a space: "Nov  6" has a space at 8 and the digit at 9.
        if (text[8] == ' ') {
            if (!digits_at(text, 9, 1, day))
                return std::nullopt;
        } else if (!digits_at(text, 8, 2, day)) {
            return std::nullopt;
        }
        month = month_number(text.substr(4, 3));
    }
    // An unknown month name gave 0 and fails here. Example: "Sun, 06 Nov 1994 08:49:37 GMT" gives
    // 9075 days × 86400 + 31777 = 784111777.
    if (month == 0 || day < 1 || day > 31)
        return std::nullopt;
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           h * 3600 + m * 60 + s;
}

} // namespace

std::optional<int> retry_after_ms(std::string_view value, std::chrono::system_clock::time_point now) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    if (value.empty())
        return std::nullopt;
    long long wait_ms = 0;
    // A value of all digits is a count of seconds; more than 9 digits is refused. Example: "2"
    // gives 2000.
    if (value.find_first_not_of("0123456789") == std::string_view::npos) {
        if (value.size() > 9)
            return std::nullopt;
        wait_ms = std::stoll(std::string(value)) * 1000;
    } else {
        const std::optional<long long> at = http_date_seconds(value);
        if (!at)
            return std::nullopt;
        const long long now_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        // The wait is the milliseconds from now to the date. A date already past gives 0, not a
        // negative wait.
        wait_ms = std::max(0LL, *at * 1000 - now_ms);
    }
    // With the ten-minute cap, "600" gives 600000 and "601" gives nothing. The cap also keeps the
    // cast to int in range.
    if (wait_ms > max_retry_after_ms)
        return std::nullopt;
    return static_cast<int>(wait_ms);
}

std::string delete_failure_text(std::string_view response, std::string_view status) {
    // An empty answer is described by the request's status text, or by "no answer" when that text
    // is empty too.
    if (response.empty())
        return status.empty() ? std::string("no answer") : std::string(status);
    // The errno is shown as it stands, number or text. An object without one falls through to the
    // raw text.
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
    // At most 120 bytes of the answer are shown, with "..." added when more followed.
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
