// The rank chart. Sections:
//   colours and text   small helpers over cairo and pango
//   what is shown      the lines worked out from the history, before drawing
//   drawing            title, axes, grid, band, lines, markers, legend
//   files              PNG and SVG made in memory, then written whole

#include "ranks/RankChart.h"

#include "support/AtomicFile.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace ranks {
namespace {

// ---------------------------------------------------------------------------
// Colours and text

constexpr const char* kDefaultFamily = "Noto Sans CJK SC";  // the toolkit's default face
// Caps the lines of either chart and sizes the palette. Raising it without adding colours would
// leave the new palette entries zero, which draws as black.
constexpr std::size_t kMaxLines = 12;
// Also the least depth of the position axis (see describe). The share chart's axis label spells
// out the number ten as plain text, so the two must change together.
constexpr int kTopPositions = 10;  // the share chart counts keywords ranked this high or higher
constexpr double kPi = 3.14159265358979323846;

constexpr std::uint32_t kPalette[kMaxLines] = {0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd, 0x8c564b,
                                               0xe377c2, 0x17becf, 0xbcbd22, 0x393b79, 0x637939, 0xad494a};
constexpr std::uint32_t kBackground = 0xffffff, kInk = 0x222222, kMuted = 0x707070, kAxis = 0x9a9a9a, kGrid = 0xe6e6e6,
                        kBand = 0xf2f2f2;

void setColour(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

enum class Weight { Normal, Bold };

// One line of text laid out by pango in the chart's face, cut with an
// ellipsis when given a width to fit. The language is zh-cn so that Chinese
// takes the simplified forms, as everywhere in the program.
class TextLine {
public:
    // The text is laid out and measured here, so width() and height() can steer the layout before
    // anything is drawn. The cairo context is only borrowed and must outlive the object. A
    // maxWidth of zero or less means no limit, so callers that need a cut must pass something
    // above zero.
    TextLine(cairo_t* cr, const std::string& family, const std::string& text, double px, Weight weight,
             double maxWidth = 0)
        : m_cr(cr), m_layout(pango_cairo_create_layout(cr)) {
        // Grey antialiasing keeps text free of colour fringes; unhinted
        // metrics measure the same in PNG and SVG.
        PangoContext* context = pango_layout_get_context(m_layout);
        pango_context_set_language(context, pango_language_from_string("zh-cn"));
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        // The layout was created before its context got the language and font options; without
        // this call it could keep using what it worked out from the old settings.
        pango_layout_context_changed(m_layout);
        PangoFontDescription* font = pango_font_description_new();
        pango_font_description_set_family(font, family.c_str());
        pango_font_description_set_absolute_size(font, std::max(1.0, px) * PANGO_SCALE);
        pango_font_description_set_weight(font, weight == Weight::Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_layout_set_font_description(m_layout, font);
        pango_font_description_free(font);
        // A line break inside a name must not start a second line, since callers place the next
        // text by this one's height.
        pango_layout_set_single_paragraph_mode(m_layout, TRUE);
        if (maxWidth > 0) {
            pango_layout_set_width(m_layout, static_cast<int>(maxWidth * PANGO_SCALE));
            pango_layout_set_ellipsize(m_layout, PANGO_ELLIPSIZE_END);
        }
        // Names come from users and pages: pango takes valid UTF-8 only.
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        // Pango copies the text, so the repaired copy can be freed at once. It ends in a null
        // byte, hence the length of -1.
        pango_layout_set_text(m_layout, valid, -1);
        g_free(valid);
        PangoRectangle logical{};
        // The logical rectangle takes in the font's full line height, not just the ink, so a line
        // without tall letters still gets its usual spacing.
        pango_layout_get_extents(m_layout, nullptr, &logical);
        m_width = static_cast<double>(logical.width) / PANGO_SCALE;
        m_height = static_cast<double>(logical.height) / PANGO_SCALE;
    }
    // The layout's one reference is dropped here; a copied object would drop it a second time,
    // which is why copying is deleted.
    ~TextLine() { g_object_unref(m_layout); }
    TextLine(const TextLine&) = delete;
    TextLine& operator=(const TextLine&) = delete;

    double width() const { return m_width; }
    double height() const { return m_height; }

    // Draws the text with its top left corner at (x, y).
    void draw(double x, double y, std::uint32_t colour) const {
        setColour(m_cr, colour);
        cairo_move_to(m_cr, x, y);
        // The transformation may have changed since the text was laid out, as it does in
        // drawUpwards, and the layout has to be told before it is shown.
        pango_cairo_update_layout(m_cr, m_layout);
        pango_cairo_show_layout(m_cr, m_layout);
    }
    // Draws the text turned a quarter left (reading upwards), centred on (cx, cy).
    void drawUpwards(double cx, double cy, std::uint32_t colour) const {
        // After the turn the text's own x axis points up the page and its y axis points right, so
        // the origin must be the lower left corner of the turned box. Text 60 wide and 16 high
        // centred on (20, 100) starts at (12, 130), and reaches up to y = 70 and right to x = 28.
        cairo_save(m_cr);
        cairo_translate(m_cr, cx - m_height / 2, cy + m_width / 2);
        cairo_rotate(m_cr, -kPi / 2);
        draw(0, 0, colour);
        cairo_restore(m_cr);
    }

private:
    cairo_t* m_cr;
    PangoLayout* m_layout;
    double m_width = 0, m_height = 0;
};

// ---------------------------------------------------------------------------
// What is shown

enum class Mark { None, Point, Band };  // not measured; a value; measured but not in the top

// marks and values run in parallel, indexed like the history's runs. A value counts only where the
// mark is Point; elsewhere it is a filler 0, which must not be plotted. In the share chart 0 can
// also be a real value, so test the mark, not the value.
struct Line {
    std::string name;
    std::uint32_t colour = 0;
    std::vector<Mark> marks;     // one per run
    std::vector<double> values;  // per run: the position, or the share in percent
};

struct ChartContent {
    enum class Kind { Positions, Shares } kind = Kind::Positions;
    std::string title;
    std::string message;  // not empty: there is nothing to plot, and this says why
    std::vector<Line> lines;
    std::size_t leftOut = 0;  // lines not shown (beyond twelve)
    int maxPosition = 10;     // positions: the lowest position on the axis
    int positionStep = 1;     // positions: between labelled positions
    bool band = false;        // positions: some point is not in the top
    bool measured = false;    // some point is shown at all
};

// The status the chart uses for run r, keyword k, target t: a run that does
// not hold the keyword, or a ranked entry without a position, measured
// nothing.
RankStatus statusAt(const RankHistory& history, std::size_t r, std::size_t k, std::size_t t) {
    // A position below 1 would be drawn above the top of the axis and would count as a top ten
    // rank in the share chart, so such an entry is turned into a gap.
    if (!history.holds(r, k)) return RankStatus::NotMeasured;
    const RankEntry& e = history.at(r, k, t);
    if (e.status == RankStatus::Ranked && e.position < 1) return RankStatus::NotMeasured;
    return e.status;
}

// Colours given by the style repeat when there are more lines than colours: with three of them,
// the fourth line takes the first again. The mask drops anything above the 24 bits of red, green
// and blue.
std::uint32_t lineColour(const ChartStyle& style, std::size_t i) {
    if (!style.colours.empty()) return style.colours[i % style.colours.size()] & 0xffffff;
    return kPalette[i % kMaxLines];
}

// The keywords of the one-target chart: those whose ranked positions spread
// widest over the runs first, ties in keyword order; at most twelve.
std::vector<std::size_t> pickKeywords(const RankHistory& history, const std::vector<std::size_t>& keywords,
                                      std::size_t& leftOut) {
    // Positions 3, 8 and 5 give a spread of 5. Runs where the keyword was not in the top add
    // nothing to it, and a keyword ranked once or never has spread 0, so it comes after all that
    // moved. The stable sort is what keeps equal spreads in keyword order.
    std::vector<std::pair<std::size_t, int>> moves;  // keyword, spread
    for (std::size_t k : keywords) {
        int low = INT_MAX, high = 0;
        for (std::size_t r = 0; r < history.runs.size(); ++r) {
            if (statusAt(history, r, k, 0) != RankStatus::Ranked) continue;
            low = std::min(low, history.at(r, k, 0).position);
            high = std::max(high, history.at(r, k, 0).position);
        }
        moves.emplace_back(k, high >= low ? high - low : 0);
    }
    std::stable_sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    // The comparison comes first because the sizes are unsigned: a plain subtraction would wrap to
    // a huge number for fewer than twelve keywords.
    leftOut = moves.size() > kMaxLines ? moves.size() - kMaxLines : 0;
    std::vector<std::size_t> picked;
    for (std::size_t i = 0; i < moves.size() && i < kMaxLines; ++i) picked.push_back(moves[i].first);
    return picked;
}

// The smallest of 1, 2, 5, 10, 20, 25, 50, 100, ... that labels `top`
// positions with at most `ticks` steps.
int niceStep(int top, int ticks) {
    // The division rounds up. For top 37 and 5 ticks, step 1 needs 37 steps, 2 needs 19, 5 needs 8
    // and 10 needs 4, so 10 is taken. The arithmetic is in long long so that adding the step to a
    // very large top cannot overflow; if no step in the table is wide enough, the whole range
    // becomes one step.
    static const int kMantissas[] = {1, 2, 5, 10, 20, 25, 50};
    for (long long scale = 1; scale < INT_MAX / 100; scale *= 100)
        for (int m : kMantissas) {
            const long long step = m * scale;
            if ((top + step - 1) / step <= ticks) return static_cast<int>(step);
        }
    return top;
}

// Decides everything about the chart that does not depend on its size in pixels. When there is
// nothing to plot it returns early with a message and no lines, but keeps the title, which
// drawMessage still shows.
ChartContent describe(const RankHistory& history, const ChartStyle& style) {
    ChartContent c;
    const std::size_t targets = std::min(history.targets.size(), kMaxLines);
    for (std::size_t t = 0; t < targets; ++t) c.title += (t ? ", " : "") + history.targets[t].text();
    if (history.targets.size() > targets)
        c.title += " (+" + std::to_string(history.targets.size() - targets) + " more)";
    // A later test overwrites an earlier message, so an entirely empty history reports that there
    // are no runs. The keyword test below gives way to a message already set.
    if (history.targets.empty()) c.message = "no targets to show";
    if (history.keywords.empty()) c.message = "no keywords to show";
    if (history.runs.empty()) c.message = "no runs to show";
    std::vector<std::size_t> keywords;
    // A negative keyword means all of them. An index from 0 up narrows the chart to that keyword
    // and adds its name to the title.
    if (style.keyword >= 0) {
        if (static_cast<std::size_t>(style.keyword) >= history.keywords.size()) {
            if (c.message.empty()) c.message = "no such keyword to show";
        } else {
            keywords.push_back(static_cast<std::size_t>(style.keyword));
            c.title += " \u2014 " + history.keywords[keywords[0]];
        }
    } else {
        for (std::size_t k = 0; k < history.keywords.size(); ++k) keywords.push_back(k);
    }
    if (!c.message.empty()) return c;

    const std::size_t runs = history.runs.size();
    // The number of targets in the history chooses the chart: with one, each line is a keyword and
    // shows positions; with several, each line is a target and shows the share of keywords it
    // ranks high for.
    if (history.targets.size() == 1) {
        c.kind = ChartContent::Kind::Positions;
        int lowest = 1;
        for (std::size_t k : pickKeywords(history, keywords, c.leftOut)) {
            // The number of lines so far is this line's index, so colours follow the order of
            // pickKeywords. A keyword's colour can therefore change when new runs alter the
            // spreads.
            Line line{history.keywords[k], lineColour(style, c.lines.size()), {}, {}};
            for (std::size_t r = 0; r < runs; ++r) {
                const RankStatus status = statusAt(history, r, k, 0);
                const int position = history.at(r, k, 0).position;
                line.marks.push_back(status == RankStatus::Ranked     ? Mark::Point
                                     : status == RankStatus::NotInTop ? Mark::Band
                                                                      : Mark::None);
                line.values.push_back(status == RankStatus::Ranked ? position : 0);
                if (status == RankStatus::Ranked) lowest = std::max(lowest, position);
                if (status == RankStatus::NotInTop) c.band = true;
                if (status != RankStatus::NotMeasured) c.measured = true;
            }
            c.lines.push_back(std::move(line));
        }
        // The axis covers at least ten positions, so a line moving between 1 and 3 is not
        // stretched over the whole height; a lowest position of 34 extends it to 34. This minimum
        // also keeps the divisor (top - 1) in drawChart above zero.
        c.maxPosition = std::max(kTopPositions, lowest);
    } else {
        c.kind = ChartContent::Kind::Shares;
        for (std::size_t t = 0; t < targets; ++t) {
            Line line{history.targets[t].text(), lineColour(style, t), {}, {}};
            for (std::size_t r = 0; r < runs; ++r) {
                // Only measured keywords count in the divisor, and those not in the top are among
                // them. With 8 keywords of which 5 were measured and 2 ranked in the top ten, the
                // share is 40%, not 25%.
                int measured = 0, top = 0;
                for (std::size_t k : keywords) {
                    const RankStatus status = statusAt(history, r, k, t);
                    if (status == RankStatus::NotMeasured) continue;
                    ++measured;
                    if (status == RankStatus::Ranked && history.at(r, k, t).position <= kTopPositions) ++top;
                }
                // A run that measured nothing for this target becomes a gap instead of 0%, which
                // would look like a loss of all ranks; the same test avoids dividing by zero.
                line.marks.push_back(measured ? Mark::Point : Mark::None);
                line.values.push_back(measured ? 100.0 * top / measured : 0);
                if (measured) c.measured = true;
            }
            c.lines.push_back(std::move(line));
        }
        c.leftOut = history.targets.size() - targets;
    }
    return c;
}

// ---------------------------------------------------------------------------
// Drawing

// Sizes grow with the picture, text more slowly than the rest so that a
// small chart stays legible.
struct Metrics {
    double pad, titlePx, labelPx, tickPx, legendPx, lineWidth, dot;
};

// A picture of 1200x700 gives the factor 1. Half that size gives 0.7 and twice that size 1.6, so
// sizes change more slowly than the picture does. The tighter of the two sides decides, which
// keeps a wide but low chart from getting text too tall for it.
Metrics metricsFor(int width, int height) {
    const double scale = std::min(width / 1200.0, height / 700.0);
    const double f = std::clamp(0.4 + 0.6 * scale, 0.5, 3.0);
    Metrics m{};
    m.pad = std::max(6.0, 16 * f);
    m.titlePx = 20 * f;
    m.labelPx = 14 * f;
    m.tickPx = 13 * f;
    m.legendPx = 14 * f;
    m.lineWidth = std::max(2.0, 2.5 * f);
    m.dot = std::max(2.5, 4 * f);
    return m;
}

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    double right() const { return x + w; }
    double bottom() const { return y + h; }
};

void fillRect(cairo_t* cr, const Rect& r, std::uint32_t colour) {
    setColour(cr, colour);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
}

// A rectangle's outline on whole pixels, so a one-pixel line stays sharp.
void strokeRect(cairo_t* cr, const Rect& r, std::uint32_t colour) {
    setColour(cr, colour);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, std::round(r.x) + 0.5, std::round(r.y) + 0.5, std::round(r.w), std::round(r.h));
    cairo_stroke(cr);
}

// Meant for level or upright lines: only the coordinate across the line is moved to the middle of
// a pixel, while the ends along it stay where the caller put them.
void hairline(cairo_t* cr, double x0, double y0, double x1, double y1, std::uint32_t colour) {
    setColour(cr, colour);
    cairo_set_line_width(cr, 1);
    const bool flat = std::abs(y0 - y1) < 0.01;
    const double ax = flat ? x0 : std::round(x0) + 0.5, bx = flat ? x1 : std::round(x1) + 0.5;
    const double ay = flat ? std::round(y0) + 0.5 : y0, by = flat ? std::round(y1) + 0.5 : y1;
    cairo_move_to(cr, ax, ay);
    cairo_line_to(cr, bx, by);
    cairo_stroke(cr);
}

void dot(cairo_t* cr, double x, double y, double radius, std::uint32_t colour) {
    // Starting a new sub-path keeps cairo from joining the circle to a point left over from
    // earlier drawing with a straight line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, radius, 0, 2 * kPi);
    setColour(cr, colour);
    cairo_fill(cr);
}

// The inside is filled with the background first, so the chart line running into the marker does
// not show through. The fill keeps the path because the stroke needs it again.
void ring(cairo_t* cr, double x, double y, double radius, double width, std::uint32_t colour) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, radius, 0, 2 * kPi);
    setColour(cr, kBackground);
    cairo_fill_preserve(cr);
    setColour(cr, colour);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

