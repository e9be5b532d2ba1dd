/*
 * Turns pasted or exported login cookies into one "name=value; name=value" text for a host.
 * read_login_cookies strips a UTF-8 byte order mark and splits the text into lines. Text that
 * looks like a cookies.txt export goes to from_netscape; anything else is read as a Cookie header
 * over one or more lines. Either path rejects control characters in cookie text and requires a
 * non-empty PANWEB cookie, and an unusable result keeps no cookie text, only a one-line problem.
 */
#include "cli/cookie_file.h"

#include <string>
#include <vector>

namespace vestrel::cli {

namespace {

char lower(char c) {
    // Only ASCII letters are folded; other bytes, including UTF-8, compare exactly.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view text, std::string_view blanks = " \t") {
    const std::size_t first = text.find_first_not_of(blanks);
    // Text that is all blanks, or empty, gives an empty view.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The lines of a text, whatever its line ends (CR LF, LF, CR).
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    // Using <= lets a text ending in a line end yield a last empty line: "a\n" gives "a" and "".
    while (at <= text.size()) {
        const std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        // CR LF is stepped over as one end; a lone CR or LF also counts as one.
        at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find(separator, at);
        // Empty pieces are kept: "a;;b" gives "a", "", "b", and empty text gives one empty piece.
        pieces.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos)
            return pieces;
        at = end + 1;
    }
}

// The first control character of `text` as "byte 0x01 on line 2", or empty when there is none. Line ends
// count lines; a tab is a control character too.
std::string first_control(std::string_view text) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n' || (byte == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
            continue;
        }
        // The CR of a CR LF pair neither counts a line nor is reported; its LF counts the line.
        if (byte == '\r')
            continue;
        if (byte < 0x20 || byte == 0x7F) {
            static constexpr char digits[] = "0123456789ABCDEF";
            return std::string("byte 0x") + digits[byte >> 4] + digits[byte & 0xF] + " on line " +
                   std::to_string(line);
        }
    }
    return {};
}

bool has_panweb(std::string_view cookies) {
    for (const std::string_view item : split(cookies, ';')) {
        // Both sides of '=' are trimmed, so " PANWEB = x" counts, while "PANWEB=" with no value
        // does not.
        const std::string_view name = trim(item.substr(0, item.find('=')));
        if (name == "PANWEB" && item.find('=') != std::string_view::npos &&
            !trim(item.substr(item.find('=') + 1)).empty())
            return true;
    }
    return false;
}

// A cookies.txt line: domain, include-subdomains, path, secure, expiry, name, value.
bool netscape_line(std::string_view line) {
    return split(line, '\t').size() == 7;
}

bool looks_like_netscape(const std::vector<std::string_view>& lines) {
    for (const std::string_view line : lines) {
        if (starts_with_ignoring_case(line, "# Netscape HTTP Cookie File") ||
            starts_with_ignoring_case(line, "# HTTP Cookie File") ||
            starts_with_ignoring_case(line, "#HttpOnly_"))
            return true;
        // A comment line never counts this way; a single other line of exactly seven tab-separated
        // fields is enough to treat the whole text as an export.
        if (!line.empty() && line.front() != '#' && netscape_line(line))
            return true;
    }
    return false;
}

