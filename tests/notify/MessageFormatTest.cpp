// What each target receives for an event: the webhook's JSON object, the
// robots' bodies and signed addresses, the e-mail; and the Chinese texts.

#include "notify/MessageFormat.h"
#include "notify/MessageText.h"
#include "notify/Signature.h"
#include "support/Base64.h"
#include "support/JsonDoc.h"

#include <gtest/gtest.h>

namespace {

using notify::Event;
using notify::EventKind;

// All 30 keywords are done, yet pages are missing: 3 failed and 2 unrecognised, the 5 that the
// texts and the webhook report. Tests change the kind or add ranks on their own copy.
Event incompleteRun() {
    Event e;
    e.kind = EventKind::RunIncomplete;
    e.run = 12;
    e.state = "incomplete";
    e.keywords = 30;
    e.keywordsDone = 30;
    e.failedPages = 3;
    e.unrecognisedPages = 2;
    e.rows = 1234;
    e.resume = "search-collector collect --resume 12";
    return e;
}

// A parse failure is only recorded, so the test goes on with the target as it stands. An empty
// secret gives an unsigned robot.
notify::Target target(const std::string& address, const std::string& secret = {}) {
    notify::Target t;
    std::string error;
    notify::TargetSettings settings;
    settings.secret = secret;
    EXPECT_TRUE(notify::parseTarget(address, settings, t, error)) << error;
    return t;
}

// Walks from character to character, checking that each lead byte is followed by as many
// continuation bytes as it announces. An empty string passes.
bool validUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the count of bytes to follow. For 0xE5, shifting by 4
        // gives 14, so two follow. A continuation byte in the lead place matches none of the cases
        // and gives -1.
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // The last byte of the character, at i + extra, must lie within the string. This catches a
        // text cut in the middle of a character, and it must come before the loop that reads those
        // bytes.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

TEST(MessageFormat, WebhookObject) {
    Event e = incompleteRun();
    support::JsonDoc doc;
    ASSERT_TRUE(doc.parse(notify::webhookJson(e), true)) << notify::webhookJson(e);
    EXPECT_EQ(doc.find_member("event").get_string(true), "run_incomplete");
    EXPECT_EQ(doc.find_member("run").get_int(), 12);
    // Without a schedule the member is there with a null value, whereas the ranks further down are
    // left out altogether when nothing is tracked.
    EXPECT_TRUE(doc.find_member("schedule").is_null());
    EXPECT_EQ(doc.find_member("state").get_string(true), "incomplete");
    EXPECT_EQ(doc.find_member("keywords").get_int(), 30);
    // The sum of the 3 failed and 2 unrecognised pages.
    EXPECT_EQ(doc.find_member("pages_missing").get_int(), 5);
    EXPECT_EQ(doc.find_member("rows").get_int(), 1234);
    EXPECT_EQ(doc.find_member("message").get_string(true), notify::messageText(e));
    EXPECT_EQ(doc.find_member("resume").get_string(true), e.resume);
    EXPECT_FALSE(doc.has_member("ranks"));  // nothing tracked

    e.schedule = "daily";
    e.ranksTracked = true;
    // The first keyword holds quotes and a newline to test escaping within the array. The second
    // has position 0, meaning no longer ranked, which must become null and not the number 0.
    e.ranks = {{"关键词 \"一\"\n", "example.com", 8, 2}, {"二", "example.org", 4, 0}};
    ASSERT_TRUE(doc.parse(notify::webhookJson(e), true));
    EXPECT_EQ(doc.find_member("schedule").get_string(true), "daily");
    const support::JsonValue ranks = doc.find_member("ranks");
    ASSERT_TRUE(ranks.is_array());
    ASSERT_EQ(ranks.size(), 2);
    EXPECT_EQ(ranks.get_at(0).find_member("keyword").get_string(true), "关键词 \"一\"\n");
    EXPECT_EQ(ranks.get_at(0).find_member("previous").get_int(), 8);
    EXPECT_EQ(ranks.get_at(0).find_member("position").get_int(), 2);
    EXPECT_TRUE(ranks.get_at(1).find_member("position").is_null());
}

TEST(MessageFormat, JsonStringEscapes) {
    support::JsonDoc doc;
    // The length is 12 bytes: nine of one byte each, among them a quote, a backslash and four
    // control characters, then three for the Chinese character. Reading the parsed string back
    // must give the same bytes.
    const std::string text = std::string("a\"b\\c\n\t\x01\x1f中", 12);
    ASSERT_TRUE(doc.parse("[" + notify::jsonString(text) + "]", true));
    EXPECT_EQ(doc.get_at(0).get_string(true), text);
}

// Every row uses the same run and changes only the kind and the stop reason, so differences
// between the texts come from these two.
TEST(MessageFormat, Texts) {
    struct Row {
        EventKind kind;
        notify::StopReason reason;
        std::vector<std::string> says;
    } rows[] = {
        {EventKind::RunFinished, notify::StopReason::None, {"第 12 次采集已完成", "30/30", "1234 条"}},
        {EventKind::RunIncomplete,
         notify::StopReason::None,
         {"未完整结束", "未采到 5 页", "读取失败 3 页", "无法识别 2 页",
          "继续采集：search-collector collect --resume 12"}},
        {EventKind::RunStopped, notify::StopReason::ChallengeTimeout, {"已停止", "验证码等待超时", "继续采集"}},
        {EventKind::SiteDown, notify::StopReason::None, {"搜索网站无法访问", "继续采集"}},
        {EventKind::BrowserGone, notify::StopReason::None, {"浏览器已关闭", "继续采集"}},
    };
    for (const Row& row : rows) {
        Event e = incompleteRun();
        e.kind = row.kind;
        e.stopReason = row.reason;
        const std::string text = notify::messageText(e);
        for (const std::string& s : row.says) EXPECT_NE(text.find(s), std::string::npos) << s << " in\n" << text;
        // The text has to begin with the title, so a target that shows only the text still says
        // what happened.
        EXPECT_EQ(text.rfind(notify::messageTitle(e), 0), 0u);
    }
    Event finished = incompleteRun();
    finished.kind = EventKind::RunFinished;
    // A finished run gets no hint to resume, even though the event still carries the resume
    // command.
    EXPECT_EQ(notify::messageText(finished).find("继续采集"), std::string::npos);
}

TEST(MessageFormat, ChallengeSaysWhereAndHowLong) {
    Event e;
    e.kind = EventKind::ChallengeWaiting;
    e.run = 4;
    e.state = "running";
    e.browser = "浏览器 2";
    // Seconds are shown as whole minutes: 900 gives 15 and 2700 gives 45.
    e.waitedSeconds = 900;
    e.waitLeftSeconds = 2700;
    std::string text = notify::messageText(e);
    EXPECT_NE(text.find("验证码"), std::string::npos) << text;
    EXPECT_NE(text.find("浏览器 2"), std::string::npos) << text;
    EXPECT_NE(text.find("已等待 15 分钟"), std::string::npos) << text;
    EXPECT_NE(text.find("45 分钟"), std::string::npos) << text;
    // A negative rest means waiting without a limit. The text says so in words, and the webhook
    // sends null instead of -1.
    e.waitLeftSeconds = -1;
    text = notify::messageText(e);
    EXPECT_NE(text.find("一直等待"), std::string::npos) << text;
    support::JsonDoc doc;
    ASSERT_TRUE(doc.parse(notify::webhookJson(e), true));
    EXPECT_EQ(doc.find_member("browser").get_string(true), "浏览器 2");
    EXPECT_TRUE(doc.find_member("wait_left_seconds").is_null());
}

TEST(MessageFormat, RankDigest) {
    Event e = incompleteRun();
    e.kind = EventKind::RunFinished;
    e.ranksTracked = true;
    // Ranks are tracked but the list of changes is empty, so the text must say that nothing moved
    // instead of leaving the digest out.
    std::string text = notify::messageText(e);
    EXPECT_NE(text.find("无变动"), std::string::npos) << text;
    // The numbers are the previous and the present position, with 0 for not ranked. The four rows
    // cover a rise (9 to 4, up 5), a fall that leaves the first ten (7 to 12), a new entry and a
    // loss.
    e.ranks = {{"鞋", "example.com", 9, 4},
               {"帽", "example.com", 7, 12},
               {"袜", "example.org", 0, 3},
               {"衣", "example.org", 5, 0}};
    text = notify::messageText(e);
    EXPECT_NE(text.find("「鞋」 example.com：9 → 4，上升 5 位"), std::string::npos) << text;
    EXPECT_NE(text.find("「帽」 example.com：7 → 12，下降 5 位，跌出前 10"), std::string::npos) << text;
    EXPECT_NE(text.find("「袜」 example.org：新进入排名，现排第 3"), std::string::npos) << text;
    EXPECT_NE(text.find("「衣」 example.org：跌出排名，之前排第 5"), std::string::npos) << text;
}

TEST(MessageFormat, RobotBodies) {
    const Event e = incompleteRun();
    support::JsonDoc doc;

    // The last argument is the time in milliseconds. Unsigned requests do not show it, so 0 will
    // do.
    const auto wecom = notify::webRequest(target("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=K"), e, 0);
    EXPECT_EQ(wecom.url, "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=K");
    ASSERT_TRUE(doc.parse(wecom.body, true));
    EXPECT_EQ(doc.find_member("msgtype").get_string(true), "text");
    EXPECT_EQ(doc.find_member("text").find_member("content").get_string(true), notify::messageText(e));

    const auto plainDing = notify::webRequest(target("https://oapi.dingtalk.com/robot/send?access_token=T"), e, 0);
    EXPECT_EQ(plainDing.url, "https://oapi.dingtalk.com/robot/send?access_token=T");
    // With the time and the secret fixed, the signature is fixed too and can be compared as a
    // literal. The + and = of its Base64 must appear as %2B and %3D, because a bare + in a query
    // may be read as a space.
    const auto ding = notify::webRequest(
        target("https://oapi.dingtalk.com/robot/send?access_token=T", "SECtest-secret"), e, 1700000000000);
    EXPECT_EQ(ding.url, "https://oapi.dingtalk.com/robot/send?access_token=T&timestamp=1700000000000&sign="
                        "LC7hxZ4wslL%2BP7j7gu1hoQ%2BwzByekL%2ByWgiUMekZs0g%3D");
    ASSERT_TRUE(doc.parse(ding.body, true));
    EXPECT_EQ(doc.find_member("text").find_member("content").get_string(true), notify::messageText(e));
    EXPECT_EQ(ding.body.find("SECtest"), std::string::npos);

    // The 999 milliseconds show that the time is cut to whole seconds, not rounded: 1700000000,
    // not 1700000001. The signature is made from that same shortened number.
    const auto feishu = notify::webRequest(target("https://open.feishu.cn/open-apis/bot/v2/hook/H", "SECtest-secret"),
                                           e, 1700000000999);
    ASSERT_TRUE(doc.parse(feishu.body, true));
    EXPECT_EQ(doc.find_member("msg_type").get_string(true), "text");
    EXPECT_EQ(doc.find_member("content").find_member("text").get_string(true), notify::messageText(e));
    EXPECT_EQ(doc.find_member("timestamp").get_string(true), "1700000000");
    EXPECT_EQ(doc.find_member("sign").get_string(true), "w45RjJ/JLSmtVNrVDMFrFhYJls6HgrtlxG/UFs43++0=");
    EXPECT_EQ(feishu.body.find("SECtest"), std::string::npos);
    // Without a secret the body must have no sign member at all.
    const auto unsigned_ = notify::webRequest(target("https://open.feishu.cn/open-apis/bot/v2/hook/H"), e, 0);
    ASSERT_TRUE(doc.parse(unsigned_.body, true));
    EXPECT_FALSE(doc.has_member("sign"));
}

TEST(MessageFormat, LongWeComTextIsShortenedWhole) {
    Event e = incompleteRun();
    e.ranksTracked = true;
    // The keywords and sites of these 200 changes alone come to 4490 bytes, more than twice the
    // 2048 allowed.
    for (int i = 0; i < 200; ++i) e.ranks.push_back({"关键词" + std::to_string(i), "example.com", 20, 1});
    const auto request = notify::webRequest(target("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=K"), e, 0);
    support::JsonDoc doc;
    ASSERT_TRUE(doc.parse(request.body, true));
    const std::string content = doc.find_member("text").find_member("content").get_string(true);
    // The limit counts bytes, not characters, so a careless cut could split a Chinese character;
    // hence the UTF-8 check next. The ellipsis is three bytes long and has to fit within the limit
    // too.
    EXPECT_LE(content.size(), 2048u);
    EXPECT_TRUE(validUtf8(content));
    EXPECT_EQ(content.substr(content.size() - 3), "…");
}

TEST(MessageFormat, MailMessage) {
    notify::Target t;
    std::string error;
    notify::TargetSettings settings;
    settings.recipients = {"ops@example.com", "b@example.com"};
    ASSERT_TRUE(notify::parseTarget("smtp://mail.example.com", settings, t, error));
    const Event e = incompleteRun();
    const std::string mail = notify::mailMessage(t, e, "robot@example.com", 1700000000000);
    EXPECT_NE(mail.find("Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("From: <robot@example.com>\r\n"), std::string::npos);
    EXPECT_NE(mail.find("To: <ops@example.com>, <b@example.com>\r\n"), std::string::npos);
    EXPECT_NE(mail.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
    // The subject's encoded words give the title back.
    std::string subject;
    // A long title is spread over several encoded words. Each round steps over the ten characters
    // of the opening mark, decodes up to the closing "?=" and looks for the next mark from there.
    // Base64 has no question mark, so the first "?=" is the end of the word.
    for (std::size_t at = mail.find("=?UTF-8?B?"); at != std::string::npos; at = mail.find("=?UTF-8?B?", at)) {
        at += 10;
        subject += support::base64Decode(mail.substr(at, mail.find("?=", at) - at));
    }
    EXPECT_EQ(subject, notify::messageTitle(e));
    // Everything after the empty line is the body, handed to the decoder with its line breaks in
    // place.
    const std::string body = mail.substr(mail.find("\r\n\r\n") + 4);
    EXPECT_EQ(support::base64Decode(body), notify::messageText(e) + "\n");
    // Measures each line up to its CRLF, which is not counted; 78 characters is the length
    // recommended for mail lines. Headers and body are both covered, so a long subject has to be
    // folded.
    for (std::size_t at = 0, end; (end = mail.find("\r\n", at)) != std::string::npos; at = end + 2)
        EXPECT_LE(end - at, 78u) << mail.substr(at, end - at);
}

}  // namespace
