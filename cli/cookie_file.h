#pragma once
// The login cookies as people hand them to the client (a file, standard input or VESTREL_COOKIES): a
// Cookie header copied from a browser's developer tools, with or without its "Cookie:" name, over one line or
// several, perhaps saved with a byte order mark; or a browser's cookies.txt export (Netscape format), of
// which only the service host's cookies are taken.

#include <string>
#include <string_view>

namespace vestrel::cli {

struct LoginCookies {
    bool usable = false;
    std::string cookies; // "name=value; name=value" when usable
    std::string problem; // what is wrong, one line, when not usable (no cookie text in it)
};

// Reads `raw` for the service host `host` ("pan.nimbara.com", "127.0.0.1"). Usable when the result holds a
// "PANWEB" cookie.
LoginCookies read_login_cookies(std::string_view raw, std::string_view host);

// Whether a cookies.txt line's domain covers `host`: the same host, or a parent domain when the line says
// so (a leading "." or the include-subdomains field TRUE). Case is ignored.
bool cookie_domain_matches(std::string_view domain, bool include_subdomains, std::string_view host);

// The host of an origin ("https://pan.nimbara.com:443" gives "pan.nimbara.com", "http://[::1]:8080" "::1").
std::string origin_host(std::string_view origin);

} // namespace vestrel::cli
