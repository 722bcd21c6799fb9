// Events that call the embedding program back: paused requests (answered in
// the Fetch domain), file choosers and the page's WebSocket traffic.

#include "browser/EventHandlers.h"

#include "browser/Base64Coding.h"
#include "browser/CommandText.h"
#include "browser/DevToolsSession.h"
#include "support/Encoding.h"
#include "support/JsonDoc.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace browser {
namespace {

// Header names and values are lowered only to compare them, so the pairs sent out keep their own
// case. The unsigned char parameter matters: tolower on a negative char is undefined, and a header
// value may hold bytes above 127.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A member value as header text: strings as they are, anything else as JSON.
std::string valueText(const support::JsonValue& value) {
    return value.is_string() ? value.get_string() : value.to_string();
}

// Header (name, value) pairs of a JSON object text; a value holding line
// feeds stands for several headers of that name (as the browser joins them).
std::vector<std::pair<std::string, std::string>> headerPairs(const std::string& objectJson) {
    std::vector<std::pair<std::string, std::string>> out;
    support::JsonDoc doc;
    // Text that is no JSON object gives an empty list instead of an error, so a response built
    // from it simply has no headers.
    if (!doc.parse(objectJson) || !doc.is_object()) return out;
    std::vector<std::string> names;
    std::vector<support::JsonValue> values;
    doc.get_members(&names, &values);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string text = valueText(values[i]);
        std::size_t start = 0;
        for (;;) {
            // The value "a=1\nb=2" under "set-cookie" gives two pairs with that name. A value
            // without a line feed gives one pair, and so does an empty value, so a header is not
            // lost for being empty.
            const auto end = text.find('\n', start);
            out.emplace_back(names[i], text.substr(start, end == std::string::npos ? end : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return out;
}

// [{"name":N,"value":V},...] as the Fetch domain takes headers.
std::string headerArrayJson(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out = "[";
    for (const auto& [name, value] : headers) {
        // Anything longer than the opening bracket means an entry is already there and a comma is
        // due; no headers at all gives "[]".
        if (out.size() > 1) out += ',';
        out += "{\"name\":" + command_text::quote(name) + ",\"value\":" + command_text::quote(value) + "}";
    }
    return out + "]";
}

// The cast is there to call the lookup through a const reference. Callers take an empty text as
// "not there" and then give up or try another source.
std::string textAt(const support::JsonDoc& doc, const char* pointer) {
    return const_cast<support::JsonDoc&>(doc).get_by_pointer(pointer).get_string();
}

// Builds the params of one answer command member by member.
struct CommandParams {
    std::string text;
    // The value must already be JSON, so callers quote texts first; the name goes in unescaped.
    // The first member opens the object and later ones add a comma: raw("a", "1") then raw("b",
    // "2") leaves {"a":1,"b":2 without its closing brace.
    void raw(const char* name, const std::string& json) {
        text += text.empty() ? "{" : ",";
        text += "\"";
        text += name;
        text += "\":" + json;
    }
    // The closing brace goes only into the returned copy, so members can still be added
    // afterwards.
    std::string str() const { return text.empty() ? "{}" : text + "}"; }
};

// A command can be answered and still be refused: the reply then carries a top-level "error"
// member. Callers therefore test this besides Replied. A reply that does not parse does not count
// as an error here.
bool isErrorReply(const std::string& reply) {
    support::JsonDoc doc;
    return doc.parse(reply) && doc.has_member("error");
}

}  // namespace

// ---------------------------------------------------------------- reason phrases

std::string reasonPhrase(int statusCode) {
    // Built once on the first call, which the language makes thread-safe, and only read
    // afterwards, so several pool workers can share it.
    static const std::map<int, const char*> kPhrases = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Move Temporarily"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {306, "Switch Proxy"},
        {307, "Temporary Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Request Entity Too Large"},
        {414, "Request-URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Requested Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Too Many Connections"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {449, "Retry With"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {509, "Bandwidth Limit Exceeded"},
        {510, "Not Extended"},
        {600, "Unparseable Response Headers"},
    };
    // An unlisted code such as 299 gives an empty text. The status line then ends in a blank after
    // the code, and handleRequestIntercepted puts a lone blank in place of the phrase.
    const auto it = kPhrases.find(statusCode);
    return it == kPhrases.end() ? std::string() : it->second;
}

// ---------------------------------------------------------------- built responses

BuiltResponse buildResponse(bool requestStage, int receivedStatus, const std::string& answerHeadersJson,
                            const std::string& body, bool bodyIsBase64) {
    BuiltResponse out;
    // In the request stage nothing has been received and receivedStatus is still 0, so it must not
    // reach the status code or the status line.
    out.statusCode = requestStage ? 200 : receivedStatus;
    out.statusLine = requestStage ? std::string("HTTP/1.1 200 OK")
                                  : "HTTP/1.1 " + std::to_string(receivedStatus) + " " + reasonPhrase(receivedStatus);
    out.headers = headerPairs(answerHeadersJson);
    std::string contentType;
    for (const auto& [name, value] : out.headers)
        if (lower(name).find("content-type") != std::string::npos) contentType = value;
    // Compared in lower case, so "text/html; Charset=UTF-8" counts as well.
    const bool utf8 = lower(contentType).find("charset=utf-8") != std::string::npos;
    // The body text is in the program's encoding; a page that declares UTF-8
    // gets it in UTF-8, so that its characters survive the round trip.
    out.body = bodyIsBase64 ? base64Decode(body) : utf8 ? support::gbkToUtf8(body) : body;
    // A length the handler left from the old body would cut the new one short.
    for (auto& [name, value] : out.headers)
        if (lower(name) == "content-length") value = std::to_string(out.body.size());
    return out;
}

std::string rawResponse(const BuiltResponse& response) {
    std::string head = response.statusLine;
    // Each header brings the line break before it, so the status line needs none of its own.
    // Without headers the closing "\r\n\r\n" still ends the status line and adds the blank line.
    for (const auto& [name, value] : response.headers) head += "\r\n" + name + ": " + value;
    return head + "\r\n\r\n" + response.body;
}

// ---------------------------------------------------------------- paused requests

void handleRequestIntercepted(const std::string& eventText, const ClientRef& client, int sessionKey,
                              const std::string& sessionId) {
    // The order of work is fixed: read the event, build the information document, run the handler,
    // then answer. The answer is picked in the order fail, fulfil, continue with changes, plain
    // continue. When the browser refuses one of the first three, the plain continue follows, since
    // a paused request waits until it is answered.
    support::JsonDoc event;
    if (!event.parse(eventText)) return;  // without a request id there is nothing to answer
    const std::string requestId = textAt(event, "/params/requestId");
    if (requestId.empty()) return;
    // Shared by the answer lambda and the commands that fetch bodies. Each command may overwrite
    // it, so isErrorReply(reply) has to be asked directly after the answer it is about.
    std::string reply;
    auto answer = [&](std::string_view method, const std::string& params) {
        return sendCommand(makeCommand(method, params, sessionId), reply, client);
    };
    // Holding nothing but the id, this lets the request go on unchanged. The same text also serves
    // as the params of Fetch.getResponseBody.
    const std::string plainContinue = "{\"requestId\":" + command_text::quote(requestId) + "}";

    const auto entry = sessionStores().requestIntercepted.find(sessionKey);
    if (!entry || !entry->routine) {
        // Without a handler the request is still paused in the browser, so it has to be released
        // here.
        answer("Fetch.continueRequest", plainContinue);
        return;
    }

    // The request-information document.
    const bool requestStage = !event.get_by_pointer("/params").has_member("responseStatusCode") &&
                              !event.get_by_pointer("/params").has_member("responseHeaders");
    const std::string url = textAt(event, "/params/request/url");
    const std::string method = textAt(event, "/params/request/method");
    support::JsonDoc info;
    info.create_document();
    info.set_object();
    const auto alloc = info.allocator();
    info.add_member_object("qqt", alloc)
        .find_member("qqt")
        .copy_from(event.get_by_pointer("/params/request/headers"), alloc);
    // Taken before the handler runs, as the baseline for its answer: further down the "qqt" text
    // of the answer is compared with this one to see whether the request headers changed.
    const std::string receivedHeaders = info.find_member("qqt").to_string();
    info.add_member_string("qqlx", method, alloc);
    info.add_member_string("wjlx", textAt(event, "/params/resourceType"), alloc);

    // In the request stage these stay 0 and empty. An "xyt" with headers then differs from the
    // empty baseline, which is how a handler answers a request that has not gone out.
    int receivedStatus = 0;
    std::string receivedResponseHeaders;
    if (!requestStage) {
        receivedStatus = event.get_by_pointer("/params/responseStatusCode").get_int();
        // The browser lists response headers as (name, value) pairs; the
        // handler sees them as one object, repeated names joined by line feeds.
        auto xyt = info.add_member_object("xyt", alloc).find_member("xyt");
        auto list = event.get_by_pointer("/params/responseHeaders");
        // A missing or malformed list counts as zero entries, so "xyt" is still there as an empty
        // object.
        for (int i = 0, n = list.is_array() ? list.size() : 0; i < n; ++i) {
            const std::string name = list.get_at(i).find_member("name").get_string();
            const std::string value = list.get_at(i).find_member("value").get_string();
            // Two "set-cookie" entries "a=1" and "b=2" become one member "a=1\nb=2"; headerPairs
            // splits it again when the response is sent.
            if (xyt.has_member(name)) {
                auto existing = xyt.find_member(name);
                existing.set_string(existing.get_string() + "\n" + value, alloc);
            } else {
                xyt.add_member_string(name, value, alloc);
            }
        }
        receivedResponseHeaders = xyt.to_string();
    }

    // The post data is looked for in three places: the event's text, its byte entries, and last a
    // command to the browser. Each is tried only while the text is still empty, so the extra round
    // trip is made only when the event has no data.
    std::string postData;
    if (method == "POST") {
        postData = textAt(event, "/params/request/postData");
        if (postData.empty()) {
            // The body may come as entries of bytes instead.
            std::string bytes;
            auto entries = event.get_by_pointer("/params/request/postDataEntries");
            for (int i = 0, n = entries.is_array() ? entries.size() : 0; i < n; ++i)
                bytes += base64Decode(entries.get_at(i).find_member("bytes").get_string());
            // Converted once after joining, because a character of several bytes may be split
            // between two entries.
            postData = support::utf8ToGbk(bytes);
        }
        if (postData.empty()) {
            std::string networkId = textAt(event, "/params/networkId");
            // The Network domain knows the request by its network id, which the event may leave
            // out; the Fetch id is then the best one at hand.
            if (networkId.empty()) networkId = requestId;
            if (sendCommand(makeCommand("Network.getRequestPostData",
                                        "{\"requestId\":" + command_text::quote(networkId) + "}", sessionId),
                            reply, client) == Replied) {
                support::JsonDoc doc;
                if (doc.parse(reply)) {
                    postData = doc.get_by_pointer("/result/postData").get_string();
                    // Base64 data is decoded to UTF-8 bytes and brought into the program's
                    // encoding; plain text is used as received.
                    if (doc.get_by_pointer("/result/base64Encoded").get_bool())
                        postData = support::utf8ToGbk(base64Decode(postData));
                }
            }
        }
        // Added for a POST even when nothing was found. The same variable is the baseline that the
        // handler's "postData" is compared with later.
        info.add_member_string("postData", postData, alloc);
    }

    std::string receivedBody;
    bool receivedBase64 = false;
    if (!requestStage) {
        // The body can be read only while the response is paused, so this has to come before any
        // answer. If the fetch fails, the handler sees an empty "ztnr" with "isbase64" false.
        if (sendCommand(makeCommand("Fetch.getResponseBody", plainContinue, sessionId), reply, client) == Replied) {
            support::JsonDoc doc;
            if (doc.parse(reply)) {
                receivedBody = doc.get_by_pointer("/result/body").get_string();
                receivedBase64 = doc.get_by_pointer("/result/base64Encoded").get_bool();
            }
        }
        info.add_member_string("ztnr", receivedBody, alloc);
        info.add_member_bool("isbase64", receivedBase64, alloc);
    }

    std::string answerText;
    try {
        // Runs on this thread, and the request stays paused until it returns. The handler puts its
        // answer into answerText.
        entry->routine(answerText, entry->userText, requestStage, url, info.to_string());
    } catch (...) {
        answerText.clear();  // a failing handler leaves the request as it was
    }

    // An answer that is not a JSON object changes nothing; members it leaves
    // out keep their received values.
    support::JsonDoc reply_doc;
    const bool parsed = reply_doc.parse(answerText) && reply_doc.is_object();
    // Failing the request takes precedence: other members of the same answer are not looked at.
    if (parsed && reply_doc.find_member("mnqqsb").get_bool()) {
        if (answer("Fetch.failRequest",
                   "{\"requestId\":" + command_text::quote(requestId) + ",\"errorReason\":\"Failed\"}") != Replied ||
            isErrorReply(reply))
            answer("Fetch.continueRequest", plainContinue);
        return;
    }
    // Both lambdas test `parsed` first, so the steps below need no check of their own. Without a
    // usable answer `has` is false throughout, nothing counts as changed, and the plain continue
    // goes out.
    auto member = [&](const char* name) { return parsed ? reply_doc.find_member(name) : support::JsonValue(); };
    auto has = [&](const char* name) { return parsed && reply_doc.has_member(name); };

    // A changed response: headers or body differ from what was received.
    const std::string answerResponseHeaders = has("xyt") ? member("xyt").to_string() : receivedResponseHeaders;
    const std::string answerBody = has("ztnr") ? member("ztnr").get_string() : receivedBody;
    // Changing this flag alone triggers no new response. When it is left out the received flag
    // applies, so a handler that replaces a base64 body with plain text must also set "isbase64"
    // to false, or its text is decoded as base64.
    const bool answerBase64 = has("isbase64") ? member("isbase64").get_bool() : receivedBase64;
    if ((has("xyt") && answerResponseHeaders != receivedResponseHeaders) ||
        (has("ztnr") && answerBody != receivedBody)) {
        const BuiltResponse built =
            buildResponse(requestStage, receivedStatus, answerResponseHeaders, answerBody, answerBase64);
        CommandParams params;
        params.raw("requestId", command_text::quote(requestId));
        params.raw("responseCode", std::to_string(built.statusCode));
        params.raw("responseHeaders", headerArrayJson(built.headers));
        // The command carries the body as base64 inside JSON, so the decoded or converted bytes
        // are encoded again here, whatever form the handler used.
        params.raw("body", command_text::quote(base64Encode(built.body)));
        // The browser refuses an empty phrase (and a code it has no phrase
        // for); a lone blank passes and reaches the page as an empty one.
        const std::string phrase = requestStage ? std::string("OK") : reasonPhrase(built.statusCode);
        params.raw("responsePhrase", command_text::quote(phrase.empty() ? std::string(" ") : phrase));
        if (answer("Fetch.fulfillRequest", params.str()) != Replied || isErrorReply(reply)) {
            answer("Fetch.continueRequest", plainContinue);
        }
        return;
    }

    // Changed request headers or post data; both can only change before the
    // request goes out.
    CommandParams params;
    params.raw("requestId", command_text::quote(requestId));
    // Tells whether params holds more than the request id.
    bool changed = false;
    if (requestStage && has("qqt") && member("qqt").to_string() != receivedHeaders) {
        // The list replaces the request's headers as a whole, so the handler's full set is sent
        // and not just the ones that differ.
        params.raw("headers", headerArrayJson(headerPairs(member("qqt").to_string())));
        changed = true;
    }
    if (requestStage && method == "POST" && has("postData") && member("postData").get_string() != postData) {
        // The reverse of the way the data was read: from the program's encoding to UTF-8, then to
        // base64 for the command.
        params.raw("postData", command_text::quote(base64Encode(support::gbkToUtf8(member("postData").get_string()))));
        changed = true;
    }
    if (!changed) {
        answer("Fetch.continueRequest", plainContinue);
        return;
    }
    if (answer("Fetch.continueRequest", params.str()) != Replied || isErrorReply(reply))
        answer("Fetch.continueRequest", plainContinue);
}

// ---------------------------------------------------------------- WebSocket events

int webSocketEventKind(const std::string& method) {
    // These numbers must match WebSocketEventKind, because handleWebSocketEvent casts the number
    // back: "Network.webSocketFrameSent" gives 5, which is FrameSent.
    static const std::map<std::string, int> kKinds = {
        {"Network.webSocketClosed", 1},
        {"Network.webSocketCreated", 2},
        {"Network.webSocketFrameError", 3},
        {"Network.webSocketFrameReceived", 4},
        {"Network.webSocketFrameSent", 5},
        {"Network.webSocketHandshakeResponseReceived", 6},
        {"Network.webSocketWillSendHandshakeRequest", 7},
    };
    const auto it = kKinds.find(method);
    return it == kKinds.end() ? 0 : it->second;
}

void handleWebSocketEvent(int kind, const support::JsonDoc& event, int sessionKey) {
    const auto entry = sessionStores().webSocketEvents.find(sessionKey);
    if (!entry) return;
    // This reference and `user` below point into `entry`, so they hold only as long as that local
    // does.
    const WebSocketRoutines& r = entry->routine;
    auto& doc = const_cast<support::JsonDoc&>(event);
    const std::string requestId = textAt(event, "/params/requestId");
    const std::string& user = entry->userText;
    // Sent and received frames have the same layout, so one lambda serves both. The frame's fields
    // are read only when a routine is set.
    auto frame = [&](const WebSocketRoutines::FrameRoutine& routine) {
        if (routine)
            routine(requestId, user, doc.get_by_pointer("/params/response/opcode").get_int(),
                    doc.get_by_pointer("/params/response/mask").get_bool(),
                    textAt(event, "/params/response/payloadData"));
    };
    // A number outside the enum, such as the 0 of an unknown event name, matches no case and calls
    // nothing. Each routine is optional and tested before its call.
    switch (static_cast<WebSocketEventKind>(kind)) {
    case WebSocketEventKind::Closed:
        if (r.closed) r.closed(requestId, user);
        break;
    case WebSocketEventKind::Created:
        if (r.created) r.created(requestId, user, textAt(event, "/params/url"));
        break;
    case WebSocketEventKind::FrameError:
        if (r.frameError) r.frameError(requestId, user, textAt(event, "/params/errorMessage"));
        break;
    case WebSocketEventKind::FrameReceived: frame(r.frameReceived); break;
    case WebSocketEventKind::FrameSent: frame(r.frameSent); break;
    case WebSocketEventKind::HandshakeResponseReceived:
        if (r.handshakeResponseReceived)
            r.handshakeResponseReceived(requestId, user, doc.get_by_pointer("/params/response").to_string());
        break;
    case WebSocketEventKind::WillSendHandshakeRequest:
        if (r.willSendHandshakeRequest)
            r.willSendHandshakeRequest(requestId, user, doc.get_by_pointer("/params/request").to_string());
        break;
    }
}

// ---------------------------------------------------------------- file choosers

void handleFileChooser(const std::string& mode, int backendNodeId, const ClientRef& client, int sessionKey,
                       const std::string& sessionId) {
    // Any other mode is treated as a chooser for a single file.
    const bool multiple = mode == "selectMultiple";
    const auto entry = sessionStores().fileChooser.find(sessionKey);
    if (!entry || !entry->routine) return;  // the intercepted chooser stays without files
    std::string answerText;
    try {
        entry->routine(answerText, entry->userText, multiple);
    } catch (...) {
        return;
    }
    // The answer is the command's object ({"params":{"action":..,"files":[..]}})
    // or its params alone. Accepting puts the files into the input element
    // that opened the chooser; cancelling needs nothing sent.
    support::JsonDoc answer;
    if (!answer.parse(answerText) || !answer.is_object()) return;
    support::JsonValue params = answer.has_member("params") ? answer.find_member("params") : support::JsonValue(answer);
    const std::string action = params.find_member("action").get_string();
    auto files = params.find_member("files");
    // A bare files array counts as accepting: {"files":["a.txt"]} goes on, while
    // {"action":"cancel","files":["a.txt"]} stops here. An explicit "accept" without files goes on
    // with an empty list.
    if (action != "accept" && !(action.empty() && files.is_array())) return;
    std::string list = "[";
    for (int i = 0, n = files.is_array() ? files.size() : 0; i < n; ++i) {
        if (i > 0) list += ',';
        // Quoting escapes the backslashes of Windows paths, which would otherwise break the JSON.
        list += command_text::quote(files.get_at(i).get_string());
    }
    list += "]";
    postCommand(makeCommand("DOM.setFileInputFiles",
                            "{\"files\":" + list + ",\"backendNodeId\":" + std::to_string(backendNodeId) + "}",
                            sessionId),
                client);
}

}  // namespace browser
