#pragma once
// A group box: a frame around related controls with a caption set into its
// top edge. It takes no input.

#include "ui/Control.h"
#include "ui/Painter.h"
#include "ui/TextEffects.h"

#include <optional>
#include <string>

namespace ui {

struct GroupBoxOptions {
    Font font;  // empty family: the default font
    Argb textColour = argb(0x000000, 210);
    Argb frameColour = argb(0x000000, 80);
    std::optional<int> cornerStyle;  // default: the window's corner style; 0 square
    Argb fillColour = 0;             // 0: no fill
    int effect = EFFECT_NONE;
    Argb effectColour = kUnsetArgb;
    bool visible = true;
};

class GroupBox : public Control {
public:
    GroupBox() = default;
    ~GroupBox() override;

    bool createGroupBox(SkinWindow* owner, float x, float y, float w, float h, const std::string& caption,
                        const GroupBoxOptions& options = {});
    void setCaption(const std::string& caption);  // GBK
    std::string caption() const;

protected:
    void paint() override;

private:
    std::string m_caption;  // GBK
    std::string m_utf8;
    GroupBoxOptions m_options;
    Font m_font;
};

}  // namespace ui