LoginCookies from_netscape(const std::vector<std::string_view>& lines, std::string_view host) {
    LoginCookies result;
    std::size_t line_number = 0, taken = 0, others = 0;
    for (std::string_view line : lines) {
        ++line_number;
        if (starts_with_ignoring_case(line, "#HttpOnly_"))
            line.remove_prefix(10);
        else if (line.empty() || line.front() == '#' || trim(line).empty())
            continue;
        const std::vector<std::string_view> fields = split(line, '\t');
        if (fields.size() != 7) {
            result.problem =
                "line " + std::to_string(line_number) +
                " of the cookies.txt export does not have the 7 tab-separated fields of a cookie";
            return result;
        }
        // Only the name and value are checked, since the format's own separators are tabs, which
        // first_control would report.
        const std::string control = first_control(std::string(fields[5]) + std::string(fields[6]));
        if (!control.empty()) {
            result.problem = "line " + std::to_string(line_number) +
                             " of the cookies.txt export holds a control "
                             "character in a cookie's name or value";
            return result;
        }
        // Lines for other hosts are only counted, for the message used when nothing is taken.
        if (!cookie_domain_matches(fields[0], equal_ignoring_case(fields[1], "TRUE"), host)) {
            ++others;
            continue;
        }
        if (!result.cookies.empty())
            result.cookies += "; ";
        result.cookies.append(fields[5]);
        result.cookies += '=';
        result.cookies.append(fields[6]);
        ++taken;
    }
    if (taken == 0) {
        result.problem = "the cookies.txt export holds no cookie for " + std::string(host) + " (" +
                         std::to_string(others) + " for other hosts)";
        result.cookies.clear();
        return result;
    }
    if (!has_panweb(result.cookies)) {
        result.problem = "the cookies.txt export holds " + std::to_string(taken) + " cookies for " +
                         std::string(host) + " but no PANWEB cookie: log in to the service and export again";
        result.cookies.clear();
        return result;
    }
    result.usable = true;
    return result;
}

} // namespace

bool cookie_domain_matches(std::string_view domain, bool include_subdomains, std::string_view host) {
    if (!domain.empty() && domain.front() == '.') {
        domain.remove_prefix(1);
        include_subdomains = true;
    }
    if (domain.empty() || host.empty())
        return false;
    // Example: domain ".example.com" for host "pan.example.com" loses its dot and turns on
    // subdomains. It then matches because host[3] is '.' and the last 11 bytes equal it;
    // "badexample.com" fails, as its byte before the suffix is 'd'.
    if (equal_ignoring_case(domain, host))
        return true;
    return include_subdomains && host.size() > domain.size() &&
           host[host.size() - domain.size() - 1] == '.' &&
           equal_ignoring_case(host.substr(host.size() - domain.size()), domain);
}

std::string origin_host(std::string_view origin) {
    const std::size_t scheme = origin.find("://");
    std::string_view rest = scheme == std::string_view::npos ? origin : origin.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        return std::string(
            rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    // Without brackets, the port goes from the first ':'.
    return std::string(rest.substr(0, rest.find(':')));
}

LoginCookies read_login_cookies(std::string_view raw, std::string_view host) {
    LoginCookies result;
    if (raw.starts_with("\xEF\xBB\xBF"))
        raw.remove_prefix(3);
    const std::vector<std::string_view> lines = lines_of(raw);
    // Export detection comes before the control check, as an export's tab separators would fail
    // that check.
    if (looks_like_netscape(lines))
        return from_netscape(lines, host);

    const std::string control = first_control(raw);
    if (!control.empty()) {
        result.problem = "it holds a control character (" + control +
                         "): give the Cookie header's value as text, or a cookies.txt export";
        return result;
    }
    // A header copied over several lines: each line's items, joined as one cookie text.
    bool first = true;
    for (std::string_view line : lines) {
        line = trim(line);
        // "Cookie:" is stripped only from the first non-empty line: "Cookie: a=1;\n b=2" gives
        // "a=1; b=2".
        if (first && starts_with_ignoring_case(line, "Cookie:"))
            line = trim(line.substr(7));
        if (!line.empty())
            first = false;
        // Edge spaces and semicolons go, so joining with "; " never doubles a separator.
        line = trim(line, " ;");
        if (line.empty())
            continue;
        if (!result.cookies.empty())
            result.cookies += "; ";
        result.cookies.append(line);
    }
    if (result.cookies.empty()) {
        result.problem = "it is empty";
        return result;
    }
    if (!has_panweb(result.cookies)) {
        result.problem = "it holds no PANWEB cookie, the service's login cookie: log in to the service in a "
                         "browser and copy the Cookie header again";
        // Cleared so that an unusable result holds only the problem.
        result.cookies.clear();
        return result;
    }
    result.usable = true;
    return result;
}

} // namespace vestrel::cli
