// The popup menu.
//
// Sections: item controls (MenuItemControl), menu windows (MenuWindow: one
// per shown menu, root or submenu, all owned by the MenuSession of the
// root's popup call), the popup-window message hook, and PopupMenu itself.

#include "ui/PopupMenu.h"

#include "ui/Control.h"
#include "ui/Image.h"
#include "ui/Painter.h"
#include "ui/TextEffects.h"
#include "ui/Toolkit.h"

#include "support/Encoding.h"

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

// Shows a menu as a chain of native windows and turns the user's choice into a command message or
// a routine call. popup() keeps a MenuSession on its stack, opens the root window and runs a
// nested loop until that window or the owner is gone. Item controls pass mouse, timer and click
// events to their MenuWindow, which opens submenus into the same session or records a choice.
// Recording only hides the windows and asks the root to close; popup() acts on the choice after it
// has freed every window. Window properties link the chain, so popupWindowMessage can tell a move
// between menus from a move outside.
constexpr const char* kFlagsProperty = "Ex_Wnd_Flags";
constexpr const char* kHostProperty = "Da_DaziraZE_Host";
constexpr const char* kSubProperty = "Da_DaziraZE_Sub";
constexpr const char* kActProperty = "Da_DaziraZE_Act";
constexpr const char* kEventProperty = "Da_DaziraZE_Event";
constexpr const char* kColourProperty = "Da_DaziraZE_pWnd";
constexpr const char* kMenuTitle = "Da_DaziraZE_Menu";

// The two flags are tested with &, so each must keep a bit of its own.
constexpr int kMenuWindowFlag = 1;
constexpr int kClosesOnDeactivateFlag = 2;
constexpr int kMenuAlpha = 240;
constexpr int kSubmenuSlideMs = 100;
constexpr int kTopMargin = 8;
constexpr Argb kSeparatorColour = argb(0xCCC3B7);

// Used both for measuring in menuSize() and for drawing in the item's paint(), so the measured
// width fits the drawn text. Before the toolkit has started it falls back to a default Font.
Font menuFont()
{
    return resolveFont(toolkitStarted() ? toolkit().defaultFont : Font{});
}

// hotkeyPrefix must match the format in menuSize(); otherwise the "&" would be treated differently
// in measuring and in drawing.
TextFormat itemFormat()
{
    TextFormat f;
    f.hotkeyPrefix = true;
    f.lineAlign = Align::Center;
    return f;
}

// Gives 0 for a null window as well as for a missing name, so callers cannot tell "absent" from a
// stored 0.
std::intptr_t property(NativeWindow* w, const char* name)
{
    if (!w)
        return 0;
    auto it = w->properties().find(name);
    return it == w->properties().end() ? 0 : it->second;
}

// The colour scaled to `factor` of its brightness, alpha kept.
Argb darkened(Argb c, double factor)
{
    // Truncates after scaling and clamps to a byte: 255 at factor 0.82 is 209.1 and becomes 209.
    auto scale = [factor](int v) { return static_cast<Argb>(std::clamp(static_cast<int>(v * factor), 0, 255)); };
    return (c & 0xFF000000u) | (scale(redOf(c)) << 16) | (scale(greenOf(c)) << 8) | scale(blueOf(c));
}

}  // namespace

class MenuWindow;

// What the root's popup call keeps while the menu is open: the owner, the
// control that had the mouse, every menu window made, and the choice.
struct MenuSession {
    // The owner can disappear while the menu is open, so it is checked with SkinWindow::alive()
    // before later use.
    SkinWindow* owner = nullptr;
    Control* eventControl = nullptr;
    // Closed submenus stay in this list until popup() ends. That keeps the raw m_parent, m_sub and
    // m_root pointers valid; only the native windows behind them go away earlier.
    std::vector<std::unique_ptr<MenuWindow>> windows;
    // Set by the first choice; choose() ignores later ones.
    bool chosen = false;
    MenuCommand choice = 0;
};

// ---------------------------------------------------------------------------
// Item controls

class MenuItemControl : public Control {
public:
    // Keeps its own copy of the item and converts text and icon once. Changing the menu's items
    // while the window is open therefore shows only at the next opening.
    MenuItemControl(MenuWindow* menuWindow, int position, const MenuItem& item)
        : m_menuWindow(menuWindow), m_position(position), m_item(item), m_utf8(support::gbkToUtf8(item.text))
    {
        if (!item.icon.empty())
            m_icon = loadImageFromBytes(item.icon);
    }

    bool separator() const { return m_item.itemType == MENU_SEPARATOR; }
    bool submenu() const { return m_item.itemType == MENU_SUBMENU; }
    const MenuItem& item() const { return m_item; }
    int position() const { return m_position; }
    bool hovered() const { return m_hover; }
    void setHovered(bool on)
    {
        if (on == m_hover)
            return;
        m_hover = on;
        repaint();
    }
    const std::string& utf8() const { return m_utf8; }
    // Restarts the hover timer with the shorter delay of a submenu switch.
    void startSwitchTimer() { startTimer(kMenuSwitchDelayMs); }

