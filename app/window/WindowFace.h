#pragma once
// The look the program's windows share: their face and their captions'
// labels.

#include "ui/Label.h"
#include "ui/Toolkit.h"

namespace app {

inline ui::Font windowFace() {
    ui::Font f = ui::toolkit().defaultFont;
    f.family = "微软雅黑";
    return f;
}

inline ui::LabelOptions captionLabel() {
    ui::LabelOptions o;
    o.font = windowFace();
    o.align = ui::Align::Near;
    o.effect = ui::EFFECT_GLOW;
    return o;
}

}  // namespace app
