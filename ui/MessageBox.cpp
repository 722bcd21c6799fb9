/*
 * Shows a modal message box and returns the result number of the button that was clicked. A call
 * from another thread is carried to the window thread, where the box is measured, built and shown,
 * and a nested message loop runs until its native window is destroyed. A click stores its result
 * and posts a close message; Escape posts the same message and leaves the cancel result in place.
 * The box's hooks refer to local variables of that running call, so the order of creation and
 * teardown matters. Icons, button faces and the background are painted in code on first use and
 * then shared by later boxes.
 */
#include "ui/MessageBox.h"

#include "ui/Label.h"
#include "ui/Painter.h"
#include "ui/TextEffects.h"
#include "ui/Toolkit.h"

#include "support/Encoding.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

namespace ui {

namespace {

using namespace support::literals;

// A control kind that the box's click hook accepts as a button besides KIND_BUTTON.
constexpr int kBoxButtonKind = 23;
constexpr const char* kFlagsProperty = "Ex_Wnd_Flags";
constexpr const char* kIconProperty = "Da_DaziraZE_MsgBox";
constexpr int kBoxFlagValue = 3;

// Button face frames (x in the face picture) and the stretch margins.
constexpr int kFaceFrameWidth = 13;
// Each frame is 13 wide and starts 14 after the one before, which leaves an empty column between
// neighbours. The last one ends at 42 + 13 = 55, the width of the picture made by makeButtonFace.
constexpr int kFaceNormal = 0, kFaceHover = 14, kFacePressed = 28, kFaceDisabled = 42;
// Of a 13 x 28 frame these margins leave a stretchable middle of 5 columns and 8 rows.
constexpr float kMarginLeft = 5, kMarginTop = 5, kMarginRight = 3, kMarginBottom = 15;

// 0xRRGGBB written the usual way round, as a toolkit ARGB.
constexpr Argb rgb(std::uint32_t rrggbb, int alpha = kNoAlpha)
{
    // argb takes blue in the high byte and red in the low one, so the outer bytes change places:
    // 0xF06A2A is passed on as 0x2A6AF0.
    const std::uint32_t r = (rrggbb >> 16) & 0xFF, g = (rrggbb >> 8) & 0xFF, b = rrggbb & 0xFF;
    return argb((b << 16) | (g << 8) | r, alpha);
}

// One built-in button: a UTF-8 caption, turned into GBK before the control is created, and the
// number the box returns when it is clicked.
struct ButtonDef {
    const char* utf8;
    int result;
};

// Button sets, rightmost first.
std::vector<ButtonDef> buttonSet(int kind)
{
    // The order decides the place on screen and also what defaultButton counts, so swapping two
    // entries moves the buttons and changes which one gets the focus. An unknown kind falls back
    // to the single confirm button, so a set is never empty.
    switch (kind) {
    case MB_CANCEL_OK:
        return {{"取消", 1}, {"确认", 0}};
    case MB_ABORT_RETRY_IGNORE:
        return {{"忽略", 4}, {"重试", 3}, {"放弃", 2}};
    case MB_YES_NO_CANCEL:
        return {{"取消", 1}, {"否(&N)", 6}, {"是(&Y)", 5}};
    case MB_YES_NO:
        return {{"否(&N)", 6}, {"是(&Y)", 5}};
    case MB_RETRY_CANCEL:
        return {{"取消", 1}, {"重试", 3}};
    default:
        return {{"确认", 0}};
    }
}

// Draws `from` of `source` into `to`, keeping the four margins at their size
// and stretching the middle parts.
void drawNineGrid(Painter& p, const Bitmap& source, const RectF& from, const RectF& to, float left, float top,
                  float right, float bottom)
{
    // The four cut positions on each axis bound three bands. For the normal button face they are
    // 0, 5, 10, 13 across and 0, 5, 13, 28 down.
    const float sx[4] = {from.x, from.x + left, from.x + from.w - right, from.x + from.w};
    const float sy[4] = {from.y, from.y + top, from.y + from.h - bottom, from.y + from.h};
    // Margins shrink when the target is too small for them, so that the bands never overlap. The
    // bottom margin may use all the height the top one leaves, not just half: on a button 24 high,
    // half would cut 15 down to 12, while this keeps 5 + 15 and a middle of 4.
    const float l = std::min(left, to.w / 2), r = std::min(right, to.w / 2);
    const float t = std::min(top, to.h / 2), b = std::min(bottom, to.h - t);
    const float dx[4] = {to.x, to.x + l, to.x + to.w - r, to.x + to.w};
    const float dy[4] = {to.y, to.y + t, to.y + to.h - b, to.y + to.h};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const RectF s{sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]};
            const RectF d{dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]};
            // A middle band shrinks to nothing when the margins use up the target, for example at
            // a height of 10 with 5 above and 5 below; such pieces are skipped.
            if (!s.empty() && !d.empty())
                p.drawBitmap(source, s, d, 255, true);
        }
    }
}

