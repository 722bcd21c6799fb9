/*
 * Turns the text of a proxy list into settings and settings back into text. readProxyFile loads
 * the file and hands it to parseProxyList, which trims and skips lines and gives each remaining
 * one to parseLine; that cuts the line from the left, scheme first, then credentials, host and
 * port. The first bad line ends the whole parse, and the caller's list is replaced only when every
 * line was good. The two writers at the end put the brackets back around an IPv6 host, which is
 * stored without them.
 */
#include "app/launch/ProxyList.h"

#include "tools/TextHelpers.h"

#include <fstream>
#include <sstream>

namespace app {
namespace {

// The position gives the proxyKind less one, so the order must not change: "socks5" at index 3 is
// kind 4. Both writers index this table as well.
const char* const kSchemes[] = {"http", "https", "socks4", "socks5"};  // kinds 1 to 4

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes `text`; false for a "%" not followed by two hex digits.
bool percentDecoded(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text, so "%4" at the end is refused. For "%40" the
        // digits 4 and 0 give 4 * 16 + 0 = 64, the character "@".
        if (i + 2 >= text.size() || hexDigit(text[i + 1]) < 0 || hexDigit(text[i + 2]) < 0) return false;
        out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
        i += 2;
    }
    return true;
}

bool hostCharacters(const std::string& host) {
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return !host.empty();
}

// One line; an empty `why` on success.
ProxyAssistantSettings parseLine(const std::string& line, std::string& why) {
    ProxyAssistantSettings proxy;
    const auto schemeEnd = line.find("://");
    if (schemeEnd == std::string::npos) {
        why = "not scheme://[user:password@]host:port";
        return proxy;
    }
    const std::string scheme = line.substr(0, schemeEnd);
    // The match is exact, so "HTTP" is refused. A kind still 0 after the loop means that no scheme
    // matched, which relies on the settings starting with kind 0.
    for (int kind = 1; kind <= 4; ++kind)
        if (scheme == kSchemes[kind - 1]) proxy.proxyKind = kind;
    if (proxy.proxyKind == 0) {
        why = "the scheme \"" + scheme + "\" is not http, https, socks4 or socks5";
        return proxy;
    }
    std::string rest = line.substr(schemeEnd + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find_first_of("/?#") != std::string::npos) {
        why = "a proxy address has no path";
        return proxy;
    }
    // Splitting at the last "@" lets a password hold a plain "@": "u:a@b@host:80" gives the
    // password "a@b" and the host "host".
    if (const auto at = rest.rfind('@'); at != std::string::npos) {
        const std::string userInfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // The first ":" ends the user name, so a password may contain more of them, while one in
        // the name must be written "%3A". Without a colon the whole text is the name and the
        // password keeps its default. Decoding comes after the split for this reason.
        const auto colon = userInfo.find(':');
        if (!percentDecoded(userInfo.substr(0, colon), proxy.proxyUser) ||
            (colon != std::string::npos && !percentDecoded(userInfo.substr(colon + 1), proxy.proxyPassword))) {
            why = "a bad %-escape in the user or password";
            return proxy;
        }
        if (proxy.proxyUser.empty()) {
            why = "a user name is missing before \"@\"";
            return proxy;
        }
    }
    std::string portText;
    if (rest.rfind('[', 0) == 0) {
        const auto close = rest.find(']');
        // When "]" is the last character, the comparison starts at the end of the text, finds
        // nothing there and reports the missing port.
        if (close == std::string::npos || rest.compare(close + 1, 1, ":") != 0) {
            why = "an IPv6 host is written [address]:port";
            return proxy;
        }
        proxy.proxyHost = rest.substr(1, close - 1);
        portText = rest.substr(close + 2);
        if (proxy.proxyHost.empty() ||
            proxy.proxyHost.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
            why = "\"" + proxy.proxyHost + "\" is not an IPv6 address";
            return proxy;
        }
    } else {
        // An IPv6 address without brackets fails below: "::1:80" splits into "::1" and "80", and
        // hostCharacters refuses the colons.
        const auto colon = rest.rfind(':');
        if (colon == std::string::npos) {
            why = "the port is missing (host:port)";
            return proxy;
        }
        proxy.proxyHost = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (!hostCharacters(proxy.proxyHost)) {
            why = "\"" + proxy.proxyHost + "\" is not a host name";
            return proxy;
        }
    }
    // The digit and length tests come first because std::stoi throws on text that is no number or
    // is too large; five digits always fit an int.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(portText) < 1 || std::stoi(portText) > 65535) {
        why = "the port \"" + portText + "\" is not a number from 1 to 65535";
        return proxy;
    }
    proxy.proxyPort = std::stoi(portText);
    return proxy;
}

}  // namespace

bool parseProxyList(const std::string& text, std::vector<ProxyAssistantSettings>& proxies, std::string& error) {
    std::vector<ProxyAssistantSettings> parsed;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A UTF-8 byte order mark would otherwise become part of the first scheme. The line number
        // counts skipped lines too, so it matches what an editor shows.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
        std::string why;
        ProxyAssistantSettings proxy = parseLine(line, why);
        if (!why.empty()) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        parsed.push_back(std::move(proxy));
    }
    if (parsed.empty()) {
        error = "holds no proxy";
        return false;
    }
    proxies = std::move(parsed);
    return true;
}

bool readProxyFile(const std::string& path, std::vector<ProxyAssistantSettings>& proxies, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "--proxies: cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    // An empty file ends here as well, with the message "holds no proxy".
    if (!parseProxyList(text.str(), proxies, error)) {
        error = "--proxies: " + path + ": " + error;
        return false;
    }
    return true;
}

std::string proxyText(const ProxyAssistantSettings& proxy) {
    if (proxy.proxyKind < 1 || proxy.proxyKind > 4) return {};
    const bool v6 = proxy.proxyHost.find(':') != std::string::npos;
    return std::string(kSchemes[proxy.proxyKind - 1]) + "://" + (proxy.proxyUser.empty() ? "" : proxy.proxyUser + "@") +
           (v6 ? "[" + proxy.proxyHost + "]" : proxy.proxyHost) + ":" + std::to_string(proxy.proxyPort);
}

std::string proxyAddressForFetch(const ProxyAssistantSettings& proxy) {
    if (proxy.proxyKind < 1 || proxy.proxyKind > 4) return {};
    auto encoded = [](const std::string& text) { return tools::urlEncode(text, true, false); };
    // In libcurl "socks5h" leaves the lookup of host names to the proxy, while plain "socks5"
    // looks them up on this machine.
    const std::string scheme = proxy.proxyKind == 4 ? "socks5h" : kSchemes[proxy.proxyKind - 1];
    std::string credentials;
    // The credentials were decoded when parsed, so they are encoded again here; a raw "@" or ":"
    // would shift the borders of the address.
    if (!proxy.proxyUser.empty()) credentials = encoded(proxy.proxyUser) + ":" + encoded(proxy.proxyPassword) + "@";
    const bool v6 = proxy.proxyHost.find(':') != std::string::npos;
    return scheme + "://" + credentials + (v6 ? "[" + proxy.proxyHost + "]" : proxy.proxyHost) + ":" +
           std::to_string(proxy.proxyPort);
}

}  // namespace app
