/*
 * Shared value-parameterised checks of the CookieStore contract: each instantiation passes a
 * StoreKind whose get returns the store, and CookieStoreTest takes that store in SetUp, gives each
 * test a fresh host and clears that host's cookies in TearDown. Tests write through set_cookie
 * with a URL, a name and the attribute text, then check what read_host_cookies and get_cookies
 * return. Everything sits in an unnamed namespace, so each file that includes this header gets its
 * own copy.
 */
#pragma once
// The cookie store's contract as the login relies on it, as value-parameterised cases: every store (the
// in-memory one, WinINet, the Qt browser profile's) instantiates CookieStoreTest with a StoreKind.
#include "web/cookie_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace vestrel {
namespace {

// name labels the parameter in test names and failure output; get hands back a reference, so the
// fixture never owns the store.
struct StoreKind {
    const char* name;
    std::function<CookieStore&()> get;
};

// Lets gtest print a parameter as its name instead of its raw bytes.
void PrintTo(const StoreKind& kind, std::ostream* os) {
    *os << kind.name;
}

class CookieStoreTest : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        // The system store outlives the test process under Wine: a host of our own per run.
        auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        // The tick count modulo 1000000007 keeps the label short; two runs share a host only if
        // their counts agree modulo that number.
        host_ = "pan" + std::to_string(tick % 1000000007) + ".nimbara.test";
        store_ = &GetParam().get();
    }
    // Runs even after a failed assertion, so a store that keeps cookies starts the next test and
    // the next run without this host's cookies.
    void TearDown() override { clear_host_cookies(host_, *store_); }

    std::string host_;
    // Not owned; set in SetUp from the parameter and valid only while that store lives.
    CookieStore* store_ = nullptr;
};

TEST_P(CookieStoreTest, ReadsNothingForAnUnknownHost) {
    EXPECT_EQ(read_host_cookies(host_, *store_), "");
}

TEST_P(CookieStoreTest, ReadsPlainAndHttpOnlyCookiesTogether) {
    const std::string url = "http://" + host_;
    ASSERT_TRUE(store_->set_cookie(url, "PANWEB", "1; path=/"));
    ASSERT_TRUE(store_->set_cookie(url, "SESSION", "s3cr3t; path=/", true));
    std::string all = read_host_cookies(host_, *store_);
    EXPECT_NE(all.find("PANWEB=1"), std::string::npos) << all;
    EXPECT_NE(all.find("SESSION=s3cr3t"), std::string::npos) << all;
    // No space may follow the first "; ", so the two cookies must come back as one list with a
    // single separator.
    EXPECT_EQ(all.find(' ', all.find("; ") + 2), std::string::npos) << all;
}

TEST_P(CookieStoreTest, ClearRemovesHostAndDomainCookiesButNotOtherHosts) {
    const std::string url = "http://" + host_;
    const std::string other = "http://other-" + host_.substr(0, host_.find('.')) + ".example.test";
    ASSERT_TRUE(store_->set_cookie(url, "PANWEB", "1; path=/"));
    // Set on the parent domain, so clearing the host must remove domain cookies as well.
    ASSERT_TRUE(store_->set_cookie(url, "LOGIN", "x; path=/; domain=nimbara.test", true));
    ASSERT_TRUE(store_->set_cookie(other, "KEEP", "1; path=/"));
    clear_host_cookies(host_, *store_);
    EXPECT_EQ(read_host_cookies(host_, *store_), "");
    EXPECT_EQ(store_->get_cookies(other, false).value_or(""), "KEEP=1");
    // TearDown clears only host_, so the other host's cookie is deleted here by hand.
    store_->set_cookie(other, "KEEP", cookie_deletion_data());
    EXPECT_EQ(store_->get_cookies(other, false).value_or(""), "");
}

TEST_P(CookieStoreTest, ReadsACookieSetLargerThanTheUsualBuffer) {
    const std::string url = "http://" + host_;
    // Two 2500-byte values make a cookie list of over 5000 bytes.
    const std::string big(2500, 'v');
    ASSERT_TRUE(store_->set_cookie(url, "BIG1", big + "; path=/"));
    ASSERT_TRUE(store_->set_cookie(url, "BIG2", big + "; path=/"));
    std::string all = read_host_cookies(host_, *store_);
    EXPECT_NE(all.find("BIG1=" + big), std::string::npos);
    EXPECT_NE(all.find("BIG2=" + big), std::string::npos);
}

} // namespace
} // namespace vestrel
