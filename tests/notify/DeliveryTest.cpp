// Sending for real on loopback: the webhook and each robot against a
// receiver started by the test (the robots' addresses led to it by the
// test-only base address), their signatures checked by Python's hmac; mail
// against aiosmtpd; and failures that say why without any secret.

#include "notify/Delivery.h"
#include "notify/MessageFormat.h"
#include "notify/MessageText.h"
#include "support/Base64.h"
#include "support/JsonDoc.h"

#include "../common/ChildProcess.h"
#include "../common/FreePort.h"
#include "../common/HookReceiver.h"
#include "../common/MailReceiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace {

using notify::Event;
using notify::EventKind;
using testing_support::HookReceiver;
using testing_support::MailReceiver;

// The tests search request bodies and error texts for this value, so it has to be a string that
// could not turn up there by chance.
constexpr const char* kSecret = "SECsecret-never-shown";

// The event that every test here sends: run 7, stopped with 2 of its 5 keywords done. The kind is
// set apart from the state, which is why the webhook test can expect "site_down" and "stopped"
// side by side.
Event stoppedRun() {
    Event e;
    e.kind = EventKind::SiteDown;
    e.run = 7;
    e.state = "stopped";
    e.keywords = 5;
    e.keywordsDone = 2;
    e.rows = 40;
    e.resume = "search-collector collect --resume 7";
    return e;
}

// Goes through parseTarget, so an address is recognised here just as it is from settings. A parse
// failure is recorded with EXPECT, which does not stop the test: the target is still returned and
// the delivery after it runs. Recipients and passwords cannot be given here, so the mail tests
// fill TargetSettings themselves.
notify::Target target(const std::string& address, const std::string& secret = {}, const std::string& format = {}) {
    notify::Target t;
    std::string error;
    notify::TargetSettings settings;
    settings.secret = secret;
    settings.format = format;
    EXPECT_TRUE(notify::parseTarget(address, settings, t, error)) << error;
    return t;
}

// What Python computes for a signature: "dingtalk" or "feishu", the
// timestamp as sent, the secret.
std::string pythonSignature(const std::string& kind, const std::string& timestamp, const std::string& secret) {
    // The two robots use the same parts differently. DingTalk keys the HMAC with the secret and
    // signs timestamp, newline, secret; the result is percent-encoded because it travels in a
    // query. Feishu uses timestamp, newline, secret as the key and signs an empty message; its
    // plain Base64 goes into JSON. The doubled backslash leaves \n for Python to read. With -c,
    // sys.argv[0] is "-c", so the values start at index 1.
    const std::string script = "import base64, hashlib, hmac, sys, urllib.parse\n"
                               "kind, ts, secret = sys.argv[1:4]\n"
                               "if kind == 'dingtalk':\n"
                               "    mac = hmac.new(secret.encode(), (ts + '\\n' + secret).encode(), hashlib.sha256)\n"
                               "    print(urllib.parse.quote_plus(base64.b64encode(mac.digest()).decode()))\n"
                               "else:\n"
                               "    mac = hmac.new((ts + '\\n' + secret).encode(), b'', hashlib.sha256)\n"
                               "    print(base64.b64encode(mac.digest()).decode())\n";
    testing_support::ChildProcess python({"/usr/bin/python3", "-c", script, kind, timestamp, secret});
    std::string line;
    // Waits up to 20 seconds for the one line the script prints. Callers compare it with a bare
    // signature, so the line has to come without its newline.
    python.readLine(line, std::chrono::seconds(20));
    return line;
}

// Holds the robots' base address in the environment for the life of the object, so it must be
// alive while deliver runs. The destructor also clears it when a failed ASSERT leaves the test
// early. It removes the variable instead of restoring an earlier value, so two of these must not
// overlap.
class RobotBase {
public:
    explicit RobotBase(const std::string& base) { ::setenv("SEARCH_COLLECTOR_ROBOT_BASE", base.c_str(), 1); }
    ~RobotBase() { ::unsetenv("SEARCH_COLLECTOR_ROBOT_BASE"); }
};

