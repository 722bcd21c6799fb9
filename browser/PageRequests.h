#pragma once
// Commands a page operation sends and waits for: in the page's own session,
// or in it and in each child session of its out-of-process frames and workers.

#include <string>
#include <string_view>

namespace browser {

class PageSession;

// Connects the page when needed, sends `method` with `params` in its own
// session and waits; true when it was answered (the reply text in `reply`).
bool answered(PageSession& page, std::string_view method, const std::string& params = {}, std::string* reply = nullptr);

// Sends the command in every child session of the page, each waiting for its answer.
void sendToChildSessions(PageSession& page, std::string_view method, const std::string& params);

// answered() in the page's own session, then sendToChildSessions(); true when
// the own session answered.
bool answeredInAllSessions(PageSession& page, std::string_view method, const std::string& params);

}  // namespace browser