// Paints five 40 x 40 cells side by side, each a coloured disc with a white sign. The order of the
// cells must agree with the offsets that messageBoxIconOffset returns.
Bitmap makeIconStrip()
{
    Bitmap strip(200, 40);
    Painter p(strip);
    const Argb white = argb(0xFFFFFF);
    const Argb backs[5] = {rgb(0xE04343), rgb(0xF06A2A), rgb(0x2D7BE0), rgb(0x2D8FE0), rgb(0x34B04A)};
    for (int i = 0; i < 5; ++i) {
        const float x = static_cast<float>(i * 40);
        p.fillPath(Path::ellipse(RectF{x + 2, 2, 36, 36}), backs[i]);
        switch (i) {
        case 0:  // cross
            p.drawLine(x + 13, 13, x + 27, 27, white, 4);
            p.drawLine(x + 27, 13, x + 13, 27, white, 4);
            break;
        case 1:  // exclamation mark
            p.fillPath(Path::rounded(RectF{x + 18, 9, 4, 16}, 3), white);
            p.fillPath(Path::ellipse(RectF{x + 17.5f, 27, 5, 5}), white);
            break;
        case 2: {  // question mark
            TextFormat format;
            format.align = Align::Center;
            format.lineAlign = Align::Center;
            // This sign is text centred in the whole cell, unlike the others, which are built from
            // lines and shapes at fixed places.
            p.drawText("?", Font{"", 28, 1}, RectF{x, 0, 40, 40}, white, format);
            break;
        }
        case 3:  // "i"
            p.fillPath(Path::ellipse(RectF{x + 17.5f, 8, 5, 5}), white);
            p.fillPath(Path::rounded(RectF{x + 18, 16, 4, 16}, 3), white);
            break;
        default:  // tick
            p.drawLine(x + 11, 21, x + 17, 27, white, 4);
            p.drawLine(x + 17, 27, x + 29, 13, white, 4);
            break;
        }
    }
    return strip;
}

// Paints the four button looks into one picture at the kFace offsets. MessageBoxButton::paint
// picks a look by its x offset, so a new look needs both an offset and room in the 55 pixel width.
Bitmap makeButtonFace()
{
    Bitmap face(55, 28);
    Painter p(face);
    struct Look {
        int x;
        Argb top, bottom, frame;
    };
    const Look looks[4] = {
        {kFaceNormal, argb(0xFFFFFF, 235), rgb(0xE6E6E6, 215), argb(0x000000, 80)},
        {kFaceHover, argb(0xFFFFFF, 250), rgb(0xD4E8FA, 235), rgb(0x3C8CDC, 170)},
        {kFacePressed, rgb(0xCFE2F5, 235), rgb(0xF2F7FC, 235), rgb(0x2C6CB0, 190)},
        {kFaceDisabled, argb(0xFFFFFF, 110), rgb(0xEEEEEE, 100), argb(0x000000, 35)},
    };
    // The pressed look runs from the darker to the lighter colour, the reverse of the normal and
    // hover looks, which makes the button seem pushed in.
    for (const Look& look : looks) {
        const RectF r{static_cast<float>(look.x), 0, static_cast<float>(kFaceFrameWidth), 28};
        const Path shape = Path::rounded(r, 5);
        p.fillGradient(shape, r, look.top, look.bottom, 1);
        p.strokePath(Path::rounded(RectF{r.x, r.y, r.w, r.h}, 5), look.frame);
    }
    return face;
}

