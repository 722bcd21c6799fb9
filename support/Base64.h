#pragma once
// Base64 decoding of texts that carry binary data (pictures, resources).

#include <string>
#include <string_view>

namespace support {

// The bytes that the base64 text encodes. White space is skipped, and a
// text framed by "-----BEGIN ...-----" and "-----END ...-----" lines is read
// between them. Empty when the text is not base64 (a stray character, a
// length that cannot be whole, data after the padding).
std::string base64Decode(std::string_view text);

}  // namespace support