    int onEvent(int code, std::intptr_t wparam, std::intptr_t lparam) override;

protected:
    void paint() override;

private:
    // The menu window owns this control through m_items, so the pointer outlives the control.
    MenuWindow* m_menuWindow;
    int m_position;
    MenuItem m_item;
    std::string m_utf8;
    Bitmap m_icon;
    bool m_hover = false;
};

// ---------------------------------------------------------------------------
// Menu windows

class MenuWindow {
public:
    // A submenu copies its parent's m_root, so at any depth the root is one step away; the root
    // points at itself.
    MenuWindow(MenuSession* session, PopupMenu* menu, MenuWindow* parent)
        : m_session(session), m_menu(menu), m_parent(parent), m_root(parent ? parent->m_root : this)
    {
    }

    // The m_shown test matters because a submenu that was closed and reopened has a newer
    // MenuWindow while the old object still waits in the session. The old one must not clear the
    // newer link.
    ~MenuWindow()
    {
        if (m_menu && m_menu->m_shown == this)
            m_menu->m_shown = nullptr;
        // Items go first because they were created on the skin, and the skin goes before the
        // native window it is attached to.
        m_items.clear();
        m_skin.reset();
        if (m_native && !m_native->destroyed())
            m_native->destroy();
    }

    bool open(std::optional<int> screenX, std::optional<int> screenY, MenuItemControl* fromItem);

    SkinWindow* skin() const { return m_skin.get(); }
    NativeWindow* native() const { return m_native.get(); }
    // The object outlives its native window, so this tells whether the menu is still on screen,
    // not whether the object exists.
    bool alive() const { return m_native && !m_native->destroyed(); }
    bool isRoot() const { return m_parent == nullptr; }
    MenuWindow* root() const { return m_root; }
    // A submenu whose native window is destroyed counts as none, even if m_sub still points at it.
    MenuWindow* openSub() const { return m_sub && m_sub->alive() ? m_sub : nullptr; }
    MenuItemControl* subItem() const { return openSub() ? m_subItem : nullptr; }
    std::vector<Control*> itemControls() const
    {
        std::vector<Control*> out;
        for (auto& c : m_items)
            out.push_back(c.get());
        return out;
    }
    // Falls back to white when the owner has gone while the menu is still painting.
    Argb ownerColour() const
    {
        SkinWindow* owner = m_session->owner;
        return owner && SkinWindow::alive(owner) ? owner->backgroundArgb() : argb(0xFFFFFF);
    }
    // The menu object is going away while its window is shown.
    void forgetMenu() { m_menu = nullptr; }

    // Item notifications.
    void itemEntered(MenuItemControl* item);
    void hoverTimerFired(MenuItemControl* item);
    void itemClicked(MenuItemControl* item);

    void closeSub();
    // Posts the message rather than sending it, so an item's event handler can return before its
    // own window is torn down.
    void close()
    {
        if (alive())
            m_skin->postMessage(WM_CLOSE_);
    }

private:
    std::intptr_t hook(int msg, std::intptr_t wparam, std::intptr_t lparam);
    void paintBackground(Bitmap& target, int w, int h);
    bool mouseOverSub() const;
    void openSubFor(MenuItemControl* item);
    void choose(MenuItemControl* item);
    void moveHover(int direction);
    MenuItemControl* hoveredItem() const;

    MenuSession* m_session;
    // Null once forgetMenu() has run, so the paint and destroy steps test it first.
    PopupMenu* m_menu;
    MenuWindow* m_parent;
    MenuWindow* m_root;
    std::uint32_t m_colour = 0xFFFFFF;
    // Destroyed in reverse order: items, then the skin, then the window.
    std::unique_ptr<NativeWindow> m_native;
    std::unique_ptr<SkinWindow> m_skin;
    std::vector<std::unique_ptr<MenuItemControl>> m_items;
    // Not owned: the session holds the submenu's window, and m_items holds the item that opened
    // it.
    MenuWindow* m_sub = nullptr;
    MenuItemControl* m_subItem = nullptr;
    bool m_openedLeft = false;
};

