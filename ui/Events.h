#pragma once
// The toolkit's message and event numbers.
//
// Windows receive messages (the numbers of the classic window messages, so
// that every layer agrees on them); controls receive events. Events below
// 10240 that a window forwards to a control (keys, characters, wheel, mouse)
// keep their message numbers. An event routine answers -1 when it did not
// handle the event.

#include <cstdint>

namespace ui {

// Messages delivered to a window's procedure.
enum Msg : int {
    WM_CREATE_ = 1,
    WM_DESTROY_ = 2,
    WM_MOVE_ = 3,
    WM_SIZE_ = 5,      // wparam: 0 restored, 1 minimised, 2 maximised; lparam: packed width/height
    WM_ACTIVATE_ = 6,  // wparam: 0 deactivated, 1 activated; lparam: the other window (NativeWindow*)
    WM_SETTEXT_ = 12,  // lparam: const std::string* (UTF-8 title)
    WM_PAINT_ = 15,
    WM_CLOSE_ = 16,
    WM_KEYDOWN_ = 256,  // wparam: virtual key (VK_*)
    WM_KEYUP_ = 257,
    WM_CHAR_ = 258,  // wparam: one UTF-16 unit
    WM_SYSKEYDOWN_ = 260,
    WM_SYSKEYUP_ = 261,
    WM_SYSCHAR_ = 262,          // wparam: character typed with Alt
    WM_IME_COMPOSITION_ = 271,  // wparam: 0; lparam: const std::string* result text (UTF-8)
    WM_COMMAND_ = 273,          // wparam: command number; lparam: control
    WM_SYSCOMMAND_ = 274,       // wparam: SC_*
    WM_TIMER_ = 275,            // wparam: timer id
    WM_MOUSEMOVE_ = 512,        // wparam: MK_* flags; lparam: packed client point
    WM_LBUTTONDOWN_ = 513,
    WM_LBUTTONUP_ = 514,
    WM_LBUTTONDBLCLK_ = 515,
    WM_RBUTTONDOWN_ = 516,
    WM_RBUTTONUP_ = 517,
    WM_MOUSEWHEEL_ = 522,  // wparam: high 16 bits signed delta (120 per notch) | MK_* flags
    WM_MOUSELEAVE_ = 675,
};

enum SysCommand : int {
    SC_SIZE_ = 0xF000,
    SC_MINIMIZE_ = 0xF020,
    SC_MAXIMIZE_ = 0xF030,
    SC_RESTORE_ = 0xF120,
};

enum MouseFlag : int { MK_LBUTTON_ = 1, MK_RBUTTON_ = 2, MK_SHIFT_ = 4, MK_CONTROL_ = 8 };

// Virtual keys the toolkit reacts to (letters and digits are their ASCII upper-case codes).
enum VirtualKey : int {
    VK_BACK_ = 8,
    VK_TAB_ = 9,
    VK_RETURN_ = 13,
    VK_SHIFT_ = 16,
    VK_CONTROL_ = 17,
    VK_MENU_ = 18,
    VK_ESCAPE_ = 27,
    VK_SPACE_ = 32,
    VK_PRIOR_ = 33,
    VK_NEXT_ = 34,
    VK_END_ = 35,
    VK_HOME_ = 36,
    VK_LEFT_ = 37,
    VK_UP_ = 38,
    VK_RIGHT_ = 39,
    VK_DOWN_ = 40,
    VK_INSERT_ = 45,
    VK_DELETE_ = 46,
};

// Wheel delta of one notch.
inline constexpr int kWheelDelta = 120;

// Events delivered to controls (see dispatchEvent). Values are fixed: owners
// register handlers by number.
enum Event : int {
    EV_CREATED = 1,         // first event after create
    EV_PAINT = 15,          // redraw the back buffer, then update
    EV_SET_TEXT = 12,       // wparam: const std::string* (GBK; UTF-8 when lparam is 1); edit boxes
    EV_GET_TEXT = 13,       // lparam: std::string* receiving the text (GBK; UTF-8 when wparam is 1); edit boxes
    EV_TIMER = 275,         // the timer whose id is the control's handle fired
    EV_LEFT_DOWN = 513,     // wparam 10086 marks the second press of a double-click
    EV_DOUBLE_CLICK = 515,  // registration code only: runs on the second press
    EV_GOT_FOCUS = 10240,   // lparam: previous focus
    EV_LOST_FOCUS = 10241,  // lparam: new focus
    EV_MOUSE_ENTER = 10242,
    EV_MOUSE_LEAVE = 10243,
    EV_CLICK = 10244,
    EV_RESIZED = 10245,
    EV_HIDDEN = 10246,
    EV_SHOWN = 10247,
    EV_DRAW_TRANSITION = 10248,    // draw yourself during a transition (answer >= 1 when drawn)
    EV_TAKES_PRESSES = 10250,      // query: -1 = no (unless focusable)
    EV_OWN_DISABLED_LOOK = 10254,  // query: -1 = drawn at half opacity when disabled
    EV_MOVED = 10257,
    EV_HAS_FOCUS = 10260,  // query: -1 = let the window decide
    EV_OPACITY_CHANGED = 10261,
    EV_FULL_REPAINT = 10262,  // a full window repaint is about to draw the control
    EV_TRANSITION_START = 10263,
    EV_TRANSITION_END = 10264,
};

// Second press of a double-click: a left press with this wparam.
inline constexpr std::intptr_t kDoubleClickMark = 10086;

// Messages the toolkit sends to its own windows.
enum ToolkitMsg : int {
    TM_SET_FOCUS = 10240,  // lparam: control
    TM_MNEMONIC = 10251,   // wparam: control; lparam: character (0 removes)
    TM_PRESENT = 10253,
    TM_REDRAW = 10256,         // wparam 1; lparam: const RectF*
    TM_CONTROL_MOVED = 10257,  // wparam: control; lparam 1 when visible; answers 0 while busy
    TM_CONTROL_EVENT = 10258,  // wparam: control; lparam: packed event
};

}  // namespace ui
