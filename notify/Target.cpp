/*
 * Checks a notification address with its settings, decides what kind of target it is, and produces
 * the forms in which it is shown or contacted. splitAddress does the parsing for all of this:
 * parseTarget picks the kind from scheme, format name or known robot host, shownAddress rebuilds
 * the address with passwords and query values hidden, and deliveryAddress gives the URL to send
 * to. Error texts and descriptions use shownAddress, because the raw address can carry keys; new
 * messages should do the same.
 */
#include "notify/Target.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace notify {
namespace {

const std::string kHidden = "…";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The robot an address belongs to, by its host and path.
std::optional<TargetKind> robotOf(const AddressParts& parts) {
    const std::string path = parts.pathQuery.substr(0, parts.pathQuery.find('?'));
    if (parts.host == "qyapi.weixin.qq.com" && path == "/cgi-bin/webhook/send") return TargetKind::WeCom;
    if (parts.host == "oapi.dingtalk.com" && path == "/robot/send") return TargetKind::DingTalk;
    if ((parts.host == "open.feishu.cn" || parts.host == "open.larksuite.com") &&
        startsWith(path, "/open-apis/bot/v2/hook/"))
        return TargetKind::Feishu;
    return std::nullopt;
}

// Not a full syntax check. It asks for text on both sides of an '@' and refuses the characters
// that would break the "<a>, <b>" lists in the mail headers, line breaks among them.
bool plausibleMailbox(const std::string& text) {
    const auto at = text.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == text.size()) return false;
    for (unsigned char c : text)
        if (c <= ' ' || c == '<' || c == '>' || c == ',' || c == '"' || c == 0x7F) return false;
    return true;
}

}  // namespace

const char* targetKindName(TargetKind kind) {
    switch (kind) {
    case TargetKind::Webhook: return "json";
    case TargetKind::WeCom: return "wecom";
    case TargetKind::DingTalk: return "dingtalk";
    case TargetKind::Feishu: return "feishu";
    case TargetKind::Email: return "email";
    }
    return "json";
}

// "email" is not accepted as a format: mail is chosen by the smtp or smtps scheme alone.
std::optional<TargetKind> formatNamed(std::string_view name) {
    for (TargetKind kind : {TargetKind::Webhook, TargetKind::WeCom, TargetKind::DingTalk, TargetKind::Feishu})
        if (name == targetKindName(kind)) return kind;
    return std::nullopt;
}

