#pragma once
// Base64 (standard alphabet, "=" padding) for request and response bodies
// that cross the DevTools link as binary data.

#include <string>
#include <string_view>

namespace browser {

// The bytes as base64 without line breaks.
std::string base64Encode(std::string_view bytes);
// The bytes a base64 text encodes; line breaks and other white space are
// skipped. Empty when the text is not base64.
std::string base64Decode(std::string_view text);

}  // namespace browser
