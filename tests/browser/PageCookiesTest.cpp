// Cookies, DOM storage, extra headers and the network switches, against
// real Chromium and the test's own loopback servers.

#include "../common/LocalServer.h"
#include "ChromiumFixture.h"
#include "browser/PageSession.h"
#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

using namespace browser;
using namespace support::literals;
using testing_support::eventually;

namespace {

// Returns the first cookie of that name, or null. The pointer leads into the caller's vector and
// must not be used once that vector has been filled again.
const CookieRecord* find(const std::vector<CookieRecord>& cookies, const std::string& name) {
    auto it = std::find_if(cookies.begin(), cookies.end(), [&](const CookieRecord& c) { return c.name == name; });
    return it == cookies.end() ? nullptr : &*it;
}

class PageCookies : public testing_support::ChromiumTest {
protected:
    // Opens the page under kHost, the domain the tests set their cookies for; under another host
    // name the page would not see them.
    PageSession openPage() {
        server().page("/cookies.html", "<p>cookies</p>");
        return openLoaded(server().url("/cookies.html", kHost));
    }
    // Scheme, host and port without a trailing slash, the form of a web origin. DOM storage is
    // kept per origin, so this has to agree with the address openPage() loads.
    std::string origin() const { return "http://" + std::string(kHost) + ":" + std::to_string(server().port()); }
    // The pages' own host; cookies of another site go to kOtherHost.
    static constexpr const char* kHost = "localhost";
    // Cookies are not separated by port, so a second site needs another host name, even though
    // both lead to the same machine.
    static constexpr const char* kOtherHost = "127.0.0.1";
};

}  // namespace

TEST_F(PageCookies, SetReadAndDeleteRoundTrip) {
    PageSession page = openPage();
    // Starts from an empty store, because the counts below are exact.
    ASSERT_TRUE(page.clearCookies());
    const std::string url = server().url("/cookies.html", kHost);
    // One hour ahead, in seconds since the epoch. Having an expiry is what makes "hidden" a
    // persistent cookie, while "plain" without one is a session cookie.
    const double expires = static_cast<double>(std::time(nullptr) + 3600);
    ASSERT_TRUE(page.setCookie("plain", "1", kHost, {}, "/"));
    ASSERT_TRUE(page.setCookie("hidden", "值"_gbk, kHost, {}, "/", false, expires, true));
    ASSERT_TRUE(page.setCookie("other", "x", kOtherHost, {}, "/"));
    // The page sees its own cookies except the http-only one.
    EXPECT_EQ(evalText(page, "document.cookie"), "plain=1");

    std::vector<CookieRecord> cookies;
    // Two of the three cookies: the address leaves out the one set for kOtherHost.
    ASSERT_EQ(page.getCookies(url, cookies), 2);
    const CookieRecord* hidden = find(cookies, "hidden");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->value, "值"_gbk);
    EXPECT_EQ(hidden->domain, kHost);
    EXPECT_EQ(hidden->path, "/");
    EXPECT_TRUE(hidden->httpOnly);
    EXPECT_FALSE(hidden->secure);
    EXPECT_FALSE(hidden->session);
    EXPECT_NEAR(hidden->expires, expires, 1.0);
    EXPECT_GT(hidden->size, 0);
    const CookieRecord* plain = find(cookies, "plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(plain->session);
    // Refills the vector, so the pointers hidden and plain must not be read after this line.
    EXPECT_EQ(page.getCookies("", cookies), 3);  // every site

    ASSERT_TRUE(page.deleteCookies("plain", kHost));
    EXPECT_EQ(page.getCookies(url, cookies), 1);
    // Removes what is left for the address, including the http-only cookie that page script cannot
    // reach.
    ASSERT_TRUE(page.deleteCookiesFor(url));
    EXPECT_EQ(page.getCookies(url, cookies), 0);
    EXPECT_EQ(page.getCookies("", cookies), 1);  // another site's cookie stays
    // An empty address is refused here, whereas getCookies() takes it to mean every site.
    EXPECT_FALSE(page.deleteCookiesFor(""));

    // Clearing the site data takes the cookies with it.
    ASSERT_TRUE(page.setCookie("again", "1", kHost, {}, "/"));
    ASSERT_TRUE(page.clearSiteData(true));
    // The count over every site is zero, so the cookie of kOtherHost is gone as well.
    EXPECT_EQ(page.getCookies("", cookies), 0);
}