// Places the window, creates it with its properties, attaches the skin, adds the item controls and
// shows it. False means there is no live window to run; the object stays in the session, which
// frees it later.
bool MenuWindow::open(std::optional<int> screenX, std::optional<int> screenY, MenuItemControl* fromItem)
{
    SkinWindow* owner = m_session->owner;
    const RectI size = m_menu->menuSize();
    const int w = size.w, h = size.h;
    const RectI work = backend().workArea();
    int x = 0, y = 0;
    if (isRoot()) {
        const PointF mouse = backend().mousePosition();
        x = screenX.value_or(static_cast<int>(std::lround(mouse.x)));
        y = screenY.value_or(static_cast<int>(std::lround(mouse.y)));
        // The root flips to the other side of the point when it would not fit, with 5 pixels of
        // tolerance on the right. With a work area 1920 wide, x = 1800 and w = 150, 1945 is past
        // the edge and x becomes 1650.
        if (x + w - 5 > work.x + work.w)
            x -= w;
        if (y + h > work.y + work.h)
            y = y - h + 5;
    } else {
        const RectI pf = m_parent->native()->frame();
        // The submenu overlaps its parent by 10 pixels. Its own first row starts 8 pixels down, so
        // taking 7 off the item's y puts that row one pixel below the item that opened it.
        x = pf.x + pf.w - 10;
        y = pf.y + static_cast<int>(fromItem->y()) - 7;
        if (x + w > work.x + work.w) {
            x = pf.x - w + 10;
            m_openedLeft = true;
        }
        // A submenu too low is shifted up until it fits instead of being flipped, but not above
        // the top of the work area.
        if (y + h > work.y + work.h)
            y = std::max(work.y, work.y + work.h - h);
    }
    // The mask drops the top byte, leaving a plain 24-bit colour value.
    m_colour = m_menu->m_menuColour.value_or(owner->backgroundColour()) & 0xFFFFFF;

    WindowParams params;
    params.title = kMenuTitle;
    params.x = x;
    params.y = y;
    params.width = w;
    params.height = h;
    params.topmost = true;
    params.toolWindow = true;
    params.minimiseBox = false;
    params.maximiseBox = false;
    params.sizingBorder = false;
    params.owner = owner->hwnd();
    m_native = backend().createWindow(params);
    if (!m_native)
        return false;
    // These must be set before the window is activated below, because popupWindowMessage decides
    // by them whether an activation stays in the chain. For the root the host is its own window,
    // so this has to follow createWindow().
    auto& props = m_native->properties();
    props[kFlagsProperty] = kMenuWindowFlag;
    props[kHostProperty] = reinterpret_cast<std::intptr_t>(m_root->native());
    props[kColourProperty] = static_cast<std::intptr_t>(m_colour);
    if (isRoot()) {
        props[kEventProperty] = reinterpret_cast<std::intptr_t>(m_session->eventControl);
    } else {
        m_parent->native()->properties()[kSubProperty] = reinterpret_cast<std::intptr_t>(m_native.get());
        m_parent->native()->properties()[kActProperty] = reinterpret_cast<std::intptr_t>(fromItem);
    }

    m_skin = std::make_unique<SkinWindow>();
    // Capturing this is possible because the session holds each MenuWindow by unique_ptr: growing
    // the list does not move the object. The hooks are set before attach(), so they are in place
    // for whatever it triggers.
    m_skin->setMessageHook(
        [this](SkinWindow*, int msg, std::intptr_t wparam, std::intptr_t lparam) { return hook(msg, wparam, lparam); });
    // The menu is looked up at each paint, so a hook set later takes effect and a forgotten menu
    // falls back to the standard background.
    m_skin->setFramePaintHook([this](SkinWindow* s, Bitmap& target, int width, int height) {
        if (m_menu && m_menu->m_paintHook)
            m_menu->m_paintHook(s, target, width, height);
        else
            paintBackground(target, width, height);
    });
    AttachOptions options;
    options.backgroundColour = m_colour;
    options.frameFlags = FRAME_SHADOW;  // no caption, no buttons
    options.layeredAlpha = kMenuAlpha;
    options.cornerStyle = 1;
    options.resizable = false;
    options.draggable = false;
    options.blurAllowed = false;
    options.presentNow = false;
    if (!m_skin->attach(m_native.get(), options)) {
        m_native->destroy();
        return false;
    }

    // One control per visible item, top to bottom.
    float top = kTopMargin;
    for (int i = 0; i < m_menu->itemCount(); ++i) {
        const MenuItem& item = m_menu->m_items[static_cast<std::size_t>(i)];
        // Hidden items take no row, yet i still counts them, so position() is the index in the
        // menu and not the row on screen.
        if (item.state == MENU_HIDDEN)
            continue;
        auto control = std::make_unique<MenuItemControl>(this, i, item);
        bool ok;
        if (item.itemType == MENU_SEPARATOR) {
            // Starts at 33, just right of the icon column, which covers 8 to 32.
            ok = control->create(m_skin.get(), RectF{33, top, static_cast<float>(w - 40), kMenuSeparatorHeight},
                                 KIND_MENU_ITEM);
            top += kMenuSeparatorHeight;
        } else {
            ok = control->create(m_skin.get(), RectF{8, top, static_cast<float>(w - 16), kMenuItemHeight},
                                 KIND_MENU_ITEM);
            top += kMenuItemHeight;
        }
        // A control that could not be created is left out, but top has already moved on, so the
        // following rows keep the places menuSize() reckoned with.
        if (!ok)
            continue;
        if (item.state == MENU_DISABLED)
            control->setDisabled(true);
        m_items.push_back(std::move(control));
    }

    // Set before the routine below runs, so menuWindow() and itemControls() already work inside
    // it.
    m_menu->m_shown = this;
    if (m_menu->m_beforeShow)
        m_menu->m_beforeShow(m_skin.get(), isRoot());
    // The routine may have closed the window it was given.
    if (!alive())
        return false;
    if (isRoot())
        m_skin->showWithEffect(0);
    else
        m_skin->showWithEffect(m_openedLeft ? 3 : 4, kSubmenuSlideMs);
    if (!alive())
        return false;
    m_skin->present();
    // Activating a submenu deactivates its parent. The chain stays open because the submenu
    // already carries the host property.
    m_native->activate();
    return alive();
}

