// The real display: SDL2 windows, input, clipboard, text input, audio and
// opening addresses. The only file of the toolkit that includes SDL.

#include "ui/Backend.h"
#include "ui/Events.h"

#include <SDL.h>
#include <SDL_shape.h>
#include <SDL_syswm.h>

#if defined(COLLECTOR_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Set only when the build has the Xlib headers and SDL itself was built with its X11 driver; the
// code below needs both.
#define COLLECTOR_X11 1
#endif

#include <cstring>
#include <map>
#include <vector>

namespace ui {
namespace {

// SdlWindow holds a pointer to the backend, and the backend creates SdlWindows. The window methods
// that call into the backend are therefore defined after both classes.
class SdlBackend;

#ifdef COLLECTOR_X11
// SDL writes a window's legacy title (WM_NAME) in the locale's encoding, and
// a program that runs in the C locale gets its UTF-8 bytes shown as Latin-1.
// It is written as UTF-8, as the window's other title already is.
void setLegacyTitle(SDL_Window* window, const std::string& title)
{
    SDL_SysWMinfo info;
    // SDL reads this version to learn which layout of the structure the caller was built with, so
    // it must be filled in before the query.
    SDL_VERSION(&info.version);
    // The x11 members of the union are valid only under the X11 driver; an X11 build may still be
    // running on another one, such as Wayland.
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    Display* display = info.info.x11.display;
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    // Format 8 means the data is a run of bytes, and the length is passed explicitly, so no
    // terminator is written.
    XChangeProperty(display, info.info.x11.window, XA_WM_NAME, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    // Xlib buffers requests; without the flush the title could wait until some later call sends
    // the buffer.
    XFlush(display);
}

// Xlib's default ends the program on any protocol error. The one a window
// program meets is a request for a window the server has just destroyed
// (closing while other threads still asked for it to be drawn or raised):
// there is nothing left to do for it.
int ignoreGoneWindows(Display*, XErrorEvent*)
{
    return 0;
}
#else
void setLegacyTitle(SDL_Window*, const std::string&)
{
}
#endif

// One top-level window. m_frame and m_state are its own record of place and state, updated before
// SDL is told, and the owner learns of changes through send(). m_window becomes null in destroy();
// the object may live on after that, so the methods that use the handle check it first.
class SdlWindow : public NativeWindow {
public:
    SdlWindow(SdlBackend* backend, SDL_Window* window, const WindowParams& params, bool shaped)
        : m_backend(backend), m_window(window), m_shaped(shaped)
    {
        m_params = params;
        m_owner = params.owner;
        m_frame = {params.x, params.y, params.width, params.height};
        m_restored = m_frame;
    }
    ~SdlWindow() override { destroy(); }

    Uint32 id() const { return m_window ? SDL_GetWindowID(m_window) : 0; }
    SDL_Window* sdl() const { return m_window; }
    RectI storedFrame() const { return m_frame; }
    // Takes a size reported by SDL. applyFrame() has already stored the sizes it asks for, so
    // their echo matches m_frame and no second WM_SIZE_ goes out; only a size imposed from outside
    // is passed on.
    void noteSystemSize(int w, int h)
    {
        if (w == m_frame.w && h == m_frame.h)
            return;
        m_frame.w = w;
        m_frame.h = h;
        send(WM_SIZE_, m_state == 2 ? 2 : 0, packPoint(w, h));
    }

    void show(bool visible) override
    {
        if (!m_window)
            return;
        if (visible) {
            SDL_ShowWindow(m_window);
            // The position is set again after showing, so the window ends up at m_frame even if
            // the system placed it elsewhere when it appeared.
            SDL_SetWindowPosition(m_window, m_frame.x, m_frame.y);
        } else {
            SDL_HideWindow(m_window);
        }
        m_visible = visible;
    }
    bool visible() const override { return m_visible; }
    RectI frame() const override { return m_frame; }
    // Moving a minimised window marks it as normal; a maximised one keeps its state with the new
    // frame.
    void setFrame(const RectI& r) override { applyFrame(r, m_state == 1 ? 0 : m_state); }
    std::string title() const override { return m_window ? SDL_GetWindowTitle(m_window) : std::string(); }
    void setTitle(const std::string& title) override
    {
        if (!m_window)
            return;
        // SDL's call writes the legacy title too, so setLegacyTitle() has to come second or its
        // UTF-8 text would be overwritten.
        SDL_SetWindowTitle(m_window, title.c_str());
        setLegacyTitle(m_window, title);
    }
    void minimise() override
    {
        if (!m_window || m_state == 1)
            return;
        // Kept so that restore() can return a window that was maximised before to that state.
        m_stateBeforeMinimise = m_state;
        m_state = 1;
        SDL_MinimizeWindow(m_window);
        send(WM_SIZE_, 1, packPoint(m_frame.w, m_frame.h));
    }
    void maximise() override;
    void restore() override
    {
        if (!m_window || m_state == 0)
            return;
        // Leaving the minimised state goes back to the earlier state with the frame untouched.
        // After maximise, minimise and restore the window is maximised again, and a second
        // restore() brings back m_restored.
        if (m_state == 1) {
            SDL_RestoreWindow(m_window);
            m_state = m_stateBeforeMinimise;
            send(WM_SIZE_, m_state, packPoint(m_frame.w, m_frame.h));
            return;
        }
        applyFrame(m_restored, 0);
    }
    bool maximised() const override { return m_state == 2; }
    bool minimised() const override { return m_state == 1; }
    void activate() override
    {
        if (m_window)
            SDL_RaiseWindow(m_window);
    }
    void setTopmost(bool on) override
    {
        m_topmost = on;
        if (m_window)
            SDL_SetWindowAlwaysOnTop(m_window, on ? SDL_TRUE : SDL_FALSE);
    }
    bool topmost() const override { return m_topmost; }
    void setOpacity(int alpha) override
    {
        // Maps 0..255 to SDL's 0.0..1.0; 51 becomes 0.2.
        if (m_window)
            SDL_SetWindowOpacity(m_window, static_cast<float>(alpha) / 255.0f);
    }
    // Cuts the window's outline from the alpha of `mask`: a pixel with any alpha belongs to the
    // window, one with none is cut away. It has no effect on a window made by the plain fallback
    // in createWindow().
    void setShape(const Bitmap& mask) override
    {
        if (!m_window || !m_shaped)
            return;
        const int w = m_frame.w, h = m_frame.h;
        // SDL expects the shape surface to have an alpha channel and exactly the window's size, so
        // one is built from m_frame instead of handing over the mask.
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!s)
            return;
        // An empty mask, or one smaller than the window, makes the whole rectangle visible; this
        // also keeps the loop from reading past the mask's rows.
        const bool whole = mask.empty() || mask.width() < w || mask.height() < h;
        const unsigned char* bits = whole ? nullptr : mask.data();
        for (int y = 0; y < h; ++y) {
            // Rows are found through pitch and stride because either image may have padding at the
            // end of a row.
            auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch);
            const auto* src = whole ? nullptr : reinterpret_cast<const Uint32*>(bits + y * mask.stride());
            for (int x = 0; x < w; ++x)
                row[x] = (whole || (src[x] >> 24) != 0) ? 0xFF000000u : 0u;
        }
        SDL_WindowShapeMode mode;
        mode.mode = ShapeModeBinarizeAlpha;
        // The pixels written above have alpha 0 or 255, so a cutoff of 1 separates them exactly.
        mode.parameters.binarizationCutoff = 1;
        SDL_SetWindowShape(m_window, s, &mode);
        SDL_FreeSurface(s);
    }
    // Copies one area of the finished image to the window's surface and shows just that area. The
    // surface is fetched on every call because SDL invalidates it when the window is resized.
    void present(const Bitmap& image, const RectI& area) override
    {
        if (!m_window || image.empty())
            return;
        SDL_Surface* surface = SDL_GetWindowSurface(m_window);
        if (!surface)
            return;
        // Clips to both images, which can differ in size for a moment around a resize. With both
        // 100 x 100, an area at (-5, 0) of 20 x 10 becomes (0, 0) of 15 x 10.
        const RectI r =
            area.intersected({0, 0, std::min(surface->w, image.width()), std::min(surface->h, image.height())});
        if (r.empty())
            return;
        SDL_LockSurface(surface);
        const unsigned char* src = image.data() + r.y * image.stride() + r.x * 4;
        auto* dst = static_cast<Uint8*>(surface->pixels) + r.y * surface->pitch + r.x * surface->format->BytesPerPixel;
        // Both formats hold 32-bit pixels with the colours in the same bits as the image, and
        // RGB888 merely ignores the top byte, so rows can be copied as they are. Other formats go
        // through SDL's conversion.
        if (surface->format->format == SDL_PIXELFORMAT_ARGB8888 || surface->format->format == SDL_PIXELFORMAT_RGB888) {
            for (int y = 0; y < r.h; ++y)
                std::memcpy(dst + y * surface->pitch, src + y * image.stride(), static_cast<std::size_t>(r.w) * 4);
        } else {
            SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_ARGB8888, src, image.stride(), surface->format->format, dst,
                              surface->pitch);
        }
        SDL_UnlockSurface(surface);
        SDL_Rect rect{r.x, r.y, r.w, r.h};
        SDL_UpdateWindowSurfaceRects(m_window, &rect, 1);
    }
    void setCursor(CursorKind cursor) override;
    void captureMouse(bool on) override { SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE); }
    void destroy() override;
    bool destroyed() const override { return m_window == nullptr; }

