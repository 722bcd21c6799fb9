/*
 * Tests ranks::writeRankChart() by what ends up in the files it writes. Histories are built by
 * hand: makeHistory() sets up runs, keywords and targets, rank() and notInTop() fill in single
 * entries, and ranks::findMovement() runs once the entries are in place. For most PNG tests
 * drawn() then writes the chart and reads it back as a Picture, whose pixels are counted by area
 * and colour. Each line is given a strong colour of its own, so a test can tell from the pixels
 * where it runs, breaks or is absent. The last tests look at files, messages and folder contents.
 */
#include "ranks/RankChart.h"

#include <cairo/cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ranks::RankHistory;
using ranks::RankStatus;

// Far enough apart that near() takes no pixel for two of them, and none passes dark(): even the
// green's 0xa0 is 160, over the limit of 140.
constexpr std::uint32_t kRed = 0xff0000, kBlue = 0x0000ff, kGreen = 0x00a000;

// A history of `runs` runs a day apart, every keyword held by every run and
// nothing measured yet.
RankHistory makeHistory(int runs, const std::vector<std::string>& keywords, const std::vector<std::string>& targets) {
    RankHistory history;
    // Run ids start at 1 while the index r starts at 0; the step of 86'400'000 is a day in
    // milliseconds.
    for (int r = 0; r < runs; ++r)
        history.runs.push_back({r + 1, 1'734'000'000'000 + r * 86'400'000LL, store::RunState::Finished});
    history.keywords = keywords;
    for (const std::string& text : targets) {
        std::string error;
        auto target = ranks::Target::parse(text, error);
        EXPECT_TRUE(target) << error;
        // A target that doesn't parse fails the test but is left out here, so the targets after it
        // would move down one index.
        if (target) history.targets.push_back(*target);
    }
    // Runs, keywords and targets are complete before allocate(), and setHolds() and at() are used
    // only after it. Keep this order when adding to the setup.
    history.allocate();
    for (int r = 0; r < runs; ++r)
        for (std::size_t k = 0; k < keywords.size(); ++k) history.setHolds(r, k, true);
    return history;
}

// Indexes count from 0, positions from 1. The entry is changed in place and its movement is not
// touched, so findMovement() has to run after the last call.
void rank(RankHistory& history, std::size_t r, std::size_t k, std::size_t t, int position) {
    ranks::RankEntry& e = history.at(r, k, t);
    e.status = RankStatus::Ranked;
    e.position = position;
    e.url = "https://" + history.targets[t].text() + "/" + std::to_string(position);
    e.resultsSeen = 100;
}

// Only the status and the count of results are written. An entry ranked before keeps its old
// position and url, as in movingKeywords(), so the chart has to go by the status.
void notInTop(RankHistory& history, std::size_t r, std::size_t k, std::size_t t) {
    ranks::RankEntry& e = history.at(r, k, t);
    e.status = RankStatus::NotInTop;
    e.resultsSeen = 100;
}

// A folder of its own for each test, under the test program's TMPDIR.
fs::path testFolder() {
    // There is a current test only while one runs, so this can't be called while test parameters
    // are being set up.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Names of parameterised tests contain slashes, which would otherwise make nested folders:
    // "RankChart/ChartSizes" becomes "RankChart_ChartSizes".
    for (char& c : name)
        if (c == '/') c = '_';
    const fs::path folder = fs::temp_directory_path() / "charts" / name;
    // Clears what an earlier run left, but also what the same test wrote before. A test that
    // compares the folder's contents must call this once and must not use drawn() afterwards.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Bare names, subfolders included but not entered. Being a set, the result doesn't depend on the
// order in which the directory is read.
std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A file that can't be opened gives an empty string, so the checks on the content fail rather than
// the reading.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Area {
    int x0, y0, x1, y1;  // x1 and y1 excluded
};

