#pragma once
// The robots' signed modes. A robot with a secret checks that each request
// carries a timestamp and a signature made with that secret:
//   DingTalk: Base64(HMAC-SHA256(key = secret, message = "<ms>\n<secret>")),
//             with the time in milliseconds, in the query as "timestamp" and
//             "sign" (URL-encoded);
//   Feishu:   Base64(HMAC-SHA256(key = "<s>\n<secret>", message = empty)),
//             with the time in seconds, in the JSON body as "timestamp" and
//             "sign".

#include <cstdint>
#include <string>
#include <string_view>

namespace notify {

// The 32 bytes of HMAC-SHA256 of `message` under `key`.
std::string hmacSha256(std::string_view key, std::string_view message);
// Standard Base64 with padding.
std::string base64Encode(std::string_view bytes);
// Every byte but letters, digits and "-._~" as %XX.
std::string urlEncode(std::string_view text);

std::string dingTalkSignature(std::int64_t timestampMs, std::string_view secret);
std::string feishuSignature(std::int64_t timestampSeconds, std::string_view secret);

}  // namespace notify
