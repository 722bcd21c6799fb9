#pragma once
// EngineProfile: everything the collection job knows about the search site,
// in one JSON document, so that a change of the site's markup is mended by a
// profile instead of a new build. The built-in profile holds the values the
// job has always used.
//
//   {
//     "search_address": "{root}web?query={keyword}",
//     "result_pattern": "vr-title[\\s\\S]{1,120}href=\"(.*?)\"(?:.*?)?>(.*?)(?:\\s+)?</a>",
//     "link_group": 1,
//     "title_group": 2,
//     "next_page_script": "document.getElementsByClassName('np')[0].click()",
//     "challenge_marker": "请输入验证码",
//     "redirect_prefix": "/link?",
//     "redirect_target_before": "a href=\"",
//     "redirect_target_after": "\"",
//     "no_results_marker": "",
//     "settle_ms": 1000,
//     "load_poll_ms": 1000,
//     "page_timeout_ms": 30000,
//     "retries": 2
//   }
//
// search_address: the result page of a keyword; {root} stands for the search
// site root, {keyword} for the keyword encoded as UTF-8 percent escapes.
// result_pattern: one match per result; link_group and title_group are the
// numbers of its groups holding the link and the title's HTML.
// next_page_script: run in the page to go to the next result page.
// challenge_marker: text of a verification challenge page.
// redirect_prefix: a link starting with it is the site's redirect link (taken
// relative to the root); the target is read from the redirect page between
// redirect_target_before and the next redirect_target_after.
// no_results_marker: optional; text of a page that says there are no results.
// settle_ms: the wait after a keyword's first page has loaded.
// load_poll_ms: how often load completion is asked for.
// page_timeout_ms: optional; how long a page may take to load before it
// counts as failed (timeout).
// retries: optional; how often a failed page is loaded again before it is
// recorded as failed (after 5 s, then 15 s between tries).
//
// A profile is checked before a run starts: unknown or missing fields, a
// value of the wrong kind, a pattern that does not compile, group numbers the
// pattern does not have, an address without {keyword} or of another scheme
// than http and https, a document larger than 1 MiB are refused with a
// message that names the field (or, for JSON that does not parse, the line,
// the column and the reason). The JSON and the profile's texts are UTF-8,
// as the job's are.

#include <cstddef>
#include <string>
#include <string_view>

namespace app {

struct EngineProfile {
    std::string searchAddress;
    std::string resultPattern;
    int linkGroup = 1;
    int titleGroup = 2;
    std::string nextPageScript;
    std::string challengeMarker;
    std::string redirectPrefix;
    std::string redirectTargetBefore;
    std::string redirectTargetAfter;
    std::string noResultsMarker;  // empty: none
    int settleMs = 1000;
    int loadPollMs = 1000;
    int pageTimeoutMs = 30000;
    int retries = 2;

    bool operator==(const EngineProfile&) const = default;
};

// The most retries a profile (or the command line) may ask for.
constexpr int kMostRetries = 10;
// The largest profile read, in bytes: a profile is a page of settings.
constexpr std::size_t kLargestEngineProfile = 1024 * 1024;

// The values the job has always used.
const EngineProfile& builtInEngineProfile();

// The profile as its JSON document (UTF-8, one field a line).
std::string engineProfileJson(const EngineProfile& profile);

// What is wrong with a profile, for a message in the window's language.
struct ProfileFault {
    enum Kind {
        None,
        TooLarge,
        NotJson,  // at line, column; detail: the reason
        NotObject,
        UnknownField,
        FieldTwice,
        NotNumber,
        NotText,
        EmptyText,
        MissingField,
        NoKeyword,
        NotWebAddress,
        BadPattern,    // detail: the reason
        GroupMissing,  // detail: "group/groups"
        TooSmall,
        RetriesRange,
        Unreadable,  // detail: the reason
        IsFolder,
    };
    Kind kind = None;
    std::string field;
    std::string detail;
    int line = 0, column = 0;
};

// Reads and checks a profile. False with `error` naming the field at fault
// (and `fault`, when given, saying so for a message in Chinese).
bool parseEngineProfile(std::string_view json, EngineProfile& profile, std::string& error,
                        ProfileFault* fault = nullptr);

// The same for a file; the error names the file too.
bool loadEngineProfile(const std::string& path, EngineProfile& profile, std::string& error,
                       ProfileFault* fault = nullptr);

// The fault as the window says it: "引擎配置文件 PATH 有误：…".
std::string profileFaultText(const ProfileFault& fault, const std::string& path);

// The window's user profile: engine.json in $XDG_CONFIG_HOME/search-collector
// (~/.config/search-collector); empty when no such folder is known.
std::string userEngineProfilePath();

// The result page address of `keyword` (UTF-8) under `root`.
std::string searchAddressFor(const EngineProfile& profile, const std::string& root, const std::string& keyword);

// The script that goes to `address` (ASCII): document.location.assign('...').
std::string navigationScript(const std::string& address);

}  // namespace app