// The panel is inset by 6 pixels to leave room for the shadow. At width 100 it spans 6 to 94, and
// the outermost outline, grown by 3, spans 3 to 97.
void MenuWindow::paintBackground(Bitmap& target, int width, int height)
{
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    Painter p(target);
    p.clear();
    const RectF area{6, 6, w - 12, h - 12};
    p.fillPath(Path::rounded(area, 4), argb(0xFFFFFF, 234));
    // A soft shadow: outlines growing outward, fading.
    const int alphas[4] = {125, 35, 15, 5};
    const float boxes[4] = {4, 7, 10, 13};
    for (int i = 0; i < 4; ++i) {
        const float d = static_cast<float>(i);
        p.strokePath(Path::rounded(RectF{area.x - d, area.y - d, area.w + 2 * d, area.h + 2 * d}, boxes[i]),
                     argb(0x000000, alphas[i]));
    }
    // The icon column.
    const RectF column{8, 8, 24, h - 16};
    // The column spans 8 to 32. Item controls start at 8 and draw their 20-pixel icon square 2
    // further in, at 10 to 30, so icons sit centred in it.
    p.fillPath(Path::rounded(column, 3), argb(m_colour, 102));
    p.strokePath(Path::rounded(column, 3), argb(m_colour, 51));
}

// Compares screen coordinates with the submenu's frame; the right and bottom edges do not count as
// inside.
bool MenuWindow::mouseOverSub() const
{
    MenuWindow* sub = openSub();
    if (!sub)
        return false;
    const PointF m = backend().mousePosition();
    const RectI f = sub->native()->frame();
    return m.x >= f.x && m.y >= f.y && m.x < f.x + f.w && m.y < f.y + f.h;
}

// Unlinks the submenu before closing it, so the submenu's WM_DESTROY_ step finds the link already
// cut and leaves this window alone. The pointers are saved first because openSub() reads m_sub.
void MenuWindow::closeSub()
{
    MenuWindow* sub = openSub();
    MenuItemControl* item = m_subItem;
    m_sub = nullptr;
    m_subItem = nullptr;
    if (m_native) {
        m_native->properties().erase(kSubProperty);
        m_native->properties().erase(kActProperty);
    }
    // Sent, not posted, so the old submenu has handled the close before the caller goes on to open
    // another.
    if (sub)
        sub->skin()->sendMessage(WM_CLOSE_);
    // The item may have been destroyed together with its window during the close.
    if (item && item->live())
        item->repaint();
}

// Keeps at most one item hovered. The others are cleared by hand because a move by arrow key
// brings no mouse-leave event.
void MenuWindow::itemEntered(MenuItemControl* item)
{
    for (auto& other : m_items) {
        if (other.get() != item && other->hovered())
            other->setHovered(false);
    }
    item->setHovered(true);
}

// Decides what resting on an item does: a submenu item opens its menu, and a plain item closes
// whichever submenu is open. Nothing is closed while the mouse is over the submenu, which overlaps
// this window.
void MenuWindow::hoverTimerFired(MenuItemControl* item)
{
    if (!alive())
        return;
    if (item->submenu()) {
        if (openSub() && m_subItem == item)
            return;
        if (openSub()) {
            if (mouseOverSub())
                return;
            // With the delays of 500 and 300 ms, the replacement opens about 800 ms after the
            // mouse entered the item.
            closeSub();
            // The new submenu follows a moment later, so a diagonal move
            // through other items does not flicker menus open and shut.
            item->startSwitchTimer();
            return;
        }
        openSubFor(item);
    } else if (openSub() && !mouseOverSub()) {
        closeSub();
    }
}