TEST_F(PageCookies, RefusedCookiesAndUnreachablePagesFail) {
    PageSession page = openPage();
    // Neither a domain nor an address: nothing to set it for.
    EXPECT_FALSE(page.setCookie("nowhere", "1", "", {}, {}));
    PageSession unreachable;
    unreachable.bindWebSocketUrl("ws://127.0.0.1:" + std::to_string(LocalServer::unusedPort()) + "/devtools/page/X");
    std::vector<CookieRecord> cookies;
    EXPECT_EQ(unreachable.getCookies("", cookies), -1);
    std::vector<StorageEntry> entries;
    // Storage reports an unreachable page as 0 entries, not -1 as the cookies do, so this result
    // looks the same as an empty area.
    EXPECT_EQ(unreachable.getStorageItems(true, origin(), entries), 0);
    EXPECT_FALSE(unreachable.clearCookies());
}

TEST_F(PageCookies, StorageRoundTrip) {
    PageSession page = openPage();
    for (bool local : {true, false}) {
        SCOPED_TRACE(local ? "local" : "session");
        const std::string area = local ? "localStorage" : "sessionStorage";
        ASSERT_TRUE(page.clearStorage(local, origin()));
        ASSERT_TRUE(page.setStorageItem(local, origin(), "k1", "v1"));
        ASSERT_TRUE(page.setStorageItem(local, origin(), "k2", "中文"_gbk));
        // One entry is written by the page itself, to show that script and session work on the
        // same area in both directions.
        ASSERT_TRUE(page.evaluate(area + ".setItem('fromPage','p')"));
        EXPECT_EQ(evalText(page, area + ".getItem('k2')"), "中文"_gbk);
        std::vector<StorageEntry> entries;
        ASSERT_EQ(page.getStorageItems(local, origin(), entries), 3);
        // Sorted so that the checks do not depend on the order of the reply: fromPage, k1, k2.
        std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.key < b.key; });
        EXPECT_EQ(entries[0].key, "fromPage");
        EXPECT_EQ(entries[1].value, "v1");
        EXPECT_EQ(entries[2].value, "中文"_gbk);
        ASSERT_TRUE(page.removeStorageItem(local, origin(), "k1"));
        // getItem() gives null for a missing key; String() turns that into the text "null", which
        // differs from an empty value.
        EXPECT_EQ(evalText(page, "String(" + area + ".getItem('k1'))"), "null");
        ASSERT_TRUE(page.clearStorage(local, origin()));
        EXPECT_EQ(page.getStorageItems(local, origin(), entries), 0);
    }
}

TEST_F(PageCookies, ExtraHeadersAndSwitches) {
    LocalServer echo;
    ASSERT_TRUE(echo.ready());
    PageSession page = openLoaded(echo.url("/echo/first"));
    // The network domain is switched on before the cache and header settings that belong to it,
    // and off again only after both are reset.
    ASSERT_TRUE(page.networkEnable());
    ASSERT_TRUE(page.setCacheDisabled(true));
    ASSERT_TRUE(page.setExtraHeaders({{"X-One", "1"}, {"X-Two", "two"}}));
    ASSERT_TRUE(page.navigate(echo.url("/echo/second")));
    // The first page is complete already, so the path has to be checked too; otherwise the wait
    // could end before the second request was made.
    ASSERT_TRUE(
        eventually([&] { return evalText(page, "location.pathname") == "/echo/second" && page.isLoadComplete(); }));
    const std::string text = evalText(page, "document.body.innerText");
    EXPECT_NE(text.find("X-One: 1"), std::string::npos) << text;
    EXPECT_NE(text.find("X-Two: two"), std::string::npos) << text;
    ASSERT_TRUE(page.setExtraHeaders({}));
    ASSERT_TRUE(page.setCacheDisabled(false));
    ASSERT_TRUE(page.networkDisable());
}
