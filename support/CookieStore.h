#pragma once
// A browser-like cookie store: cookies kept per host and path, with expiry.
//
// One process-wide store (instance()) stands for the system's cookie store:
// the web fetch stores the cookies it receives there and sends them back when
// its caller gives no cookie text, and an HttpRequest in system-cookie mode
// reads and writes it. Other objects may own a private store of their own.
// Every operation is thread-safe; the store owns copies of all its texts.

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace support {

class CookieStore {
public:
    CookieStore() = default;
    // A copy holds the same cookies and goes its own way afterwards.
    CookieStore(const CookieStore& other);
    CookieStore& operator=(const CookieStore& other);

    // The process-wide store. It is never destroyed, so worker threads that
    // outlive main() can still use it.
    static CookieStore& instance();

    // Stores cookie `name` for `url` (http or https). `data` is the value,
    // optionally followed by attributes: "1; path=/; domain=.a.com;
    // expires=Wed, 21 Oct 2037 07:28:00 GMT; max-age=60; secure". Without a
    // path attribute the cookie belongs to the directory of the URL's path;
    // without a domain it belongs to the URL's host alone. A domain must be
    // the URL's host or a domain above it that is not a public suffix (see
    // the list at publicsuffix.org: "com", "co.uk", "github.io"); a public
    // suffix that is the host itself makes a cookie of that host alone. An
    // expiry in the past removes the cookie. False for an unusable URL, an
    // empty name, or a domain the cookie may not have.
    bool setCookie(std::string_view url, std::string_view name, std::string_view data);

    // The cookies to send to `url` as "n1=v1; n2=v2" (longer paths first,
    // then older cookies first); empty when there are none.
    std::string cookiesFor(std::string_view url) const;

    // Removes cookie `name` wherever it would be sent to `url`. True when one
    // was removed.
    bool removeCookie(std::string_view url, std::string_view name);

    // Removes every cookie.
    void clear();

private:
    struct Cookie {
        std::string name;
        std::string value;
        std::string domain;  // lower case, no leading dot
        std::string path;
        bool hostOnly = true;
        bool secure = false;
        std::time_t expires = 0;  // 0: lives as long as the process
        std::uint64_t order = 0;  // creation order, for sending
    };

    void dropExpiredLocked(std::time_t now) const;

    mutable std::mutex m_mutex;
    mutable std::vector<Cookie> m_cookies;
    std::uint64_t m_nextOrder = 0;
};

}  // namespace support