// The authority "me:pw@Host:465" gives userInfo "me:pw", hostPort "Host:465" and host "host".
// `pathQuery` is everything from the first '/', '?' or '#' on, fragment included, and may be
// empty. A missing scheme or host, or a space or control character anywhere, gives nullopt.
std::optional<AddressParts> splitAddress(const std::string& address) {
    const auto colon = address.find("://");
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    AddressParts parts;
    parts.scheme = lower(address.substr(0, colon));
    for (char c : parts.scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    const std::size_t start = colon + 3;
    std::size_t end = address.find_first_of("/?#", start);
    if (end == std::string::npos) end = address.size();
    std::string authority = address.substr(start, end - start);
    parts.pathQuery = address.substr(end);
    // The last '@' separates the user from the host, so a password may itself contain one.
    const auto at = authority.rfind('@');
    if (at != std::string::npos) {
        parts.userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
    }
    parts.hostPort = authority;
    std::string host = authority;
    // An IPv6 host has colons of its own, so its end is the closing bracket: "[::1]:25" gives
    // "[::1]". Looking for the last colon would cut an address without a port in two.
    if (!host.empty() && host[0] == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = host.substr(0, close + 1);
    } else if (const auto portColon = host.rfind(':'); portColon != std::string::npos) {
        host = host.substr(0, portColon);
    }
    parts.host = lower(host);
    if (parts.host.empty()) return std::nullopt;
    for (unsigned char c : address)
        if (c <= ' ' || c == 0x7F) return std::nullopt;
    return parts;
}

// `target` is reset first and filled step by step, so after a false return it may be half set; use
// it only when the result is true. `error` is written only on failure. Settings that do not fit
// the scheme are refused rather than ignored: a format for mail, recipients for web addresses.
bool parseTarget(const std::string& address, const TargetSettings& settings, Target& target, std::string& error) {
    target = {};
    const auto parts = splitAddress(address);
    if (!parts) {
        error = "\"" + shownAddress(address) +
                "\" is no notification address (http://, https://, smtp:// or smtps:// followed by a host)";
        return false;
    }
    target.address = address;
    target.secret = settings.secret;
    target.from = settings.from;
    target.password = settings.password;
    if (parts->scheme == "smtp" || parts->scheme == "smtps") {
        if (!settings.format.empty()) {
            error = "a format (" + settings.format + ") is for web addresses, not for the mail server " +
                    shownAddress(address);
            return false;
        }
        if (settings.recipients.empty()) {
            error = "e-mail to " + shownAddress(address) + " needs a recipient (--notify-to ADDRESS)";
            return false;
        }
        for (const std::string& r : settings.recipients) {
            if (!plausibleMailbox(r)) {
                error = "\"" + r + "\" is no e-mail address";
                return false;
            }
        }
        if (!target.from.empty() && !plausibleMailbox(target.from)) {
            error = "\"" + target.from + "\" is no e-mail address to send from";
            return false;
        }
        target.kind = TargetKind::Email;
        target.recipients = settings.recipients;
        return true;
    }
    if (parts->scheme != "http" && parts->scheme != "https") {
        error = "\"" + shownAddress(address) +
                "\" is no notification address (http://, https://, smtp:// or smtps:// followed by a host)";
        return false;
    }
    if (!settings.recipients.empty()) {
        error = "recipients (--notify-to) are for e-mail, not for " + shownAddress(address);
        return false;
    }
    // A named format wins over the host, so a relay on another host can receive a robot's format.
    // Without one, a known robot address selects its robot and any other address gets the plain
    // webhook JSON.
    if (!settings.format.empty()) {
        const auto kind = formatNamed(settings.format);
        if (!kind) {
            error = "the notification format is json, wecom, dingtalk or feishu, not \"" + settings.format + "\"";
            return false;
        }
        target.kind = *kind;
    } else {
        target.kind = robotOf(*parts).value_or(TargetKind::Webhook);
    }
    return true;
}

std::string shownAddress(const std::string& address) {
    const auto parts = splitAddress(address);
    if (!parts) {
        // Not an address: shown only up to where a secret could begin.
        const std::string head = address.substr(0, address.find_first_of("?@#"));
        // The ellipsis appears only when something was cut off.
        return head.size() < address.size() ? head + kHidden : head;
    }
    std::string shown = parts->scheme + "://";
    if (!parts->userInfo.empty()) {
        const auto colon = parts->userInfo.find(':');
        // "me:pw" is shown as "me:…"; user info without a colon is taken as a bare name and shown
        // in full.
        shown += colon == std::string::npos ? parts->userInfo : parts->userInfo.substr(0, colon) + ":" + kHidden;
        shown += "@";
    }
    shown += parts->hostPort;
    const auto queryAt = parts->pathQuery.find_first_of("?#");
    std::string path = parts->pathQuery.substr(0, queryAt);
    // A Feishu robot's hook is its key; other paths are shown.
    if (robotOf(*parts) == TargetKind::Feishu) path = "/open-apis/bot/v2/hook/" + kHidden;
    shown += path;
    // A fragment is left out of the shown address, with or without a query before it.
    if (queryAt == std::string::npos || parts->pathQuery[queryAt] != '?') return shown;
    // Names are shown, values hidden: "?key=…".
    const std::string query = parts->pathQuery.substr(queryAt + 1, parts->pathQuery.find('#', queryAt) - queryAt - 1);
    std::string names;
    // The query "key=abc&x" becomes "key=…&…": a piece without '=' could be a value itself, so it
    // is hidden whole. Empty pieces, as in "a=1&&b=2", are skipped.
    for (std::size_t at = 0; at < query.size();) {
        std::size_t amp = query.find('&', at);
        if (amp == std::string::npos) amp = query.size();
        const std::string pair = query.substr(at, amp - at);
        at = amp + 1;
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        // A name is shown only if it is not empty and consists of letters, digits, '_' and '-';
        // the loop stops at the first other character.
        bool plainName = eq != std::string::npos && eq > 0;
        for (std::size_t i = 0; plainName && i < eq; ++i) {
            const unsigned char c = static_cast<unsigned char>(pair[i]);
            plainName = std::isalnum(c) || c == '_' || c == '-';
        }
        names += (names.empty() ? "" : "&") + (plainName ? pair.substr(0, eq + 1) : std::string()) + kHidden;
    }
    // A '?' with nothing usable after it still shows as "?…".
    shown += "?" + (names.empty() ? kHidden : names);
    return shown;
}

std::string describeTarget(const Target& target) {
    switch (target.kind) {
    case TargetKind::Webhook: return "webhook " + shownAddress(target.address);
    case TargetKind::WeCom: return "WeCom robot " + shownAddress(target.address);
    case TargetKind::DingTalk: return "DingTalk robot " + shownAddress(target.address);
    case TargetKind::Feishu: return "Feishu robot " + shownAddress(target.address);
    case TargetKind::Email: {
        std::string to;
        for (const std::string& r : target.recipients) to += (to.empty() ? "" : ", ") + r;
        return "e-mail to " + to + " through " + shownAddress(target.address);
    }
    }
    return shownAddress(target.address);
}

// The replacement needs both a robot kind and a robot's own address, so a robot format sent to
// some other host keeps its address. webRequest adds the DingTalk signature to whatever is
// returned here.
std::string deliveryAddress(const Target& target) {
    if (target.kind != TargetKind::WeCom && target.kind != TargetKind::DingTalk && target.kind != TargetKind::Feishu)
        return target.address;
    // For tests only: the robots' own hosts are replaced by a receiver on
    // this machine, the path and query kept.
    const char* base = std::getenv("SEARCH_COLLECTOR_ROBOT_BASE");
    const auto parts = splitAddress(target.address);
    if (!base || !*base || !parts || !robotOf(*parts)) return target.address;
    // `pathQuery` of a recognised robot begins with '/', so slashes at the end of the base are
    // dropped to avoid a double one.
    std::string root = base;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root + parts->pathQuery;
}

}  // namespace notify
