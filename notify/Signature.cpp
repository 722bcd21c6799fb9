/*
 * Computes the signatures of the DingTalk and Feishu robots, with the encodings they need. Both
 * hash with HMAC-SHA256 and return Base64; they differ in what serves as key and what as message.
 * The caller puts the result into a URL or a JSON body and must URL-encode it for the former.
 */
#include "notify/Signature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace notify {

// An empty view may hold a null pointer, so an empty message is passed as a valid pointer with
// length 0. If HMAC fails, the result is empty rather than 32 bytes.
std::string hmacSha256(std::string_view key, std::string_view message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    static const unsigned char kEmpty = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              message.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(message.data()), message.size(),
              digest, &length))
        return {};
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// Three bytes become four characters, and a remainder is padded: "M" gives "TQ==". A 32-byte
// digest is ten full groups and two bytes over, so 44 characters ending in one '='.
std::string base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// The unsigned loop variable keeps `c >> 4` within 0 to 15 for bytes from 0x80 up.
std::string urlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The secret is used twice, as the key and as the second line of the message.
std::string dingTalkSignature(std::int64_t timestampMs, std::string_view secret) {
    const std::string toSign = std::to_string(timestampMs) + "\n" + std::string(secret);
    return base64Encode(hmacSha256(secret, toSign));
}

// Here time and secret together form the key, and nothing is left to be the message.
std::string feishuSignature(std::int64_t timestampSeconds, std::string_view secret) {
    const std::string key = std::to_string(timestampSeconds) + "\n" + std::string(secret);
    return base64Encode(hmacSha256(key, {}));
}

}  // namespace notify
