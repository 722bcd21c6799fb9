#pragma once
// The program's own pictures, drawn at start-up: the window's background,
// its icon and the settings menu's icons (PNG bytes).

#include "ui/Bitmap.h"
#include "ui/Painter.h"

#include <string>
#include <vector>

namespace app {

// One filled figure of a picture.
struct Figure {
    ui::Path path;
    ui::Argb colour;
};

// The program's icon, a gold star on a blue tile, as the figures of a
// size x size picture, back to front. The window icon is the 20-pixel one;
// the desktop icons are drawn from the same figures at their own sizes.
std::vector<Figure> programIconFigures(int size);
std::string programIcon(int size);  // PNG

ui::Bitmap backgroundPicture();  // 640 x 470, drawn straight into a bitmap (no PNG round trip at start-up)
std::string windowIcon();        // 20 x 20, programIcon(20)
std::string pinIcon();           // 22 x 22, "窗口置顶"
std::string unpinIcon();         // 22 x 22, "取消置顶"
std::string chatIcon();          // 20 x 20, "联系QQ"
std::string talkIcon();          // 25 x 25, "联系旺旺"
std::string globeIcon();         // 22 x 22, "打开官网"
std::string resumeIcon();        // 22 x 22, "继续上次采集"
std::string rankIcon();          // 22 x 22, "排名跟踪"

}  // namespace app
