// The login's cookie handover over both stores: the in-memory one (Linux's) and the platform's own
// (WinINet under Wine; on Linux the same in-memory implementation).
#include "web/cookie_store.h"
#include "web/cookie_store_cases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace vestrel {
namespace {

// Runs the shared cases over both stores; the memory store is made once per process in a
// function-local static, so its tests share it and keep apart through their per-test hosts and
// TearDown.
INSTANTIATE_TEST_SUITE_P(Stores, CookieStoreTest,
                         ::testing::Values(StoreKind{"memory",
                                                     []() -> CookieStore& {
                                                         static auto s = make_memory_cookie_store();
                                                         return *s;
                                                     }},
                                           StoreKind{"system",
                                                     []() -> CookieStore& { return system_cookie_store(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A store that keeps Secure cookies to https URLs, as WinINet does: a service on https sets its login that
// way.
class SchemeStore : public CookieStore {
public:
    // Cookies by name per scheme; an entry in https is read only through an https URL.
    std::map<std::string, std::string> http, https; // by name
    std::optional<std::string> get_cookies(const std::string& url, bool) override {
        // An https read merges both jars, and on a shared name the http value wins because insert
        // keeps existing keys.
        const auto& jar = url.starts_with("https://") ? merged() : http;
        std::string text;
        for (const auto& [name, value] : jar)
            text += (text.empty() ? "" : "; ") + name + "=" + value;
        // An empty jar reads as nullopt, not as an empty string.
        if (text.empty())
            return std::nullopt;
        return text;
    }
    bool set_cookie(const std::string& url, const std::string& name, const std::string& data, bool) override {
        bool gone = data.find("1999") != std::string::npos;
        for (auto* jar : {&http, &https})
            if (gone && (jar == &https || !url.starts_with("https://")))
                jar->erase(name);
        return true;
    }

private:
    // A member so that merged can return a reference that outlives its call.
    std::map<std::string, std::string> all_;
    const std::map<std::string, std::string>& merged() {
        all_ = http;
        all_.insert(https.begin(), https.end());
        return all_;
    }
};

// read_host_cookies must see PANWEB, kept only for https, and clear_host_cookies must empty both
// jars.
TEST(HostCookies, SecureCookiesOfAnHttpsServiceAreReadAndCleared) {
    SchemeStore store;
    store.http["NBID"] = "b";
    store.https["PANWEB"] = "1";
    EXPECT_EQ(read_host_cookies("pan.nimbara.test", store), "NBID=b; PANWEB=1");
    clear_host_cookies("pan.nimbara.test", store);
    EXPECT_TRUE(store.http.empty());
    EXPECT_TRUE(store.https.empty()) << "a Secure cookie is overwritten through its https URL";
    EXPECT_EQ(read_host_cookies("pan.nimbara.test", store), "");
}

// The memory store honours HttpOnly both from the attribute text and from the flag, and gives a
// domain cookie to every host under that domain.
TEST(MemoryCookieStore, HttpOnlyCookiesOnlyForTheHttpOnlyRead) {
    auto store = make_memory_cookie_store();
    store->set_cookie("http://pan.nimbara.test", "PANWEB", "1");
    store->set_cookie("http://pan.nimbara.test", "SESSION", "s; HttpOnly");
    store->set_cookie("http://pan.nimbara.test", "LOGIN", "l; domain=.nimbara.test", true);
    EXPECT_EQ(store->get_cookies("http://pan.nimbara.test", false).value_or(""), "PANWEB=1");
    EXPECT_EQ(store->get_cookies("http://pan.nimbara.test", true).value_or(""),
              "PANWEB=1; SESSION=s; LOGIN=l");
    EXPECT_EQ(store->get_cookies("http://www.nimbara.test", true).value_or(""), "LOGIN=l");
    // A domain attribute that does not cover the host is refused.
    EXPECT_FALSE(store->set_cookie("http://pan.nimbara.test", "X", "1; domain=example.test"));
    // Deletion through an expiry in the past, and through Max-Age.
    store->set_cookie("http://pan.nimbara.test", "PANWEB", cookie_deletion_data());
    // Max-Age=0 deletes as well; only LOGIN, set for the whole domain, is left.
    store->set_cookie("http://pan.nimbara.test", "SESSION", "x; Max-Age=0");
    EXPECT_EQ(read_host_cookies("pan.nimbara.test", *store), "LOGIN=l");
}

TEST(CookieDeletionData, Texts) {
    // The exact text is pinned; the domain form drops the host's first label, so "pan.nimbara.com"
    // gives "nimbara.com".
    EXPECT_EQ(cookie_deletion_data(), "deleted; expires=Fri, 1-Jan-1999 1:1:1 GMT; path=/;");
    EXPECT_EQ(cookie_deletion_data_with_domain("pan.nimbara.com"),
              "deleted; expires=Fri, 1-Jan-1999 1:1:1 GMT; path=/; domain=nimbara.com");
}

} // namespace
} // namespace vestrel
