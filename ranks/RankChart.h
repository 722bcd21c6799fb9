#pragma once
// RankChart: a rank history as a line chart, drawn with cairo and pango.
//
// With one target: position over runs, position 1 at the top, one line per
// keyword (at most 12, those that moved most first) with a legend. With
// several targets: one line per target, the share of measured keywords in
// the top 10. Runs lie on the x axis in order, evenly spaced and labelled by
// date. A run that did not measure a point leaves a gap in its line, never a
// drop; a keyword measured but not in the top sits on a band below the
// positions.

#include "ranks/RankHistory.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace ranks {

struct ChartStyle {
    std::string fontFamily;  // empty: the toolkit's default face (Noto Sans CJK SC)
    // Only this keyword (an index into the history's keywords); -1: all.
    int keyword = -1;
    // The lines' colours (0xRRGGBB) in legend order, repeated when there are
    // more lines; empty: a built-in palette of twelve.
    std::vector<std::uint32_t> colours;
};

// Draws the chart into the rectangle (0, 0, width, height) of `cr`.
void drawRankChart(cairo_t* cr, const RankHistory& history, int width, int height, const ChartStyle& style = {});

// Writes the chart to `path`: SVG for a name ending in ".svg", PNG for ".png"
// (any case). Empty on success, otherwise why not, naming the file; a file
// that cannot be made whole is not left behind.
std::string writeRankChart(const std::string& path, const RankHistory& history, int width = 1200, int height = 700,
                           const ChartStyle& style = {});

}  // namespace ranks
