// Writes the program's desktop icons into a hicolor icon theme folder:
//   program_icons OUTDIR SIZE...
// makes OUTDIR/hicolor/SIZExSIZE/apps/search-collector.png for each size and
// OUTDIR/hicolor/scalable/apps/search-collector.svg. The PNGs are painted by
// the toolkit from the window icon's figures (app/window/Artwork.h) at each size;
// the SVG writes the same figures, at the largest size, as SVG paths.
// Each file is written whole or not at all; the status is 1 on any failure.

#include "app/window/Artwork.h"
#include "ui/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;

// Writes `bytes` to a file beside `path`, then moves it into place.
bool writeWhole(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const fs::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            fs::remove(part, ec);
            return false;
        }
    }
    fs::rename(part, path, ec);
    if (ec) fs::remove(part, ec);
    return !ec;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", std::abs(v) < 0.0005 ? 0.0 : v);
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string point(double x, double y) { return number(x) + "," + number(y); }

// SVG path data for a toolkit path. An arc continues the figure with a line
// to its start, as cairo draws it, or starts the figure there; a full
// ellipse is written as two half arcs, since one SVG arc cannot close.
std::string pathData(const ui::Path& path) {
    std::string d;
    bool open = false;
    for (const auto& op : path.ops()) {
        switch (op.kind) {
        case 0:
            d += "M" + point(op.x, op.y);
            open = true;
            break;
        case 1:
            d += "L" + point(op.x, op.y);
            open = true;
            break;
        case 2: {
            const double from = op.from * kPi / 180;
            d += (open ? "L" : "M") + point(op.x + op.a * std::cos(from), op.y + op.b * std::sin(from));
            open = true;
            const int pieces = std::abs(op.sweep) > 180 ? 2 : 1;
            for (int i = 1; i <= pieces; ++i) {
                const double to = (op.from + op.sweep * i / pieces) * kPi / 180;
                d += "A" + number(op.a) + "," + number(op.b) + " 0 0 " + (op.sweep >= 0 ? "1 " : "0 ") +
                     point(op.x + op.a * std::cos(to), op.y + op.b * std::sin(to));
            }
            break;
        }
        case 3: d += "Z"; break;
        }
    }
    return d;
}

std::string svgIcon(int size) {
    const std::string side = std::to_string(size);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      side + "\" height=\"" + side + "\" viewBox=\"0 0 " + side + " " + side + "\">\n";
    for (const auto& figure : app::programIconFigures(size)) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", ui::redOf(figure.colour), ui::greenOf(figure.colour),
                      ui::blueOf(figure.colour));
        svg += std::string("  <path fill=\"") + colour + "\"";
        // The toolkit's opaque is alpha 254.
        if (ui::alphaOf(figure.colour) < 254)
            svg += " fill-opacity=\"" + number(ui::alphaOf(figure.colour) / 255.0) + "\"";
        svg += " d=\"" + pathData(figure.path) + "\"/>\n";
    }
    return svg + "</svg>\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: program_icons OUTDIR SIZE...\n");
        return 2;
    }
    const fs::path theme = fs::path(argv[1]) / "hicolor";
    int largest = 0;
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 1 || size > 1024) {
            std::fprintf(stderr, "program_icons: %s is no icon size\n", argv[i]);
            return 2;
        }
        largest = std::max(largest, size);
        const std::string side = std::to_string(size);
        const std::string png = app::programIcon(size);
        const fs::path file = theme / (side + "x" + side) / "apps" / "search-collector.png";
        if (png.empty() || !writeWhole(file, png)) {
            std::fprintf(stderr, "program_icons: %s could not be written\n", file.c_str());
            return 1;
        }
    }
    const fs::path svg = theme / "scalable" / "apps" / "search-collector.svg";
    if (!writeWhole(svg, svgIcon(largest))) {
        std::fprintf(stderr, "program_icons: %s could not be written\n", svg.c_str());
        return 1;
    }
    return 0;
}