TEST(Delivery, WebhookPostsTheEventAsJson) {
    HookReceiver receiver;
    const Event e = stoppedRun();
    const auto result = notify::deliver(target(receiver.url("/hooks/search?token=abc")), e);
    // ASSERT rather than EXPECT, here and at the count, because the lines below index the first
    // request.
    ASSERT_TRUE(result.sent) << result.error;
    EXPECT_EQ(result.tries, 1);
    ASSERT_EQ(receiver.count(), 1u);
    const auto request = receiver.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/hooks/search?token=abc");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // The body must equal webhookJson byte for byte. The two members read after it guard against
    // both sides being wrong in the same way.
    EXPECT_EQ(request.body, notify::webhookJson(e));
    support::JsonDoc doc;
    ASSERT_TRUE(doc.parse(request.body, true));
    EXPECT_EQ(doc.find_member("event").get_string(true), "site_down");
    EXPECT_EQ(doc.find_member("state").get_string(true), "stopped");
}

TEST(Delivery, RobotsInTheirFormatsAndSigned) {
    HookReceiver receiver;
    // The targets below keep the services' real addresses, from which their format is recognised,
    // while this sends the requests to the receiver. It has to stand before the first deliver.
    RobotBase base(receiver.base());
    const Event e = stoppedRun();
    const std::string text = notify::messageText(e);
    support::JsonDoc doc;

    // WeCom: the key stays in the query, the text in its own body.
    auto result = notify::deliver(target("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=WKEY"), e);
    ASSERT_TRUE(result.sent) << result.error;
    // One receiver serves all the deliveries of this test, so the newest request is the last one,
    // not the first.
    auto request = receiver.requests().back();
    EXPECT_EQ(request.target, "/cgi-bin/webhook/send?key=WKEY");
    ASSERT_TRUE(doc.parse(request.body, true)) << request.body;
    EXPECT_EQ(doc.find_member("msgtype").get_string(true), "text");
    EXPECT_EQ(doc.find_member("text").find_member("content").get_string(true), text);

    // DingTalk, signed: the timestamp (ms, near now) and the signature in the query.
    const auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    result = notify::deliver(target("https://oapi.dingtalk.com/robot/send?access_token=DTOKEN", kSecret), e);
    ASSERT_TRUE(result.sent) << result.error;
    request = receiver.requests().back();
    // rfind with position 0 can match only at the start, so this is a prefix test: the timestamp
    // is appended after the token that the address already had.
    EXPECT_EQ(request.target.rfind("/robot/send?access_token=DTOKEN&timestamp=", 0), 0u) << request.target;
    const std::string timestamp = request.query("timestamp");
    // The clock was read before the delivery, so the timestamp cannot be earlier. The upper bound
    // leaves a minute for a slow machine and would also catch a timestamp in another unit.
    EXPECT_GE(std::stoll(timestamp), before);
    EXPECT_LT(std::stoll(timestamp), before + 60000);
    // Python's value is percent-encoded, and the Base64 of a 32-byte digest ends in "=", so it
    // holds at least a %3D. The two are equal only because query gives the value as sent,
    // undecoded.
    EXPECT_EQ(request.query("sign"), pythonSignature("dingtalk", timestamp, kSecret));
    ASSERT_TRUE(doc.parse(request.body, true));
    EXPECT_EQ(doc.find_member("text").find_member("content").get_string(true), text);
    EXPECT_EQ(request.body.find(kSecret), std::string::npos);

    // Feishu, signed: the timestamp (s) and the signature in the body.
    result = notify::deliver(target("https://open.feishu.cn/open-apis/bot/v2/hook/FHOOK", kSecret), e);
    ASSERT_TRUE(result.sent) << result.error;
    request = receiver.requests().back();
    EXPECT_EQ(request.target, "/open-apis/bot/v2/hook/FHOOK");
    ASSERT_TRUE(doc.parse(request.body, true)) << request.body;
    EXPECT_EQ(doc.find_member("msg_type").get_string(true), "text");
    EXPECT_EQ(doc.find_member("content").find_member("text").get_string(true), text);
    const std::string seconds = doc.find_member("timestamp").get_string(true);
    // The timestamp is a JSON string in seconds, while the clock reading is in milliseconds, hence
    // the division. That reading was taken before the DingTalk delivery, and the 60 seconds cover
    // the time since.
    EXPECT_NEAR(std::stoll(seconds), before / 1000, 60);
    EXPECT_EQ(doc.find_member("sign").get_string(true), pythonSignature("feishu", seconds, kSecret));
    EXPECT_EQ(request.body.find(kSecret), std::string::npos);

    // A robot behind another address, named by its format.
    result = notify::deliver(target(receiver.url("/my-robot"), "", "wecom"), e);
    // The receiver's own address says nothing about a robot, so the third argument, "wecom",
    // decides the body. Without it the event would go out as a plain webhook.
    ASSERT_TRUE(result.sent) << result.error;
    ASSERT_TRUE(doc.parse(receiver.requests().back().body, true));
    EXPECT_EQ(doc.find_member("msgtype").get_string(true), "text");
}