// Makes a strip of white that varies in opacity from row to row. Alpha climbs from 58 at row 0 to
// 234 at row 96 (row 48 gives 58 + 176 * 48 / 96 = 146), then from 235 at row 97 to 240 at row
// 128, and is 204 from row 129 on. The frame paint hook cuts the strip at these same rows, so both
// must change together.
Bitmap makeFaceStrip()
{
    Bitmap strip(2, 160);
    for (int y = 0; y < 160; ++y) {
        int alpha;
        if (y <= 96)
            alpha = 58 + (234 - 58) * y / 96;
        else if (y < 129)
            alpha = 235 + (y - 97) * 5 / 31;
        else
            alpha = 204;
        for (int x = 0; x < 2; ++x)
            strip.setPixel(x, y, argb(0xFFFFFF, alpha));
    }
    return strip;
}

// Fills the slot on the first call; threads that arrive meanwhile wait until it is ready. If make
// throws, the flag stays unset and the next call tries again. Each picture needs a flag and a slot
// of its own.
template <class Make>
const Bitmap& madeOnce(std::once_flag& flag, Bitmap& slot, Make make)
{
    std::call_once(flag, [&] { slot = make(); });
    return slot;
}

// The owner's current message hook, where the window offers it.
template <class W>
MessageHook currentMessageHook(W& window)
{
    // The test happens at compile time and works because W is a template parameter: a window type
    // without messageHook() still compiles and yields an empty hook.
    if constexpr (requires { window.messageHook(); })
        return window.messageHook();
    else
        return {};
}

// Both ends of each range count as input, so 263 and 525 are dropped while 264 and 526 pass.
bool isInputMessage(int msg)
{
    return (msg >= 255 && msg <= 263) || (msg >= 512 && msg <= 525);
}

// While it lives, key and mouse input to a window (and the windows that own
// it) is dropped; painting and everything else goes on.
class InputBlock {
public:
    explicit InputBlock(SkinWindow* owner)
    {
        // Walks from the owner up through the native owners and hooks each window on the way. With
        // no owner nothing is blocked.
        for (SkinWindow* w = owner; w && SkinWindow::alive(w) && w->attached();) {
            // A window met a second time ends the walk. Without this a ring of owners would loop
            // forever, and a window's saved hook would be the blocking one.
            if (std::find_if(m_blocked.begin(), m_blocked.end(), [&](auto& b) { return b.first == w; }) !=
                m_blocked.end())
                break;
            // The old hook is read before it is replaced and kept twice: in the list for the
            // destructor, and inside the new hook, which passes other messages on to it.
            MessageHook previous = currentMessageHook(*w);
            m_blocked.emplace_back(w, previous);
            w->setMessageHook(
                [previous](SkinWindow* window, int msg, std::intptr_t wparam, std::intptr_t lparam) -> std::intptr_t {
                    // Returning 0 ends the message here; -1, used below when there was no earlier
                    // hook, leaves it to the window's usual handling.
                    if (isInputMessage(msg))
                        return 0;
                    return previous ? previous(window, msg, wparam, lparam) : -1;
                });
            NativeWindow* next = w->hwnd() ? w->hwnd()->owner() : nullptr;
            w = next ? SkinWindow::of(next) : nullptr;
        }
    }
    // Puts the saved hooks back, last window first. A window may have gone while the box was open,
    // so each is checked before it is touched.
    ~InputBlock()
    {
        for (auto it = m_blocked.rbegin(); it != m_blocked.rend(); ++it)
            if (SkinWindow::alive(it->first))
                it->first->setMessageHook(it->second);
    }
    // A copy would put the hooks back a second time, at a moment when the windows may carry newer
    // ones.
    InputBlock(const InputBlock&) = delete;
    InputBlock& operator=(const InputBlock&) = delete;

private:
    // Each blocked window with the hook it had before; the constructor also uses the list to
    // recognise windows it has already visited.
    std::vector<std::pair<SkinWindow*, MessageHook>> m_blocked;
};

