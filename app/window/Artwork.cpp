/*
 * Paints the window background and the icons from plain shapes, each on a new bitmap, with no
 * state shared between the functions. Shapes are laid down in call order, and the icons depend on
 * it: later shapes cover earlier ones or overlap them to close gaps. Rectangles are x, y, width
 * and height, with y growing downwards.
 */
#include "app/window/Artwork.h"

#include "ui/Bitmap.h"
#include "ui/Painter.h"

#include <cmath>

namespace app {
namespace {

using ui::Argb;
using ui::Path;
using ui::RectF;

constexpr Argb kWhite = 0xFEFFFFFF;
constexpr Argb kBlue = 0xFE2F6DB5;
constexpr Argb kDarkBlue = 0xFE1D4A82;

// A five-pointed star centred at (cx, cy).
Path star(float cx, float cy, float outer, float inner) {
    std::vector<ui::PointF> points;
    // Ten corners, 36 degrees apart, alternate between the outer and the inner radius. The start
    // at -90 degrees points the first tip upwards, because y grows downwards.
    for (int i = 0; i < 10; ++i) {
        const double angle = -3.14159265358979 / 2 + i * 3.14159265358979 / 5;
        const float r = i % 2 == 0 ? outer : inner;
        points.push_back({cx + static_cast<float>(r * std::cos(angle)), cy + static_cast<float>(r * std::sin(angle))});
    }
    return Path::polygon(points);
}

}  // namespace

// Works on its own bitmap alone, which lets main draw it on another thread while the toolkit
// starts.
ui::Bitmap backgroundPicture() {
    ui::Bitmap bitmap(640, 470);
    ui::Painter p(bitmap);
    // A deep blue caption band over a light body: white caption glyphs and
    // the controls' dark default texts both read well.
    p.fillGradient(Path::rect({0, 0, 640, 470}), {0, 0, 640, 470}, 0xFFE4EEF9, 0xFFC3D8EF, 1);
    p.fillGradient(Path::rect({0, 0, 640, 31}), {0, 0, 640, 31}, 0xFF4F86C6, 0xFF8DB6E2, 1);
    // The five rows under the band start with the band's end colour at alpha 0x60 and go to alpha
    // 0, which softens the edge.
    p.fillGradient(Path::rect({0, 31, 640, 5}), {0, 31, 640, 5}, 0x608DB6E2, 0x008DB6E2, 1);
    // Soft stars: the product picks results like stars from the sky.
    const struct {
        float x, y, r;
        int alpha;
    } stars[] = {
        {560, 15, 8, 70},  {520, 9, 4, 55},   {420, 20, 4, 50},  {600, 420, 9, 30},
        {470, 440, 5, 30}, {80, 440, 12, 40}, {620, 300, 8, 35}, {40, 200, 6, 35},
    };
    // Stars with a centre above y = 31 lie on the band and are white; the others lie on the light
    // body and are blue, where white would hardly show.
    for (const auto& s : stars)
        p.fillPath(star(s.x, s.y, s.r, s.r * 0.45f),
                   s.y < 31 ? ui::withAlpha(kWhite, s.alpha) : ui::withAlpha(kBlue, s.alpha));
    return bitmap;
}

std::vector<Figure> programIconFigures(int size) {
    // The figures are laid out on a 20-pixel grid and scaled: at size 40, k is 2 and the tile
    // starts at (2, 2), 36 pixels wide.
    const float k = size / 20.0f;
    return {
        {Path::rounded({k, k, 18 * k, 18 * k}, 6 * k), kBlue},
        {star(10 * k, 10.5f * k, 7.5f * k, 3.2f * k), 0xFEFFD54A},
    };
}

std::string programIcon(int size) {
    ui::Bitmap bitmap(size, size);
    ui::Painter p(bitmap);
    for (const auto& figure : programIconFigures(size)) p.fillPath(figure.path, figure.colour);
    return bitmap.encodePng();
}

std::string windowIcon() { return programIcon(20); }

std::string pinIcon() {
    ui::Bitmap bitmap(22, 22);
    ui::Painter p(bitmap);
    p.fillPath(Path::ellipse({6, 2, 10, 10}), kBlue);
    p.fillPath(Path::polygon({{8, 10}, {14, 10}, {11, 16}}), kBlue);
    // The needle starts at y = 15, inside the triangle that ends at 16, so no gap shows between
    // them.
    p.drawLine(11, 15, 11, 20, kDarkBlue, 1.5f);
    return bitmap.encodePng();
}

std::string unpinIcon() {
    ui::Bitmap bitmap(22, 22);
    ui::Painter p(bitmap);
    p.fillPath(Path::ellipse({6, 2, 10, 10}), 0xFE8A97A8);
    p.fillPath(Path::polygon({{8, 10}, {14, 10}, {11, 16}}), 0xFE8A97A8);
    p.drawLine(11, 15, 11, 20, 0xFE5D6875, 1.5f);
    // The red stroke has to come last to cross out the whole pin.
    p.drawLine(3, 3, 19, 19, 0xFEC0392B, 2);
    return bitmap.encodePng();
}

std::string chatIcon() {
    ui::Bitmap bitmap(20, 20);
    ui::Painter p(bitmap);
    p.fillPath(Path::rounded({1, 2, 18, 13}, 6), kBlue);
    p.fillPath(Path::polygon({{5, 14}, {4, 19}, {10, 14}}), kBlue);
    // Three dots, 4 pixels apart, at x = 5, 9 and 13.
    for (int i = 0; i < 3; ++i) p.fillPath(Path::ellipse({5.f + i * 4, 7.5f, 2.2f, 2.2f}), kWhite);
    return bitmap.encodePng();
}

std::string talkIcon() {
    ui::Bitmap bitmap(25, 25);
    ui::Painter p(bitmap);
    p.fillPath(Path::rounded({1, 2, 16, 12}, 6), 0xFEF39C12);
    // Drawn second, the blue bubble covers the corner of the orange one where they overlap, from
    // (8, 10) to (17, 14).
    p.fillPath(Path::rounded({8, 10, 16, 12}, 6), kBlue);
    p.fillPath(Path::polygon({{19, 21}, {22, 24}, {21, 20}}), kBlue);
    return bitmap.encodePng();
}

std::string globeIcon() {
    ui::Bitmap bitmap(22, 22);
    ui::Painter p(bitmap);
    p.fillPath(Path::ellipse({2, 2, 18, 18}), kBlue);
    p.strokePath(Path::ellipse({7, 2, 8, 18}), kWhite);
    p.drawLine(2, 11, 20, 11, kWhite);
    // The two parallels lie 4.5 pixels above and below the centre at y = 11. The circle of radius
    // 9 is about 15.6 wide there, so lines from 4 to 18 stay inside it.
    p.drawLine(4, 6.5f, 18, 6.5f, kWhite);
    p.drawLine(4, 15.5f, 18, 15.5f, kWhite);
    return bitmap.encodePng();
}

std::string resumeIcon() {
    ui::Bitmap bitmap(22, 22);
    ui::Painter p(bitmap);
    // A page with the play mark: go on where it stopped.
    p.fillPath(Path::rounded({3, 2, 13, 18}, 2), kBlue);
    p.drawLine(6, 6, 13, 6, kWhite);
    p.drawLine(6, 9, 11, 9, kWhite);
    // The white disc clears the page's lower corner so that the green mark stands out on it.
    p.fillPath(Path::ellipse({10, 10, 11, 11}), kWhite);
    p.fillPath(Path::polygon({{14, 12.5f}, {14, 18.5f}, {19, 15.5f}}), 0xFE27AE60);
    return bitmap.encodePng();
}

std::string rankIcon() {
    ui::Bitmap bitmap(22, 22);
    ui::Painter p(bitmap);
    // Three bars and a line climbing over them: positions that rise.
    p.fillRect({3, 13, 4, 7}, 0xFE8DB6E2);
    p.fillRect({9, 10, 4, 10}, 0xFE8DB6E2);
    p.fillRect({15, 6, 4, 14}, 0xFE8DB6E2);
    p.drawLine(2, 12, 9, 7, kBlue, 2);
    p.drawLine(9, 7, 13, 9, kBlue, 2);
    p.drawLine(13, 9, 20, 3, kBlue, 2);
    p.fillPath(Path::ellipse({17.5f, 1, 4, 4}), 0xFE27AE60);
    return bitmap.encodePng();
}

}  // namespace app
