/*
 * Handles messages for a NativeWindow: a destroyed window ignores them, one with a procedure
 * passes them to it, and otherwise the default handling closes, minimises, maximises or restores
 * the window.
 */
#include "ui/Backend.h"

#include "ui/Events.h"

namespace ui {

std::intptr_t NativeWindow::send(int msg, std::intptr_t wparam, std::intptr_t lparam)
{
    if (destroyed())
        return 0;
    if (m_proc) {
        // The procedure may replace itself while it runs; keep it alive.
        WindowProc proc = m_proc;
        return proc(msg, wparam, lparam);
    }
    return defaultProc(msg, wparam, lparam);
}

std::intptr_t NativeWindow::defaultProc(int msg, std::intptr_t wparam, std::intptr_t)
{
    switch (msg) {
    case WM_CLOSE_:
        destroy();
        return 0;
    case WM_SYSCOMMAND_:
        // The low four bits are not part of the command: 0xF021 compares as 0xF020.
        switch (static_cast<int>(wparam & 0xFFF0)) {
        case SC_MINIMIZE_:
            minimise();
            break;
        case SC_MAXIMIZE_:
            maximise();
            break;
        case SC_RESTORE_:
            restore();
            break;
        default:
            break;
        }
        return 0;
    default:
        return 0;
    }
}

}  // namespace ui
