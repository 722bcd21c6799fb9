#pragma once
// The popup menu: items kept in a menu object and shown on demand in a small
// layered, topmost skinned window at the mouse, with hover highlighting,
// separators, icons, check marks, submenus and Alt-free mnemonics (a letter
// typed in the menu chooses the item whose text marks it with "&").
//
// popup() runs the menu's own message loop and returns when the menu has
// closed. Choosing an item closes the menu; then the item's routine is
// called, or WM_COMMAND with its command number is sent to the window that
// opened the menu (which hands it to its focus control). Esc, or activating
// a window outside the menu chain, closes the menu without choosing.
//
// Menu windows carry these properties:
//   "Ex_Wnd_Flags"       1 for a menu window (2: a popup that closes itself on deactivation)
//   "Da_DaziraZE_Host"   the root menu window (on the root and every submenu)
//   "Da_DaziraZE_Sub"    the open submenu window (on its parent menu window)
//   "Da_DaziraZE_Act"    the item control whose submenu is open
//   "Da_DaziraZE_Event"  the owner's control under the mouse when the root opened
//   "Da_DaziraZE_pWnd"   the menu colour (colour value)

#include "ui/Backend.h"
#include "ui/Bitmap.h"
#include "ui/Geometry.h"
#include "ui/SkinWindow.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ui {

class PopupMenu;
class Control;
class MenuWindow;
class MenuItemControl;

enum MenuItemState : int { MENU_DISABLED = -1, MENU_NORMAL = 0, MENU_CHECKED = 4, MENU_HIDDEN = 5 };
enum MenuItemType : int { MENU_COMMAND = 0, MENU_SEPARATOR = 1, MENU_SUBMENU = 2 };

// What choosing an item does: a command number sent as WM_COMMAND, a
// routine called without arguments, or (submenu items) the submenu.
using MenuCommand = std::variant<int, std::function<void()>, PopupMenu*>;

struct MenuItem {
    std::string text;  // GBK; "&" marks the mnemonic
    std::string icon;  // picture bytes (may be empty)
    int state = MENU_NORMAL;
    int itemType = MENU_COMMAND;
    bool sendsCommand = true;
    MenuCommand command = 0;
    Argb textColour = argb(0x000000, 210);
    int extra1 = 0;
    int extra2 = 0;
    std::optional<Argb> hoverColour;
};

// Called with the menu's skinned window and whether it is the root menu,
// before the window is shown.
using MenuBeforeShow = std::function<void(SkinWindow* menuWindow, bool root)>;
// Replaces the menu's own background painting: (menu window, background
// picture, width, height).
using MenuPaintHook = std::function<void(SkinWindow* menuWindow, Bitmap& target, int width, int height)>;

// Layout constants of menu windows.
inline constexpr int kMenuItemHeight = 22;
inline constexpr int kMenuSeparatorHeight = 3;
inline constexpr int kMenuHoverDelayMs = 500;
inline constexpr int kMenuSwitchDelayMs = 300;

class PopupMenu {
public:
    PopupMenu();
    ~PopupMenu();
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    // Appends an item; returns its position (0-based).
    int addItem(const std::string& text, const std::string& iconBytes = {}, int state = MENU_NORMAL,
                int itemType = MENU_COMMAND, bool sendsCommand = true, MenuCommand command = 0,
                std::optional<Argb> textColour = {}, int extra1 = 0, int extra2 = 0,
                std::optional<Argb> hoverColour = {});
    bool removeItem(int position);
    void clearItems();
    int itemCount() const { return static_cast<int>(m_items.size()); }
    const MenuItem* item(int position) const;
    // State of an item; unknown positions give MENU_HIDDEN and are not set.
    int itemState(int position) const;
    void setItemState(int position, int state);
    std::string itemText(int position) const;  // GBK; empty for unknown positions
    void setItemText(int position, const std::string& text);

    void setMinWidth(int width) { m_minWidth = width; }
    int minWidth() const { return m_minWidth; }
    void setBeforeShow(MenuBeforeShow routine) { m_beforeShow = std::move(routine); }
    void setPaintHook(MenuPaintHook hook) { m_paintHook = std::move(hook); }
    // Colour value 0x00BBGGRR of the menu; unset: the owner window's background colour.
    void setMenuColour(std::optional<std::uint32_t> colour) { m_menuColour = colour; }

    // Width and height of the menu window for the current items.
    RectI menuSize() const;

    // Shows the menu for `owner` at the screen point (default: the mouse
    // position) and returns when it has closed, after running the chosen
    // item. Window thread only; a menu that is already open is not opened again.
    void popup(SkinWindow* owner, std::optional<int> screenX = {}, std::optional<int> screenY = {});
    bool isOpen() const;
    // Closes the open menu (and its submenus) without choosing.
    void close();
    // The skinned window of this menu while it is shown (root or submenu), else nullptr.
    SkinWindow* menuWindow() const;
    // The item controls of the shown window, one per visible item, top to bottom.
    std::vector<Control*> itemControls() const;

private:
    friend class MenuWindow;
    friend class MenuItemControl;

    std::vector<MenuItem> m_items;
    int m_minWidth = 0;
    MenuBeforeShow m_beforeShow;
    MenuPaintHook m_paintHook;
    std::optional<std::uint32_t> m_menuColour;
    MenuWindow* m_shown = nullptr;  // the window showing this menu
};

// The context menu shared by all edit boxes: cut, copy, paste, a separator
// and select-all, sending the commands 88, 67, 86 and 65.
std::unique_ptr<PopupMenu> makeEditContextMenu();

// The message hook of popup windows (menus, message boxes): closes the menu
// chain when a window outside it is activated, closes a window marked 2 on
// deactivation, turns key presses in a menu into WM_SYSCHAR (mnemonics),
// closes the window on Esc and removes the properties on destruction.
std::intptr_t popupWindowMessage(SkinWindow* window, int msg, std::intptr_t wparam, std::intptr_t lparam);

}  // namespace ui
