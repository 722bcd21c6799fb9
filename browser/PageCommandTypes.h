#pragma once
// Arguments and records of the page object's navigation, frame and page
// commands.

#include <optional>
#include <string>

namespace browser {

// One resource of a frame, as the page's resource tree lists it.
struct ResourceRecord {
    std::string frameRef;  // frame id + separator + session id
    std::string url;
    std::string type;
    std::string mimeType;
    double contentSize = 0;
};

// How setBreakpointByUrl matches scripts.
enum class UrlMatch { Exact, Regex };

// What the page does with downloads.
enum class DownloadKind : int { Default = 0, Allow = 1, Deny = 2 };

// A screenshot's region in CSS pixels of the page.
struct ScreenshotClip {
    double x = 0, y = 0, width = 0, height = 0;
};

// The device-metrics override in full. Members without a value are left
// out of the command.
struct DeviceMetrics {
    int width = 0;
    int height = 0;
    double deviceScaleFactor = 0;
    bool mobile = false;
    std::optional<std::string> orientationType;  // "portraitPrimary", "landscapePrimary", ...
    int orientationAngle = 0;                    // sent with orientationType
    std::optional<bool> dontSetVisibleSize;
    std::optional<int> positionX, positionY;
    std::optional<int> screenHeight, screenWidth;
    struct Viewport {
        double x = 0, y = 0, width = 0, height = 0, scale = 1;
    };
    std::optional<Viewport> viewport;
};

}  // namespace browser