// A run's label under the axis: its date in local time ("12-14", with the
// year when the runs span several years, with the time when another run
// started the same day) and its number.
struct RunLabels {
    std::vector<std::string> dates, numbers;
};

// Works in two passes, because a run's format depends on all the others: the first counts runs per
// day and per year, the second writes the labels. A run without a usable start time is left out of
// both counts and gets an empty date, so that dates and numbers stay in step with the runs.
RunLabels runLabels(const std::vector<RunColumn>& runs) {
    RunLabels labels;
    std::vector<std::tm> times(runs.size());
    std::vector<bool> known(runs.size());
    std::map<int, int> perDay;
    std::map<int, int> years;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].startedMs <= 0) continue;
        const std::time_t seconds = static_cast<std::time_t>(runs[i].startedMs / 1000);
        known[i] = localtime_r(&seconds, &times[i]) != nullptr;
        if (!known[i]) continue;
        // The key packs year, month and day into one number, with tm_year counted from 1900 and
        // tm_mon from 0: 14 December 2024 is 1241114. The second pass must build it the same way
        // to find the count.
        ++perDay[(times[i].tm_year * 100 + times[i].tm_mon) * 100 + times[i].tm_mday];
        ++years[times[i].tm_year];
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        labels.numbers.push_back("#" + std::to_string(runs[i].id));
        if (!known[i]) {
            labels.dates.emplace_back();
            continue;
        }
        const std::tm& t = times[i];
        const bool sameDay = perDay[(t.tm_year * 100 + t.tm_mon) * 100 + t.tm_mday] > 1;
        const char* format =
            years.size() > 1 ? (sameDay ? "%Y-%m-%d %H:%M" : "%Y-%m-%d") : (sameDay ? "%m-%d %H:%M" : "%m-%d");
        char text[40];
        labels.dates.emplace_back(text, std::strftime(text, sizeof text, format, &t));
    }
    return labels;
}