private:
    // Common path for moves, resizes, maximise() and restore(). Frame and state are stored before
    // the message goes out, so a handler that asks for them gets the new values. A change of
    // position alone sends no WM_SIZE_.
    void applyFrame(const RectI& r, int state)
    {
        if (!m_window)
            return;
        const bool sized = r.w != m_frame.w || r.h != m_frame.h;
        m_frame = r;
        m_state = state;
        SDL_SetWindowPosition(m_window, r.x, r.y);
        if (sized) {
            SDL_SetWindowSize(m_window, r.w, r.h);
            send(WM_SIZE_, state, packPoint(r.w, r.h));
        }
    }

    SdlBackend* m_backend;
    SDL_Window* m_window;
    bool m_shaped;
    RectI m_frame;
    RectI m_restored;
    // 0 is normal, 1 minimised and 2 maximised; the same numbers are sent as the first argument of
    // WM_SIZE_.
    int m_state = 0;
    int m_stateBeforeMinimise = 0;
    bool m_visible = false;
    bool m_topmost = false;
};

// Translates SDL key codes to the toolkit's virtual keys. Letters become their capitals, so SDLK_c
// gives 'A' + 2 = 'C', and left and right modifiers share one code. 0 means the key has no
// counterpart, and handle() then sends nothing.
int virtualKey(SDL_Keycode key)
{
    if (key >= SDLK_a && key <= SDLK_z)
        return 'A' + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9)
        return '0' + (key - SDLK_0);
    switch (key) {
    case SDLK_BACKSPACE:
        return VK_BACK_;
    case SDLK_TAB:
        return VK_TAB_;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return VK_RETURN_;
    case SDLK_ESCAPE:
        return VK_ESCAPE_;
    case SDLK_SPACE:
        return VK_SPACE_;
    case SDLK_PAGEUP:
        return VK_PRIOR_;
    case SDLK_PAGEDOWN:
        return VK_NEXT_;
    case SDLK_END:
        return VK_END_;
    case SDLK_HOME:
        return VK_HOME_;
    case SDLK_LEFT:
        return VK_LEFT_;
    case SDLK_UP:
        return VK_UP_;
    case SDLK_RIGHT:
        return VK_RIGHT_;
    case SDLK_DOWN:
        return VK_DOWN_;
    case SDLK_INSERT:
        return VK_INSERT_;
    case SDLK_DELETE:
        return VK_DELETE_;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return VK_SHIFT_;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return VK_CONTROL_;
    case SDLK_LALT:
    case SDLK_RALT:
        return VK_MENU_;
    default:
        return 0;
    }
}

