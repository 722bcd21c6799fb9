#pragma once
// One exchange with a DevTools HTTP endpoint: a fresh request object with
// its default headers, the endpoint time-outs (resolve, connect and send 5 s,
// receive 10 s), one attempt. The body comes back in the program encoding;
// the status is not consulted (callers decide by parsing).

#include <string>

namespace browser {

std::string devToolsRequest(const std::string& method, const std::string& url);

}  // namespace browser