// The order of the tests matters: alive() is asked about the pointer before any member is called
// through it, and hwnd() is tested before its destroyed() is.
bool isLiveWindow(SkinWindow* w)
{
    return w && SkinWindow::alive(w) && w->attached() && w->hwnd() && !w->hwnd()->destroyed();
}

// The box itself, on the window thread.
int runMessageBox(SkinWindow* owner, const std::string& text, const std::string& title, int kind,
                  const MessageBoxOptions& options)
{
    // The system's combined form: the low four bits pick the buttons, the
    // next four the icon.
    int icon = options.icon;
    // Example: kind 0x24 becomes button set 4 with icon 0x20. An icon given in the options wins
    // over the one in kind, and bits above the low eight are dropped.
    if (kind & ~0x0F) {
        if (icon == 0)
            icon = kind & 0xF0;
        kind &= 0x0F;
    }
    // An owner that is gone counts as no owner: the box is then centred on the work area and does
    // not take over that window's skin.
    if (!isLiveWindow(owner))
        owner = nullptr;

    // A message longer than the box's text area makes the box wider (to
    // twice its width at most), then taller, so that nothing is cut off.
    int w = kMessageBoxWidth, h = kMessageBoxHeight;
    {
        TextFormat wrapped;
        wrapped.wrap = true;
        const std::string utf8 = support::gbkToUtf8(text);
        const Font& font = toolkit().defaultFont;
        auto needs = [&](int width) {
            return measureText(utf8, font, wrapped, messageBoxTextRect(icon != 0, width, h).w);
        };
        // Widening goes in steps of 40, measuring again each time because the lines break
        // differently. Height is added after that, if the text is still too tall.
        SizeF need = needs(w);
        while (need.h > messageBoxTextRect(icon != 0, w, h).h && w < 2 * kMessageBoxWidth) {
            w += 40;
            need = needs(w);
        }
        const RectF fit = messageBoxTextRect(icon != 0, w, h);
        // The text area grows pixel for pixel with the box, so the shortfall can be added
        // directly: text 130.2 high in an area of 100 adds 31, plus 4 spare.
        if (need.h > fit.h)
            h += static_cast<int>(std::ceil(need.h - fit.h)) + 4;
        const RectI work = backend().workArea();
        // The box stays 40 below the height of the work area, but is never made lower than its
        // standard height, even on a very small screen.
        h = std::min(h, std::max(kMessageBoxHeight, work.h - 40));
    }
    // Centres the box on the owner's frame. A box wider than its owner sticks out evenly: 400 over
    // 300 starts 50 to the left of the owner.
    const RectI area = owner ? owner->hwnd()->frame() : backend().workArea();
    WindowParams params;
    params.title = support::gbkToUtf8(title.empty() ? "提示："_gbk : title);
    params.x = area.x + (area.w - w) / 2;
    params.y = area.y + (area.h - h) / 2;
    params.width = w;
    params.height = h;
    params.minimiseBox = false;
    params.maximiseBox = false;
    params.owner = owner ? owner->hwnd() : nullptr;
    std::unique_ptr<NativeWindow> native = backend().createWindow(params);
    if (!native)
        return MB_RESULT_CANCEL;
    native->properties()[kFlagsProperty] = kBoxFlagValue;
    native->properties()[kIconProperty] = icon;

    auto box = std::make_unique<SkinWindow>();
    // Starts as cancel, so every way of closing the box other than one of its buttons returns
    // that.
    int result = MB_RESULT_CANCEL;
    char id[32];
    // The address of this call's result serves as the box's id. Boxes open at the same time, one
    // nested in another, have different addresses and so never take each other's clicks.
    std::snprintf(id, sizeof id, "%p", static_cast<void*>(&result));
    const std::string boxId = id;
    // Declared before the hooks because the size hook keeps a reference to it; while it is still
    // empty that hook does nothing.
    std::vector<std::unique_ptr<Button>> buttons;
    // Offset 0 is a real icon cell, so -1 has to stand for no icon.
    const int iconX = icon ? messageBoxIconOffset(icon) : -1;

    // Lays three pieces of the strip over the window, leaving 7 pixels free on all sides. At a
    // height of 200 the top piece covers 7 to 103, the middle 103 to 158 and the bottom 158 to
    // 193. At 145 or less there is no room for a middle piece and it is left out.
    box->setFramePaintHook([iconX](SkinWindow*, Bitmap& target, int width, int height) {
        Painter p(target);
        const Bitmap& strip = messageBoxFaceStrip();
        const float bw = static_cast<float>(width - 14);
        p.drawBitmap(strip, RectF{0, 0, 2, 96}, RectF{7, 7, bw, 96}, 255, true);
        if (height - 145 > 0)
            p.drawBitmap(strip, RectF{0, 97, 2, 32}, RectF{7, 103, bw, static_cast<float>(height - 145)}, 255, true);
        p.drawBitmap(strip, RectF{0, 129, 2, 31}, RectF{7, static_cast<float>(height - 42), bw, 35}, 255, true);
        if (iconX >= 0)
            p.drawBitmap(messageBoxIconStrip(), RectF{static_cast<float>(iconX), 0, 40, 40}, RectF{30, 40, 40, 40});
    });
    // Escape posts the close message instead of destroying the window, so the window is not torn
    // down inside its own key handling. The two properties are removed while the native window can
    // still be reached.
    box->setMessageHook([](SkinWindow* window, int msg, std::intptr_t wparam, std::intptr_t) -> std::intptr_t {
        if (msg == WM_KEYDOWN_ && wparam == VK_ESCAPE_) {
            window->postMessage(WM_CLOSE_);
            return 0;
        }
        if (msg == WM_DESTROY_ && window->hwnd()) {
            window->hwnd()->properties().erase(kIconProperty);
            window->hwnd()->properties().erase(kFlagsProperty);
        }
        return -1;
    });
    // Keeps the buttons at the bottom right when the size changes. They are 70 wide at a pitch of
    // 75, so 5 pixels lie between them: at a width of 400 the first goes to 315 and the second to
    // 240.
    box->setSizeHook([&buttons](SkinWindow*, int width, int height) {
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i]->live())
                buttons[i]->move(static_cast<float>(width - 75 * static_cast<int>(i + 1) - 10),
                                 static_cast<float>(height - 35));
    });
    // Clicks are recognised by the tag "id|result|position" given to each button below. Other
    // controls on the box, such as ones added in beforeShow, are ignored unless their tag has
    // exactly this form and this box's id.
    box->setControlClickedHook(
        [&result, boxId](SkinWindow* window, Control* control, std::intptr_t, std::intptr_t, int controlKind) {
            if (!control || (controlKind != KIND_BUTTON && controlKind != kBoxButtonKind))
                return;
            const std::string tag = control->tag();
            const std::size_t a = tag.find('|');
            const std::size_t b = a == std::string::npos ? a : tag.find('|', a + 1);
            if (b == std::string::npos || tag.find('|', b + 1) != std::string::npos)
                return;  // not one of the box's buttons: three fields or nothing
            if (tag.compare(0, a, boxId) != 0)
                return;
            // atoi stops at the second bar, so "id|6|2" gives 6. The result is stored before the
            // close is posted, so it is there when the loop ends.
            result = std::atoi(tag.c_str() + a + 1);
            window->postMessage(WM_CLOSE_);
        });

    AttachOptions attach;
    // The look comes from the caller's skin if given, else from the owner, else from fixed
    // defaults. An owner's corner style 1 becomes 7 on the box; other styles are taken as they
    // are.
    if (options.skin) {
        attach = *options.skin;
    } else if (owner) {
        attach.layeredAlpha = owner->layeredAlpha();
        attach.cornerStyle = owner->cornerStyle() == 1 ? 7 : owner->cornerStyle();
        box->setSkinSource(owner);
    } else {
        attach.layeredAlpha = 210;
        attach.backgroundColour = 0xFF8800;
    }
    // Frame flags of 0 in the caller's skin mean a title and a close button.
    attach.frameFlags =
        options.skin && options.skin->frameFlags ? options.skin->frameFlags : (FRAME_TITLE | FRAME_CLOSE);
    if (!attach.resizable)
        attach.resizable = false;
    if (!box->attach(native.get(), attach)) {
        native->destroy();
        return MB_RESULT_CANCEL;
    }

    // Buttons, rightmost first.
    std::vector<std::pair<std::string, int>> defs;
    // The caller's own captions replace the set chosen by kind and return 1, 2, 3 and so on in
    // list order, the first being the rightmost. They are passed on unchanged, while the built-in
    // captions are converted to GBK.
    if (!options.buttonTexts.empty()) {
        for (std::size_t i = 0; i < options.buttonTexts.size(); ++i)
            defs.emplace_back(options.buttonTexts[i], static_cast<int>(i + 1));
    } else {
        for (const ButtonDef& d : buttonSet(kind))
            defs.emplace_back(support::utf8ToGbk(d.utf8), d.result);
    }
    const float buttonHeight = options.boxButtons ? 26.0f : 24.0f;
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const int position = static_cast<int>(i + 1);
        const float x = static_cast<float>(w - 75 * position - 8);
        const float y = static_cast<float>(h - 35);
        std::unique_ptr<Button> button;
        if (options.boxButtons) {
            auto boxButton = std::make_unique<MessageBoxButton>();
            boxButton->createMessageBoxButton(box.get(), x, y, 70, buttonHeight, defs[i].first);
            button = std::move(boxButton);
        } else {
            button = std::make_unique<Button>();
            button->createButton(box.get(), x, y, 70, buttonHeight, defs[i].first);
        }
        button->setTag(boxId + "|" + std::to_string(defs[i].second) + "|" + std::to_string(position));
        buttons.push_back(std::move(button));
    }
    // defaultButton counts from 1 at the right; 0 becomes 1, and 9 with two buttons becomes 2.
    // There is at least one button here, which std::clamp needs because its upper limit may not
    // lie below the lower one.
    const int focusAt = std::clamp(options.defaultButton, 1, static_cast<int>(buttons.size()));
    box->setFocus(buttons[static_cast<std::size_t>(focusAt - 1)].get(), true);

    // Uses the final width and height, so the label wraps in the same area the text was measured
    // for.
    const RectF textRect = messageBoxTextRect(icon != 0, w, h);
    Label label;
    LabelOptions labelOptions;
    labelOptions.wordWrap = true;
    labelOptions.align = Align::Near;
    label.createLabel(box.get(), textRect.x, textRect.y, textRect.w, textRect.h, text, labelOptions);

    // The caller's last chance to change or extend the box: all its controls exist, but nothing is
    // shown yet.
    if (options.beforeShow)
        options.beforeShow(box.get(), w, h);
    if (icon != 0 && options.beep.value_or(true))
        backend().beep();
    {
        // Input to the owner chain is blocked for this scope alone. The box itself is not in that
        // chain, so it still gets keys and clicks. The scope must close before the owner is
        // activated below, or the owner would come to the front with its input still dropped.
        InputBlock block(owner);
        box->setCloseEffect(options.closeEffect);
        box->showWithEffect(options.showEffect);
        native->activate();
        native->setTopmost(true);

        NativeWindow* hwnd = native.get();
        runLoopUntil([hwnd] { return hwnd->destroyed(); });
        // The loop can end while the window still exists; it is then destroyed here, before the
        // objects that its hooks use go away.
        if (!native->destroyed())
            native->destroy();
    }
    // Controls go first, while the box they belong to still exists, then the box, and last the
    // native window it was attached to.
    label.destroy();
    for (auto& b : buttons)
        b->destroy();
    buttons.clear();
    box.reset();
    native.reset();
    // Checked again, because the owner may have been closed while the loop ran.
    if (isLiveWindow(owner))
        owner->hwnd()->activate();
    return result;
}

}  // namespace

