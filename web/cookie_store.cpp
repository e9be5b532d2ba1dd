#include "web/cookie_store.h"

#include "web/cookies.h"

namespace vestrel {

std::string cookie_deletion_data() {
    return "deleted; expires=Fri, 1-Jan-1999 1:1:1 GMT; path=/;";
}

std::string cookie_deletion_data_with_domain(const std::string& host) {
    return cookie_deletion_data() + " domain=" + url_domain(host, true, false);
}

// The login's cookies are read and cleared for both schemes: a store that keeps Secure cookies (WinINet)
// gives them only for an https URL, and a service on https sets its login cookies Secure.
static const char* const host_schemes[] = {"http://", "https://"};

std::string read_host_cookies(const std::string& host, CookieStore& store) {
    std::string url = std::string(host_schemes[0]) + host;
    std::string plain = store.get_cookies(url, false).value_or("");
    std::string all = store.get_cookies(url, true).value_or("");
    std::string merged = merge_cookies(plain, all);
    std::string secure = store.get_cookies(std::string(host_schemes[1]) + host, true).value_or("");
    // Cookies the https read adds come after those of the plain read, which keep their order.
    return secure.empty() ? merged : merge_cookies(secure, merged);
}

void clear_host_cookies(const std::string& host, CookieStore& store) {
    std::string plain = cookie_deletion_data();
    std::string with_domain = cookie_deletion_data_with_domain(host);
    for (const std::string& item : split_text(read_host_cookies(host, store), ";")) {
        std::string name = cookie_pair_name(item);
        for (const char* scheme : host_schemes) {
            std::string url = scheme + host;
            store.set_cookie(url, name, plain);
            store.set_cookie(url, name, with_domain);
        }
    }
}

} // namespace vestrel