// Opens nothing when the command holds no menu, holds a null one, or holds one already on screen.
void MenuWindow::openSubFor(MenuItemControl* item)
{
    PopupMenu* const* menu = std::get_if<PopupMenu*>(&item->item().command);
    if (!menu || !*menu || (*menu)->m_shown)  // a menu cannot be shown twice (nor inside itself)
        return;
    auto sub = std::make_unique<MenuWindow>(m_session, *menu, this);
    MenuWindow* raw = sub.get();
    // The session takes ownership before open(), so the window is freed with the others even when
    // opening fails.
    m_session->windows.push_back(std::move(sub));
    // Linked before open(), so if the window is destroyed while opening, its WM_DESTROY_ step can
    // find and undo the link.
    m_sub = raw;
    m_subItem = item;
    if (!raw->open(std::nullopt, std::nullopt, item)) {
        m_sub = nullptr;
        m_subItem = nullptr;
        return;
    }
    item->repaint();
}

// Reached from clicks and from the keyboard. A click on another submenu item switches at once,
// without the hover delays, and a click on the item whose submenu is open changes nothing.
void MenuWindow::itemClicked(MenuItemControl* item)
{
    if (!alive() || item->separator() || item->disabled())
        return;
    if (item->submenu()) {
        if (openSub() && m_subItem == item)
            return;
        closeSub();
        openSubFor(item);
        return;
    }
    choose(item);
}

// Records the choice and starts the closing; the command or routine itself runs in popup() once
// the loop has ended.
void MenuWindow::choose(MenuItemControl* item)
{
    if (m_session->chosen)
        return;
    m_session->chosen = true;
    m_session->choice = item->item().command;
    // sendsCommand only suppresses a command number, since 0 is not sent. A routine runs whatever
    // the flag says.
    if (!item->item().sendsCommand && std::holds_alternative<int>(m_session->choice))
        m_session->choice = 0;
    // The root closes through a posted message, so the whole chain is hidden now rather than
    // staying visible until then.
    for (auto& w : m_session->windows) {
        if (w->alive())
            w->native()->show(false);
    }
    SkinWindow* owner = m_session->owner;
    if (owner && SkinWindow::alive(owner) && owner->hwnd() && !owner->hwnd()->destroyed())
        owner->hwnd()->activate();
    // Closing the root is enough: each window destroys its open submenu when it is destroyed.
    m_root->close();
}

MenuItemControl* MenuWindow::hoveredItem() const
{
    for (auto& c : m_items) {
        if (c->hovered())
            return c.get();
    }
    return nullptr;
}

// Moves among items that are neither separators nor disabled and wraps at both ends.
void MenuWindow::moveHover(int direction)
{
    std::vector<MenuItemControl*> usable;
    for (auto& c : m_items) {
        if (!c->separator() && !c->disabled())
            usable.push_back(c.get());
    }
    if (usable.empty())
        return;
    MenuItemControl* current = hoveredItem();
    auto it = std::find(usable.begin(), usable.end(), current);
    std::size_t next;
    // With nothing usable hovered, Down starts at the first item and Up at the last.
    if (it == usable.end())
        next = direction > 0 ? 0 : usable.size() - 1;
    else
        next = (static_cast<std::size_t>(it - usable.begin()) + usable.size() + direction) % usable.size();
    itemEntered(usable[next]);
}

// Handles the navigation keys itself and returns 0 for them. Everything else, including the close
// and destroy messages after the steps here, goes on to popupWindowMessage.
std::intptr_t MenuWindow::hook(int msg, std::intptr_t wparam, std::intptr_t lparam)
{
    switch (msg) {
    case WM_KEYDOWN_:
        switch (static_cast<int>(wparam)) {
        case VK_UP_:
            moveHover(-1);
            return 0;
        case VK_DOWN_:
            moveHover(1);
            return 0;
        case VK_RETURN_:
        case VK_SPACE_:
        case VK_RIGHT_:
            if (MenuItemControl* item = hoveredItem()) {
                // Right only opens submenus; Enter and Space also choose plain items.
                if (static_cast<int>(wparam) != VK_RIGHT_ || item->submenu())
                    itemClicked(item);
            }
            return 0;
        // Left steps back one level; in the root it is swallowed without effect.
        case VK_LEFT_:
            if (!isRoot())
                close();
            return 0;
        default:
            break;
        }
        break;
    case WM_CLOSE_:
        // A closing submenu hands the activation back to its parent, so the
        // chain still notices when another window is activated.
        if (!isRoot() && m_parent->alive() && backend().activeWindow() == m_native.get())
            m_parent->native()->activate();
        break;
    case WM_DESTROY_:
        // True only when the submenu goes by itself, for example by Esc or Left; closeSub() has
        // cut the link beforehand.
        if (m_parent && m_parent->m_sub == this) {
            MenuItemControl* item = m_parent->m_subItem;
            m_parent->m_sub = nullptr;
            m_parent->m_subItem = nullptr;
            if (m_parent->alive()) {
                m_parent->native()->properties().erase(kSubProperty);
                m_parent->native()->properties().erase(kActProperty);
            }
            if (item && item->live())
                item->repaint();
        }
        // Submenus close with their parent.
        if (MenuWindow* sub = openSub())
            sub->native()->destroy();
        m_sub = nullptr;
        m_subItem = nullptr;
        // Destroys the controls but keeps the objects until the session is cleared, which is why
        // others test live() before repainting an item.
        for (auto& item : m_items)
            item->destroy();
        // Cleared here, not only in the destructor, so the same submenu can be opened again while
        // this object still waits in the session.
        if (m_menu && m_menu->m_shown == this)
            m_menu->m_shown = nullptr;
        break;
    default:
        break;
    }
    return popupWindowMessage(m_skin.get(), msg, wparam, lparam);
}