// Gives the message area, used both for measuring and for placing the label. A 400 x 200 box gives
// 280 x 100 at x 85 beside an icon, or 340 x 100 at x 30 without one. The area ends 57 above the
// bottom edge, clear of the buttons, which start at 35.
RectF messageBoxTextRect(bool withIcon, int boxWidth, int boxHeight)
{
    const float x = withIcon ? 85.0f : 30.0f;
    const float w = static_cast<float>(boxWidth) - (withIcon ? 120.0f : 60.0f);
    return RectF{x, 43, w, static_cast<float>(boxHeight - 100)};
}

int messageBoxIconOffset(int icon)
{
    switch (icon) {
    case MB_ICON_NONE:
        return -1;
    case MB_ICON_WARNING:
        return 40;
    case MB_ICON_QUESTION:
        return 80;
    case MB_ICON_INFORMATION:
        return 120;
    case MB_ICON_SUCCESS:
        return 160;
    default:
        return 0;  // the error icon, also for unknown kinds
    }
}

// The picture is a function static, so the returned reference stays valid after the call.
const Bitmap& messageBoxIconStrip()
{
    static std::once_flag flag;
    static Bitmap strip;
    return madeOnce(flag, strip, makeIconStrip);
}

const Bitmap& messageBoxButtonFace()
{
    static std::once_flag flag;
    static Bitmap face;
    return madeOnce(flag, face, makeButtonFace);
}

