// Notifications of collect and work, run as a user runs them against the
// fake search engine: what a webhook, a robot and a mail server receive when
// a run ends, stops, or waits at a challenge in a window; a receiver that is
// down leaves the run's result alone; no key, secret or password shows on
// the terminal.

#include "CliTestSupport.h"

#include "../common/FreePort.h"
#include "../common/HookReceiver.h"
#include "../common/MailReceiver.h"
#include "../common/XvfbDisplay.h"
#include "support/Base64.h"
#include "support/JsonDoc.h"

namespace cli_testing {
namespace {

using testing_support::HookReceiver;
using testing_support::ReceivedRequest;

constexpr const char* kSecret = "SECnever-shown-4711";

class Notify : public CliTest {
protected:
    std::string store() const { return (dir / "runs.sqlite3").string(); }

    std::vector<std::string> collect(const std::vector<std::string>& keywords, std::vector<std::string> extra)
    {
        std::vector<std::string> args = {"collect",
                                         "--keywords",
                                         keywordFile(keywords).string(),
                                         "--pages",
                                         "1",
                                         "--wait",
                                         "0",
                                         "--store",
                                         store(),
                                         "--browser-url",
                                         browserUrl()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    static support::JsonDoc json(const ReceivedRequest& request)
    {
        support::JsonDoc doc;
        EXPECT_TRUE(doc.parse(request.body, true)) << request.body;
        return doc;
    }

    static void expectNoSecrets(const Finished& f, const std::vector<std::string>& secrets)
    {
        for (const auto& s : secrets) {
            EXPECT_EQ(f.err.find(s), std::string::npos) << s << " in:\n" << f.err;
            EXPECT_EQ(f.out.find(s), std::string::npos) << s << " in:\n" << f.out;
        }
    }
};

TEST_F(Notify, WebhookHearsHowTheRunEnded)
{
    struct Row {
        const char* name;
        std::vector<std::string> keywords;
        int status;
        const char* event;
        const char* state;
        int pagesMissing;
    } rows[] = {
        {"finished", {"alpha", "beta"}, 0, "run_finished", "finished", 0},
        // "nomatch" has a page the result pattern finds nothing on.
        {"incomplete", {"alpha", "nomatch"}, 5, "run_incomplete", "incomplete", 1},
    };
    int number = 0;
    for (const Row& row : rows) {
        ++number;
        HookReceiver hook;
        freshTab();
        const Finished f = run(collect(row.keywords, {"--notify", hook.url("/in?token=HOOKTOKEN")}));
        ASSERT_EQ(f.status, row.status) << row.name << f.err;
        ASSERT_EQ(hook.count(), 1u) << row.name;
        const auto request = hook.requests()[0];
        EXPECT_EQ(request.header("content-type"), "application/json");
        const auto doc = json(request);
        EXPECT_EQ(doc.find_member("event").get_string(true), row.event);
        EXPECT_EQ(doc.find_member("run").get_int(), number);
        EXPECT_EQ(doc.find_member("state").get_string(true), row.state);
        EXPECT_EQ(doc.find_member("keywords").get_int(), 2);
        EXPECT_EQ(doc.find_member("pages_missing").get_int(), row.pagesMissing);
        EXPECT_GT(doc.find_member("rows").get_int(), 0);
        EXPECT_TRUE(doc.find_member("schedule").is_null());
        const std::string message = doc.find_member("message").get_string(true);
        EXPECT_NE(message.find("第 " + std::to_string(number) + " 次采集"), std::string::npos) << message;
        if (row.status == 5) {
            EXPECT_NE(doc.find_member("resume").get_string(true).find("--resume " + std::to_string(number)),
                      std::string::npos);
        }
        expectNoSecrets(f, {"HOOKTOKEN"});
    }
}

// A schedule's run says which schedule it belongs to.
TEST_F(Notify, AScheduledRunNamesItsSchedule)
{
    HookReceiver hook;
    freshTab();
    const Finished f = run(collect({"alpha"}, {"--schedule", "morning", "--notify", hook.url("/in")}));
    ASSERT_EQ(f.status, 0) << f.err;
    ASSERT_EQ(hook.count(), 1u);
    const auto doc = json(hook.requests()[0]);
    EXPECT_EQ(doc.find_member("schedule").get_string(true), "morning");
    EXPECT_NE(doc.find_member("message").get_string(true).find("计划「morning」的第 1 次采集已完成"), std::string::npos)
        << doc.find_member("message").get_string(true);
}

TEST_F(Notify, SiteDownIsHeardAsStoppedResumable)
{
    HookReceiver hook;
    freshTab();
    engine().get("/down?seconds=0");
    const Finished f = run(
        collect({"alpha", "beta", "delta", "epsilon", "zeta", "eta"}, {"--retries", "0", "--notify", hook.url("/in")}));
    engine().get("/up");
    ASSERT_EQ(f.status, 3) << f.err;
    ASSERT_EQ(hook.count(), 1u);
    const auto doc = json(hook.requests()[0]);
    EXPECT_EQ(doc.find_member("event").get_string(true), "site_down");
    EXPECT_EQ(doc.find_member("state").get_string(true), "stopped");
    EXPECT_EQ(doc.find_member("pages_missing").get_int(), 5);
    EXPECT_NE(doc.find_member("message").get_string(true).find("搜索网站无法访问"), std::string::npos);
}

TEST_F(Notify, ReceiversThatAreDownLeaveTheRunsResultAlone)
{
    const std::string down = "http://127.0.0.1:" + std::to_string(testing_support::freePort());
    extraEnv.push_back("SEARCH_COLLECTOR_ROBOT_BASE=" + down);
    freshTab();
    const Finished f = run(
        collect({"alpha"}, {"--notify", down + "/in?token=HOOKTOKEN", "--notify",
                            "https://oapi.dingtalk.com/robot/send?access_token=DINGTOKEN", "--notify-secret", kSecret,
                            "--notify", "smtp://me:MAILPASSWORD@" + down.substr(7), "--notify-to", "ops@example.com"}));
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(countOf(f.err, "search-collector: notification not sent: "), 3) << f.err;
    EXPECT_NE(f.err.find("webhook " + down + "/in?token=…"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("DingTalk robot https://oapi.dingtalk.com/robot/send?access_token=…"), std::string::npos);
    EXPECT_NE(f.err.find("smtp://me:…@"), std::string::npos) << f.err;
    expectNoSecrets(f, {"HOOKTOKEN", "DINGTOKEN", kSecret, "MAILPASSWORD"});
    // The run itself is finished in the store, with the notices not sent on
    // its record, their secrets left out there too.
    const Finished runs = run({"runs", "--store", store()});
    EXPECT_NE(runs.out.find("finished"), std::string::npos) << runs.out;
    const Finished one = run({"runs", "1", "--store", store()});
    EXPECT_EQ(countOf(one.out, "note: notification not sent: "), 3) << one.out;
    expectNoSecrets(one, {"HOOKTOKEN", "DINGTOKEN", kSecret, "MAILPASSWORD"});
}

TEST_F(Notify, RobotsGetTheirFormatsSigned)
{
    HookReceiver hook;
    extraEnv.push_back("SEARCH_COLLECTOR_ROBOT_BASE=" + hook.base());
    const fs::path secretFile = dir / "robot-secret";
    writeFile(secretFile, std::string(kSecret) + "\n");
    freshTab();
    const Finished f =
        run(collect({"alpha"}, {"--notify", "https://oapi.dingtalk.com/robot/send?access_token=DINGTOKEN", "--notify",
                                "https://open.feishu.cn/open-apis/bot/v2/hook/FEISHUHOOK", "--notify",
                                "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=WECOMKEY", "--notify-secret-file",
                                secretFile.string()}));
    ASSERT_EQ(f.status, 0) << f.err;
    ASSERT_EQ(hook.count(), 3u) << f.err;
    const auto requests = hook.requests();
    // Each robot's message, in its own body, with its signature.
    const auto& ding = requests[0];
    EXPECT_EQ(ding.target.rfind("/robot/send?access_token=DINGTOKEN&timestamp=", 0), 0u) << ding.target;
    std::string script = "import base64, hashlib, hmac, sys, urllib.parse\n"
                         "ts, secret = sys.argv[1:3]\n"
                         "mac = hmac.new(secret.encode(), (ts + '\\n' + secret).encode(), hashlib.sha256)\n"
                         "print(urllib.parse.quote_plus(base64.b64encode(mac.digest()).decode()))\n";
    testing_support::ChildProcess python({"/usr/bin/python3", "-c", script, ding.query("timestamp"), kSecret});
    std::string expected;
    ASSERT_TRUE(python.readLine(expected, std::chrono::seconds(20)));
    EXPECT_EQ(ding.query("sign"), expected);
    EXPECT_NE(json(ding).find_member("text").find_member("content").get_string(true).find("第 1 次采集已完成"),
              std::string::npos);

    const auto& feishu = requests[1];
    EXPECT_EQ(feishu.target, "/open-apis/bot/v2/hook/FEISHUHOOK");
    const auto feishuBody = json(feishu);
    EXPECT_EQ(feishuBody.find_member("msg_type").get_string(true), "text");
    EXPECT_FALSE(feishuBody.find_member("sign").get_string(true).empty());

    const auto& wecom = requests[2];
    EXPECT_EQ(wecom.target, "/cgi-bin/webhook/send?key=WECOMKEY");
    EXPECT_EQ(json(wecom).find_member("msgtype").get_string(true), "text");
    for (const auto& r : requests)
        EXPECT_EQ(r.body.find(kSecret), std::string::npos);
    expectNoSecrets(f, {"DINGTOKEN", "FEISHUHOOK", "WECOMKEY", kSecret});
}

TEST_F(Notify, MailAndTheSettingsFile)
{
    testing_support::MailReceiver mail;
    ASSERT_TRUE(mail.ready());
    HookReceiver hook;
    // The settings file's targets are used besides the command line's.
    const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "search-collector";
    fs::create_directories(config);
    writeFile(config / "notify.json", "{\"notify\": [\"" + hook.url("/from-file") + "\"]}");
    freshTab();
    const Finished f = run(collect({"alpha"}, {"--notify", "smtp://" + mail.hostPort(), "--notify-to",
                                               "ops@example.com", "--notify-to", "lead@example.com"}));
    fs::remove(config / "notify.json");
    ASSERT_EQ(f.status, 0) << f.err;
    ASSERT_EQ(hook.count(), 1u);
    EXPECT_EQ(hook.requests()[0].target, "/from-file");
    const auto messages = mail.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("X-Envelope-To: ops@example.com"), std::string::npos);
    EXPECT_NE(messages[0].find("X-Envelope-To: lead@example.com"), std::string::npos);
    const std::string body = support::base64Decode(messages[0].substr(messages[0].find("\r\n\r\n") + 4));
    EXPECT_NE(body.find("第 1 次采集已完成"), std::string::npos) << body;
}

TEST_F(Notify, BadNotifyOptionsAreRefusedWithoutSecrets)
{
    const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "search-collector";
    struct Row {
        std::vector<std::string> options;
        const char* notifyFile;  // nullptr: none
        const char* says;
    } rows[] = {
        {{"--notify-to", "ops@example.com"}, nullptr, "--notify-to goes with --notify"},
        {{"--notify", "ftp://host/?key=TOKEN"}, nullptr, "no notification address"},
        {{"--notify", "https://x.example.com/?key=TOKEN", "--notify-format", "slack"}, nullptr, "json, wecom"},
        {{"--notify", "smtp://u:TOKEN@mail.example.com"}, nullptr, "needs a recipient"},
        {{"--notify", "https://x.example.com/?key=TOKEN", "--notify-to", "a@example.com"},
         nullptr,
         "goes with --notify smtp://"},
        {{}, "{\"notify\": \"https://x.example.com/\"}", "\"notify\" is a list of targets"},
        {{}, "{\"notify\": [{\"format\": \"wecom\"}]}", "entry 1 of \"notify\" names no target"},
        {{"--notify", "https://x.example.com/", "--notify-secret-file", "/nonexistent/secret"},
         nullptr,
         "cannot be read"},
        {{"--track", "example.com"}, nullptr, "go with --notify"},
        {{"--notify", "https://x.example.com/", "--notify-threshold", "0"}, nullptr, "from 1 up"},
        {{}, "{\"notify\": [\"gopher://h/?key=TOKEN\"]}", "notify.json: \"gopher://h/?key=…\""},
        {{}, "[1, 2]", "notify.json is not a JSON object"},
    };
    for (const Row& row : rows) {
        fs::create_directories(config);
        if (row.notifyFile)
            writeFile(config / "notify.json", row.notifyFile);
        else
            fs::remove(config / "notify.json");
        const Finished f = run(collect({"alpha"}, row.options));
        EXPECT_EQ(f.status, 2) << row.says << ": " << f.err;
        EXPECT_NE(f.err.find(row.says), std::string::npos) << f.err;
        expectNoSecrets(f, {"TOKEN"});
    }
    fs::remove(config / "notify.json");
    EXPECT_EQ(engine().countRequests("/web"), 0);  // nothing ran
}

// A tracked target's moves since the run before, as the run's end notice
// carries them: moves of at least the threshold, entries and exits.
TEST_F(Notify, TrackedTargetsMovesInTheRunsEndNotice)
{
    const std::vector<std::string> keywords = {"move-a", "move-bb", "move-c"};
    for (int shift = 0; shift < 3; ++shift) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        HookReceiver hook;
        engine().get("/shift?by=" + std::to_string(shift));
        freshTab();
        const int threshold = shift == 1 ? 1 : 3;
        const Finished f = run({"collect", "--keywords", keywordFile(keywords).string(), "--pages", "2", "--wait", "0",
                                "--store", store(), "--browser-url", browserUrl(), "--notify", hook.url("/in"),
                                "--track", "mysite.example", "--notify-threshold", std::to_string(threshold)});
        ASSERT_EQ(f.status, 0) << f.err;
        ASSERT_EQ(hook.count(), 1u);
        const auto doc = json(hook.requests()[0]);
        const support::JsonValue ranks = doc.find_member("ranks");
        ASSERT_TRUE(ranks.is_array()) << hook.requests()[0].body;
        // What should be there, worked out from the engine's places.
        std::vector<std::string> expected;
        for (const auto& keyword : keywords) {
            if (shift == 0)
                break;  // nothing to compare with
            const int before = mysitePosition(keyword, shift - 1);
            const int now = mysitePosition(keyword, shift);
            const bool report = (before > 0 && now > 0) ? std::abs(before - now) >= threshold : before != now;
            if (report)
                expected.push_back(keyword + " " + std::to_string(before) + " " + std::to_string(now));
        }
        std::vector<std::string> got;
        for (int i = 0; i < ranks.size(); ++i) {
            const auto move = ranks.get_at(i);
            EXPECT_EQ(move.find_member("target").get_string(true), "mysite.example");
            got.push_back(
                move.find_member("keyword").get_string(true) + " " +
                std::to_string(move.find_member("previous").is_int() ? move.find_member("previous").get_int() : 0) +
                " " +
                std::to_string(move.find_member("position").is_int() ? move.find_member("position").get_int() : 0));
        }
        EXPECT_EQ(got, expected);
        const std::string message = doc.find_member("message").get_string(true);
        EXPECT_NE(message.find(expected.empty() ? "排名：无变动" : "排名变化"), std::string::npos) << message;
    }
    engine().reset();
}

// A challenge in a browser with a window: the notice goes out when it
// appears and again each time the reminder interval (here 3 s) has passed,
// while it waits; once solved, the run goes on and its end is heard.
TEST_F(Notify, ChallengeNoticeAtOnceAndAgainAfterTheInterval)
{
    testing_support::XvfbDisplay display;
    ASSERT_TRUE(display.running());
    engine().reset();
    HookReceiver hook;
    extraEnv.push_back(display.env());
    extraEnv.push_back("SEARCH_COLLECTOR_CHALLENGE_NOTICE_SECONDS=3");
    Program program = start({"collect", "--keywords", keywordFile({"alpha", "challenge"}).string(), "--pages", "1",
                             "--wait", "0", "--store", store(), "--browser", "/usr/lib/chromium/chromium", "--headed",
                             "--notify", hook.url("/in"), "--quiet"});
    auto notices = [&] {
        int n = 0;
        for (const auto& r : hook.requests())
            n += r.body.find("\"event\":\"challenge_waiting\"") != std::string::npos;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return notices() >= 2; }, std::chrono::seconds(120)))
        << readFile(dir / "stderr-1.txt");
    const auto requests = hook.requests();
    ASSERT_GE(requests.size(), 2u);
    // No second notice before the interval.
    EXPECT_GE(requests[1].at - requests[0].at, std::chrono::milliseconds(2900));
    const auto first = json(requests[0]);
    EXPECT_EQ(first.find_member("event").get_string(true), "challenge_waiting");
    EXPECT_EQ(first.find_member("state").get_string(true), "running");
    EXPECT_EQ(first.find_member("run").get_int(), 1);
    EXPECT_FALSE(first.find_member("headless").get_bool());
    const std::string browser = first.find_member("browser").get_string(true);
    EXPECT_NE(browser.find("浏览器"), std::string::npos) << browser;
    EXPECT_NE(browser.find("进程 "), std::string::npos) << browser;
    // With a window and no --challenge-timeout the run waits until someone acts.
    EXPECT_TRUE(first.find_member("wait_left_seconds").is_null());
    const std::string message = first.find_member("message").get_string(true);
    EXPECT_NE(message.find("一直等待"), std::string::npos) << message;
    const auto second = json(requests[1]);
    EXPECT_GE(second.find_member("waited_seconds").get_int(), 3);

    engine().solve();
    const Finished f = program.finish(std::chrono::seconds(120));
    ASSERT_EQ(f.status, 0) << f.err;
    const auto all = hook.requests();
    EXPECT_NE(all.back().body.find("\"event\":\"run_finished\""), std::string::npos) << all.back().body;
    engine().reset();
}

}  // namespace
}  // namespace cli_testing
