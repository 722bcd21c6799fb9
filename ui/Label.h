#pragma once
// A static text: optional gradient fill and border, a glow or outline behind
// the text, automatic contrast against the window's picture, word wrap and
// scrolling (marquee) text. Used for captions, the window title and the
// status line. The text may be set from any thread.

#include "ui/Control.h"
#include "ui/Painter.h"
#include "ui/TextEffects.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace ui {

struct LabelOptions {
    Argb textColour = argb(0x000000, 210);
    int fillMode = 0;      // -1 no fill; else the gradient mode (0 horizontal, 1 vertical, 2 and 3 diagonal)
    Argb fillColour1 = 0;  // 0: transparent
    Argb fillColour2 = 0;
    bool wordWrap = false;
    bool autoContrast = false;  // white or black text by the window picture behind the label
    Font font;                  // empty family: the default font
    Align align = Align::Near;
    bool ellipsis = false;  // trim with "…" when the text is too wide
    int effect = EFFECT_NONE;
    Argb effectColour = kUnsetArgb;  // unset: automatic
    std::uint32_t borderStyle = BORDER_NONE;
    bool visible = true;
};

// Scrolling text: the text runs through the label by `step` pixels every
// `intervalMs` and comes round again.
enum class ScrollDirection { None = 0, Left = 1, Right = 2 };
struct TextScrolling {
    ScrollDirection direction = ScrollDirection::None;
    int step = 5;
    int intervalMs = 60;
};

class Label : public Control {
public:
    Label() = default;
    ~Label() override;

    bool createLabel(SkinWindow* owner, float x, float y, float w, float h, const std::string& text,
                     const LabelOptions& options = {});

    // Stores the text (GBK), measures it and repaints (through the window
    // thread). An unchanged text (and scrolling) does nothing. Returns the
    // current text.
    std::string setText(const std::string& text, const TextScrolling& scrolling = {});
    std::string text() const;
    // The same in UTF-8: the label shows every character of it.
    std::string setTextUtf8(const std::string& text, const TextScrolling& scrolling = {});
    std::string textUtf8() const;
    float textWidth() const;
    float textHeight() const;
    Argb textColour() const;
    void setTextColour(Argb colour);
    // Colours of the fill, border and effect; each repaints.
    void setFill(int fillMode, Argb colour1, Argb colour2);
    void setBorderStyle(std::uint32_t borderStyle);
    void setEffect(int effect, Argb effectColour = kUnsetArgb);
    // Text colour actually drawn last (after automatic contrast).
    Argb drawnTextColour() const;
    // Current scrolling offset in pixels (0 when not scrolling).
    float scrollOffset() const;

    int onEvent(int code, std::intptr_t wparam, std::intptr_t lparam) override;

protected:
    void paint() override;

private:
    std::string storeText(const std::string& text, const std::string& utf8, const TextScrolling& scrolling);
    void measure(float labelWidth);  // under m_mutex
    Argb contrastColour(Argb colour) const;
    TextFormat format() const;

    mutable std::mutex m_mutex;
    std::string m_text;  // GBK, as given
    std::string m_utf8;  // what is drawn
    LabelOptions m_options;
    Font m_font;
    float m_textWidth = 0;
    float m_textHeight = 0;
    Argb m_drawnColour = 0;
    TextScrolling m_scrolling;
    float m_scrollOffset = 0;
};

}  // namespace ui