// A PNG read back with cairo, with pixel queries.
class Picture {
public:
    // cairo returns an error surface instead of null when the file can't be read. The destructor
    // can therefore destroy it in either case, and ok() has to be checked before pixels are read.
    explicit Picture(const fs::path& path) : m_surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Picture() { cairo_surface_destroy(m_surface); }
    // A copy would destroy the same surface a second time; drawn() hands out a unique_ptr for this
    // reason.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    bool ok() const { return cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(m_surface); }
    int height() const { return cairo_image_surface_get_height(m_surface); }
    Area all() const { return {0, 0, width(), height()}; }

    // The stride is in bytes, so the row is found first and only then indexed as 32-bit pixels.
    // The mask drops the top byte, which is alpha or unused. Coordinates aren't checked here; the
    // caller keeps them inside the picture.
    std::uint32_t rgb(int x, int y) const {
        const unsigned char* row =
            cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface);
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xffffff;
    }

    // The area is clipped to the picture, so one lying wholly outside counts 0. A check that
    // expects 0 proves something only if its area is inside.
    int count(const Area& a, const std::function<bool(std::uint32_t)>& pick) const {
        int n = 0;
        for (int y = std::max(0, a.y0); y < std::min(height(), a.y1); ++y)
            for (int x = std::max(0, a.x0); x < std::min(width(), a.x1); ++x) n += pick(rgb(x, y)) ? 1 : 0;
        return n;
    }

    // The longest row of neighbouring picked pixels, and the row it is in.
    std::pair<int, int> longestRow(const std::function<bool(std::uint32_t)>& pick) const {
        // The result when nothing is picked: length 0 in row -1.
        std::pair<int, int> best{0, -1};
        for (int y = 0; y < height(); ++y) {
            int run = 0;
            for (int x = 0; x < width(); ++x) {
                // A pixel that isn't picked starts the count again, so gaps aren't bridged: three
                // picked, one not, two picked gives 3.
                run = pick(rgb(x, y)) ? run + 1 : 0;
                // Strictly longer, so of equally long rows the topmost is kept. For a thick flat
                // line that is its upper edge.
                if (run > best.first) best = {run, y};
            }
        }
        return best;
    }

private:
    cairo_surface_t* m_surface;
};

// Shift 16 gives red, 8 green and 0 blue: channel(0x00a000, 8) is 160.
int channel(std::uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xff); }

// Allows 40 either way in each channel, so slightly blended edge pixels still count: for kRed,
// 0xff2828 passes and 0xff2929 doesn't. The colour is captured by value, so the function can
// outlive the call.
std::function<bool(std::uint32_t)> near(std::uint32_t colour) {
    return [colour](std::uint32_t rgb) {
        for (int shift : {0, 8, 16})
            if (std::abs(channel(rgb, shift) - channel(colour, shift)) > 40) return false;
        return true;
    };
}

// Text and axes are grey or black; only the lines and their legend have colour.
bool coloured(std::uint32_t rgb) {
    const int r = channel(rgb, 16), g = channel(rgb, 8), b = channel(rgb, 0);
    // Grey has equal channels and a spread of 0, whatever its brightness; kGreen has a spread of
    // 160.
    return std::max({r, g, b}) - std::min({r, g, b}) > 50;
}

bool dark(std::uint32_t rgb) { return channel(rgb, 16) < 140 && channel(rgb, 8) < 140 && channel(rgb, 0) < 140; }

// Takes even the palest grey, which dark() would miss.
bool notWhite(std::uint32_t rgb) { return rgb != 0xffffff; }

// The other style fields keep their defaults. Colours go to the lines in the order drawn, which is
// how the tests know which line they are looking at.
ranks::ChartStyle colours(std::vector<std::uint32_t> list) {
    ranks::ChartStyle style;
    style.colours = std::move(list);
    return style;
}

// Writes the chart as a PNG in the test's folder and reads it back.
std::unique_ptr<Picture> drawn(const RankHistory& history, int width, int height, const ranks::ChartStyle& style) {
    // Empties the test's folder, so a second call in one test deletes the first chart. The first
    // Picture stays usable because its pixels are already in memory.
    const fs::path path = testFolder() / "chart.png";
    const std::string error = ranks::writeRankChart(path.string(), history, width, height, style);
    // An empty string means success. ASSERT macros can't be used in a function that returns a
    // value, so callers check ok() themselves before reading pixels.
    EXPECT_EQ(error, "");
    auto picture = std::make_unique<Picture>(path);
    EXPECT_TRUE(picture->ok());
    EXPECT_EQ(picture->width(), width);
    EXPECT_EQ(picture->height(), height);
    return picture;
}

