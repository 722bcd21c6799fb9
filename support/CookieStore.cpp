/*
 * Keeps cookies in one list guarded by a mutex and decides which of them belong to a URL. Each
 * public call that takes a URL splits it with parseUrl() and works on the lower-case host and the
 * path. setCookie() builds a complete cookie from the text before it takes the lock, then
 * replaces, adds or erases one entry. cookiesFor() and removeCookie() choose entries with the same
 * host and path rules. Expired entries stay in the list until the next cookiesFor() drops them.
 */
#include "support/CookieStore.h"

#include <curl/curl.h>
#include <libpsl.h>

#include <algorithm>
#include <charconv>
#include <climits>

namespace support {
namespace {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, without port and user information
    std::string path;    // starts with "/", without query and fragment
};

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool parseUrl(std::string_view url, UrlParts& parts) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return false;
    parts.scheme = lower(url.substr(0, schemeEnd));
    if (parts.scheme != "http" && parts.scheme != "https") return false;
    std::string_view rest = url.substr(schemeEnd + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    // User information goes first because it may hold a colon, which would otherwise be taken for
    // the start of the port.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // An IPv6 host has colons of its own, so it is cut at the bracket and keeps both brackets.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        authority = authority.substr(0, close + 1);
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return false;
    parts.host = lower(authority);
    std::string_view path = "/";
    // A URL whose host is followed by a query, a fragment or nothing keeps the path "/".
    if (authorityEnd != std::string_view::npos && rest[authorityEnd] == '/') {
        path = rest.substr(authorityEnd);
        path = path.substr(0, path.find_first_of("?#"));
    }
    parts.path = std::string(path);
    return true;
}

// A test of form, not of validity: digits and dots count as IPv4, a colon or an opening bracket as
// IPv6.
bool isIpAddress(std::string_view host) {
    if (host.find(':') != std::string_view::npos || host.starts_with('[')) return true;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// A longer host must have a dot just before the domain. For "b.com", "a.b.com" matches since its
// character 7 - 5 - 1 = 1 is the dot, but "ab.com" does not. The size test keeps that index from
// wrapping below zero. IP addresses have no parent domains and match only when equal.
bool domainMatches(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return !isIpAddress(host) && host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

// The public-suffix list: the newest of the system's list and the one built
// into libpsl. Loaded once and never freed, like the process store.
const psl_ctx_t* publicSuffixes() {
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

// Whether a page on `host` may set a cookie for `domain` (both lower case,
// no leading dot): the host itself, or a domain above it that is not a
// public suffix ("com", "co.uk", "github.io"), so that no site sets cookies
// for its neighbours. An IP address accepts only itself.
bool domainAcceptable(const std::string& host, const std::string& domain) {
    // Addresses are handled before the list, which is about names.
    if (isIpAddress(host)) return host == domain;
    const psl_ctx_t* list = publicSuffixes();
    if (!list) return domainMatches(host, domain);
    return psl_is_cookie_domain_acceptable(list, host.c_str(), domain.c_str()) != 0;
}

bool isPublicSuffix(const std::string& domain) {
    const psl_ctx_t* list = publicSuffixes();
    return list && psl_is_public_suffix(list, domain.c_str()) != 0;
}

// The directory of a request path: the cookie's path when it names none.
std::string defaultPath(std::string_view requestPath) {
    if (requestPath.empty() || requestPath.front() != '/') return "/";
    const auto last = requestPath.rfind('/');
    return last == 0 ? "/" : std::string(requestPath.substr(0, last));
}

// A prefix counts only at a segment boundary: "/a" covers "/a/b" but not "/ab". The index is in
// range because a request path that starts with the cookie's path and differs from it must be
// longer.
bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath == cookiePath) return true;
    if (!requestPath.starts_with(cookiePath)) return false;
    return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

}  // namespace

CookieStore& CookieStore::instance() {
    // Deliberately leaked: fetch workers may still store cookies at exit.
    static CookieStore* store = new CookieStore;
    return *store;
}

CookieStore::CookieStore(const CookieStore& other) {
    // Only the source is locked: no other thread can reach the object being constructed, and the
    // mutex itself is not copied.
    std::lock_guard lock(other.m_mutex);
    m_cookies = other.m_cookies;
    m_nextOrder = other.m_nextOrder;
}

CookieStore& CookieStore::operator=(const CookieStore& other) {
    // Self-assignment has to leave here, since the lock below would take the same mutex twice.
    if (this == &other) return *this;
    // Takes both mutexes without deadlock, even when two threads assign a pair of stores to each
    // other.
    std::scoped_lock lock(m_mutex, other.m_mutex);
    m_cookies = other.m_cookies;
    m_nextOrder = other.m_nextOrder;
    return *this;
}

// Attributes are read from left to right, so a repeated path or domain overrides the earlier one,
// and unknown ones are skipped. True means the cookie was accepted, which includes an expired one
// that had nothing to remove.
bool CookieStore::setCookie(std::string_view url, std::string_view name, std::string_view data) {
    UrlParts parts;
    name = trim(name);
    if (name.empty() || !parseUrl(url, parts)) return false;

    Cookie cookie;
    cookie.name = std::string(name);
    cookie.domain = parts.host;
    cookie.path = defaultPath(parts.path);

    const std::time_t now = std::time(nullptr);
    bool expired = false;
    bool haveMaxAge = false;
    const auto valueEnd = data.find(';');
    cookie.value = std::string(trim(data.substr(0, valueEnd)));
    // Splitting at semicolons alone leaves the comma inside an expires date intact.
    std::string_view attributes = valueEnd == std::string_view::npos ? std::string_view{} : data.substr(valueEnd + 1);
    while (!attributes.empty()) {
        const auto end = attributes.find(';');
        const std::string_view item = attributes.substr(0, end);
        attributes = end == std::string_view::npos ? std::string_view{} : attributes.substr(end + 1);
        const auto equals = item.find('=');
        const std::string key = lower(trim(item.substr(0, equals)));
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view{} : trim(item.substr(equals + 1));
        if (key == "path") {
            // A path without a leading slash is ignored and the one set so far stays.
            if (value.starts_with('/')) cookie.path = std::string(value);
        } else if (key == "domain") {
            std::string domain = lower(value);
            while (domain.starts_with('.')) domain.erase(0, 1);
            // A domain that is empty or only dots counts as not given.
            if (domain.empty()) continue;
            // One refused domain rejects the whole cookie, before the store is touched.
            if (!domainAcceptable(parts.host, domain)) return false;
            // A public suffix named by the host itself is that host alone.
            const bool hostOnly = domain == parts.host && isPublicSuffix(domain);
            cookie.domain = domain;
            cookie.hostOnly = hostOnly;
        } else if (key == "max-age") {
            long long seconds = 0;
            const auto result = std::from_chars(value.data(), value.data() + value.size(), seconds);
            // Text that is no number, or one too large for long long, leaves the expiry as it was.
            if (result.ec != std::errc() || value.empty()) continue;
            // Max-age wins over expires in either order: a later expires is skipped, and an
            // earlier one is overwritten here, including its `expired` flag.
            haveMaxAge = true;
            expired = seconds <= 0;
            // The cap of 2147483647 seconds, about 68 years, keeps a huge max-age from overflowing
            // the sum with the current time.
            const long long limit = static_cast<long long>(INT_MAX);
            cookie.expires = expired ? 0 : static_cast<std::time_t>(now + std::min(seconds, limit));
        } else if (key == "expires" && !haveMaxAge) {
            const std::string date(value);
            const std::time_t when = curl_getdate(date.c_str(), nullptr);
            // An unreadable date is ignored; with no other expiry the cookie then lives as long as
            // the process.
            if (when == -1) continue;
            expired = when <= now;
            // Zero would mean "no expiry" in a stored cookie, but an expired one is never stored:
            // the flag sends it to the erase branch below.
            cookie.expires = expired ? 0 : when;
        } else if (key == "secure") {
            cookie.secure = true;
        }
    }

    std::lock_guard lock(m_mutex);
    // Name, domain and path together identify a cookie, so the list holds at most one entry for
    // each combination. Names are compared with case.
    auto same = std::find_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie& old) {
        return old.name == cookie.name && old.domain == cookie.domain && old.path == cookie.path;
    });
    if (expired) {
        if (same != m_cookies.end()) m_cookies.erase(same);
        return true;
    }
    if (same != m_cookies.end()) {
        // Must come before the assignment, which overwrites the old order.
        cookie.order = same->order;  // a replaced cookie keeps its place
        *same = std::move(cookie);
    } else {
        cookie.order = m_nextOrder++;
        m_cookies.push_back(std::move(cookie));
    }
    return true;
}