// Packs the held left and right buttons with Shift and Control into the flag word that mouse
// messages carry; other buttons and Alt are left out.
std::intptr_t mouseFlags(Uint32 buttons, int mods)
{
    std::intptr_t flags = 0;
    if (buttons & SDL_BUTTON_LMASK)
        flags |= MK_LBUTTON_;
    if (buttons & SDL_BUTTON_RMASK)
        flags |= MK_RBUTTON_;
    if (mods & KMOD_SHIFT)
        flags |= MK_SHIFT_;
    if (mods & KMOD_CTRL)
        flags |= MK_CONTROL_;
    return flags;
}

// Owns the SDL session and routes its events to windows. wait() takes events from the queue, and
// handle() looks up the target by window id and sends it toolkit messages. The window map does not
// own its entries: createWindow()'s caller does, and each window removes itself through forget().
// The backend must therefore outlive its windows.
class SdlBackend : public Backend {
public:
    explicit SdlBackend(Uint32 wakeEvent) : m_wakeEvent(wakeEvent) { SDL_StartTextInput(); }
    ~SdlBackend() override
    {
        // The audio device and the cursors belong to SDL's subsystems, so they are released before
        // SDL_Quit() shuts those down.
        if (m_audio)
            SDL_CloseAudioDevice(m_audio);
        for (auto& [kind, cursor] : m_cursors)
            SDL_FreeCursor(cursor);
        SDL_Quit();
    }