void drawMessage(cairo_t* cr, const std::string& family, const ChartContent& content, int width, int height,
                 const Metrics& m) {
    const Rect frame{m.pad, m.pad, width - 2 * m.pad, height - 2 * m.pad};
    strokeRect(cr, frame, kAxis);
    if (!content.title.empty()) {
        const TextLine title(cr, family, content.title, m.titlePx, Weight::Bold, frame.w - m.pad);
        title.draw(frame.x + m.pad / 2, frame.y + m.pad / 2, kInk);
    }
    const TextLine message(cr, family, content.message, m.labelPx * 1.2, Weight::Normal, frame.w - m.pad);
    message.draw(width / 2.0 - message.width() / 2, height / 2.0 - message.height() / 2, kMuted);
}

// The order of the layout matters: title and legend sizes come first, then the plot's height,
// which decides how many y labels fit; only the width of those labels fixes the plot's left edge
// and so the places of the runs. Grid and axes are painted before the lines, which would otherwise
// be covered.
void drawChart(cairo_t* cr, const RankHistory& history, const ChartContent& content, int width, int height,
               const std::string& family) {
    const Metrics m = metricsFor(width, height);
    fillRect(cr, {0, 0, double(width), double(height)}, kBackground);
    if (!content.message.empty()) {
        drawMessage(cr, family, content, width, height, m);
        return;
    }
    // At least one run exists from here on, since describe sets a message for an empty history;
    // front(), back() and the (runs - 1) below rely on that.
    const std::size_t runs = history.runs.size();

    // Title line: the names on the left, the runs shown on the right.
    std::string span =
        std::to_string(runs) + (runs == 1 ? " run" : " runs") + ", #" + std::to_string(history.runs.front().id);
    if (runs > 1) span += " \u2013 #" + std::to_string(history.runs.back().id);
    const TextLine spanText(cr, family, span, m.tickPx, Weight::Normal);
    // Three pads are taken off: one at each edge and one between the texts. The floor of 1 matters
    // because TextLine reads zero or less as no limit, and the title would then run over the text
    // on the right.
    const TextLine title(cr, family, content.title, m.titlePx, Weight::Bold,
                         std::max(1.0, width - 3 * m.pad - spanText.width()));
    title.draw(m.pad, m.pad, kInk);
    spanText.draw(width - m.pad - spanText.width(), m.pad + title.height() - spanText.height() - 1, kMuted);

    // Legend on the right; its text shrinks when the lines do not fit.
    const bool positions = content.kind == ChartContent::Kind::Positions;
    std::vector<std::string> names;
    for (const Line& line : content.lines) names.push_back(line.name);
    if (content.leftOut)
        names.push_back("+" + std::to_string(content.leftOut) + (positions ? " more keywords" : " more targets"));
    const double plotTop = m.pad + title.height() + m.pad;
    double legendPx = m.legendPx;
    {
        // Text height follows the font size, so scaling by room / need makes the entries fit. 13
        // names 18 pixels high need about 316 pixels; with 200 free, a 14 pixel font shrinks to
        // about 8.9. It does not go below 6.
        const TextLine probe(cr, family, "Ag", legendPx, Weight::Normal);
        const double room = height - plotTop - m.pad, need = names.size() * probe.height() * 1.35;
        if (need > room && need > 0) legendPx = std::max(6.0, legendPx * room / need);
    }
    const double swatch = 2.2 * m.legendPx;
    double legendText = 0;
    for (const std::string& name : names)
        legendText = std::max(legendText, TextLine(cr, family, name, legendPx, Weight::Normal).width());
    // The extra pixel keeps rounding from cutting the widest name when it is laid out again at
    // exactly this width. Names take at most 22% of the picture, 264 of 1200 pixels, and longer
    // ones end in an ellipsis.
    legendText = std::min(legendText + 1, 0.22 * width);
    const double legendW = swatch + m.pad / 2 + legendText;

    // Axis texts and the plot's rectangle.
    const TextLine yLabel(cr, family, positions ? "position" : "keywords in top 10 (%)", m.labelPx, Weight::Normal);
    const TextLine xLabel(cr, family, "run", m.labelPx, Weight::Normal);
    const TextLine probe(cr, family, "0123456789#", m.tickPx, Weight::Normal);
    const double tickLine = probe.height();
    Rect plot;
    plot.y = plotTop;
    const double xTicksH = 2 * tickLine + m.pad / 3;
    plot.h = std::max(10.0, height - m.pad - xLabel.height() - m.pad / 3 - xTicksH - plot.y);

    // Vertical scale: positions from 1 at the top (with a band for "not in
    // top" under them) or shares from 100% at the top to 0% at the bottom.
    const double inset = m.dot * 2;
    const double bandH = content.band ? std::max(1.6 * tickLine, 3 * m.dot) : 0;
    const double mainTop = plot.y + inset;
    const double mainBottom = plot.bottom() - (content.band ? bandH + inset : inset);
    const double mainH = std::max(1.0, mainBottom - mainTop);
    int top = content.maxPosition, step = 20;
    if (positions) {
        // Allows one label per 2.2 text heights, from 2 to 10. With 400 pixels and text 18 high,
        // that gives 10; for a lowest position of 37 the step becomes 5 and the axis is extended
        // to 40, so that its bottom end falls on a label.
        const int ticks = std::clamp(static_cast<int>(mainH / (tickLine * 2.2)), 2, 10);
        step = niceStep(top, ticks);
        top = ((top + step - 1) / step) * step;
        step = niceStep(top, ticks);
    } else if (mainH / (tickLine * 1.5) < 5) {
        // Too low for the six labels from 0% to 100% in steps of 20, so only 0%, 50% and 100% are
        // shown.
        step = 50;
    }
    // Position 1 lies at mainTop and larger numbers lie lower: with an axis to 40 over 390 pixels,
    // position 14 is 130 pixels down. Shares run the other way, up from mainBottom.
    auto yOf = [&](double value) {
        return positions ? mainTop + (value - 1) / (top - 1) * mainH : mainBottom - value / 100 * mainH;
    };
    const double bandY = plot.bottom() - bandH / 2;
    std::vector<std::pair<double, std::string>> yTicks;  // y, label
    if (positions) {
        yTicks.emplace_back(yOf(1), "1");
        // The distance test drops a label that would touch the "1" above it, and also the repeated
        // 1 when the step is 1.
        for (int p = step; p <= top; p += step)
            if (yOf(p) - yOf(1) >= tickLine * 1.2) yTicks.emplace_back(yOf(p), std::to_string(p));
        if (content.band) yTicks.emplace_back(bandY, "not in top");
    } else {
        for (int p = 0; p <= 100; p += step) yTicks.emplace_back(yOf(p), std::to_string(p) + "%");
    }
    double yTicksW = 0;
    for (const auto& tick : yTicks)
        yTicksW = std::max(yTicksW, TextLine(cr, family, tick.second, m.tickPx, Weight::Normal).width());
    plot.x = m.pad + yLabel.height() + m.pad / 2 + yTicksW + m.pad / 2;
    plot.w = std::max(10.0, width - m.pad - legendW - m.pad - plot.x);

    // Band, grid and the y axis's labels.
    if (content.band) fillRect(cr, {plot.x, plot.bottom() - bandH, plot.w, bandH}, kBand);
    for (const auto& [y, label] : yTicks) {
        // The band's label gets no grid line. The exact comparison works because the tick holds
        // the very value of bandY, not one calculated again.
        if (!content.band || y != bandY) hairline(cr, plot.x, y, plot.right(), y, kGrid);
        const TextLine text(cr, family, label, m.tickPx, Weight::Normal);
        text.draw(plot.x - m.pad / 2 - text.width(), y - text.height() / 2, kMuted);
    }
    yLabel.drawUpwards(m.pad + yLabel.height() / 2, plot.y + plot.h / 2, kInk);

    // Runs lie evenly along the x axis; labels are thinned to fit, the newest
    // always labelled.
    const double xInset = std::max(m.dot * 3, std::min(plot.w * 0.04, 3 * m.pad));
    const double xSpan = std::max(0.0, plot.w - 2 * xInset);
    // A single run sits in the middle, which also avoids dividing by zero. The multiplication
    // comes before the division so that it is done in floating point.
    auto xOf = [&](std::size_t r) { return runs > 1 ? plot.x + xInset + xSpan * r / (runs - 1) : plot.x + plot.w / 2; };
    const RunLabels labels = runLabels(history.runs);
    double labelW = 0;
    for (std::size_t r = 0; r < runs; ++r) {
        labelW = std::max(labelW, TextLine(cr, family, labels.dates[r], m.tickPx, Weight::Normal).width());
        labelW = std::max(labelW, TextLine(cr, family, labels.numbers[r], m.tickPx, Weight::Normal).width());
    }
    // Labels 45 pixels wide with a pad of 16 need 61 pixels; at a spacing of 20 every fourth run
    // gets one. The tiny lower bound avoids a division by zero when the plot has no width left for
    // the runs.
    const double spacing = runs > 1 ? xSpan / (runs - 1) : plot.w;
    const std::size_t every =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil((labelW + m.pad) / std::max(spacing, 1e-6))));
    for (std::size_t r = 0; r < runs; ++r) {
        const double x = xOf(r);
        // Counting back from the last run is what keeps the newest labelled: with 10 runs and
        // every fourth labelled, these are the runs at index 9, 5 and 1.
        const bool labelled = (runs - 1 - r) % every == 0;
        if (labelled) hairline(cr, x, plot.y, x, plot.bottom(), kGrid);
        // Runs without a label still get a tick mark, unless they are less than 4 pixels apart and
        // the marks would merge into a solid bar.
        if (labelled || spacing >= 4) hairline(cr, x, plot.bottom(), x, plot.bottom() + m.pad / 4, kAxis);
        if (!labelled) continue;
        double y = plot.bottom() + m.pad / 3;
        // The date comes first and the number below it. A run without a date still uses up the
        // first line, so the numbers stay level along the axis. The pointer comparison tells which
        // of the two is being drawn.
        for (const std::string* text : {&labels.dates[r], &labels.numbers[r]}) {
            const TextLine line(cr, family, *text, m.tickPx, Weight::Normal);
            const double left = std::clamp(x - line.width() / 2, m.pad / 2, width - m.pad / 2 - line.width());
            line.draw(left, y, text == &labels.dates[r] ? kInk : kMuted);
            y += tickLine;
        }
    }
    xLabel.draw(plot.x + plot.w / 2 - xLabel.width() / 2, plot.bottom() + m.pad / 3 + xTicksH, kInk);
    strokeRect(cr, plot, kAxis);

    // The lines, the first drawn last so that it lies on top. A segment joins
    // two neighbouring runs that both measured; one going to or from the
    // band is dashed, since the band is no position.
    // Markers shrink when runs crowd, so that neighbours stay apart.
    const double radius = std::clamp(spacing * 0.3, 1.5, m.dot);
    // Lines and markers are confined to the plot. The matching restore lifts the clip, without
    // which the legend would not appear, and puts the line caps and joins back.
    cairo_save(cr);
    cairo_rectangle(cr, plot.x, plot.y, plot.w, plot.h);
    cairo_clip(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (std::size_t i = content.lines.size(); i-- > 0;) {
        const Line& line = content.lines[i];
        // A run in the band has only the filler 0 as its value, so its height must come from bandY
        // and not from the scale.
        auto yAt = [&](std::size_t r) { return line.marks[r] == Mark::Band ? bandY : yOf(line.values[r]); };
        setColour(cr, line.colour);
        cairo_set_line_width(cr, m.lineWidth);
        for (std::size_t r = 0; r + 1 < runs; ++r) {
            // A run that measured nothing breaks the line; its neighbours are not joined across
            // it, so a gap in the data stays visible.
            if (line.marks[r] == Mark::None || line.marks[r + 1] == Mark::None) continue;
            const bool dashed = line.marks[r] == Mark::Band || line.marks[r + 1] == Mark::Band;
            const double dash[] = {3 * m.lineWidth, 2 * m.lineWidth};
            // A count of 0 switches dashing off for solid segments. The round caps lengthen each
            // dash by one line width, so the visible pattern is about 4 widths of line and 1 of
            // gap.
            cairo_set_dash(cr, dash, dashed ? 2 : 0, 0);
            cairo_move_to(cr, xOf(r), yAt(r));
            cairo_line_to(cr, xOf(r + 1), yAt(r + 1));
            cairo_stroke(cr);
        }
        // Rings are stroked, so a dash left from the last segment would break up their outline.
        // Markers follow once all segments of their line are drawn, so that they lie on top of
        // them.
        cairo_set_dash(cr, nullptr, 0, 0);
        for (std::size_t r = 0; r < runs; ++r) {
            if (line.marks[r] == Mark::Point) dot(cr, xOf(r), yAt(r), radius, line.colour);
            if (line.marks[r] == Mark::Band) ring(cr, xOf(r), yAt(r), radius * 1.2, m.lineWidth * 0.7, line.colour);
        }
    }
    cairo_restore(cr);
    // Axes and labels remain in this case, since the runs exist; only the plot would look empty
    // without an explanation.
    if (!content.measured) {
        const TextLine none(cr, family, "nothing measured in these runs", m.labelPx, Weight::Normal, plot.w);
        none.draw(plot.x + plot.w / 2 - none.width() / 2, plot.y + plot.h / 2 - none.height() / 2, kMuted);
    }

    // The legend: a piece of each line with its marker, and the name in the
    // line's colour.
    const double legendX = width - m.pad - legendW;
    double y = plot.y;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const TextLine text(cr, family, names[i], legendPx, Weight::Normal, legendText);
        const double mid = y + text.height() / 2;
        // Names past the last line can only be the entry that counts what was left out; it has no
        // colour or marker of its own.
        if (i < content.lines.size()) {
            const std::uint32_t colour = content.lines[i].colour;
            setColour(cr, colour);
            cairo_set_line_width(cr, m.lineWidth);
            cairo_move_to(cr, legendX, mid);
            cairo_line_to(cr, legendX + swatch, mid);
            cairo_stroke(cr);
            dot(cr, legendX + swatch / 2, mid, m.dot, colour);
            text.draw(legendX + swatch + m.pad / 2, y, colour);
        } else {
            text.draw(legendX + swatch + m.pad / 2, y, kMuted);
        }
        y += text.height() * 1.35;
    }
}

