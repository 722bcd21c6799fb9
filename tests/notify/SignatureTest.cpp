// The robots' signatures and the encodings under them, against values
// computed once with Python's hmac, hashlib and base64.

#include "notify/Signature.h"

#include <gtest/gtest.h>

namespace {

TEST(Signature, Base64) {
    const std::pair<const char*, const char*> rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(notify::base64Encode(in), out) << in;
    EXPECT_EQ(notify::base64Encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(Signature, UrlEncode) {
    EXPECT_EQ(notify::urlEncode("a+b/c=d e~_.-"), "a%2Bb%2Fc%3Dd%20e~_.-");
    EXPECT_EQ(notify::urlEncode("中"), "%E4%B8%AD");
}

TEST(Signature, HmacSha256) {
    // RFC 4231, test case 2.
    const std::string mac = notify::hmacSha256("Jefe", "what do ya want for nothing?");
    ASSERT_EQ(mac.size(), 32u);
    EXPECT_EQ(notify::base64Encode(mac), "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
}

TEST(Signature, DingTalk) {
    EXPECT_EQ(notify::dingTalkSignature(1700000000000, "secret"), "OuzzJR5+xZ4/EYwqtNt6sMYZQMTa/HEGvc9miJe7XzY=");
    EXPECT_EQ(notify::dingTalkSignature(1700000000000, "SECtest-secret"),
              "LC7hxZ4wslL+P7j7gu1hoQ+wzByekL+yWgiUMekZs0g=");
    EXPECT_EQ(notify::urlEncode(notify::dingTalkSignature(1700000000000, "SECtest-secret")),
              "LC7hxZ4wslL%2BP7j7gu1hoQ%2BwzByekL%2ByWgiUMekZs0g%3D");
}

TEST(Signature, Feishu) {
    EXPECT_EQ(notify::feishuSignature(1700000000, "SECtest-secret"), "w45RjJ/JLSmtVNrVDMFrFhYJls6HgrtlxG/UFs43++0=");
}

}  // namespace
