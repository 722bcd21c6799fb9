// Reading notification addresses: which kind each is, what is refused, and
// that nothing shown of an address holds its secret.

#include "notify/Target.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using notify::Target;
using notify::TargetKind;
using notify::TargetSettings;

TEST(Target, KindByAddressOrFormat) {
    struct Row {
        const char* address;
        const char* format;
        TargetKind kind;
    } rows[] = {
        {"https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=abc", "", TargetKind::WeCom},
        {"https://QYAPI.weixin.qq.com/cgi-bin/webhook/send?key=abc", "", TargetKind::WeCom},
        {"https://oapi.dingtalk.com/robot/send?access_token=tok", "", TargetKind::DingTalk},
        {"https://open.feishu.cn/open-apis/bot/v2/hook/0f1e2d", "", TargetKind::Feishu},
        {"https://open.larksuite.com/open-apis/bot/v2/hook/0f1e2d", "", TargetKind::Feishu},
        {"https://hooks.example.com/search", "", TargetKind::Webhook},
        {"http://127.0.0.1:8080/hook?token=x", "", TargetKind::Webhook},
        // Another path on a robot's host is no robot.
        {"https://oapi.dingtalk.com/other", "", TargetKind::Webhook},
        {"http://127.0.0.1:8080/robot", "dingtalk", TargetKind::DingTalk},
        {"http://127.0.0.1:8080/robot", "wecom", TargetKind::WeCom},
        {"http://127.0.0.1:8080/robot", "feishu", TargetKind::Feishu},
        {"https://oapi.dingtalk.com/robot/send?access_token=tok", "json", TargetKind::Webhook},
    };
    for (const Row& row : rows) {
        Target target;
        std::string error;
        TargetSettings settings;
        settings.format = row.format;
        ASSERT_TRUE(notify::parseTarget(row.address, settings, target, error)) << row.address << ": " << error;
        EXPECT_EQ(target.kind, row.kind) << row.address << " " << row.format;
        EXPECT_EQ(target.address, row.address);
    }
}

TEST(Target, MailNeedsRecipients) {
    Target target;
    std::string error;
    TargetSettings settings;
    EXPECT_FALSE(notify::parseTarget("smtp://mail.example.com", settings, target, error));
    EXPECT_NE(error.find("--notify-to"), std::string::npos) << error;
    settings.recipients = {"ops@example.com", "second@example.com"};
    ASSERT_TRUE(notify::parseTarget("smtps://user:pw@mail.example.com:465", settings, target, error)) << error;
    EXPECT_EQ(target.kind, TargetKind::Email);
    EXPECT_EQ(target.recipients.size(), 2u);
}

TEST(Target, RefusedWithReasonAndNoSecret) {
    struct Row {
        const char* address;
        const char* format;
        const char* to;
        const char* says;
    } rows[] = {
        {"ftp://files.example.com/x", "", "", "no notification address"},
        {"qyapi.weixin.qq.com/cgi-bin/webhook/send?key=SECRETKEY", "", "", "no notification address"},
        {"https://", "", "", "no notification address"},
        {"https://hooks.example.com/a b", "", "", "no notification address"},
        {"https://hooks.example.com/?token=SECRETKEY", "teams", "", "json, wecom, dingtalk or feishu"},
        {"smtp://user:SECRETKEY@mail.example.com", "json", "a@example.com", "for web addresses"},
        {"smtp://user:SECRETKEY@mail.example.com", "", "not-an-address", "no e-mail address"},
        {"https://hooks.example.com/?token=SECRETKEY", "", "a@example.com", "for e-mail"},
    };
    for (const Row& row : rows) {
        Target target;
        std::string error;
        TargetSettings settings;
        settings.format = row.format;
        if (*row.to) settings.recipients = {row.to};
        EXPECT_FALSE(notify::parseTarget(row.address, settings, target, error)) << row.address;
        EXPECT_NE(error.find(row.says), std::string::npos) << row.address << ": " << error;
        EXPECT_EQ(error.find("SECRETKEY"), std::string::npos) << error;
    }
}

TEST(Target, ShownAddressHidesSecrets) {
    struct Row {
        const char* address;
        const char* shown;
    } rows[] = {
        {"https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=SECRET",
         "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=…"},
        {"https://oapi.dingtalk.com/robot/send?access_token=SECRET",
         "https://oapi.dingtalk.com/robot/send?access_token=…"},
        {"https://open.feishu.cn/open-apis/bot/v2/hook/SECRET", "https://open.feishu.cn/open-apis/bot/v2/hook/…"},
        {"https://hooks.example.com/in?token=SECRET&x=SECRET#SECRET", "https://hooks.example.com/in?token=…&x=…"},
        {"https://hooks.example.com/in?SECRET", "https://hooks.example.com/in?…"},
        {"smtp://me%40example.com:SECRET@mail.example.com:587", "smtp://me%40example.com:…@mail.example.com:587"},
        {"smtps://mail.example.com", "smtps://mail.example.com"},
        {"not an address ?SECRET", "not an address …"},
    };
    for (const Row& row : rows) {
        const std::string shown = notify::shownAddress(row.address);
        EXPECT_EQ(shown, row.shown);
        EXPECT_EQ(shown.find("SECRET"), std::string::npos);
    }
    Target target;
    std::string error;
    TargetSettings settings;
    settings.secret = "SECRET";
    ASSERT_TRUE(
        notify::parseTarget("https://oapi.dingtalk.com/robot/send?access_token=SECRET", settings, target, error));
    EXPECT_EQ(notify::describeTarget(target), "DingTalk robot https://oapi.dingtalk.com/robot/send?access_token=…");
}

TEST(Target, RobotBaseRedirectsOnlyRobots) {
    Target robot;
    Target hook;
    std::string error;
    ASSERT_TRUE(notify::parseTarget("https://oapi.dingtalk.com/robot/send?access_token=t", {}, robot, error));
    ASSERT_TRUE(notify::parseTarget("https://hooks.example.com/in", {}, hook, error));
    ::unsetenv("SEARCH_COLLECTOR_ROBOT_BASE");
    EXPECT_EQ(notify::deliveryAddress(robot), robot.address);
    ::setenv("SEARCH_COLLECTOR_ROBOT_BASE", "http://127.0.0.1:9/", 1);
    EXPECT_EQ(notify::deliveryAddress(robot), "http://127.0.0.1:9/robot/send?access_token=t");
    EXPECT_EQ(notify::deliveryAddress(hook), hook.address);
    ::unsetenv("SEARCH_COLLECTOR_ROBOT_BASE");
}

}  // namespace