// Each row gives the receiver one fixed answer. 503 and 429 are tried three times in all, 403 only
// once. A robot can also refuse with status 200 and a code in the body, which counts as a failure
// and is not tried again. The last row sends Feishu's form of refusal to a DingTalk target, so the
// code is understood whichever robot answers.
TEST(Delivery, FailuresSayWhyWithoutSecrets) {
    struct Row {
        const char* name;
        int status;
        const char* answer;
        int tries;         // how many requests reach the receiver
        const char* says;  // in the error
    } rows[] = {
        {"server error, tried again", 503, "{}", 3, "HTTP status 503"},
        {"too many requests, tried again", 429, "{}", 3, "HTTP status 429"},
        {"refused request, not again", 403, "{}", 1, "HTTP status 403"},
        {"robot says no", 200, "{\"errcode\":310000,\"errmsg\":\"sign not match\"}", 1,
         "errcode 310000: sign not match"},
        {"feishu says no", 200, "{\"code\":19021,\"msg\":\"sign match fail\"}", 1, "code 19021"},
    };
    for (const Row& row : rows) {
        // A new receiver for each row, so that its count starts from zero. It is declared before
        // RobotBase, which needs its address.
        HookReceiver receiver;
        RobotBase base(receiver.base());
        receiver.answer(row.status, row.answer);
        const auto result =
            notify::deliver(target("https://oapi.dingtalk.com/robot/send?access_token=DTOKEN", kSecret), stoppedRun());
        EXPECT_FALSE(result.sent) << row.name;
        EXPECT_EQ(receiver.count(), static_cast<std::size_t>(row.tries)) << row.name;
        EXPECT_NE(result.error.find(row.says), std::string::npos) << row.name << ": " << result.error;
        // The error names the service's address, not the loopback one the request really went to,
        // and puts an ellipsis in place of the token's value.
        EXPECT_NE(result.error.find("DingTalk robot https://oapi.dingtalk.com/robot/send?access_token=…"),
                  std::string::npos)
            << result.error;
        EXPECT_EQ(result.error.find("DTOKEN"), std::string::npos) << result.error;
        EXPECT_EQ(result.error.find(kSecret), std::string::npos) << result.error;
    }
}

// Nothing is expected to listen on the port, so the connection itself fails. That is tried three
// times, like a 503, and result.tries has to tell it since no receiver counts.
TEST(Delivery, ReceiverDownIsTriedThreeTimes) {
    const int port = testing_support::freePort();
    const auto result =
        notify::deliver(target("http://127.0.0.1:" + std::to_string(port) + "/hook?token=HOOKTOKEN"), stoppedRun());
    EXPECT_FALSE(result.sent);
    EXPECT_EQ(result.tries, 3);
    EXPECT_NE(result.error.find("webhook http://127.0.0.1:" + std::to_string(port) + "/hook?token=…"),
              std::string::npos)
        << result.error;
    EXPECT_EQ(result.error.find("HOOKTOKEN"), std::string::npos);
}

// Skips the four bytes of the empty line that ends the headers and decodes the rest. The mail must
// contain that empty line.
std::string decodedBody(const std::string& mail) {
    return support::base64Decode(mail.substr(mail.find("\r\n\r\n") + 4));
}

TEST(Delivery, MailThroughSmtp) {
    MailReceiver mail;
    ASSERT_TRUE(mail.ready());
    notify::TargetSettings settings;
    settings.recipients = {"ops@example.com", "lead@example.com"};
    settings.from = "collector@example.com";
    notify::Target t;
    std::string error;
    ASSERT_TRUE(notify::parseTarget("smtp://" + mail.hostPort(), settings, t, error)) << error;
    const Event e = stoppedRun();
    const auto result = notify::deliver(t, e);
    ASSERT_TRUE(result.sent) << result.error;
    const auto messages = mail.messages();
    // Two recipients still make one message: both envelope addresses are looked for in that single
    // mail.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("X-Envelope-From: collector@example.com"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("X-Envelope-To: ops@example.com"), std::string::npos);
    EXPECT_NE(messages[0].find("X-Envelope-To: lead@example.com"), std::string::npos);
    EXPECT_EQ(decodedBody(messages[0]), notify::messageText(e) + "\n");
}

