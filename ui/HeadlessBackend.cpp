/*
 * Simulates native windows and the system around them in memory, passing messages to the toolkit
 * through send. Apart from destroy, an operation updates the stored state first and sends its
 * message afterwards, so a handler that asks back sees the new values. The caller owns the
 * windows; the backend holds raw pointers that destroy takes out through forget, so the backend
 * has to outlive every window not yet destroyed.
 */
#include "ui/HeadlessBackend.h"

#include "ui/Events.h"

#include <algorithm>
#include <chrono>

namespace ui {

// m_restored can copy m_frame here because the class declares m_frame first.
HeadlessWindow::HeadlessWindow(const WindowParams& params, HeadlessBackend* backend)
    : m_backend(backend),
      m_frame{params.x, params.y, params.width, params.height},
      m_restored(m_frame),
      m_title(params.title),
      m_topmost(params.topmost)
{
    m_owner = params.owner;
    m_params = params;
    m_screen = Bitmap(params.width, params.height);
}

HeadlessWindow::~HeadlessWindow()
{
    if (!m_destroyed)
        destroy();
}

void HeadlessWindow::show(bool visible)
{
    // Only the change from hidden to visible asks for a paint; showing a visible window again
    // sends nothing.
    const bool appearing = visible && !m_visible;
    m_visible = visible;
    if (appearing)
        send(WM_PAINT_, 0, 0);  // as the system asks a newly shown window to paint
}

void HeadlessWindow::resizeTo(const RectI& r, int state)
{
    const bool sized = r.w != m_frame.w || r.h != m_frame.h;
    m_frame = r;
    m_state = state;
    if (sized) {
        // The old picture is carried into the bitmap of the new size, so earlier output remains
        // until the next present.
        Bitmap screen(r.w, r.h);
        screen.copyFrom(m_screen, {0, 0, r.w, r.h});
        m_screen = std::move(screen);
    }
    if (sized || state == 1)
        send(WM_SIZE_, state, packPoint(r.w, r.h));
}

void HeadlessWindow::setFrame(const RectI& r)
{
    // Giving a minimised window a frame makes it normal, while a maximised one stays maximised.
    resizeTo(r, m_state == 1 ? 0 : m_state);
}

void HeadlessWindow::minimise()
{
    if (m_state != 1) {
        m_state = 1;
        send(WM_SIZE_, 1, packPoint(m_frame.w, m_frame.h));
    }
}

void HeadlessWindow::maximise()
{
    if (m_state == 2)
        return;
    // A minimised window may still hold a maximised frame, so m_restored is taken only from the
    // normal state.
    if (m_state == 0)
        m_restored = m_frame;
    // A maximised window reaches 7 pixels past every edge of the work area,
    // so its frame's soft edge lies off screen.
    const RectI work = m_backend->workArea();
    // A work area of 1920 by 1040 at (0, 0) gives a frame of 1934 by 1054 at (-7, -7).
    resizeTo({work.x - 7, work.y - 7, work.w + 14, work.h + 14}, 2);
}

void HeadlessWindow::restore()
{
    if (m_state == 0)
        return;
    // Minimising left m_frame and the picture untouched, so only the state and the message are
    // needed.
    if (m_state == 1) {
        m_state = 0;
        send(WM_SIZE_, 0, packPoint(m_frame.w, m_frame.h));
        return;
    }
    resizeTo(m_restored, 0);
}

void HeadlessWindow::activate()
{
    m_backend->activateWindow(this);
}

void HeadlessWindow::present(const Bitmap& image, const RectI& area)
{
    m_screen.copyFrom(image, area);
    ++m_presents;
}

void HeadlessWindow::destroy()
{
    if (m_destroyed)
        return;
    // Sent before m_proc is cleared, or the handler would not hear of the end.
    send(WM_DESTROY_, 0, 0);
    m_destroyed = true;
    m_visible = false;
    m_proc = nullptr;
    m_backend->forget(this);
}

HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

std::unique_ptr<NativeWindow> HeadlessBackend::createWindow(const WindowParams& params)
{
    auto window = std::make_unique<HeadlessWindow>(params, this);
    m_windows.push_back(window.get());
    return window;
}

void HeadlessBackend::wait(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    // A wake that came before this call is still recorded in m_woken, so the wait is skipped. The
    // predicate also guards against spurious wakeups, and a timeout of 0 or less only clears the
    // flag.
    if (timeoutMs > 0 && !m_woken)
        m_wakeup.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_woken; });
    m_woken = false;
}

void HeadlessBackend::wake()
{
    {
        // Setting the flag under the lock keeps it from slipping in between the waiter's test and
        // its sleep.
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_wakeup.notify_all();
}

bool HeadlessBackend::keyDown(int virtualKey)
{
    return std::find(m_keysDown.begin(), m_keysDown.end(), virtualKey) != m_keysDown.end();
}

void HeadlessBackend::setKeyDown(int virtualKey, bool down)
{
    // Removing first keeps a key in the list at most once, so one release undoes repeated presses.
    m_keysDown.erase(std::remove(m_keysDown.begin(), m_keysDown.end(), virtualKey), m_keysDown.end());
    if (down)
        m_keysDown.push_back(virtualKey);
}

bool HeadlessBackend::openUrl(const std::string& url)
{
    m_opened.push_back(url);
    return true;
}

bool HeadlessBackend::playSound(const std::string& samples, int)
{
    if (samples.empty())
        return false;
    ++m_sounds;
    return true;
}

void HeadlessBackend::activateWindow(NativeWindow* window)
{
    if (window == m_active)
        return;
    // m_active changes before either message goes out. The old window is told first, and each
    // message carries the other window in lparam, null if there is none.
    NativeWindow* old = m_active;
    m_active = window;
    if (old)
        old->send(WM_ACTIVATE_, 0, reinterpret_cast<std::intptr_t>(window));
    if (window)
        window->send(WM_ACTIVATE_, 1, reinterpret_cast<std::intptr_t>(old));
}

void HeadlessBackend::forget(NativeWindow* window)
{
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
    // The active window is dropped without a WM_ACTIVATE message, since it is going away.
    if (m_active == window)
        m_active = nullptr;
}

}  // namespace ui

namespace ui {

std::unique_ptr<Backend> makeHeadlessBackend()
{
    return std::make_unique<HeadlessBackend>();
}

}  // namespace ui