    std::unique_ptr<NativeWindow> createWindow(const WindowParams& params) override
    {
        // Windows start hidden and stay so until show(true), so they can be shaped and drawn
        // first.
        Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN;
        if (params.topmost)
            flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        if (params.toolWindow)
            flags |= SDL_WINDOW_SKIP_TASKBAR;
        // Shaped windows give the skin its rounded outline; fall back to a
        // plain window where the system has no shapes.
        bool shaped = true;
        SDL_Window* w = SDL_CreateShapedWindow(params.title.c_str(), static_cast<unsigned>(params.x),
                                               static_cast<unsigned>(params.y), static_cast<unsigned>(params.width),
                                               static_cast<unsigned>(params.height), flags);
        if (!w) {
            shaped = false;
            w = SDL_CreateWindow(params.title.c_str(), params.x, params.y, params.width, params.height, flags);
        }
        if (!w)
            return nullptr;
        setLegacyTitle(w, params.title);
        // A window with an owner (a message box, a dialog, a menu) stays above
        // it and cannot hide behind it.
        if (params.owner) {
            // The owner is looked up among the registered windows, which both yields its SDL
            // handle and skips an owner that is already gone.
            for (const auto& [id, known] : m_windows)
                if (known == params.owner && known->sdl())
                    SDL_SetWindowModalFor(w, known->sdl());
        }
        auto window = std::make_unique<SdlWindow>(this, w, params, shaped);
        // The SDL id is the key because events carry only that; find() uses it to get back to the
        // object.
        m_windows[window->id()] = window.get();
        return window;
    }