// Three keywords over five runs, one target; the first moves the most.
RankHistory movingKeywords() {
    RankHistory h = makeHistory(5, {"北京 天气", "weather beijing", "天气预报"}, {"example.com"});
    // From run to run the first keyword moves 7, 5, 10 and 11 places, the second 1, 1, 2 and 1,
    // the third not at all. This makes the first keyword the first line, drawn in the first
    // colour.
    const int positions[3][5] = {{2, 9, 4, 14, 3}, {5, 6, 5, 7, 6}, {8, 8, 8, 8, 8}};
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t r = 0; r < 5; ++r) rank(h, r, k, 0, positions[k][r]);
    // Replaces the third keyword's 8 in the third run, so the chart holds both kinds of point.
    notInTop(h, 2, 2, 0);
    ranks::findMovement(h);
    return h;
}

struct Size {
    int width, height;
};

class ChartSizes : public testing::TestWithParam<Size> {};

TEST_P(ChartSizes, PngHasTheSizeLinesTitleAndLegend) {
    // Areas and most limits are fractions of the picture, so the same checks serve both sizes. At
    // 1200x700 the plot area below runs from 150 to 900 across and 87 to 612 down, and a line
    // needs more than 120 pixels in it.
    const auto [w, h] = GetParam();
    const auto picture = drawn(movingKeywords(), w, h, colours({kRed, kBlue, kGreen}));
    ASSERT_TRUE(picture->ok());
    // The first line (the keyword that moved most) crosses the plot, left of the legend.
    EXPECT_GT(picture->count({w / 8, h / 8, w * 3 / 4, h * 7 / 8}, near(kRed)), w / 10);
    EXPECT_GT(picture->count({w / 8, h / 8, w * 3 / 4, h * 7 / 8}, near(kBlue)), w / 10);
    // Title text along the top.
    EXPECT_GT(picture->count({0, 0, w / 2, h / 12}, dark), 20);
    // The legend on the right names each line in its colour.
    for (std::uint32_t colour : {kRed, kBlue, kGreen})
        EXPECT_GT(picture->count({w * 3 / 4, h / 12, w, h / 2}, near(colour)), 10) << std::hex << colour;
    // Axis labels: dark text left of the plot and under it.
    EXPECT_GT(picture->count({0, h / 4, w / 20, h * 3 / 4}, dark), 10);
    EXPECT_GT(picture->count({w / 4, h * 9 / 10, w * 3 / 4, h}, dark), 10);
}

// The size becomes part of the test's name, such as "600x350", and through testFolder() part of
// its folder's name.
INSTANTIATE_TEST_SUITE_P(RankChart, ChartSizes, testing::Values(Size{1200, 700}, Size{600, 350}), [](const auto& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
});

// Position 5, then the middle run as the case says, then position 5: a flat
// line unless the middle run measured nothing.
struct MiddleRun {
    const char* name;
    // Called when the outer runs are ranked and before findMovement(), so it may change any entry.
    std::function<void(RankHistory&)> set;
    bool gap;
};

class ChartMiddleRun : public testing::TestWithParam<MiddleRun> {};