const Bitmap& messageBoxFaceStrip()
{
    static std::once_flag flag;
    static Bitmap strip;
    return madeOnce(flag, strip, makeFaceStrip);
}

int showMessageBox(SkinWindow* owner, const std::string& text, const std::string& title, int kind,
                   const MessageBoxOptions& options)
{
    if (!toolkitStarted())
        return MB_RESULT_CANCEL;
    // The window thread runs the box directly; other threads hand it over and wait.
    if (isWindowThread())
        return runMessageBox(owner, text, title, kind, options);
    // The box runs on the window thread; this thread waits, running its own
    // tasks. The call owns its arguments: a stop request ends the wait early
    // and the box may still run afterwards.
    struct Call {
        SkinWindow* owner;
        std::string text, title;
        int kind;
        MessageBoxOptions options;
        // Atomic because the waiting thread may read it while the box is still running; it then
        // gets cancel.
        std::atomic<int> result{MB_RESULT_CANCEL};
    };
    // Shared by this function and the posted task, so whichever finishes last frees it.
    auto call = std::make_shared<Call>();
    call->owner = owner;
    call->text = text;
    call->title = title;
    call->kind = kind;
    call->options = options;
    sendToWindowThread([call] {
        // The owner is held as a plain pointer and may have died before the task ran, so it is
        // tested here, on the window thread.
        SkinWindow* owner = SkinWindow::alive(call->owner) ? call->owner : nullptr;
        call->result = runMessageBox(owner, call->text, call->title, call->kind, call->options);
    });
    return call->result;
}