    // Drops every pointer the backend keeps to a window being destroyed. Without clearing
    // m_lostPending, wait() could send a deactivation to a deleted object.
    void forget(SdlWindow* window)
    {
        for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
            if (it->second == window) {
                m_windows.erase(it);
                break;
            }
        }
        if (m_active == window)
            m_active = nullptr;
        if (m_lostPending == window)
            m_lostPending = nullptr;
    }

    // Returns null for an unknown id. Events for a window can still be queued after it was
    // destroyed, so handle() has to check the result.
    SdlWindow* find(Uint32 id)
    {
        auto it = m_windows.find(id);
        return it == m_windows.end() ? nullptr : it->second;
    }

    void wait(int timeoutMs) override
    {
        SDL_Event e;
        // A timeout of zero or less just polls; passing -1 on to SDL would wait without end. After
        // the first event the rest of the queue is drained before returning.
        if (timeoutMs > 0 ? SDL_WaitEventTimeout(&e, timeoutMs) : SDL_PollEvent(&e)) {
            handle(e);
            while (SDL_PollEvent(&e))
                handle(e);
        }
        // No window of the program gained focus during this batch, so focus went to another
        // program and the loss is reported with no successor. The pointer is cleared before
        // sending, so a nested wait() does not report it twice.
        if (m_lostPending) {
            SdlWindow* lost = m_lostPending;
            m_lostPending = nullptr;
            lost->send(WM_ACTIVATE_, 0, 0);
        }
    }

    // Ends a blocking wait() early. SDL_PushEvent() may be called from any thread, and handle()
    // ignores the event's type, so its one effect is to make wait() return.
    void wake() override
    {
        SDL_Event e;
        SDL_zero(e);
        e.type = m_wakeEvent;
        SDL_PushEvent(&e);
    }

    std::string clipboardText() override
    {
        if (!SDL_HasClipboardText())
            return {};
        char* text = SDL_GetClipboardText();
        std::string out = text ? text : "";
        // SDL allocated this text, so it goes back through SDL_free() after being copied.
        SDL_free(text);
        return out;
    }
    void setClipboardText(const std::string& text) override { SDL_SetClipboardText(text.c_str()); }
    void setTextInput(bool enabled) override { m_inputMethod = enabled; }
    RectI workArea() override
    {
        SDL_Rect r;
        // Tries the first display without panels and docks, then its full bounds, and falls back
        // to a fixed size if SDL reports neither.
        if (SDL_GetDisplayUsableBounds(0, &r) != 0 && SDL_GetDisplayBounds(0, &r) != 0)
            return {0, 0, 1024, 768};
        return {r.x, r.y, r.w, r.h};
    }
    PointF mousePosition() override
    {
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        return {static_cast<float>(x), static_cast<float>(y)};
    }
    // Answers for Shift, Control and Alt only, as of the last key event handled; any other key
    // reads as up.
    bool keyDown(int vk) override
    {
        const int mods = m_mods;
        switch (vk) {
        case VK_SHIFT_:
            return (mods & KMOD_SHIFT) != 0;
        case VK_CONTROL_:
            return (mods & KMOD_CTRL) != 0;
        case VK_MENU_:
            return (mods & KMOD_ALT) != 0;
        default:
            return false;
        }
    }
    bool openUrl(const std::string& url) override { return SDL_OpenURL(url.c_str()) == 0; }
    bool playSound(const std::string& samples, int sampleRate) override
    {
        if (samples.empty())
            return false;
        // The audio subsystem and device are opened at the first sound and kept, so a program that
        // plays none never touches them.
        if (!m_audio) {
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
                return false;
            SDL_AudioSpec want;
            SDL_zero(want);
            want.freq = sampleRate;
            want.format = AUDIO_U8;
            want.channels = 1;
            want.samples = 1024;
            // The null callback in `want` selects SDL's queue mode, which SDL_QueueAudio() below
            // needs.
            m_audio = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
            if (!m_audio)
                return false;
        }
        // Dropping what is still queued makes a new sound replace the old one instead of following
        // it.
        SDL_ClearQueuedAudio(m_audio);
        if (SDL_QueueAudio(m_audio, samples.data(), static_cast<Uint32>(samples.size())) != 0)
            return false;
        // SDL opens devices paused, so nothing is heard until this call; on a running device it
        // changes nothing.
        SDL_PauseAudioDevice(m_audio, 0);
        return true;
    }
    void beep() override {}
    NativeWindow* activeWindow() override { return m_active; }

    // Creates each system cursor on first use and keeps it for the life of the backend, since
    // setCursor() may ask for the same one often. Kinds without a case of their own get the arrow.
    SDL_Cursor* cursor(CursorKind kind)
    {
        auto it = m_cursors.find(kind);
        if (it != m_cursors.end())
            return it->second;
        SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
        switch (kind) {
        case CursorKind::IBeam:
            id = SDL_SYSTEM_CURSOR_IBEAM;
            break;
        case CursorKind::Hand:
            id = SDL_SYSTEM_CURSOR_HAND;
            break;
        case CursorKind::SizeWE:
            id = SDL_SYSTEM_CURSOR_SIZEWE;
            break;
        case CursorKind::SizeNS:
            id = SDL_SYSTEM_CURSOR_SIZENS;
            break;
        case CursorKind::SizeNWSE:
            id = SDL_SYSTEM_CURSOR_SIZENWSE;
            break;
        case CursorKind::SizeNESW:
            id = SDL_SYSTEM_CURSOR_SIZENESW;
            break;
        case CursorKind::SizeAll:
            id = SDL_SYSTEM_CURSOR_SIZEALL;
            break;
        default:
            break;
        }
        SDL_Cursor* c = SDL_CreateSystemCursor(id);
        m_cursors[kind] = c;
        return c;
    }