// The caller holds m_mutex. It is const so that cookiesFor() can call it, which is why the list is
// mutable. A cookie expires at the very second of its time, and those with 0 stay.
void CookieStore::dropExpiredLocked(std::time_t now) const {
    std::erase_if(m_cookies, [now](const Cookie& c) { return c.expires != 0 && c.expires <= now; });
}

std::string CookieStore::cookiesFor(std::string_view url) const {
    UrlParts parts;
    if (!parseUrl(url, parts)) return {};
    std::lock_guard lock(m_mutex);
    // Has to run before pointers into the list are collected, as erasing moves the entries.
    dropExpiredLocked(std::time(nullptr));
    // The pointers stay valid because the lock is held until the text is built.
    std::vector<const Cookie*> matching;
    for (const Cookie& c : m_cookies) {
        const bool hostOk = c.hostOnly ? parts.host == c.domain : domainMatches(parts.host, c.domain);
        if (hostOk && pathMatches(parts.path, c.path) && (!c.secure || parts.scheme == "https")) matching.push_back(&c);
    }
    // Cookies with paths "/a", "/" and "/a", created in that order, are sent as first, third,
    // second.
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->order < b->order;
    });
    std::string text;
    for (const Cookie* c : matching) {
        if (!text.empty()) text += "; ";
        text += c->name;
        text += '=';
        text += c->value;
    }
    return text;
}

// One call can remove several cookies, since the same name may exist under different domains and
// paths that all match the URL.
bool CookieStore::removeCookie(std::string_view url, std::string_view name) {
    UrlParts parts;
    if (!parseUrl(url, parts)) return false;
    std::lock_guard lock(m_mutex);
    const auto removed = std::erase_if(m_cookies, [&](const Cookie& c) {
        const bool hostOk = c.hostOnly ? parts.host == c.domain : domainMatches(parts.host, c.domain);
        return c.name == name && hostOk && pathMatches(parts.path, c.path);
    });
    return removed > 0;
}

// The order counter goes on from where it was; only the relative order of cookies matters.
void CookieStore::clear() {
    std::lock_guard lock(m_mutex);
    m_cookies.clear();
}

}  // namespace support