// ---------------------------------------------------------------------------
// MessageBoxButton

bool MessageBoxButton::createMessageBoxButton(SkinWindow* owner, float x, float y, float w, float h,
                                              const std::string& text)
{
    return createButton(owner, x, y, w, h, text);
}

// Runs the highlight while the button has the focus. Focus events also go on to Button, whereas
// timer ticks end here.
int MessageBoxButton::onEvent(int code, std::intptr_t wparam, std::intptr_t lparam)
{
    switch (code) {
    case EV_TIMER:
        if (m_highlightOn) {
            stepHighlight();
            repaint();
        }
        return 0;
    case EV_GOT_FOCUS:
        m_highlightOn = true;
        // Each gain of focus starts the light again from the top left corner.
        m_highlight = {0, 0};
        m_highlightEdge = 0;
        startTimer(kHighlightIntervalMs);
        break;
    case EV_LOST_FOCUS:
        m_highlightOn = false;
        stopTimer();
        break;
    default:
        break;
    }
    return Button::onEvent(code, wparam, lparam);
}

// Moves the light one step clockwise: right along the top, down, left along the bottom, and up. At
// each corner the position is set to the exact limit, so the next edge starts in line and laps do
// not drift. On a 70 x 26 button the limits are x = 68 and y = 22.
void MessageBoxButton::stepHighlight()
{
    const float w = width(), h = height();
    switch (m_highlightEdge) {
    case 0:
        m_highlight.x += kHighlightStep;
        if (m_highlight.x >= w - 2) {
            m_highlight.x = w - 2;
            m_highlightEdge = 1;
        }
        break;
    case 1:
        m_highlight.y += kHighlightStep;
        if (m_highlight.y >= h - 4) {
            m_highlight.y = h - 4;
            m_highlightEdge = 2;
        }
        break;
    case 2:
        m_highlight.x -= kHighlightStep;
        if (m_highlight.x <= 0) {
            m_highlight.x = 0;
            m_highlightEdge = 3;
        }
        break;
    default:
        m_highlight.y -= kHighlightStep;
        if (m_highlight.y <= 0) {
            m_highlight.y = 0;
            m_highlightEdge = 0;
        }
        break;
    }
}