// Both kinds of case share the drawing and differ only in what the middle third, 400 to 800
// across, may hold.
TEST_P(ChartMiddleRun, NotMeasuredLeavesAGapNeverADrop) {
    const MiddleRun& c = GetParam();
    RankHistory h = makeHistory(3, {"k"}, {"example.com"});
    rank(h, 0, 0, 0, 5);
    rank(h, 2, 0, 0, 5);
    c.set(h);
    ranks::findMovement(h);
    const int w = 1200, ht = 700;
    const auto picture = drawn(h, w, ht, colours({kRed}));
    ASSERT_TRUE(picture->ok());
    // The two outer points are drawn either way (the legend is at the top right).
    EXPECT_GT(picture->count({0, 0, w / 3, ht}, near(kRed)), 10);
    // Starts a quarter of the way down to keep the legend's red out of the count.
    EXPECT_GT(picture->count({w * 2 / 3, ht / 4, w, ht}, near(kRed)), 10);
    const int middle = picture->count({w / 3, 0, w * 2 / 3, ht}, near(kRed));
    // Looks at the whole picture, so the legend's red and the point markers count too. The limit
    // of w / 20, or 60 pixels, leaves room for them while a joined line is far over it.
    const int longest = picture->longestRow(near(kRed)).first;
    if (c.gap) {
        EXPECT_EQ(middle, 0);
        EXPECT_LT(longest, w / 20);
    } else {
        EXPECT_GT(middle, w / 4);
        EXPECT_GT(longest, w / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(RankChart, ChartMiddleRun,
                         testing::Values(MiddleRun{"Measured", [](RankHistory& h) { rank(h, 1, 0, 0, 5); }, false},
                                         MiddleRun{"NotMeasured", [](RankHistory&) {}, true},
                                         MiddleRun{"NotHeldByTheRun",
                                                   [](RankHistory& h) {
                                                       // The entry is ranked like its neighbours, but the
                                                       // run doesn't hold the keyword. That has to win over
                                                       // the entry, and the line must break.
                                                       rank(h, 1, 0, 0, 5);
                                                       h.setHolds(1, 0, false);
                                                   },
                                                   true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RankChart, NotInTopSitsOnABandUnderThePositions) {
    RankHistory h = makeHistory(3, {"k"}, {"example.com"});
    rank(h, 0, 0, 0, 1);
    // Position 1 on both sides puts the ranked points at the top, as far as possible from where
    // this one belongs.
    notInTop(h, 1, 0, 0);
    rank(h, 2, 0, 0, 1);
    ranks::findMovement(h);
    const int w = 1200, ht = 700;
    const auto picture = drawn(h, w, ht, colours({kRed}));
    ASSERT_TRUE(picture->ok());
    // The ranked points are high; the middle run's marker is low, under them.
    EXPECT_GT(picture->count({0, 0, w / 3, ht / 4}, near(kRed)), 10);
    const Area middle{w * 2 / 5, 0, w * 3 / 5, ht};
    int lowest = -1;
    // Goes down one row at a time, so the last row with red wins; rows are counted from the top,
    // and the largest number is the lowest on the screen.
    for (int y = 0; y < ht; ++y)
        if (picture->count({middle.x0, y, middle.x1, y + 1}, near(kRed)) > 0) lowest = y;
    EXPECT_GT(lowest, ht * 3 / 4);
    // The marker is hollow: up from its bottom come its ring, its inside and
    // its ring again.
    int left = w, right = -1;
    for (int x = middle.x0; x < middle.x1; ++x)
        if (near(kRed)(picture->rgb(x, lowest))) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    ASSERT_LE(left, right);
    // The bottom row of a ring is centred under it, so the middle of its red pixels is the column
    // that passes through the hollow.
    const int cx = (left + right) / 2;
    std::string seen;
    for (int y = lowest; y > lowest - 30; --y) {
        const char c = near(kRed)(picture->rgb(cx, y)) ? 'r' : '-';
        // Adds a letter only when the colour changes, so the thickness of the ring doesn't matter.
        // Reading upwards, two red rows, five others and two red give "r-r", where a filled marker
        // would give "r-" at its top.
        if (seen.empty() || seen.back() != c) seen += c;
    }
    EXPECT_EQ(seen.substr(0, 3), "r-r");
}

// With several targets each line is the share of the run's measured
// keywords ranked in the top 10: 100%, 50% and 0% here, so the three flat
// lines are evenly spaced. Each target has a different count of keywords
// not measured, so counting them would break the spacing.
TEST(RankChart, SeveralTargetsShowTheShareInTheTopTen) {
    RankHistory h = makeHistory(4, {"a", "b", "c", "d", "e"}, {"one.com", "two.com", "three.com"});
    for (std::size_t r = 0; r < 4; ++r) {
        // If "e" were counted after all, the shares would be 2 of 3, 3 of 5 and 1 of 3 instead of
        // 100%, 50% and 0%.
        h.setHolds(r, 4, false);  // "e": ranked below, but no run holds it
        rank(h, r, 0, 0, 1);      // one.com: 1 and 10 are in, "c" and "d" not measured
        // Position 10 is the last one that counts; the 11 of two.com is the first that doesn't.
        rank(h, r, 1, 0, 10);
        rank(h, r, 4, 0, 50);
        rank(h, r, 0, 1, 3);  // two.com: 3 and 2 are in, 11 and "d" are not
        rank(h, r, 1, 1, 11);
        rank(h, r, 2, 1, 2);
        notInTop(h, r, 3, 1);
        rank(h, r, 4, 1, 1);
        notInTop(h, r, 0, 2);  // three.com: none in, "c" and "d" not measured
        notInTop(h, r, 1, 2);
        rank(h, r, 4, 2, 1);
    }
    ranks::findMovement(h);
    const int w = 1200, ht = 700;
    const auto picture = drawn(h, w, ht, colours({kRed, kBlue, kGreen}));
    ASSERT_TRUE(picture->ok());
    // Each pair is the length of the longest row and its distance from the top, so a higher share
    // has a smaller row number.
    const auto [redLength, red] = picture->longestRow(near(kRed));
    const auto [blueLength, blue] = picture->longestRow(near(kBlue));
    const auto [greenLength, green] = picture->longestRow(near(kGreen));
    EXPECT_GT(redLength, w / 2);
    EXPECT_GT(blueLength, w / 2);
    EXPECT_GT(greenLength, w / 2);
    EXPECT_LT(red, blue);
    EXPECT_LT(blue, green);
    // longestRow() favours the upper edge of each line, so the three rows are comparable; 3 pixels
    // are left for rounding and blended edges.
    EXPECT_NEAR(blue - red, green - blue, 3);
    // The legend names the three targets in their colours.
    for (std::uint32_t colour : {kRed, kBlue, kGreen})
        EXPECT_GT(picture->count({w * 3 / 4, ht / 12, w, ht / 2}, near(colour)), 10) << std::hex << colour;
}

TEST(RankChart, AKeywordAskedForIsTheOnlyLine) {
    RankHistory h = makeHistory(3, {"top", "lower"}, {"example.com"});
    for (std::size_t r = 0; r < 3; ++r) {
        rank(h, r, 0, 0, 2);
        rank(h, r, 1, 0, 8);
    }
    ranks::findMovement(h);
    const int w = 1200, ht = 700;
    const auto both = drawn(h, w, ht, colours({kRed, kBlue}));
    // The row of "lower" at position 8 while both lines are drawn, kept to compare with the chart
    // of that keyword alone.
    const auto [allBlueLength, allBlue] = both->longestRow(near(kBlue));
    EXPECT_GT(both->longestRow(near(kRed)).first, w / 2);
    EXPECT_GT(allBlueLength, w / 2);

    ranks::ChartStyle style = colours({kRed, kBlue});
    // An index into the history's keywords, so 1 is "lower". As the only line it takes the first
    // colour, red, though it was blue before.
    style.keyword = 1;
    const auto one = drawn(h, w, ht, style);
    const auto [redLength, red] = one->longestRow(near(kRed));
    EXPECT_GT(redLength, w / 2);
    // Leaving out the line at position 2 must not rescale the axis.
    EXPECT_NEAR(red, allBlue, 1);  // the same position 8
    // Counts the whole picture, so the legend may not keep an entry in the second colour either.
    EXPECT_EQ(one->count(one->all(), near(kBlue)), 0);
}

// Thirteen keywords: twelve zigzag, one stays put at position 1. Only the
// twelve that moved are drawn, so no flat line is left.
TEST(RankChart, ShowsTheTwelveKeywordsThatMovedMost) {
    std::vector<std::string> keywords;
    for (int k = 0; k < 13; ++k) keywords.push_back("keyword " + std::to_string(k));
    RankHistory h = makeHistory(3, keywords, {"example.com"});
    for (std::size_t r = 0; r < 3; ++r) {
        rank(h, r, 0, 0, 1);
        // Each of these drops 20 places in the middle run and climbs back: keyword 12 goes 22, 42,
        // 22. Keyword 0 doesn't move and has to be the one left out.
        for (std::size_t k = 1; k < 13; ++k) rank(h, r, k, 0, r == 1 ? 30 + int(k) : 10 + int(k));
    }
    ranks::findMovement(h);
    const int w = 1200, ht = 700;
    // The default style is used, so the lines' colours aren't known here and coloured() stands in
    // for near(). The limit is 240 pixels, and a flat line would be over 600.
    EXPECT_LT(drawn(h, w, ht, {})->longestRow(coloured).first, w / 5);

    // Without the thirteenth the flat one is among the twelve.
    RankHistory twelve = makeHistory(3, {keywords.begin(), keywords.begin() + 12}, {"example.com"});
    // Entries are copied whole, with the movement already found, so findMovement() isn't called
    // again. The indexes match because the twelve are the first of the thirteen.
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t k = 0; k < 12; ++k) twelve.at(r, k, 0) = h.at(r, k, 0);
    EXPECT_GT(drawn(twelve, w, ht, {})->longestRow(coloured).first, w / 2);
}

struct Nothing {
    const char* name;
    // A function rather than a history, so that makeHistory() and its checks run inside the test
    // and not while the cases are registered.
    std::function<RankHistory()> history;
    int keyword;
};

class ChartWithNothing : public testing::TestWithParam<Nothing> {};

TEST_P(ChartWithNothing, ShowsAMessageInAFrame) {
    ranks::ChartStyle style;
    style.keyword = GetParam().keyword;
    const auto picture = drawn(GetParam().history(), 600, 350, style);
    ASSERT_TRUE(picture->ok());
    // The centre of a 600x350 picture: the middle half across and 35 rows either side of row 175.
    EXPECT_GT(picture->count({150, 140, 450, 210}, dark), 10);
    // No coloured pixel anywhere means neither a line nor a legend entry was drawn.
    EXPECT_EQ(picture->count(picture->all(), coloured), 0);
    EXPECT_GT(picture->count({0, 0, 600, 30}, notWhite), 100);  // the frame's top
}

INSTANTIATE_TEST_SUITE_P(RankChart, ChartWithNothing,
                         testing::Values(Nothing{"NoRuns", [] { return makeHistory(0, {"a"}, {"example.com"}); }, -1},
                                         Nothing{"NoKeywords", [] { return makeHistory(3, {}, {"example.com"}); }, -1},
                                         Nothing{"NoTargets", [] { return makeHistory(3, {"a"}, {}); }, -1},
                                         Nothing{"NoSuchKeyword", [] { return makeHistory(3, {"a"}, {"example.com"}); },
                                                 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RankChart, TinyAndCrowdedChartsDraw) {
    RankHistory h = makeHistory(300, {"a", "b"}, {"example.com"});
    for (std::size_t r = 0; r < 300; ++r) {
        // Positions run from 1 to 97 and start again, with a jump from 97 to 1 between runs 96 and
        // 97.
        rank(h, r, 0, 0, 1 + static_cast<int>(r % 97));
        // Runs 0, 3, 6 and so on stay unmeasured for "b", so its points come in pairs with a gap
        // between them.
        if (r % 3) notInTop(h, r, 1, 0);
    }
    ranks::findMovement(h);
    // At 1x1 and 60x30 there is hardly room for labels or a plot. Only success and the exact size
    // are asked for, not what is drawn.
    for (const Size& size : {Size{1, 1}, Size{60, 30}, Size{1200, 700}}) {
        const auto picture = drawn(h, size.width, size.height, {});
        EXPECT_TRUE(picture->ok());
    }
}

TEST(RankChart, SvgForSvgNamesInAnyCase) {
    const fs::path folder = testFolder();
    for (const char* name : {"chart.svg", "chart.SVG"}) {
        const fs::path path = folder / name;
        // No size is given, so this covers the default one as well.
        ASSERT_EQ(ranks::writeRankChart(path.string(), movingKeywords()), "");
        const std::string svg = readFile(path);
        // rfind() with position 0 can only match at the very start, so this asks whether the text
        // begins with either form.
        EXPECT_TRUE(svg.rfind("<?xml", 0) == 0 || svg.rfind("<svg", 0) == 0) << svg.substr(0, 40);
        EXPECT_NE(svg.find("<svg"), std::string::npos);
        EXPECT_NE(svg.find("<path"), std::string::npos);
        // Path data that begins with a move, so the path isn't empty.
        EXPECT_NE(svg.find(" d=\"M"), std::string::npos);
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
    }
    const fs::path png = folder / "chart.PNG";
    ASSERT_EQ(ranks::writeRankChart(png.string(), movingKeywords(), 600, 350), "");
    // Opened directly, because drawn() would empty the folder and lose the SVG files compared
    // next.
    EXPECT_TRUE(Picture(png).ok());
    // Also shows that no working file is left behind. The two SVG names are separate files only
    // where the file system tells case apart.
    EXPECT_EQ(filesIn(folder), (std::set<std::string>{"chart.svg", "chart.SVG", "chart.PNG"}));
}

TEST(RankChart, ReplacesAFileWhole) {
    const fs::path folder = testFolder();
    const fs::path path = folder / "chart.png";
    // The temporary stream is closed at the end of this statement, so the old content is on disk
    // before the chart is written.
    std::ofstream(path) << "not a picture";
    ASSERT_EQ(ranks::writeRankChart(path.string(), movingKeywords(), 600, 350), "");
    const Picture picture(path);
    EXPECT_TRUE(picture.ok());
    EXPECT_EQ(picture.width(), 600);
    // The chart took the place of the old file, with nothing else left beside it.
    EXPECT_EQ(filesIn(folder), std::set<std::string>{"chart.png"});
}

struct Refusal {
    const char* name;
    std::string file;  // under the test's folder
    int width, height;
    // Each part has to appear somewhere in the message, in any order.
    std::vector<std::string> said;  // in the message besides the file
};

class ChartRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(ChartRefusals, NamesTheFileAndLeavesNothing) {
    const Refusal& c = GetParam();
    const fs::path folder = testFolder();
    // Made for each case, though only "AFolder" writes to it, and made before the folder is listed
    // so that it belongs to the expected contents.
    fs::create_directory(folder / "folder.png");
    const std::set<std::string> before = filesIn(folder);
    const fs::path path = folder / c.file;
    const std::string error = ranks::writeRankChart(path.string(), movingKeywords(), c.width, c.height);
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    for (const std::string& part : c.said) EXPECT_NE(error.find(part), std::string::npos) << error;
    // Catches a partly written chart, and for "MissingFolder" also a folder created on the way.
    EXPECT_EQ(filesIn(folder), before);
    // The list holds names only, so a file put in place of the folder would pass the comparison
    // above.
    EXPECT_TRUE(fs::is_directory(folder / "folder.png"));
}

// To std::filesystem the name ".png" is a stem without an extension, so it is refused like
// "chart". For sizes the message must repeat the numbers as given, such as "0x700", and the size
// limit is tried with an SVG, so it isn't for PNG alone.
INSTANTIATE_TEST_SUITE_P(RankChart, ChartRefusals,
                         testing::Values(Refusal{"OtherExtension", "chart.jpg", 1200, 700, {".png", ".svg"}},
                                         Refusal{"NoExtension", "chart", 1200, 700, {".png", ".svg"}},
                                         Refusal{"ExtensionAlone", ".png", 1200, 700, {".png", ".svg"}},
                                         Refusal{"MissingFolder", "missing/chart.png", 1200, 700, {"no folder"}},
                                         Refusal{"AFolder", "folder.png", 1200, 700, {"is a folder"}},
                                         Refusal{"NoSize", "chart.png", 0, 700, {"0x700"}},
                                         Refusal{"TooLarge", "chart.svg", 1200, 100000, {"1200x100000"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
