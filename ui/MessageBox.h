#pragma once
// The toolkit's message box: a small skinned window over its owner with an
// optional 40 x 40 icon, a wrapped text and a row of push buttons, run
// modally. It borrows the owner's skin (picture, colour, corner style,
// layering) so that it looks like part of the program, and answers the
// number of the button pressed; Esc and the close button answer 1.
//
// While the box is open the owner (and the windows that own the owner) keep
// painting but receive no key or mouse input.
//
// Threads: showMessageBox may be called from any thread. On the window thread it
// runs its own message loop; from another thread the box runs on the window
// thread while the caller waits, running its own queued tasks meanwhile.

#include "ui/Button.h"
#include "ui/SkinWindow.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ui {

// Button sets (listed from the right edge leftwards, with their results):
//   0 "确认" 0                     1 "取消" 1, "确认" 0
//   2 "忽略" 4, "重试" 3, "放弃" 2  3 "取消" 1, "否(&N)" 6, "是(&Y)" 5
//   4 "否(&N)" 6, "是(&Y)" 5        5 "取消" 1, "重试" 3
enum MessageBoxButtons : int {
    MB_OK_ONLY = 0,
    MB_CANCEL_OK = 1,
    MB_ABORT_RETRY_IGNORE = 2,
    MB_YES_NO_CANCEL = 3,
    MB_YES_NO = 4,
    MB_RETRY_CANCEL = 5,
};

// Results of the standard buttons.
enum MessageBoxResult : int {
    MB_RESULT_OK = 0,
    MB_RESULT_CANCEL = 1,  // also Esc and the close button
    MB_RESULT_ABORT = 2,
    MB_RESULT_RETRY = 3,
    MB_RESULT_IGNORE = 4,
    MB_RESULT_YES = 5,
    MB_RESULT_NO = 6,
};

// Icons (the system's message-box icon values). Any other non-zero value
// shows the error icon; 0 shows none.
enum MessageBoxIcon : int {
    MB_ICON_NONE = 0,
    MB_ICON_ERROR = 16,
    MB_ICON_QUESTION = 32,
    MB_ICON_WARNING = 48,
    MB_ICON_INFORMATION = 64,
    MB_ICON_SUCCESS = 128,
};

struct MessageBoxOptions {
    int icon = MB_ICON_NONE;
    std::optional<bool> beep;  // default: when an icon is shown
    // Own button texts (GBK), rightmost first; button i (from 1) answers i.
    // Empty: the kind's set.
    std::vector<std::string> buttonTexts;
    int defaultButton = 1;              // position (from the right) that gets the focus
    std::optional<AttachOptions> skin;  // explicit skin; default: the owner's
    int showEffect = 0;
    int closeEffect = 0;
    // Called before the box is shown with (box window, 320, 150).
    std::function<void(SkinWindow*, int, int)> beforeShow;
    bool boxButtons = true;  // the box's own button face; false: plain buttons
};

// Shows the box and returns the result of the button chosen (1 when closed
// with Esc or the close button). `owner` may be null (the box is centred on
// the work area). An empty `title` stands for "提示：". Texts are GBK.
int showMessageBox(SkinWindow* owner, const std::string& text, const std::string& title = {}, int kind = MB_OK_ONLY,
                   const MessageBoxOptions& options = {});

// Geometry of the box, for its painting and for tests: its size for a
// message that fits (a longer one makes it larger).
inline constexpr int kMessageBoxWidth = 320;
inline constexpr int kMessageBoxHeight = 150;
// The text rectangle (box coordinates) with or without an icon, for a box of
// that size.
RectF messageBoxTextRect(bool withIcon, int boxWidth = kMessageBoxWidth, int boxHeight = kMessageBoxHeight);

// The button of a message box: a push button whose face comes from the box's
// button picture (four frames: normal, hover and focused, pressed, disabled)
// stretched by its margins, with a highlight that runs around its border
// while it has the focus.
class MessageBoxButton : public Button {
public:
    static constexpr int kHighlightIntervalMs = 100;
    static constexpr float kHighlightStep = 6;

    bool createMessageBoxButton(SkinWindow* owner, float x, float y, float w, float h, const std::string& text);
    // Where the running highlight is (button coordinates); (-1, -1) when off.
    PointF highlight() const { return m_highlightOn ? m_highlight : PointF{-1, -1}; }

    int onEvent(int code, std::intptr_t wparam, std::intptr_t lparam) override;

protected:
    void paint() override;

private:
    void stepHighlight();

    bool m_highlightOn = false;
    PointF m_highlight{0, 0};
    int m_highlightEdge = 0;  // 0 top, 1 right, 2 bottom, 3 left
};

// The pictures the box is drawn from (made once, on first use).
const Bitmap& messageBoxIconStrip();   // 200 x 40: error, warning, question, information, success
const Bitmap& messageBoxButtonFace();  // 55 x 28: four 13 x 28 frames at x = 0, 14, 28, 42
const Bitmap& messageBoxFaceStrip();   // 2 x 160 white strip, alpha rising downwards
// Source x of an icon kind in the icon strip; -1 for none.
int messageBoxIconOffset(int icon);

}  // namespace ui