// ---------------------------------------------------------------------------
// Files

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    // Cairo hands over the file in pieces, in order; the closure is the string they are gathered
    // in.
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

enum class Format { Png, Svg };

// The chart as the bytes of a PNG or SVG file; empty, with `error` saying
// why, when cairo fails.
std::string render(Format format, const RankHistory& history, int width, int height, const ChartStyle& style,
                   std::string& error) {
    // For SVG, cairo writes into this string while the surface is alive and up to its finish, so
    // the string must outlive the surface.
    std::string bytes;
    cairo_surface_t* surface = format == Format::Png
                                   ? cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)
                                   : cairo_svg_surface_create_for_stream(appendBytes, &bytes, width, height);
    // Makes the SVG's size count in pixels, like that of the PNG.
    if (format == Format::Svg) cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
    cairo_t* cr = cairo_create(surface);
    drawRankChart(cr, history, width, height, style);
    // Cairo keeps the first error and ignores later drawing, so one check after the whole chart is
    // enough. It has to be read before the context is destroyed.
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS && format == Format::Png) {
        cairo_surface_flush(surface);
        status = cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
    }
    // The SVG is complete only once the surface is finished, and an error while writing its end
    // shows only in the surface's status, hence the second check. The PNG was written out above,
    // while its pixels could still be read.
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = cairo_status_to_string(status);
        return {};
    }
    return bytes;
}

}  // namespace