// ---------------------------------------------------------------------------
// Item controls (continued)

void MenuItemControl::paint()
{
    Bitmap& buffer = backBuffer();
    // Nothing can be drawn without a buffer.
    if (buffer.empty())
        return;
    const float w = width(), h = height();
    Painter p(buffer);
    p.clear();
    if (separator()) {
        p.fillRect(RectF{0, 1, w, 1}, kSeparatorColour);
        return;
    }
    // An item stays lit while its submenu is open, so the path to the submenu remains visible
    // after the mouse has left it.
    const bool lit = m_hover || (submenu() && m_menuWindow->subItem() == this);
    Argb textColour = m_item.textColour;
    bool darkFill = false;
    if (lit) {
        const Argb fill = m_item.hoverColour.value_or(withAlpha(m_menuWindow->ownerColour(), 225));
        p.fillRect(RectF{0, 0, w, h}, fill);
        p.frameRect(RectF{0, 0, w, h}, darkened(fill, 0.82));
        // A lit item ignores its own text colour: white is used on a dark fill and near-black on a
        // light one, whatever the owner's colour is.
        darkFill = luminance(fill) < 192;
        textColour = darkFill ? argb(0xFFFFFF) : argb(0x000000, 230);
    }
    // Icon or check mark, centred in the 20 x 20 square of the icon column.
    const RectF square{2, 1, 20, 20};
    // A check mark takes the place of the icon; a checked item does not draw both.
    if (m_item.state == MENU_CHECKED) {
        const Argb mark = darkFill ? argb(0xFFFFFF) : argb(0x000000, 200);
        p.save();
        p.clipRect(square);
        // The points run back along the tick, so the closed outline looks like an open stroke.
        p.strokePath(Path::polygon({{7, 11}, {10, 14}, {16, 7}, {10, 14}}), mark, 2);
        p.restore();
    } else if (!m_icon.empty()) {
        const float iw = static_cast<float>(m_icon.width()), ih = static_cast<float>(m_icon.height());
        p.save();
        p.clipRect(square);
        // Centres the icon on whole pixels, and the clip cuts what sticks out. A 16-pixel icon
        // starts at x = 4; a 24-pixel one starts at 0 and loses its edges outside 2 to 22.
        p.drawBitmap(m_icon, std::floor(square.x + (square.w - iw) / 2), std::floor(square.y + (square.h - ih) / 2));
        p.restore();
    }
    if (!m_utf8.empty())
        p.drawText(m_utf8, menuFont(), RectF{30, 0, std::max(0.f, w - 30), h}, textColour, itemFormat());
    if (submenu()) {
        const float cy = h / 2;
        const Argb arrow = darkFill ? argb(0xFFFFFF, 230) : argb(0x000000, 120);
        p.fillPath(Path::polygon({{w - 10, cy - 3.5f}, {w - 10, cy + 3.5f}, {w - 6.5f, cy}}), arrow);
    }
}

int MenuItemControl::onEvent(int code, std::intptr_t wparam, std::intptr_t lparam)
{
    switch (code) {
    case EV_CREATED:
        // The mnemonic is registered only on creation, when the control has a handle to send. Text
        // without a mnemonic registers nothing.
        if (!separator()) {
            if (const char32_t c = mnemonicOf(m_utf8))
                window()->sendMessage(TM_MNEMONIC, reinterpret_cast<std::intptr_t>(handle()),
                                      static_cast<std::intptr_t>(c));
        }
        break;
    case EV_TAKES_PRESSES:
        return separator() ? -1 : 0;
    case EV_MOUSE_ENTER:
        if (separator())
            return 0;
        m_menuWindow->itemEntered(this);
        startTimer(kMenuHoverDelayMs);
        return 0;
    case EV_MOUSE_LEAVE:
        if (separator())
            return 0;
        // Stopping the timer here means an item the mouse merely crosses in under 500 ms neither
        // opens nor closes a submenu.
        stopTimer();
        setHovered(false);
        return 0;
    case EV_TIMER:
        // Makes the timer one-shot. It must be stopped before the call below, because
        // hoverTimerFired() may start it again for a submenu switch.
        stopTimer();
        m_menuWindow->hoverTimerFired(this);
        return 0;
    case EV_CLICK:
        m_menuWindow->itemClicked(this);
        return 0;
    default:
        break;
    }
    return Control::onEvent(code, wparam, lparam);
}

// ---------------------------------------------------------------------------
// The popup-window message hook

