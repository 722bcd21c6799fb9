#pragma once
// The window of the display smoke test: a few controls on a skinned frame.
// The smoke program shows it on the real display; the test paints the same
// window headless and compares the two pictures at key points.

#include "ui/Button.h"
#include "ui/EditBox.h"
#include "ui/Label.h"
#include "ui/SkinWindow.h"

#include "support/Encoding.h"

namespace smoke {

inline constexpr int kX = 60, kY = 50, kWidth = 360, kHeight = 220;

struct SmokeControls {
    ui::Label label;
    ui::Button button;
    ui::EditBox edit;
};

inline ui::AttachOptions smokeSkin()
{
    ui::AttachOptions o;
    o.frameFlags = ui::FRAME_CLOSE | ui::FRAME_MINIMISE | ui::FRAME_SETTINGS;
    o.backgroundColour = 0x7A5A2E;
    return o;
}

inline void buildControls(ui::SkinWindow& window, SmokeControls& c)
{
    using support::utf8ToGbk;
    ui::LabelOptions lo;
    lo.textColour = ui::argb(0xFFFFFF);
    c.label.createLabel(&window, 20, 40, 200, 24, utf8ToGbk("关键词："), lo);
    c.button.createButton(&window, 20, 150, 120, 36, utf8ToGbk("开始采集"));
    c.edit.createEdit(&window, 20, 80, 300, 30, std::string());
}

}  // namespace smoke
