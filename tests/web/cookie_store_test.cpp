// The login's cookie handover over both stores: the in-memory one (Linux's) and the platform's own
// (WinINet under Wine; on Linux the same in-memory implementation).
#include "web/cookie_store.h"
#include "web/cookie_store_cases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace vestrel {
namespace {

INSTANTIATE_TEST_SUITE_P(Stores, CookieStoreTest,
                         ::testing::Values(StoreKind{"memory",
                                                     []() -> CookieStore& {
                                                         static auto s = make_memory_cookie_store();
                                                         return *s;
                                                     }},
                                           StoreKind{"system",
                                                     []() -> CookieStore& { return system_cookie_store(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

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
    store->set_cookie("http://pan.nimbara.test", "SESSION", "x; Max-Age=0");
    EXPECT_EQ(read_host_cookies("pan.nimbara.test", *store), "LOGIN=l");
}

TEST(CookieDeletionData, Texts) {
    EXPECT_EQ(cookie_deletion_data(), "deleted; expires=Fri, 1-Jan-1999 1:1:1 GMT; path=/;");
    EXPECT_EQ(cookie_deletion_data_with_domain("pan.nimbara.com"),
              "deleted; expires=Fri, 1-Jan-1999 1:1:1 GMT; path=/; domain=nimbara.com");
}

} // namespace
} // namespace vestrel
