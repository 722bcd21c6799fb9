#pragma once
// A picture control: shows an image (PNG, JPEG, BMP, GIF) in one of four
// draw modes, stepping through the frames of an animated GIF.

#include "ui/Bitmap.h"
#include "ui/Control.h"

#include <array>
#include <string>
#include <vector>

namespace ui {

enum PictureDrawMode : int {
    PICTURE_NATURAL = 0,    // natural size at the top-left corner
    PICTURE_STRETCHED = 1,  // stretched to the control
    PICTURE_CENTRED = 2,    // natural size, centred
    PICTURE_NINE_GRID = 3,  // nine-grid stretched with the margins (plain stretch when they are all 0)
};

struct PictureOptions {
    std::array<int, 4> nineGrid{0, 0, 0, 0};  // left, top, right, bottom margins
    bool takesMouse = true;                   // false: presses fall through to the window (dragging it)
    int opacity = 255;
    bool visible = true;
};

class Picture : public Control {
public:
    Picture() = default;
    ~Picture() override;

    bool createPicture(SkinWindow* owner, float x, float y, float w, float h, const std::string& imageBytes,
                       int drawMode = PICTURE_NATURAL, const PictureOptions& options = {});
    // Replaces the picture (bytes may be empty: nothing is shown).
    void setImage(const std::string& bytes);
    // Replaces the picture with a decoded bitmap (one frame).
    void setBitmap(const Bitmap& bitmap);
    void setDrawMode(int drawMode);
    int drawMode() const { return m_drawMode; }
    void setTakesMouse(bool on) { m_takesMouse = on; }
    bool takesMouse() const { return m_takesMouse; }

    int frameCount() const { return static_cast<int>(m_frames.size()); }
    int currentFrame() const { return m_frame; }

    int onEvent(int code, std::intptr_t wparam, std::intptr_t lparam) override;

protected:
    void paint() override;

private:
    void startAnimation();
    // Takes the new frames (decoded on the calling thread) on the window thread.
    void replaceFrames(std::string bytes, std::vector<Bitmap> frames, std::vector<int> delays);

    std::string m_bytes;
    std::vector<Bitmap> m_frames;
    std::vector<int> m_delays;
    int m_frame = 0;
    int m_drawMode = PICTURE_NATURAL;
    std::array<int, 4> m_nineGrid{0, 0, 0, 0};
    bool m_takesMouse = true;
};

}  // namespace ui
