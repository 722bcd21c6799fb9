#pragma once
// Where a program's notifications go, besides what a command line names:
// $XDG_CONFIG_HOME/search-collector/notify.json, which the window's runs
// and the command line's use alike.
//
//   {
//     "notify": [
//       "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=...",
//       {"target": "https://oapi.dingtalk.com/robot/send?access_token=...", "secret_file": "/path/to/secret"},
//       {"target": "https://robot.example.com/x", "format": "feishu", "secret": "..."},
//       {"target": "smtps://me@mail.example.com", "to": ["ops@example.com"], "from": "me@example.com"}
//     ],
//     "track": ["example.com"],
//     "threshold": 3
//   }
//
// A mail password that is not in the address comes from the environment
// variable SEARCH_COLLECTOR_SMTP_PASSWORD (or a netrc file, see
// notify/Delivery.h); a robot's secret from "secret", "secret_file", or the
// environment variable SEARCH_COLLECTOR_NOTIFY_SECRET.

#include "notify/Target.h"

#include <string>
#include <vector>

namespace app {

struct NotifySetup {
    std::vector<notify::Target> targets;
    std::vector<std::string> track;  // targets whose positions are reported
    int threshold = 3;               // the least move reported, in places
};

// The notify.json's path; empty when no settings folder is known.
std::string notifyFilePath();

// Adds the file's targets and tracked targets to `setup` (its threshold
// replaces the setup's); true and nothing added when there is no file;
// false with `error` for a file that cannot be read or is not as above.
bool readNotifyFile(NotifySetup& setup, std::string& error);

// The first line of a secret file, without the line break and surrounding
// white space; false with `error` when it cannot be read or is empty.
bool readSecretFile(const std::string& path, std::string& secret, std::string& error);

// SEARCH_COLLECTOR_NOTIFY_SECRET and SEARCH_COLLECTOR_SMTP_PASSWORD; empty when unset.
std::string notifySecretFromEnvironment();
std::string mailPasswordFromEnvironment();

}  // namespace app