void MessageBoxButton::paint()
{
    Bitmap& buffer = backBuffer();
    if (buffer.empty())
        return;
    const int s = state();
    const float w = width(), h = height();
    Painter p(buffer);
    p.clear();
    // A focused button shares the hover look; the moving light tells the two apart.
    const int frame = s == BUTTON_DISABLED                         ? kFaceDisabled
                      : s == BUTTON_PRESSED                        ? kFacePressed
                      : (s == BUTTON_HOVER || s == BUTTON_FOCUSED) ? kFaceHover
                                                                   : kFaceNormal;
    drawNineGrid(p, messageBoxButtonFace(), RectF{static_cast<float>(frame), 0, kFaceFrameWidth, 28}, RectF{0, 0, w, h},
                 kMarginLeft, kMarginTop, kMarginRight, kMarginBottom);

    // The light is drawn over the face and under the caption. Its spot is centred on a point near
    // the edge and reaches outside the button, so it is clipped to the rounded shape; restore()
    // lifts the clip before the text is drawn.
    if (m_highlightOn && s != BUTTON_DISABLED) {
        p.save();
        p.clipPath(Path::rounded(RectF{0, 0, w, h}, 5));
        // The spot lies flat, 16 x 5, along the top and bottom and stands upright, 5 x 12, along
        // the sides.
        const bool across = m_highlightEdge == 0 || m_highlightEdge == 2;
        const RectF spot = across ? RectF{m_highlight.x - 8, m_highlight.y - 2, 16, 5}
                                  : RectF{m_highlight.x - 2, m_highlight.y - 6, 5, 12};
        p.fillPath(Path::ellipse(spot), rgb(0x3C8CDC, 200));
        p.restore();
    }

    const std::string utf8 = support::gbkToUtf8(text());
    if (!utf8.empty()) {
        TextFormat format;
        format.hotkeyPrefix = true;
        format.align = Align::Center;
        format.lineAlign = Align::Center;
        // A pressed caption moves one pixel right and down.
        const float shift = s == BUTTON_PRESSED ? 1.0f : 0.0f;
        const Argb colour = s == BUTTON_DISABLED ? argb(0x000000, 110) : argb(0x000000, 210);
        p.drawText(utf8, resolveFont(Font{}), RectF{1 + shift, shift, w - 2, h - 1}, colour, format);
    }
}

}  // namespace ui
