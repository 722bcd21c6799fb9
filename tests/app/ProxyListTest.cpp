// The proxy file: each form of line it takes, each bad line refused with its
// number, and the password kept out of the text shown to the user.

#include "app/launch/ProxyList.h"

#include <gtest/gtest.h>

namespace {

TEST(ProxyList, LinesAreReadAndBadOnesNamed) {
    std::vector<app::ProxyAssistantSettings> proxies;
    std::string error;
    ASSERT_TRUE(app::parseProxyList("\xEF\xBB\xBF# proxies\r\n"
                                    "http://10.0.0.1:8080\r\n"
                                    "\r\n"
                                    "  socks5://us%40er:p%3Ass@proxy.example:1080  \n"
                                    "https://[2001:db8::1]:443/\n"
                                    "socks4://h:1\n",
                                    proxies, error))
        << error;
    ASSERT_EQ(proxies.size(), 4u);
    EXPECT_EQ(proxies[0].proxyKind, 1);
    EXPECT_EQ(proxies[0].proxyHost, "10.0.0.1");
    EXPECT_EQ(proxies[0].proxyPort, 8080);
    EXPECT_EQ(proxies[1].proxyKind, 4);
    EXPECT_EQ(proxies[1].proxyUser, "us@er");
    EXPECT_EQ(proxies[1].proxyPassword, "p:ss");
    EXPECT_EQ(proxies[2].proxyKind, 2);
    EXPECT_EQ(proxies[2].proxyHost, "2001:db8::1");
    EXPECT_EQ(proxies[3].proxyKind, 3);

    // Shown without the password; for the fetches, with it encoded again.
    EXPECT_EQ(app::proxyText(proxies[1]), "socks5://us@er@proxy.example:1080");
    EXPECT_EQ(app::proxyAddressForFetch(proxies[1]), "socks5h://us%40er:p%3Ass@proxy.example:1080");
    EXPECT_EQ(app::proxyAddressForFetch(proxies[2]), "https://[2001:db8::1]:443");

    struct Bad {
        const char* text;
        const char* says;
    };
    const Bad bad[] = {
        {"ftp://h:21\n", "line 1: the scheme \"ftp\""},
        {"http://h:8080\n# c\nh:8080\n", "line 3: not scheme://"},
        {"http://h\n", "line 1: the port is missing"},
        {"http://h:0\n", "line 1: the port \"0\""},
        {"http://h:99999\n", "line 1: the port \"99999\""},
        {"http://h:80/path\n", "line 1: a proxy address has no path"},
        {"http://h h:80\n", "line 1: \"h h\" is not a host name"},
        {"http://u:%zz@h:80\n", "line 1: a bad %-escape"},
        {"http://:pw@h:80\n", "line 1: a user name is missing"},
        {"http://[zz]:80\n", "line 1: \"zz\" is not an IPv6 address"},
        {"\n# only comments\n", "holds no proxy"},
    };
    for (const auto& b : bad) {
        std::vector<app::ProxyAssistantSettings> kept(1);
        EXPECT_FALSE(app::parseProxyList(b.text, kept, error)) << b.text;
        EXPECT_NE(error.find(b.says), std::string::npos) << error;
        EXPECT_EQ(kept.size(), 1u);
    }
}

}  // namespace
