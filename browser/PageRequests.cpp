/*
 * Sends one DevTools command for a page and waits for it, and can repeat it in the child sessions,
 * whose answers are dropped so that the page's own session alone decides the result.
 */
#include "browser/PageRequests.h"

#include "browser/DevToolsSession.h"
#include "browser/PageSession.h"

namespace browser {

bool answered(PageSession& page, std::string_view method, const std::string& params, std::string* reply) {
    if (!page.connect()) return false;
    std::string text;
    const bool ok = sendCommand(makeCommand(method, params), text, page.client()) == Replied;
    // Filled even when the command was not answered; a failed connect leaves the caller's text
    // untouched.
    if (reply) *reply = std::move(text);
    return ok;
}

void sendToChildSessions(PageSession& page, std::string_view method, const std::string& params) {
    std::string reply;
    for (const auto& sessionId : page.childSessionIds())
        sendCommand(makeCommand(method, params, sessionId), reply, page.client());
}

bool answeredInAllSessions(PageSession& page, std::string_view method, const std::string& params) {
    if (!page.connect()) return false;
    const bool own = answered(page, method, params);
    // Runs even when the own session gave no answer.
    sendToChildSessions(page, method, params);
    return own;
}

}  // namespace browser
