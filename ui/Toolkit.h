#pragma once
// Toolkit start-up, its globals and the window thread's message loop.
//
// The window thread is the thread that called startToolkit(). Every window
// message, control event, painting and timer runs there. Other threads reach
// it with postToWindowThread (fire and forget) or sendToWindowThread (the
// caller waits, running its own queued tasks meanwhile); a call made on the
// window thread runs inline.

#include "ui/Backend.h"
#include "ui/Bitmap.h"
#include "ui/Painter.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace ui {

class PopupMenu;
class SkinWindow;

struct ToolkitGlobals {
    int osMajorVersion = 0;
    Font defaultFont;  // used whenever a control is given no font
    CursorKind defaultCursor = CursorKind::Arrow;
    Bitmap captionStrip;                         // caption-button image strip (729 x 20)
    Bitmap classIcon;                            // the program's window icon (16 x 16), may be empty
    std::unique_ptr<PopupMenu> editContextMenu;  // shared by all edit boxes
};

// Starts the toolkit once, on the calling thread, with the real display
// (false when none can be opened) or the given backend. A second call does
// nothing and answers true.
bool startToolkit();
bool startToolkit(std::unique_ptr<Backend> backend);
bool toolkitStarted();
// Ends the toolkit (tests): destroys what start-up made; windows must be gone.
void stopToolkit();

ToolkitGlobals& toolkit();
Backend& backend();

bool isWindowThread();
void postToWindowThread(std::function<void()> task);
// Runs `task` on the window thread and returns when it has run (inline on the
// window thread). A stop request of the calling thread ends the wait early;
// the task still runs later, so it must own what it uses.
void sendToWindowThread(std::function<void()> task);

// Runs the message loop until quitMessageLoop().
void runMessageLoop();
void quitMessageLoop();
// Runs the message loop until done() holds (tested after every round) or
// timeoutMs passes (-1: no limit). Modal loops (menus, message boxes) run this
// way inside the main loop. Returns done().
bool runLoopUntil(const std::function<bool()>& done, int timeoutMs = -1);
// One round: posted tasks, due timers and the input that is waiting.
void processPending();
// Runs the tasks posted to the window thread so far, and nothing else: no
// input is delivered, so no control acts on a click meanwhile.
void runPostedTasks();

// Timers of a window: WM_TIMER with `id` reaches the window's procedure every
// `periodMs` until killed. Setting an existing id restarts it.
void setTimer(SkinWindow* window, std::uintptr_t id, int periodMs);
void killTimer(SkinWindow* window, std::uintptr_t id);
void killTimers(SkinWindow* window);

// Milliseconds of a steady clock.
std::int64_t nowMs();

}  // namespace ui
