#pragma once
// What a window of ours ignores while a dialog it opened is up: the user's
// mouse and keyboard input, so that nothing behind the dialog is changed.

#include "ui/Events.h"

namespace app {

inline bool isUserInput(int msg) {
    switch (msg) {
    case ui::WM_MOUSEMOVE_:
    case ui::WM_LBUTTONDOWN_:
    case ui::WM_LBUTTONUP_:
    case ui::WM_LBUTTONDBLCLK_:
    case ui::WM_RBUTTONDOWN_:
    case ui::WM_RBUTTONUP_:
    case ui::WM_MOUSEWHEEL_:
    case ui::WM_KEYDOWN_:
    case ui::WM_KEYUP_:
    case ui::WM_CHAR_:
    case ui::WM_SYSCHAR_:
    case ui::WM_SYSKEYDOWN_:
    case ui::WM_IME_COMPOSITION_: return true;
    default: return false;
    }
}

}  // namespace app