TEST(Delivery, MailPasswordNeverGoesAsPlainText) {
    // The server offers AUTH without TLS: the password must not be sent.
    MailReceiver mail(MailReceiver::PlainAuth, "me:MAILPASSWORD");
    ASSERT_TRUE(mail.ready());
    notify::TargetSettings settings;
    settings.recipients = {"ops@example.com"};
    // The password comes once within the address and once from the settings, with the user name in
    // the address both times. Either way the delivery must fail, naming STARTTLS.
    for (const bool inAddress : {true, false}) {
        notify::Target t;
        std::string error;
        settings.password = inAddress ? "" : "MAILPASSWORD";
        const std::string address =
            inAddress ? "smtp://me:MAILPASSWORD@" + mail.hostPort() : "smtp://me@" + mail.hostPort();
        ASSERT_TRUE(notify::parseTarget(address, settings, t, error)) << error;
        const auto result = notify::deliver(t, stoppedRun());
        EXPECT_FALSE(result.sent);
        EXPECT_NE(result.error.find("STARTTLS"), std::string::npos) << result.error;
        EXPECT_EQ(result.error.find("MAILPASSWORD"), std::string::npos) << result.error;
    }
    // Checked after both rounds: neither a login nor a mail reached the server.
    EXPECT_EQ(mail.logins(), "");
    EXPECT_TRUE(mail.messages().empty());
}

TEST(Delivery, MailWithPasswordOverStartTls) {
    MailReceiver mail(MailReceiver::StartTls, "me@example.com:MAILPASSWORD");
    ASSERT_TRUE(mail.ready());
    ASSERT_FALSE(mail.certFile().empty());
    ::setenv("SEARCH_COLLECTOR_NOTIFY_CA_FILE", mail.certFile().c_str(), 1);
    notify::TargetSettings settings;
    settings.recipients = {"ops@example.com"};
    notify::Target t;
    std::string error;
    // The @ within the user name is written %40, since a bare one marks the end of the login part.
    // The server must see it decoded, as the login check below shows.
    ASSERT_TRUE(notify::parseTarget("smtp://me%40example.com:MAILPASSWORD@" + mail.hostPort(), settings, t, error));
    auto result = notify::deliver(t, stoppedRun());
    EXPECT_TRUE(result.sent) << result.error;
    EXPECT_EQ(mail.logins(), "me@example.com:MAILPASSWORD\n");
    ASSERT_EQ(mail.messages().size(), 1u);
    // The user name is the sender when it is an address.
    EXPECT_NE(mail.messages()[0].find("X-Envelope-From: me@example.com"), std::string::npos);

    // A wrong password: refused, and not shown.
    ASSERT_TRUE(notify::parseTarget("smtp://me%40example.com:WRONGPASSWORD@" + mail.hostPort(), settings, t, error));
    // The same server and certificate as before, so only the password differs. The error keeps the
    // user name as the address had it, still with %40, and an ellipsis for the password.
    result = notify::deliver(t, stoppedRun());
    EXPECT_FALSE(result.sent);
    EXPECT_EQ(result.error.find("WRONGPASSWORD"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("smtp://me%40example.com:…@"), std::string::npos) << result.error;
    ::unsetenv("SEARCH_COLLECTOR_NOTIFY_CA_FILE");
}

TEST(Delivery, MailPasswordFromNetrc) {
    MailReceiver mail(MailReceiver::StartTls, "me:NETRCPASSWORD");
    ASSERT_TRUE(mail.ready());
    ::setenv("SEARCH_COLLECTOR_NOTIFY_CA_FILE", mail.certFile().c_str(), 1);
    // HOME must be set. The file is written there, over one that exists, and removed at the end,
    // so HOME has to be a folder meant for the tests.
    const std::string netrc = std::string(std::getenv("HOME")) + "/.netrc";
    {
        // The inner block closes the stream, so the line is on disk before deliver looks for it.
        std::ofstream out(netrc);
        out << "machine 127.0.0.1 login me password NETRCPASSWORD\n";
    }
    notify::TargetSettings settings;
    settings.recipients = {"ops@example.com"};
    notify::Target t;
    std::string error;
    // The address has neither user nor password, so the login seen by the server can only come
    // from the .netrc entry, whose machine name must match the host of the address.
    ASSERT_TRUE(notify::parseTarget("smtp://" + mail.hostPort(), settings, t, error));
    const auto result = notify::deliver(t, stoppedRun());
    EXPECT_TRUE(result.sent) << result.error;
    EXPECT_EQ(mail.logins(), "me:NETRCPASSWORD\n");
    std::filesystem::remove(netrc);
    ::unsetenv("SEARCH_COLLECTOR_NOTIFY_CA_FILE");
}

}  // namespace
