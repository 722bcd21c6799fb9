#pragma once
// DevTools events that call back into the embedding program and may need an
// answer to the browser: paused network requests, file choosers and the
// page's own WebSocket traffic. The session's dispatcher runs these on pool
// workers; the handlers are those the page registered (PageSession).
//
// Paused requests: the handler sees the request-information document
//   "qqt" request headers, "qqlx" method, "wjlx" resource type,
//   "postData" (POST only), and in the response stage "xyt" response
//   headers, "ztnr" response body, "isbase64" whether "ztnr" is base64,
// and answers it changed as it wishes, with "mnqqsb": true to fail the
// request. Every paused request gets exactly one answer.

#include "browser/SessionStores.h"

#include <string>
#include <utility>
#include <vector>

namespace support {
class JsonDoc;
}

namespace browser {

// A Fetch.requestPaused event of page `sessionKey`; `sessionId` names the
// child session it came from (empty for the page's own).
void handleRequestIntercepted(const std::string& eventText, const ClientRef& client, int sessionKey,
                              const std::string& sessionId);

// Kinds of the page's WebSocket events, in the order of their routines.
enum class WebSocketEventKind : int {
    Closed = 1,
    Created = 2,
    FrameError = 3,
    FrameReceived = 4,
    FrameSent = 5,
    HandshakeResponseReceived = 6,
    WillSendHandshakeRequest = 7,
};
// The kind of a Network.webSocket* event name; 0 for any other name.
int webSocketEventKind(const std::string& method);
// Calls the page's routine for the event (parsed in `event`).
void handleWebSocketEvent(int kind, const support::JsonDoc& event, int sessionKey);

// A Page.fileChooserOpened event.
void handleFileChooser(const std::string& mode, int backendNodeId, const ClientRef& client, int sessionKey,
                       const std::string& sessionId);

// The reason phrase of an HTTP status code; empty for codes without one.
std::string reasonPhrase(int statusCode);

// A made-up or changed response: status line, headers (name, value) in
// order, body bytes.
struct BuiltResponse {
    int statusCode = 200;
    std::string statusLine;  // "HTTP/1.1 200 OK"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};
// The response the answer describes: in the request stage a 200 answer to a
// request that never went out, in the response stage the received status.
// Header values are texts (the answer's numbers written as JSON); the body
// is `ztnr`, decoded when `isbase64`, else its text in UTF-8 when the
// Content-Type names charset=utf-8 and as given otherwise.
BuiltResponse buildResponse(bool requestStage, int receivedStatus, const std::string& answerHeadersJson,
                            const std::string& body, bool bodyIsBase64);
// The response as raw HTTP bytes (status line, headers, blank line, body).
std::string rawResponse(const BuiltResponse& response);

}  // namespace browser
