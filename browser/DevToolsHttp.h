#pragma once
// One exchange with a DevTools HTTP endpoint: a fresh request object with
// its default headers, the endpoint time-outs (resolve, connect and send 5 s,
// receive 10 s), one attempt. The body comes back in the program encoding;
// the status is not consulted (callers decide by parsing). A body larger
// than kDevToolsMaxBodySize ends the exchange at once and gives empty text,
// like any failed exchange: whatever listens on the port cannot make the
// program read without bound.

#include <cstddef>
#include <string>

namespace browser {

// The endpoints answer with small JSON texts: a target list of a hundred tabs
// is well under 1 MiB.
inline constexpr std::size_t kDevToolsMaxBodySize = 8 * 1024 * 1024;

std::string devToolsRequest(const std::string& method, const std::string& url);

}  // namespace browser
