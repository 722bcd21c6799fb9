/*
 * Turns one event into what a target receives: a URL with a JSON body for web targets, or a
 * complete e-mail. The words come from messageTitle and messageText, so every channel tells the
 * same story; robots get the text shortened to a byte limit, while webhook and e-mail carry it
 * whole. Signatures and the mail date use the time the caller passes in, and nothing is kept
 * between calls.
 */
#include "notify/MessageFormat.h"

#include "notify/MessageText.h"
#include "notify/Signature.h"

#include <ctime>

namespace notify {
namespace {

// WeCom takes at most 2048 bytes of text; the others far more. Longer texts
// end at a whole line (or character) with "…".
constexpr std::size_t kWeComLimit = 2000;
constexpr std::size_t kRobotLimit = 18000;

// The 4 bytes held back are those of "\n…" (one for the line break, three for the ellipsis), so
// the result never exceeds `limit`. The cut goes to the last line break that fits; if that would
// keep less than half the limit, as with one very long line, it goes to a character start instead,
// stepping back over UTF-8 continuation bytes.
std::string shortened(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = text.rfind('\n', limit - 4);
    if (end == std::string::npos || end < limit / 2) {
        end = limit - 4;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    return text.substr(0, end) + "\n…";
}

std::string textBody(const std::string& text) {
    return "{\"msgtype\":\"text\",\"text\":{\"content\":" + jsonString(text) + "}}";
}

std::string number(std::int64_t n) { return std::to_string(n); }

}  // namespace

// UTF-8 bytes from 0x80 up are copied unchanged. The loop variable must stay unsigned: as negative
// chars those bytes would pass the `< 0x20` test and be escaped.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Each member after "event" brings its own leading comma, so an optional one can be left out
// without disturbing the rest.
std::string webhookJson(const Event& e) {
    std::string json = "{\"event\":" + jsonString(eventName(e.kind));
    json += ",\"run\":" + (e.run > 0 ? number(e.run) : std::string("null"));
    json += ",\"schedule\":" + (e.schedule.empty() ? std::string("null") : jsonString(e.schedule));
    json += ",\"state\":" + jsonString(e.state);
    json += ",\"keywords\":" + number(e.keywords);
    json += ",\"keywords_done\":" + number(e.keywordsDone);
    json += ",\"pages_missing\":" + number(e.pagesMissing());
    json += ",\"failed_pages\":" + number(e.failedPages);
    json += ",\"unrecognised_pages\":" + number(e.unrecognisedPages);
    json += ",\"rows\":" + number(e.rows);
    json += ",\"message\":" + jsonString(messageText(e));
    if (e.stopReason != StopReason::None) json += ",\"stop_reason\":" + jsonString(stopReasonName(e.stopReason));
    if (e.kind == EventKind::ChallengeWaiting) {
        json += ",\"browser\":" + jsonString(e.browser);
        json += std::string(",\"headless\":") + (e.headless ? "true" : "false");
        json += ",\"waited_seconds\":" + number(e.waitedSeconds);
        json += ",\"wait_left_seconds\":" + (e.waitLeftSeconds >= 0 ? number(e.waitLeftSeconds) : std::string("null"));
    }
    if (!e.resume.empty()) json += ",\"resume\":" + jsonString(e.resume);
    // An empty array says that tracking was on and nothing moved enough; a missing member says
    // that it was off.
    if (e.ranksTracked) {
        json += ",\"ranks\":[";
        for (std::size_t i = 0; i < e.ranks.size(); ++i) {
            const RankMove& m = e.ranks[i];
            json += std::string(i ? "," : "") + "{\"keyword\":" + jsonString(m.keyword) +
                    ",\"target\":" + jsonString(m.target) +
                    ",\"previous\":" + (m.previous > 0 ? number(m.previous) : std::string("null")) +
                    ",\"position\":" + (m.position > 0 ? number(m.position) : std::string("null")) + "}";
        }
        json += "]";
    }
    return json + "}";
}

WebRequest webRequest(const Target& target, const Event& event, std::int64_t nowMs) {
    WebRequest request;
    request.url = deliveryAddress(target);
    switch (target.kind) {
    case TargetKind::Webhook:
    case TargetKind::Email: request.body = webhookJson(event); break;
    case TargetKind::WeCom: request.body = textBody(shortened(messageText(event), kWeComLimit)); break;
    case TargetKind::DingTalk:
        request.body = textBody(shortened(messageText(event), kRobotLimit));
        if (!target.secret.empty()) {
            // A fragment ends the query, so parameters put after '#' would not reach the server;
            // it is cut off first. The signature is URL-encoded because Base64 can contain '+',
            // '/' and '='.
            const auto fragment = request.url.find('#');
            if (fragment != std::string::npos) request.url.resize(fragment);
            request.url += request.url.find('?') == std::string::npos ? "?" : "&";
            request.url += "timestamp=" + number(nowMs) + "&sign=" + urlEncode(dingTalkSignature(nowMs, target.secret));
        }
        break;
    case TargetKind::Feishu: {
        std::string body = "{";
        if (!target.secret.empty()) {
            // Feishu's time is in whole seconds: 1700000000123 ms gives 1700000000. The body and
            // the signature must use the same value.
            const std::int64_t seconds = nowMs / 1000;
            body += "\"timestamp\":" + jsonString(number(seconds)) +
                    ",\"sign\":" + jsonString(feishuSignature(seconds, target.secret)) + ",";
        }
        body +=
            "\"msg_type\":\"text\",\"content\":{\"text\":" + jsonString(shortened(messageText(event), kRobotLimit)) +
            "}}";
        request.body = body;
        break;
    }
    }
    return request;
}

std::string mailMessage(const Target& target, const Event& event, const std::string& from, std::int64_t nowMs) {
    const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    std::string to;
    for (const std::string& r : target.recipients) to += (to.empty() ? "" : ", ") + ("<" + r + ">");
    std::string message;
    message += "Date: " + std::string(date) + "\r\n";
    message += "From: <" + from + ">\r\n";
    message += "To: " + to + "\r\n";
    // RFC 2047: the UTF-8 title as one encoded word per piece of at most 39
    // bytes of whole characters, so that no line grows too long.
    const std::string title = messageTitle(event);
    message += "Subject:";
    // 39 bytes give 52 Base64 characters, 73 with "Subject:", the space and the markers. For
    // "【搜索采集】第 12 次采集已完成" (43 bytes), byte 39 lies inside "完", so the first piece ends at 37 and
    // "完成" follows in a second one. The space before each word also marks the later lines as a
    // continuation of the header.
    for (std::size_t at = 0; at < title.size();) {
        std::size_t end = std::min(title.size(), at + 39);
        while (end < title.size() && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) --end;
        message += " =?UTF-8?B?" + base64Encode(title.substr(at, end - at)) + "?=\r\n";
        at = end;
    }
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: base64\r\n";
    message += "\r\n";
    // messageText ends without a line break, so one is added here. MIME allows at most 76
    // characters on an encoded line.
    const std::string body = base64Encode(messageText(event) + "\n");
    for (std::size_t at = 0; at < body.size(); at += 76) message += body.substr(at, 76) + "\r\n";
    return message;
}

}  // namespace notify