// Draws at the caller's current origin and leaves the caller's clip, dash and colour as they were.
// A null context or a size without area draws nothing.
void drawRankChart(cairo_t* cr, const RankHistory& history, int width, int height, const ChartStyle& style) {
    if (cr == nullptr || width <= 0 || height <= 0) return;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    // A dash pattern set by the caller would otherwise carry over into the grid lines and frames.
    cairo_set_dash(cr, nullptr, 0, 0);
    drawChart(cr, history, describe(history, style), width, height,
              style.fontFamily.empty() ? kDefaultFamily : style.fontFamily);
    cairo_restore(cr);
}

// Returns an empty string on success, else a sentence saying why not. Name, size and folder are
// checked before drawing, so these mistakes cost no rendering.
std::string writeRankChart(const std::string& path, const RankHistory& history, int width, int height,
                           const ChartStyle& style) {
    namespace fs = std::filesystem;
    const fs::path file(path);
    std::string extension = file.extension().string();
    // The ending is compared in lower case, so "chart.PNG" is accepted. The cast to unsigned char
    // is needed because tolower is undefined for negative values, which bytes outside ASCII can
    // be.
    for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (extension != ".png" && extension != ".svg")
        return "cannot write " + path + ": a chart's file name must end in .png or .svg";
    const Format format = extension == ".png" ? Format::Png : Format::Svg;
    // A PNG is painted in memory at four bytes per pixel, so the largest square picture already
    // takes 1 GiB.
    constexpr int kLargest = 16384;
    if (width < 1 || height < 1 || width > kLargest || height > kLargest)
        return "cannot write " + path + ": a chart is 1 to " + std::to_string(kLargest) +
               " pixels wide and high, not " + std::to_string(width) + "x" + std::to_string(height);
    std::error_code ec;
    // A bare file name has no parent path and means the current folder. The error code overloads
    // make a failed lookup count as "no folder" instead of throwing.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec)) return "cannot write " + path + ": there is no folder " + folder.string();
    if (fs::is_directory(file, ec)) return "cannot write " + path + ": it is a folder";

    std::string error;
    const std::string bytes = render(format, history, width, height, style, error);
    // Nothing is written unless the whole picture was rendered, so a drawing failure does not
    // touch a file already at this path.
    if (bytes.empty()) return "cannot write " + path + ": " + (error.empty() ? "the chart could not be drawn" : error);
    if (const int failed = support::writeFileAtomically(path, bytes).error)
        return "cannot write " + path + ": " + std::strerror(failed);
    return {};
}

}  // namespace ranks
