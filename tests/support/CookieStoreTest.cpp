/*
 * Checks which cookies a store gives back for a URL, as one "name=value; name=value" string.
 * Cookies go in through setCookie, whose third argument is the value followed by its attributes,
 * and come out through cookiesFor, which yields an empty string when nothing matches. Expected
 * strings are mostly compared whole, so the order of cookies counts too. The thread test works on
 * the process-wide store and clears it before and after, so that it neither sees nor leaves
 * cookies there; the other tests build stores of their own.
 */
#include "support/CookieStore.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using support::CookieStore;

TEST(CookieStore, HostAndPathDecideWhatIsSent) {
    CookieStore store;
    // Without a path attribute the path is taken from the URL up to its last slash, so /shop/cart
    // gives /shop.
    ASSERT_TRUE(store.setCookie("http://a.example.com/shop/cart", "dir", "1"));  // path /shop
    ASSERT_TRUE(store.setCookie("http://a.example.com/shop/cart", "root", "2; path=/"));
    ASSERT_TRUE(store.setCookie("http://a.example.com/", "wide", "3; domain=.example.com"));
    // A secure cookie goes to https only: of the rows below, just the https one gets it, although
    // its port and the case of its host differ from this URL.
    ASSERT_TRUE(store.setCookie("https://a.example.com/", "safe", "4; secure; path=/"));

    struct Row {
        const char* url;
        const char* cookies;
    };
    const std::vector<Row> rows = {
        {"http://a.example.com/shop/item?x=1", "dir=1; root=2; wide=3"},  // longer path first
        {"http://a.example.com/shop", "dir=1; root=2; wide=3"},
        {"http://a.example.com/shopping", "root=2; wide=3"},  // /shop is not a prefix of a segment
        {"https://A.Example.com:8443/", "root=2; wide=3; safe=4"},
        {"http://b.example.com/shop/x", "wide=3"},  // only the domain cookie crosses hosts
        {"http://example.com/", "wide=3"},
        {"http://badexample.com/", ""},
        {"not a url", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(store.cookiesFor(row.url), row.cookies) << row.url;
}

TEST(CookieStore, ReplaceExpireAndRemove) {
    CookieStore store;
    const std::string url = "http://127.0.0.1/";
    ASSERT_TRUE(store.setCookie(url, "a", "1"));
    ASSERT_TRUE(store.setCookie(url, "b", "2"));
    ASSERT_TRUE(store.setCookie(url, "a", "9"));  // replaced in place
    EXPECT_EQ(store.cookiesFor(url), "a=9; b=2");
    ASSERT_TRUE(store.setCookie(url, "c", "3; expires=Wed, 21 Oct 2037 07:28:00 GMT"));
    ASSERT_TRUE(store.setCookie(url, "d", "4; max-age=600"));
    EXPECT_EQ(store.cookiesFor(url), "a=9; b=2; c=3; d=4");

    // An expiry in the past deletes the cookie of that name, and setCookie still returns true; the
    // value "x" must not show up. A max-age of 0 does the same.
    ASSERT_TRUE(store.setCookie(url, "a", "x; expires=Thu, 01 Jan 1970 00:00:00 GMT"));
    ASSERT_TRUE(store.setCookie(url, "d", "x; max-age=0"));
    EXPECT_EQ(store.cookiesFor(url), "b=2; c=3");
    EXPECT_TRUE(store.removeCookie(url, "b"));
    // The first removal took the cookie away, so the second finds nothing and says so.
    EXPECT_FALSE(store.removeCookie(url, "b"));
    EXPECT_EQ(store.cookiesFor(url), "c=3");
    store.clear();
    EXPECT_EQ(store.cookiesFor(url), "");
}

TEST(CookieStore, RejectsWhatCannotBeStored) {
    CookieStore store;
    EXPECT_FALSE(store.setCookie("http://a.example.com/", "", "1"));
    EXPECT_FALSE(store.setCookie("ftp://a.example.com/", "a", "1"));
    EXPECT_FALSE(store.setCookie("http:///", "a", "1"));
    EXPECT_FALSE(store.setCookie("http://a.example.com/", "a", "1; domain=other.com"));
    EXPECT_FALSE(store.setCookie("http://127.0.0.1/", "a", "1; domain=0.0.1"));
    EXPECT_EQ(store.cookiesFor("http://a.example.com/"), "");
    EXPECT_EQ(store.cookiesFor("http://other.com/"), "");
}

TEST(CookieStore, ProcessStoreIsSharedAcrossThreads) {
    CookieStore& store = CookieStore::instance();
    store.clear();
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t, &store] {
            // Each thread writes one name of its own, so the last value of each is 99 however the
            // threads interleave. The reads in between are there to run alongside the other
            // threads' writes.
            for (int i = 0; i < 100; ++i) {
                store.setCookie("http://shared.test/", "t" + std::to_string(t), std::to_string(i));
                store.cookiesFor("http://shared.test/");
            }
        });
    // Destroying a std::jthread joins it, so all writes are over before the store is read.
    writers.clear();
    // Which thread stored first decides the order; every final value is there once.
    const std::string cookies = store.cookiesFor("http://shared.test/");
    // Four entries of five characters and three separators of two make 26. Together with the four
    // searches below, the length rules out a duplicate or an extra cookie in any order.
    EXPECT_EQ(cookies.size(), std::string("t0=99; t1=99; t2=99; t3=99").size()) << cookies;
    for (const char* entry : {"t0=99", "t1=99", "t2=99", "t3=99"}) EXPECT_NE(cookies.find(entry), std::string::npos);
    EXPECT_EQ(&CookieStore::instance(), &store);
    store.clear();
}