std::intptr_t popupWindowMessage(SkinWindow* window, int msg, std::intptr_t wparam, std::intptr_t lparam)
{
    if (!window || !window->hwnd())
        return -1;
    NativeWindow* hwnd = window->hwnd();
    // A window without the property reads as 0, so neither flag applies to it.
    const std::intptr_t flags = property(hwnd, kFlagsProperty);
    switch (msg) {
    case WM_ACTIVATE_:
        // A zero wparam means this window is losing the activation, and lparam is the window
        // gaining it. That window may be null, which property() reads as lying outside the chain.
        if (wparam == 0) {
            auto* other = reinterpret_cast<NativeWindow*>(lparam);
            if ((flags & kMenuWindowFlag) && property(other, kHostProperty) == 0) {
                // The close goes to the root, not to this window, so the whole chain goes. The
                // lookup can come back empty when the root has already gone.
                if (SkinWindow* root = SkinWindow::of(reinterpret_cast<NativeWindow*>(property(hwnd, kHostProperty))))
                    root->postMessage(WM_CLOSE_);
            } else if (flags & kClosesOnDeactivateFlag) {
                window->postMessage(WM_CLOSE_);
            }
        }
        return -1;
    case WM_KEYDOWN_:
        // Closes the window that received the key. In a submenu that is one level, and its
        // WM_CLOSE_ step then activates the parent again.
        if (wparam == VK_ESCAPE_) {
            window->postMessage(WM_CLOSE_);
            return 0;
        }
        if (flags & kMenuWindowFlag) {
            // Letters and digits choose items by their mnemonics.
            const bool letter = wparam >= 'A' && wparam <= 'Z';
            const bool digit = wparam >= '0' && wparam <= '9';
            // Letters are passed on in lower case, so the key code 'C' (67) arrives as 'c' (99);
            // digits go unchanged.
            if (letter || digit)
                hwnd->send(WM_SYSCHAR_, letter ? wparam - 'A' + 'a' : wparam, 0);
            // A menu swallows the other keys too, whether or not they matched a mnemonic.
            return 0;
        }
        return -1;
    case WM_DESTROY_:
        for (const char* name :
             {kFlagsProperty, kHostProperty, kSubProperty, kActProperty, kEventProperty, kColourProperty})
            hwnd->properties().erase(name);
        return -1;
    default:
        return -1;
    }
}

// ---------------------------------------------------------------------------
// PopupMenu

PopupMenu::PopupMenu() = default;

PopupMenu::~PopupMenu()
{
    if (m_shown) {
        m_shown->forgetMenu();
        m_shown->close();
    }
}

int PopupMenu::addItem(const std::string& text, const std::string& iconBytes, int state, int itemType,
                       bool sendsCommand, MenuCommand command, std::optional<Argb> textColour, int extra1, int extra2,
                       std::optional<Argb> hoverColour)
{
    MenuItem item;
    item.text = text;
    item.icon = iconBytes;
    item.state = state;
    item.itemType = itemType;
    item.sendsCommand = sendsCommand;
    item.command = std::move(command);
    // Without a colour the text is black at alpha 210, so the background shows through slightly.
    item.textColour = textColour.value_or(argb(0x000000, 210));
    item.extra1 = extra1;
    item.extra2 = extra2;
    item.hoverColour = hoverColour;
    m_items.push_back(std::move(item));
    return static_cast<int>(m_items.size()) - 1;
}

// Later items move down by one: after removing position 1, the former item 2 answers to 1.
// Positions returned by addItem() before that are stale.
bool PopupMenu::removeItem(int position)
{
    if (position < 0 || position >= itemCount())
        return false;
    m_items.erase(m_items.begin() + position);
    return true;
}

void PopupMenu::clearItems()
{
    m_items.clear();
}

// The pointer leads into the item list, so adding or removing items can invalidate it.
const MenuItem* PopupMenu::item(int position) const
{
    if (position < 0 || position >= itemCount())
        return nullptr;
    return &m_items[static_cast<std::size_t>(position)];
}

int PopupMenu::itemState(int position) const
{
    const MenuItem* i = item(position);
    return i ? i->state : MENU_HIDDEN;
}

void PopupMenu::setItemState(int position, int state)
{
    if (position >= 0 && position < itemCount())
        m_items[static_cast<std::size_t>(position)].state = state;
}

std::string PopupMenu::itemText(int position) const
{
    const MenuItem* i = item(position);
    return i ? i->text : std::string();
}

void PopupMenu::setItemText(int position, const std::string& text)
{
    if (position >= 0 && position < itemCount())
        m_items[static_cast<std::size_t>(position)].text = text;
}

