#pragma once
// Target: where a notification goes, and how it is written for it.
//
// A target is named by its address:
//   https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=...       WeCom group robot
//   https://oapi.dingtalk.com/robot/send?access_token=...          DingTalk robot
//   https://open.feishu.cn/open-apis/bot/v2/hook/...              Feishu robot
//   any other http:// or https:// address                          webhook: the event as JSON
//   smtp://[user[:password]@]host[:port], smtps://...              e-mail to the recipients
// A format given with the address (json, wecom, dingtalk, feishu) names how
// an http(s) address is written, for robots behind other addresses.
//
// Keys, tokens, secrets and passwords are a target's secrets: nothing this
// library shows (shownAddress, describeTarget, failure texts) holds them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace notify {

enum class TargetKind { Webhook, WeCom, DingTalk, Feishu, Email };

// "json", "wecom", "dingtalk", "feishu", "email".
const char* targetKindName(TargetKind kind);
// The kind a --notify-format value names (json, wecom, dingtalk, feishu).
std::optional<TargetKind> formatNamed(std::string_view name);

struct Target {
    TargetKind kind = TargetKind::Webhook;
    std::string address;                  // as given
    std::string secret;                   // DingTalk or Feishu signing secret; empty: unsigned
    std::vector<std::string> recipients;  // e-mail
    std::string from;                     // e-mail sender; empty: the user name when it is an address
    std::string password;                 // e-mail password from outside the address; empty: none
};

// What may come with an address.
struct TargetSettings {
    std::string format;  // empty: by the address
    std::string secret;
    std::vector<std::string> recipients;
    std::string from;
    std::string password;
};

// Reads a target; false with `error` (which holds no secret) for an address
// that is none of the above, a format that does not fit it, or e-mail
// without recipients.
bool parseTarget(const std::string& address, const TargetSettings& settings, Target& target, std::string& error);

// The address as it may be shown: the user information's password, a
// robot's key, token or hook, and a webhook's query replaced by "…".
std::string shownAddress(const std::string& address);

// "DingTalk robot https://oapi.dingtalk.com/robot/send?access_token=…", for
// messages about the target.
std::string describeTarget(const Target& target);

// Where a robot's request goes: its address, or, when the environment
// variable SEARCH_COLLECTOR_ROBOT_BASE is set (for tests only, to reach a
// receiver on this machine), the same path and query on that scheme and
// host. Other targets go to their address.
std::string deliveryAddress(const Target& target);

// The parts of an address (scheme://userinfo@host:port/path?query#...).
struct AddressParts {
    std::string scheme;  // lower case
    std::string userInfo;
    std::string hostPort;
    std::string host;       // lower case, without the port
    std::string pathQuery;  // from the first "/" (or "?") after the host on
};
std::optional<AddressParts> splitAddress(const std::string& address);

}  // namespace notify
