#pragma once
// MessageFormat: an event written for a target.
//   webhook   POST of {"event", "run", "schedule", "state", "keywords",
//             "keywords_done", "pages_missing", "failed_pages",
//             "unrecognised_pages", "rows", "message", and as they apply
//             "stop_reason", "browser", "waited_seconds", "wait_left_seconds",
//             "resume", "ranks": [{"keyword", "target", "previous",
//             "position"}]} (null for a position out of the top)
//   WeCom     {"msgtype": "text", "text": {"content": message}}
//   DingTalk  the same body; signed in the address's query
//   Feishu    {"msg_type": "text", "content": {"text": message}}, with
//             "timestamp" and "sign" when signed
//   e-mail    a UTF-8 plain-text message, the title as its subject

#include "notify/Event.h"
#include "notify/Target.h"

#include <cstdint>
#include <string>

namespace notify {

struct WebRequest {
    std::string url;   // where it goes (signed, for DingTalk)
    std::string body;  // JSON
};

// The request for a webhook or robot target at time `nowMs` (ms since the
// epoch, for signatures).
WebRequest webRequest(const Target& target, const Event& event, std::int64_t nowMs);

// The webhook's JSON object.
std::string webhookJson(const Event& event);

// The whole e-mail: headers (Date, From, To, Subject, MIME), a blank line and
// the Base64 body, lines ending in CRLF.
std::string mailMessage(const Target& target, const Event& event, const std::string& from, std::int64_t nowMs);

// A JSON string literal of UTF-8 text.
std::string jsonString(const std::string& text);

}  // namespace notify
