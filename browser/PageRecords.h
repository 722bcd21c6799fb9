#pragma once
// Arguments and records of the page object's input, cookie, storage,
// interception and WebSocket-hook operations.

#include <cstdint>
#include <string>

namespace browser {

// Mouse buttons of mousePressed, mouseReleased and mouseClick.
enum MouseButton : int { NoButton = 0, LeftButton = 1, MiddleButton = 2, RightButton = 3 };

// Modifier bits of key, mouse and touch events.
enum KeyModifier : int { AltKey = 1, ControlKey = 2, MetaKey = 4, ShiftKey = 8 };

// One touch point; members other than x and y are sent when not 0.
struct TouchPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t radiusX = 0;
    std::int32_t radiusY = 0;
    std::int32_t rotationAngle = 0;
    std::int32_t force = 0;
    std::int32_t id = 0;
};

// One cookie as the browser reports it.
struct CookieRecord {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    double expires = 0;
    std::int32_t size = 0;
    bool httpOnly = false;
    bool secure = false;
    bool session = false;
};

// One item of a DOM storage area.
struct StorageEntry {
    std::string key;
    std::string value;
};

// When an interception pattern pauses requests.
enum class InterceptStage : bool {
    HeadersReceived = false,  // once the response headers arrived
    Request = true,           // before the request is sent
};

// One of the page's own WebSockets, as the socket hook reports it.
struct SocketInfo {
    std::int32_t id = 0;  // 1, 2, ... in the order the document made them
    std::string binaryType;
    std::int32_t readyState = 0;
    std::string url;
};

// How a WebSocket rule matches: its first match, every match, or a whole
// regular-expression literal ("/.../flags").
enum SocketRuleKind : int { FirstMatch = 1, EveryMatch = 2, RegexLiteral = 3 };

}  // namespace browser