TEST(CookieStore, DomainAttributeMustNotBeAPublicSuffix) {
    // A refused cookie must not survive as a cookie of its host alone either, which is why the
    // first row also lists the sending host in notSentTo.
    struct Row {
        const char* name;
        const char* url;  // where the cookie comes from
        const char* data;
        bool stored;
        std::vector<const char*> sentTo;
        std::vector<const char*> notSentTo;
    };
    const std::vector<Row> rows = {
        {"a public suffix is refused",
         "http://www.evil.com/",
         "1; domain=com",
         false,
         {},
         {"http://www.bank.com/", "http://www.evil.com/", "http://com/"}},
        {"with a leading dot too", "http://www.evil.com/", "1; domain=.COM", false, {}, {"http://www.bank.com/"}},
        {"a suffix of two labels", "http://shop.example.co.uk/", "1; domain=co.uk", false, {}, {"http://bank.co.uk/"}},
        {"a suffix run by a company",
         "http://me.github.io/",
         "1; domain=github.io",
         false,
         {},
         {"http://you.github.io/"}},
        {"the registrable domain",
         "http://www.evil.com/",
         "1; domain=evil.com",
         true,
         {"http://evil.com/", "http://www.evil.com/", "http://mail.evil.com/"},
         {"http://www.bank.com/"}},
        {"the registrable domain below two labels",
         "http://shop.example.co.uk/",
         "1; domain=.example.co.uk",
         true,
         {"http://example.co.uk/", "http://www.example.co.uk/"},
         {"http://bank.co.uk/"}},
        {"a foreign domain is refused",
         "http://www.evil.com/",
         "1; domain=bank.com",
         false,
         {},
         {"http://www.bank.com/", "http://bank.com/"}},
        {"no domain: the host alone",
         "http://www.evil.com/",
         "1",
         true,
         {"http://www.evil.com/"},
         {"http://evil.com/", "http://a.www.evil.com/"}},
        {"a suffix that is the host itself: that host alone",
         "http://github.io/",
         "1; domain=github.io",
         true,
         {"http://github.io/"},
         {"http://you.github.io/"}},
        {"an address names itself only",
         "http://127.0.0.1/",
         "1; domain=127.0.0.1",
         true,
         {"http://127.0.0.1/"},
         {"http://1.127.0.0.1/"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new store for each row, since every row uses the name "c" and a cookie left by one row
        // could answer for the next.
        CookieStore store;
        EXPECT_EQ(store.setCookie(row.url, "c", row.data), row.stored);
        for (const char* url : row.sentTo) EXPECT_EQ(store.cookiesFor(url), "c=1") << url;
        for (const char* url : row.notSentTo) EXPECT_EQ(store.cookiesFor(url), "") << url;
    }
}
