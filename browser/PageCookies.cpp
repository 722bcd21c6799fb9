// Cookies, the network and cache switches and extra request headers.

#include "browser/CommandText.h"
#include "browser/DevToolsSession.h"
#include "browser/PageRequests.h"
#include "browser/PageSession.h"
#include "support/JsonDoc.h"

namespace browser {
using command_text::Params;

bool PageSession::clearCookies() { return answered(*this, "Network.clearBrowserCookies"); }

// Returns the number of cookies, or -1 on failure, so 0 means that the browser answered and had
// none. The list is cleared first and stays empty after a failure.
int PageSession::getCookies(const std::string& url, std::vector<CookieRecord>& cookies) {
    cookies.clear();
    std::string reply;
    // An empty URL asks for all cookies of the browser; otherwise the URL goes out as a list of
    // one, quoted as JSON text.
    const bool ok =
        url.empty() ? answered(*this, "Network.getAllCookies", {}, &reply)
                    : answered(*this, "Network.getCookies", "{\"urls\":[" + command_text::quote(url) + "]}", &reply);
    if (!ok) return -1;
    support::JsonDoc doc;
    if (!doc.parse(reply)) return -1;
    auto list = doc.get_by_pointer("/result/cookies");
    if (!list.is_array()) return -1;  // an error reply carries no list
    const int count = list.size();
    for (int i = 0; i < count; ++i) {
        // Members are reached by full path, so the third cookie's name is read from
        // "/result/cookies/2/name".
        const std::string base = "/result/cookies/" + std::to_string(i);
        auto at = [&](const char* member) { return doc.get_by_pointer(base + member); };
        CookieRecord c;
        c.name = at("/name").get_string();
        c.path = at("/path").get_string();
        c.value = at("/value").get_string();
        c.domain = at("/domain").get_string();
        c.secure = at("/secure").get_bool();
        c.size = at("/size").get_int();
        c.httpOnly = at("/httpOnly").get_bool();
        c.expires = at("/expires").get_double();
        c.session = at("/session").get_bool();
        cookies.push_back(std::move(c));
    }
    return count;
}

// Name and domain are always sent. An empty URL or path is left out, so that it does not count as
// a condition.
bool PageSession::deleteCookies(const std::string& name, const std::string& domain, const std::string& url,
                                const std::string& path) {
    Params params;
    params.text("name", name).text("domain", domain);
    if (!url.empty()) params.text("url", url);
    if (!path.empty()) params.text("path", path);
    return answered(*this, "Network.deleteCookies", params.str());
}

bool PageSession::setCookie(const std::string& name, const std::string& value, const std::string& domain,
                            const std::string& url, const std::string& path, std::optional<bool> secure,
                            std::optional<double> expires, std::optional<bool> httpOnly) {
    Params params;
    params.text("name", name).text("value", value).text("domain", domain);
    if (!url.empty()) params.text("url", url);
    if (!path.empty()) params.text("path", path);
    // An unset option is left to the browser's default, while a set one is sent even when it is
    // false.
    if (secure) params.boolean("secure", *secure);
    if (expires) params.number("expires", *expires);
    if (httpOnly) params.boolean("httpOnly", *httpOnly);
    std::string reply;
    if (!answered(*this, "Network.setCookie", params.str(), &reply)) return false;
    // The browser answers a cookie it refused with "success": false (older
    // versions) or an error; neither set anything.
    support::JsonDoc doc;
    if (!doc.parse(reply) || doc.has_member("error")) return false;
    auto success = doc.get_by_pointer("/result/success");
    // A reply without the member has already passed the error check and counts as set; when the
    // member is there, its value decides.
    return !success.is_bool() || success.get_bool();
}

bool PageSession::deleteCookiesFor(const std::string& url) {
    // getCookies takes an empty URL as a request for all cookies, so without this check the loop
    // below would delete every one of them.
    if (url.empty()) return false;
    std::vector<CookieRecord> cookies;
    if (getCookies(url, cookies) == -1) return false;
    // No path is given, so a cookie goes whatever its path. The function's result tells that the
    // list could be read, not how each deletion went.
    for (const auto& c : cookies) deleteCookies(c.name, c.domain);
    return true;
}

bool PageSession::networkEnable() { return answered(*this, "Network.enable"); }
bool PageSession::networkDisable() { return answered(*this, "Network.disable"); }

// DevTools keeps this switch per session, so it is sent to all of them; setting it on the page's
// session alone would not reach iframes that run in child sessions.
bool PageSession::setCacheDisabled(bool disabled) {
    return answeredInAllSessions(*this, "Network.setCacheDisabled", Params().boolean("cacheDisabled", disabled).str());
}

bool PageSession::setExtraHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
    Params list;
    for (const auto& [name, value] : headers) list.text(name, value);
    // The inner object goes in raw because it is JSON already; added as text it would arrive as
    // one quoted string. The pair A and 1 gives {"headers":{"A":"1"}}. Each call replaces the
    // headers set before.
    return answered(*this, "Network.setExtraHTTPHeaders", Params().raw("headers", list.str()).str());
}

}  // namespace browser
