/*
 * Sends one request without a body and returns the response text, or empty text when opening or
 * sending fails; the limits are set before opening.
 */
#include "browser/DevToolsHttp.h"

#include "support/HttpRequest.h"

namespace browser {

std::string devToolsRequest(const std::string& method, const std::string& url) {
    support::HttpRequest request;
    request.useDefaultHeaders(true);
    request.setTimeouts(5000, 5000, 5000, 10000);
    request.setMaxBodySize(kDevToolsMaxBodySize);
    if (!request.open(method, url) || !request.send("", false, 0)) return {};
    return request.responseTextUtf8();
}

}  // namespace browser
