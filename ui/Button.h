#pragma once
// A push button: a filled, framed face whose look follows its state (normal,
// hover, pressed, focused, disabled) with a short cross-fade between states,
// an optional icon beside the text, and an Alt+key mnemonic taken from an
// "&" in its text. The click itself comes from the window (a release over
// the button, Enter, Space or the mnemonic) as EV_CLICK.

#include "ui/Control.h"
#include "ui/Painter.h"
#include "ui/TextEffects.h"

#include <mutex>
#include <optional>
#include <string>

namespace ui {

enum ButtonState : int {
    BUTTON_DISABLED = -1,
    BUTTON_NORMAL = 0,
    BUTTON_HOVER = 1,
    BUTTON_PRESSED = 2,
    BUTTON_FOCUSED = 3,
};

struct ButtonOptions {
    Argb textColour = argb(0x000000, 210);
    Font font;  // empty family: the default font
    int effect = EFFECT_NONE;
    Argb effectColour = kUnsetArgb;  // unset: automatic
    std::optional<int> cornerStyle;  // default: the window's corner style; 0 square
    std::string icon;                // picture bytes drawn left of the text
    int layout = 0;                  // 0: icon and text centred as a group
    bool visible = true;
};

// The colours of a button face in one state (ARGB), for painting and tests.
struct ButtonColours {
    Argb baseFill, gradientTop, gradientBottom, outerFrame, innerFrame;
};
// `windowColour` is the window's background colour value (0x00BBGGRR).
ButtonColours buttonColours(int state, std::uint32_t windowColour);

class Button : public Control {
public:
    Button() = default;
    ~Button() override;

    bool createButton(SkinWindow* owner, float x, float y, float w, float h, const std::string& text,
                      const ButtonOptions& options = {});

    // Text (GBK); a changed text repaints and registers its mnemonic again.
    void setText(const std::string& text);
    std::string text() const;
    void setTextColour(Argb colour);
    void setIcon(const std::string& bytes);
    // The state drawn: BUTTON_DISABLED while disabled, else the last state.
    int state() const;

    int onEvent(int code, std::intptr_t wparam, std::intptr_t lparam) override;

protected:
    void paint() override;

private:
    void changeState(int state);  // with the 4-step cross-fade
    void registerMnemonic();
    int cornerStyle() const;

    mutable std::mutex m_mutex;
    std::string m_text;  // GBK
    std::string m_utf8;
    ButtonOptions m_options;
    Font m_font;
    Bitmap m_icon;
    int m_state = BUTTON_NORMAL;
    char32_t m_mnemonic = 0;
};

}  // namespace ui
