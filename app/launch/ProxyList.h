#pragma once
// ProxyList: the proxies of a --proxies file, one a line, as
//   scheme://[user:password@]host:port
// with scheme http, https, socks4 or socks5; user and password may be
// percent-encoded, an IPv6 host is written in brackets. Blank lines and lines
// starting with "#" are skipped. Browser i of a run gets proxy i mod count.

#include "app/launch/BrowserLaunch.h"

#include <string>
#include <vector>

namespace app {

// Parses the text of a proxy file; false with `error` naming the line
// ("line 3: ...") at fault. `proxies` is left as it was on failure.
bool parseProxyList(const std::string& text, std::vector<ProxyAssistantSettings>& proxies, std::string& error);

// Reads and parses the file at `path`; the error names the file and line.
bool readProxyFile(const std::string& path, std::vector<ProxyAssistantSettings>& proxies, std::string& error);

// "socks5://host:port" with the user's name, never the password, for messages.
std::string proxyText(const ProxyAssistantSettings& proxy);

// The proxy as libcurl takes it, credentials percent-encoded; a SOCKS5 proxy
// resolves host names itself, as the browser has it do.
std::string proxyAddressForFetch(const ProxyAssistantSettings& proxy);

}  // namespace app
