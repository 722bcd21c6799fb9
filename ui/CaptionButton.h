#pragma once
// A caption button of the skinned frame: a slice of the caption strip for
// its type and state (normal, hover, pressed).

#include "ui/Control.h"

namespace ui {

class CaptionButton : public Control {
public:
    explicit CaptionButton(int buttonType) : m_buttonType(buttonType) {}

    bool createCaptionButton(SkinWindow* owner, float x, float y, float w, float h);
    int buttonType() const { return m_buttonType; }
    int shownState() const { return m_shownState; }

    // Strip offset of a type in a state (0 normal, 1 hover, 2 pressed).
    static int stripOffset(int buttonType, int state, bool maximised);
    static int stripWidth(int buttonType) { return buttonType == 4 ? 39 : 28; }

    int onEvent(int code, std::intptr_t wparam, std::intptr_t lparam) override;

protected:
    void paint() override;

private:
    void show(int state, int transitionSteps);

    int m_buttonType;
    int m_state = 0;
    int m_shownState = -1;
};

}  // namespace ui