private:
    void handle(const SDL_Event& e)
    {
        switch (e.type) {
        case SDL_MOUSEMOTION:
            if (SdlWindow* w = find(e.motion.windowID))
                w->send(WM_MOUSEMOVE_, mouseFlags(e.motion.state, m_mods), packPoint(e.motion.x, e.motion.y));
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            SdlWindow* w = find(e.button.windowID);
            if (!w)
                break;
            const bool down = e.type == SDL_MOUSEBUTTONDOWN;
            const std::intptr_t point = packPoint(e.button.x, e.button.y);
            const std::intptr_t flags = mouseFlags(SDL_GetMouseState(nullptr, nullptr), m_mods);
            if (e.button.button == SDL_BUTTON_LEFT) {
                // SDL counts clicks in a row, so every even one is a double click: four quick
                // presses arrive as down, double, down, double.
                if (down)
                    w->send(e.button.clicks >= 2 && e.button.clicks % 2 == 0 ? WM_LBUTTONDBLCLK_ : WM_LBUTTONDOWN_,
                            flags, point);
                else
                    w->send(WM_LBUTTONUP_, flags, point);
            } else if (e.button.button == SDL_BUTTON_RIGHT) {
                w->send(down ? WM_RBUTTONDOWN_ : WM_RBUTTONUP_, flags, point);
            }
            break;
        }
        case SDL_MOUSEWHEEL:
            if (SdlWindow* w = find(e.wheel.windowID)) {
                // The pointer position is asked for separately, relative to the focused window,
                // because the handler wants a point along with the wheel distance.
                int x = 0, y = 0;
                SDL_GetMouseState(&x, &y);
                const std::intptr_t delta = static_cast<std::intptr_t>(e.wheel.y * kWheelDelta);
                // The distance goes into the high word and the flags into the low one, the layout
                // that ScrollBar::onEvent() takes apart.
                w->send(WM_MOUSEWHEEL_, (delta << 16) | mouseFlags(SDL_GetMouseState(nullptr, nullptr), m_mods),
                        packPoint(x, y));
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // The modifiers as they were when the key went down or up: SDL's
            // own state has moved on to the last event it queued, and a
            // shortcut handled late would lose its Control key.
            m_mods = e.key.keysym.mod;
            if (SdlWindow* w = find(e.key.windowID)) {
                const int vk = virtualKey(e.key.keysym.sym);
                if (!vk)
                    break;
                const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
                if (e.type == SDL_KEYDOWN) {
                    w->send(alt ? WM_SYSKEYDOWN_ : WM_KEYDOWN_, vk, 0);
                    // Alt with a letter or digit also sends a character message, with letters in
                    // lower case whatever Shift says: Alt+F gives WM_SYSKEYDOWN_ with 'F' and then
                    // WM_SYSCHAR_ with 'f'.
                    if (alt && ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')))
                        w->send(WM_SYSCHAR_, vk >= 'A' && vk <= 'Z' ? vk - 'A' + 'a' : vk, 0);
                } else {
                    w->send(alt ? WM_SYSKEYUP_ : WM_KEYUP_, vk, 0);
                }
            }
            break;
        case SDL_TEXTINPUT:
            if (SdlWindow* w = find(e.text.windowID)) {
                if (m_mods & (KMOD_CTRL | KMOD_ALT))
                    break;  // shortcuts, not text
                const std::string text = e.text.text;
                // A single ASCII byte goes out as WM_CHAR_. Longer UTF-8 text, such as the two
                // bytes of an accented letter, goes out as a composition, and is dropped while
                // setTextInput(false) is in force.
                const bool ascii = text.size() == 1 && static_cast<unsigned char>(text[0]) < 128;
                if (ascii)
                    w->send(WM_CHAR_, static_cast<unsigned char>(text[0]), 0);
                else if (m_inputMethod)
                    w->send(WM_IME_COMPOSITION_, 0, reinterpret_cast<std::intptr_t>(&text));
            }
            break;
        case SDL_WINDOWEVENT: {
            SdlWindow* w = find(e.window.windowID);
            if (!w)
                break;
            switch (e.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                w->send(WM_CLOSE_, 0, 0);
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED: {
                SdlWindow* lost = m_lostPending;
                m_lostPending = nullptr;
                NativeWindow* old = m_active;
                m_active = w;
                // When focus moves between two of the program's windows, the held-back loss is
                // sent now, so the old window learns which one took over. If the same window got
                // focus back, no deactivation is sent.
                if (lost && lost != w)
                    lost->send(WM_ACTIVATE_, 0, reinterpret_cast<std::intptr_t>(w));
                w->send(WM_ACTIVATE_, 1, reinterpret_cast<std::intptr_t>(old));
                break;
            }
            case SDL_WINDOWEVENT_FOCUS_LOST:
                if (m_active == w)
                    m_active = nullptr;
                // The loss is not reported yet, because the window gaining focus is not known
                // until a later event. FOCUS_GAINED or the end of wait() delivers it.
                m_lostPending = w;
                break;
            case SDL_WINDOWEVENT_LEAVE:
                w->send(WM_MOUSELEAVE_, 0, 0);
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                w->send(WM_PAINT_, 0, 0);
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                w->noteSystemSize(e.window.data1, e.window.data2);
                break;
            default:
                break;
            }
            break;
        }
        default:
            break;
        }
    }

    Uint32 m_wakeEvent;
    // Modifier keys held as of the key event handled last (SDL_Keymod bits).
    int m_mods = KMOD_NONE;
    // Live windows by SDL id, not owned; entries go away in forget().
    std::map<Uint32, SdlWindow*> m_windows;
    std::map<CursorKind, SDL_Cursor*> m_cursors;
    SDL_AudioDeviceID m_audio = 0;
    SdlWindow* m_active = nullptr;
    // Window whose loss of focus has been seen but not yet reported, or null.
    SdlWindow* m_lostPending = nullptr;
    bool m_inputMethod = true;
};