// Must count rows exactly as MenuWindow::open() lays them out, skipping hidden items only. Four
// commands and one separator give 4 * 22 + 3 + 16 = 107, the 16 being the margins above and below.
RectI PopupMenu::menuSize() const
{
    const Font font = menuFont();
    TextFormat format;
    format.hotkeyPrefix = true;
    int w = m_minWidth, h = 0;
    bool hasSubmenu = false;
    for (const MenuItem& item : m_items) {
        if (item.state == MENU_HIDDEN)
            continue;
        if (item.itemType == MENU_SEPARATOR) {
            h += kMenuSeparatorHeight;
            continue;
        }
        h += kMenuItemHeight;
        const SizeF size = measureText(support::gbkToUtf8(item.text), font, format);
        // The 50 covers the margins and the icon column. Text 60 wide gives a window of 110, an
        // item of 94 and a text box of 64.
        w = std::max(w, static_cast<int>(std::ceil(size.w)) + 50);
        if (item.itemType == MENU_SUBMENU)
            hasSubmenu = true;
    }
    h += 16;
    // Room for the submenu arrow, added on top of the minimum width as well: a minimum of 100
    // becomes at least 115.
    if (hasSubmenu)
        w += 15;
    return {0, 0, w, h};
}

// Blocks in a nested loop while the menu is open. It returns silently when the owner is missing or
// unattached, the menu is already shown, the toolkit is not started or the thread is wrong.
void PopupMenu::popup(SkinWindow* owner, std::optional<int> screenX, std::optional<int> screenY)
{
    if (!owner || !owner->attached() || m_shown || !toolkitStarted() || !isWindowThread())
        return;
    MenuSession session;
    session.owner = owner;
    // Taken before any menu window exists, since the mouse will be over the menu afterwards.
    session.eventControl = owner->hover();
    // The control under the mouse keeps the focus while its menu is open,
    // so a command sent to the owner reaches it.
    if (session.eventControl)
        owner->sendMessage(TM_SET_FOCUS, 0, reinterpret_cast<std::intptr_t>(session.eventControl));

    auto root = std::make_unique<MenuWindow>(&session, this, nullptr);
    MenuWindow* rootWindow = root.get();
    session.windows.push_back(std::move(root));
    // The menu lives until it is closed, or until its owner window goes.
    if (rootWindow->open(screenX, screenY, nullptr)) {
        runLoopUntil([rootWindow, owner] {
            return !rootWindow->alive() || !SkinWindow::alive(owner) || !owner->attached() ||
                   owner->hwnd()->destroyed();
        });
    }

    // Close whatever is still open, newest first, then free the windows.
    for (auto it = session.windows.rbegin(); it != session.windows.rend(); ++it) {
        if ((*it)->alive())
            (*it)->native()->destroy();
    }
    // The windows are gone and m_shown is clear before the choice is carried out, so a chosen
    // routine may open this same menu again.
    session.windows.clear();
    m_shown = nullptr;

    if (!session.chosen)
        return;
    if (auto* number = std::get_if<int>(&session.choice)) {
        // The owner is checked again because it may have closed while the loop ran, and that also
        // ends the loop.
        if (*number != 0 && SkinWindow::alive(owner) && owner->attached())
            owner->sendMessage(WM_COMMAND_, *number, reinterpret_cast<std::intptr_t>(session.eventControl));
    } else if (auto* routine = std::get_if<std::function<void()>>(&session.choice)) {
        // The routine is the session's own copy, so it does not depend on the item still being in
        // the menu. No member is used after the call.
        if (*routine)
            (*routine)();
    }
}

bool PopupMenu::isOpen() const
{
    return m_shown && m_shown->alive();
}

// The close is only posted, so isOpen() can stay true until the loop has handled it. Closing a
// menu shown as a submenu leaves its parent open.
void PopupMenu::close()
{
    if (m_shown)
        m_shown->close();
}

SkinWindow* PopupMenu::menuWindow() const
{
    return isOpen() ? m_shown->skin() : nullptr;
}

std::vector<Control*> PopupMenu::itemControls() const
{
    return isOpen() ? m_shown->itemControls() : std::vector<Control*>{};
}

// The texts are converted because items hold GBK; the item control turns them back into UTF-8 for
// drawing.
std::unique_ptr<PopupMenu> makeEditContextMenu()
{
    using support::utf8ToGbk;
    auto menu = std::make_unique<PopupMenu>();
    menu->addItem(utf8ToGbk("剪切(&T)"), {}, MENU_NORMAL, MENU_COMMAND, true, 88);
    menu->addItem(utf8ToGbk("复制(&C)"), {}, MENU_NORMAL, MENU_COMMAND, true, 67);
    menu->addItem(utf8ToGbk("粘贴(&P)"), {}, MENU_NORMAL, MENU_COMMAND, true, 86);
    menu->addItem(std::string(), {}, MENU_NORMAL, MENU_SEPARATOR, true, 0);
    menu->addItem(utf8ToGbk("全部选择(&A)"), {}, MENU_NORMAL, MENU_COMMAND, true, 65);
    return menu;
}

}  // namespace ui