void SdlWindow::maximise()
{
    if (!m_window || m_state == 2)
        return;
    // Only a normal frame is saved; saving a maximised one would leave restore() nothing to go
    // back to.
    if (m_state == 0)
        m_restored = m_frame;
    // A maximised window reaches 7 pixels past every edge of the work area.
    const RectI work = m_backend->workArea();
    // A work area of 1920 x 1080 at (0, 0) gives a frame of 1934 x 1094 at (-7, -7).
    applyFrame({work.x - 7, work.y - 7, work.w + 14, work.h + 14}, 2);
}

void SdlWindow::setCursor(CursorKind cursor)
{
    SDL_SetCursor(m_backend->cursor(cursor));
}

// Runs once; later calls, including the one from the destructor, find no handle and return. The
// order matters: the owner hears WM_DESTROY_ while the window still exists, the backend then
// forgets it, and only after that does the SDL window go.
void SdlWindow::destroy()
{
    if (!m_window)
        return;
    send(WM_DESTROY_, 0, 0);
    m_backend->forget(this);
    SDL_DestroyWindow(m_window);
    m_window = nullptr;
    // Cleared last, since the WM_DESTROY_ message above still has to reach the owner's routine.
    m_proc = nullptr;
}

}  // namespace

// Starts SDL and returns the backend, or null when there is no usable display. The hints come
// first because SDL reads them during start-up or window creation. Each failure after SDL_Init()
// calls SDL_Quit() here, as no backend exists yet to do it.
std::unique_ptr<Backend> makeSdlBackend()
{
    // Software presentation: the first frame comes much sooner and the
    // process stays far smaller than with an accelerated renderer.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // The click that brings a window to the front also reaches the control under it, instead of
    // being used up by the focus change.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The program handles SIGINT and SIGTERM itself; SDL's handlers would
    // turn them into quit events that nothing reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return nullptr;
    // Without a display SDL falls back to drivers that draw nowhere; a window
    // there would be invisible, so that counts as no display.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0) {
        SDL_Quit();
        return nullptr;
    }
#ifdef COLLECTOR_X11
    if (SDL_strcmp(driver, "x11") == 0)
        XSetErrorHandler(ignoreGoneWindows);
#endif
    const Uint32 wakeEvent = SDL_RegisterEvents(1);
    // SDL returns this value when no user event numbers are left; without one, wake() would have
    // no event to send.
    if (wakeEvent == static_cast<Uint32>(-1)) {
        SDL_Quit();
        return nullptr;
    }
    return std::make_unique<SdlBackend>(wakeEvent);
}

}  // namespace ui
