// Labels, buttons, pictures and group boxes on the headless backend: their
// pictures at known points and their reactions to input.

#include "ui/Button.h"
#include "ui/GroupBox.h"
#include "ui/HeadlessBackend.h"
#include "ui/Label.h"
#include "ui/Picture.h"
#include "ui/SkinWindow.h"
#include "ui/Toolkit.h"

#include "support/Encoding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

using namespace ui;
using support::literals::operator""_gbk;

namespace {

// A skinned window without caption or buttons, square frame, of one colour.
struct TestWindow {
    // Declared before `skin`, so it is destroyed after it: the skin holds only the raw pointer
    // passed to `attach`, while this member owns the window.
    std::unique_ptr<NativeWindow> native;
    SkinWindow skin;

    // Uses `backend()`, so the toolkit must already be started; `ControlsTest::SetUpTestSuite`
    // sees to that. The skin is attached before the window is shown. Tests that need a known
    // backdrop pass their own colour or PNG bytes.
    explicit TestWindow(std::uint32_t colour = 0xF0F0F0, std::string picture = {}, int w = 320, int h = 200)
    {
        WindowParams params;
        params.width = w;
        params.height = h;
        native = backend().createWindow(params);
        AttachOptions options;
        options.background = std::move(picture);
        options.backgroundColour = colour;
        options.frameFlags = FRAME_SHADOW;
        options.cornerStyle = 0;
        skin.attach(native.get(), options);
        native->show(true);
    }
    // Runs before the members are destroyed, so the skin still exists while the native window goes
    // down. The check avoids a second `destroy()` when the window has already gone. Tests declare
    // their controls after the `TestWindow`, so those are destroyed before it.
    ~TestWindow()
    {
        if (!native->destroyed())
            native->destroy();
    }
    // The cast is unchecked and holds only because the toolkit runs on the headless backend.
    HeadlessWindow* headless() const { return static_cast<HeadlessWindow*>(native.get()); }
    // For mouse messages, whose last parameter is a packed point. Coordinates are those of the
    // window, not of a control: 50, 35 falls inside a button created at 20, 20. Key messages go to
    // `headless()->inject` directly.
    void inject(int msg, std::intptr_t wparam, int x, int y) { headless()->inject(msg, wparam, packPoint(x, y)); }
};

class ControlsTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. Another suite in the same process may have
    // started the toolkit already, hence the check; nothing here stops it again.
    static void SetUpTestSuite()
    {
        if (!toolkitStarted())
            startToolkit(makeHeadlessBackend());
    }
};

// Pixels of a picture with any coverage inside a rectangle.
int inkedPixels(const Bitmap& b, int x0, int y0, int x1, int y1)
{
    // The right and bottom bounds are exclusive, and the rectangle is clipped to the picture, so
    // one that lies wholly outside gives 0. Any alpha above 0 counts, whatever the colour.
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(b.height(), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(b.width(), x1); ++x)
            n += alphaOf(b.pixel(x, y)) > 0;
    return n;
}

// The rows of a picture that hold any ink: first and last.
std::pair<int, int> inkedRows(const Bitmap& b)
{
    // Both stay -1 for a picture without ink, so callers check `first` before they use the range.
    int first = -1, last = -1;
    for (int y = 0; y < b.height(); ++y) {
        if (inkedPixels(b, 0, y, b.width(), y + 1) > 0) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    return {first, last};
}

// Source-over of a plain ARGB colour onto another.
Argb over(Argb dst, Argb src)
{
    // The colours are not premultiplied, so each channel is weighted by alpha and divided by the
    // resulting alpha. Half-transparent white 0x80FFFFFF on opaque black gives sa = 0.502 and oa =
    // 1, so each channel becomes 128: 0xFF808080. On a clear destination (0) the source comes back
    // unchanged.
    const double sa = alphaOf(src) / 255.0, da = alphaOf(dst) / 255.0;
    const double oa = sa + da * (1 - sa);
    // Two fully transparent colours would otherwise divide by zero in `ch`.
    if (oa <= 0)
        return 0;
    auto ch = [&](int s, int d) { return static_cast<Argb>(std::lround((s * sa + d * da * (1 - sa)) / oa)); };
    return (static_cast<Argb>(std::lround(oa * 255)) << 24) | (ch(redOf(src), redOf(dst)) << 16) |
           (ch(greenOf(src), greenOf(dst)) << 8) | ch(blueOf(src), blueOf(dst));
}

void expectNear(Argb actual, Argb expected, int tolerance, const char* what)
{
    // Non-fatal checks, so one bad pixel reports all its wrong channels. Failures are located in
    // this helper, so `what` has to tell which sample was meant.
    EXPECT_NEAR(alphaOf(actual), alphaOf(expected), tolerance) << what;
    EXPECT_NEAR(redOf(actual), redOf(expected), tolerance) << what;
    EXPECT_NEAR(greenOf(actual), greenOf(expected), tolerance) << what;
    EXPECT_NEAR(blueOf(actual), blueOf(expected), tolerance) << what;
}

// A PNG of one colour.
std::string plainPng(int w, int h, Argb colour)
{
    Bitmap b(w, h);
    b.clear(colour);
    return b.encodePng();
}

// Two 1 x 1 frames, red then blue, 50 ms each.
std::string twoFrameGif()
{
    const unsigned char bytes[] = {'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00,
                                   0x80, 0x00, 0x00,                                // screen, 2-colour table
                                   0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF,              // red, blue
                                   0x21, 0xF9, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00,  // 50 ms
                                   0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,  // frame 1
                                   0x02, 0x02, 0x44, 0x01, 0x00,                                // index 0
                                   0x21, 0xF9, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00,              // 50 ms
                                   0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,  // frame 2
                                   0x02, 0x02, 0x4C, 0x01, 0x00,                                // index 1
                                   0x3B};
    // The length is given explicitly because the data contains zero bytes, at the first of which a
    // string built from the pointer alone would end.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// ---------------------------------------------------------------------------
// Label

TEST_F(ControlsTest, LabelSetToItsOwnTextDoesNotRepaint)
{
    TestWindow w;
    Label label;
    ASSERT_TRUE(label.createLabel(&w.skin, 10, 10, 120, 24, "状态：就绪"_gbk));
    int paints = 0;
    // Installed after `createLabel`, so the count covers only the paints caused by the `setText`
    // calls below.
    label.setEventHandler(EV_PAINT, [&](Control*, Control*, int, std::intptr_t, std::intptr_t) {
        ++paints;
        return 0;
    });
    // Showing the window and creating the label may already have presented, so the test compares
    // against this count rather than 0.
    const int presents = w.headless()->presentCount();

    EXPECT_EQ(label.setText("状态：就绪"_gbk), "状态：就绪"_gbk);
    EXPECT_EQ(paints, 0);
    EXPECT_EQ(w.headless()->presentCount(), presents);

    // No loop runs between this call and the checks, so the repaint and the present must both
    // happen before `setText` returns.
    EXPECT_EQ(label.setText("状态：采集中"_gbk), "状态：采集中"_gbk);
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(label.text(), "状态：采集中"_gbk);
    EXPECT_GT(w.headless()->presentCount(), presents);
}

TEST_F(ControlsTest, LabelTextSetFromWorkerIsPaintedOnWindowThread)
{
    TestWindow w;
    Label label;
    ASSERT_TRUE(label.createLabel(&w.skin, 10, 10, 120, 24, "a"));
    // Atomic because the handler would run on the worker if the paint were not handed over to the
    // window thread, which is the very case this test has to detect.
    std::atomic<bool> paintedOnWindowThread{false};
    label.setEventHandler(EV_PAINT, [&](Control*, Control*, int, std::intptr_t, std::intptr_t) {
        paintedOnWindowThread = isWindowThread();
        return 0;
    });
    std::atomic<bool> done{false};
    std::string answer;
    std::thread worker([&] {
        answer = label.setText("worker text");
        done = true;
    });
    // The loop must run before `join()`: the worker's text is painted on this thread, which
    // `join()` would block. This is an EXPECT rather than an ASSERT because leaving the test with
    // the thread unjoined would terminate the program. `answer` is a plain string and is read only
    // after the join.
    EXPECT_TRUE(runLoopUntil([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_EQ(answer, "worker text");
    EXPECT_TRUE(paintedOnWindowThread);
    EXPECT_EQ(label.text(), "worker text");
}

TEST_F(ControlsTest, LabelTextIsCentredOnItsMeasuredHeight)
{
    TestWindow w;
    Label label;
    ASSERT_TRUE(label.createLabel(&w.skin, 10, 10, 200, 60, "Hg中文"_gbk));
    const auto [first, last] = inkedRows(label.backBuffer());
    ASSERT_GE(first, 0);
    // The line box is centred; ink sits inside it near the middle.
    const float top = 2 + (56 - label.textHeight()) / 2;
    // The label is 60 high with 2 rows kept free above and below, which leaves 56. A text height
    // of 16 gives top = 2 + 40 / 2 = 22, so ink may lie in rows 21 to 39, one row of slack
    // included.
    EXPECT_GE(first, static_cast<int>(top) - 1);
    EXPECT_LE(last, static_cast<int>(top + label.textHeight()) + 1);
    EXPECT_NEAR((first + last) / 2.0, 30, 6);
}

TEST_F(ControlsTest, LabelGlowSpreadsFurtherThanOutlineAndPlainText)
{
    TestWindow w(0x202020);
    // Each call draws one effect on a fresh label that is gone when the lambda returns. It uses
    // EXPECT_TRUE because the ASSERT macros return without a value and cannot be used in a lambda
    // that returns an int.
    auto ink = [&](int effect) {
        Label label;
        LabelOptions o;
        o.textColour = argb(0x000000);
        o.effect = effect;
        o.effectColour = argb(0xFFFFFF, 200);
        EXPECT_TRUE(label.createLabel(&w.skin, 10, 10, 100, 40, "ABC", o));
        return inkedPixels(label.backBuffer(), 0, 0, 100, 40);
    };
    const int plain = ink(EFFECT_NONE);
    const int outline = ink(EFFECT_OUTLINE);
    const int glow = ink(EFFECT_GLOW);
    // The outline adds a 1-pixel rim; the blur of the glow spreads further.
    EXPECT_GT(plain, 50);
    // The factors demand a clear gain, not a few stray pixels: with 100 plain pixels the outline
    // needs more than 125, and with 160 outline pixels the glow needs more than 200.
    EXPECT_GT(outline, plain * 5 / 4);
    EXPECT_GT(glow, outline * 5 / 4);
}

TEST_F(ControlsTest, LabelAutomaticEffectColourFollowsTextBrightness)
{
    // With the effect colour unset, black text gets a translucent white and white text a
    // translucent black, with different alphas. A colour that is set passes through unchanged,
    // even with an alpha as low as 9.
    EXPECT_EQ(effectColourFor(argb(0x000000, 210), kUnsetArgb), argb(0xFFFFFF, 85));
    EXPECT_EQ(effectColourFor(argb(0xFFFFFF, 210), kUnsetArgb), argb(0x000000, 75));
    EXPECT_EQ(effectColourFor(argb(0xFFFFFF), argb(0x0000FF, 9)), argb(0x0000FF, 9));
}

TEST_F(ControlsTest, LabelBordersAndFill)
{
    TestWindow w;
    struct Case {
        // Holds either one of the BORDER_ constants or a plain ARGB colour, which then draws all
        // four edges, as the last case does.
        std::uint32_t style;
        Argb topLeft, bottomRight;
    };
    const Case cases[] = {
        {BORDER_SUNKEN, argb(0x000000, 160), argb(0xFFFFFF, 245)},
        {BORDER_RAISED, argb(0xFFFFFF, 245), argb(0x000000, 168)},
        {BORDER_FLAT, argb(0x646464), argb(0x646464)},
        {argb(0x0000FF), argb(0x0000FF), argb(0x0000FF)},
    };
    for (const Case& c : cases) {
        Label label;
        LabelOptions o;
        o.borderStyle = c.style;
        ASSERT_TRUE(label.createLabel(&w.skin, 10, 10, 40, 20, "", o));
        // The samples sit away from the corners, where the light and dark edges meet. In a 40 x 20
        // label the last column is 39 and the last row 19.
        expectNear(label.backBuffer().pixel(0, 10), c.topLeft, 2, "left edge");
        expectNear(label.backBuffer().pixel(20, 0), c.topLeft, 2, "top edge");
        expectNear(label.backBuffer().pixel(39, 10), c.bottomRight, 2, "right edge");
        expectNear(label.backBuffer().pixel(20, 19), c.bottomRight, 2, "bottom edge");
        EXPECT_EQ(alphaOf(label.backBuffer().pixel(20, 10)), 0) << "inside stays clear";
    }
    // Unset fill colours draw nothing; a horizontal gradient runs left to right.
    Label filled;
    LabelOptions o;
    o.fillColour1 = argb(0x0000FF);
    o.fillColour2 = argb(0xFF0000);
    ASSERT_TRUE(filled.createLabel(&w.skin, 10, 40, 101, 20, "", o));
    expectNear(filled.backBuffer().pixel(0, 10), argb(0x0000FF), 6, "gradient start");
    // Of 101 columns, 0 to 99 are filled. One column changes a channel by about 2.6 levels, so the
    // tolerance of 6 accepts a sample a column or two short of the pure end colour.
    expectNear(filled.backBuffer().pixel(99, 10), argb(0xFF0000), 6, "gradient end");
    EXPECT_EQ(alphaOf(filled.backBuffer().pixel(100, 10)), 0) << "the right column is left out";
}

TEST_F(ControlsTest, LabelAutoContrastPicksWhiteOnDarkPictureAndBlackOnLight)
{
    for (const auto& [picture, expected] :
         {std::pair{argb(0x101010), argb(0xFFFFFF, 210)}, std::pair{argb(0xF0F0F0), argb(0x000000, 210)}}) {
        // The window colour is a mid grey, the same in both rounds, so only the picture can make
        // the two answers differ.
        TestWindow w(0x808080, plainPng(300, 180, picture));
        Label label;
        LabelOptions o;
        o.autoContrast = true;
        ASSERT_TRUE(label.createLabel(&w.skin, 20, 20, 100, 24, "text", o));
        EXPECT_EQ(label.drawnTextColour(), expected);
    }
}

TEST_F(ControlsTest, LabelWordWrapBreaksLongText)
{
    TestWindow w;
    const std::string text = "one two three four five six seven eight nine ten";
    Label single, wrapped;
    LabelOptions o;
    ASSERT_TRUE(single.createLabel(&w.skin, 10, 10, 80, 100, text, o));
    o.wordWrap = true;
    ASSERT_TRUE(wrapped.createLabel(&w.skin, 10, 10, 80, 100, text, o));
    // Without wrapping, the text stays on one line however far it exceeds the 80 pixels. The
    // wrapped label must exceed two such heights, so it has at least three lines; the ink check
    // then shows that the drawing wraps too, not just the measuring.
    EXPECT_NEAR(single.textHeight(), lineHeight(resolveFont({})), 2);
    EXPECT_GT(wrapped.textHeight(), 2 * single.textHeight());
    const auto [first, last] = inkedRows(wrapped.backBuffer());
    EXPECT_GT(last - first, static_cast<int>(2 * single.textHeight()));
}

TEST_F(ControlsTest, LabelScrollingTextMovesAndComesRound)
{
    TestWindow w;
    Label label;
    ASSERT_TRUE(label.createLabel(&w.skin, 10, 10, 60, 20, ""));
    label.setText("ticker", TextScrolling{ScrollDirection::Left, 20, 10});
    // The order of the two waits matters: an offset below 20 is also true at the start, so it
    // proves a restart only after 40 has been reached.
    EXPECT_TRUE(runLoopUntil([&] { return label.scrollOffset() >= 40; }, 2000));
    // Past the label's width plus the text's, it starts again.
    EXPECT_TRUE(runLoopUntil([&] { return label.scrollOffset() < 20; }, 2000));
    // The text is the same as before, yet this call is not a no-op: leaving out the scrolling
    // argument ends the movement and puts the offset back to 0.
    label.setText("ticker");  // scrolling off
    EXPECT_EQ(label.scrollOffset(), 0);
}

// ---------------------------------------------------------------------------
// Button

TEST_F(ControlsTest, ButtonFacesFollowTheColourTable)
{
    const std::uint32_t W = 0x336699;
    TestWindow w(W);
    for (int state : {BUTTON_NORMAL, BUTTON_DISABLED}) {
        Button button;
        ButtonOptions o;
        o.cornerStyle = 0;
        ASSERT_TRUE(button.createButton(&w.skin, 20, 20, 80, 31, "", o));
        if (state == BUTTON_DISABLED)
            button.setDisabled(true);
        // Pixels are compared only once the fade is over; before that the buffer can hold a blend
        // of two looks.
        ASSERT_TRUE(runLoopUntil([&] { return button.transitionSteps() == 0; }, 2000));
        EXPECT_EQ(button.state(), state);
        const ButtonColours c = buttonColours(state, W);
        const Bitmap& b = button.backBuffer();
        // Inside both frames: the base fill under the vertical gradient.
        const double t = 15.5 / 30.0;
        // The button is 31 high and its bottom row stays empty, so the gradient spans 30 rows and
        // the centre of row 15 lies at 15.5. Alphas of 40 and 100 mix to 40 + 60 * 0.517 = 71.
        auto mix = [t](int a, int b2) { return static_cast<int>(std::lround(a + (b2 - a) * t)); };
        // Only the alpha is mixed; the colour comes from the top stop, so this expectation relies
        // on both stops having the same RGB.
        const Argb gradient = (static_cast<Argb>(mix(alphaOf(c.gradientTop), alphaOf(c.gradientBottom))) << 24) |
                              (c.gradientTop & 0xFFFFFF);
        expectNear(b.pixel(4, 15), over(over(0, c.baseFill), gradient), 4, "face");
        // Outer frame on the outermost pixels, the bottom row left empty.
        const Argb atLeft = over(over(over(0, c.baseFill), gradient), c.outerFrame);
        expectNear(b.pixel(0, 15), atLeft, 4, "outer frame");
        EXPECT_EQ(alphaOf(b.pixel(40, 30)), 0);
    }
}

TEST_F(ControlsTest, DisabledButtonIsNotHitAndThePressDragsTheWindow)
{
    TestWindow w;
    Button button;
    ASSERT_TRUE(button.createButton(&w.skin, 20, 20, 80, 30, "开始采集"_gbk));
    int clicks = 0;
    button.setEventHandler(EV_CLICK, [&](Control*, Control*, int, std::intptr_t, std::intptr_t) {
        ++clicks;
        return 0;
    });
    button.setDisabled(true);
    EXPECT_EQ(button.state(), BUTTON_DISABLED);
    // The point is inside the button's rectangle, 20 to 100 by 20 to 50, so only the disabled
    // state can make the hit test return null. The press then reaches the window itself and starts
    // a drag.
    EXPECT_EQ(w.skin.hitTest(50, 35), nullptr);
    w.inject(WM_MOUSEMOVE_, 0, 50, 35);
    w.inject(WM_LBUTTONDOWN_, MK_LBUTTON_, 50, 35);
    EXPECT_EQ(w.skin.pressed(), nullptr);
    EXPECT_TRUE(w.skin.dragging());
    // Ends the drag, so the second half of the test starts with no button held.
    w.inject(WM_LBUTTONUP_, 0, 50, 35);
    EXPECT_EQ(clicks, 0);

    button.setDisabled(false);
    ASSERT_TRUE(runLoopUntil([&] { return button.transitionSteps() == 0; }, 2000));
    EXPECT_EQ(button.state(), BUTTON_NORMAL);
    w.inject(WM_MOUSEMOVE_, 0, 50, 35);
    w.inject(WM_LBUTTONDOWN_, MK_LBUTTON_, 50, 35);
    w.inject(WM_LBUTTONUP_, 0, 50, 35);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ControlsTest, ButtonStatesFollowMouseAndFocusWithFourStepFades)
{
    TestWindow w;
    Button button;
    ASSERT_TRUE(button.createButton(&w.skin, 20, 20, 80, 30, "OK"));
    EXPECT_EQ(button.state(), BUTTON_NORMAL);
    w.inject(WM_MOUSEMOVE_, 0, 50, 35);
    EXPECT_EQ(button.state(), BUTTON_HOVER);
    // The state changes at once and only the picture fades. No loop has run since the move, so all
    // four steps are still to come.
    EXPECT_EQ(button.transitionSteps(), 4);
    EXPECT_EQ(button.transitionInterval(), 60);
    w.inject(WM_LBUTTONDOWN_, MK_LBUTTON_, 50, 35);
    // The press also gives the focus; the pressed look is drawn last.
    EXPECT_EQ(button.state(), BUTTON_PRESSED);
    EXPECT_TRUE(button.hasFocus());
    w.inject(WM_LBUTTONUP_, 0, 50, 35);
    EXPECT_EQ(button.state(), BUTTON_HOVER);
    // This point is outside the button. Although the press gave it the focus, the button is
    // expected back at BUTTON_NORMAL, not BUTTON_FOCUSED; the focus rectangle test reaches that
    // state through `setFocus(&button, true)`.
    w.inject(WM_MOUSEMOVE_, 0, 200, 150);
    EXPECT_EQ(button.state(), BUTTON_NORMAL);
    EXPECT_TRUE(runLoopUntil([&] { return button.transitionSteps() == 0; }, 2000));
}

TEST_F(ControlsTest, ButtonMnemonicClicksWithAltKey)
{
    TestWindow w;
    Button button;
    ASSERT_TRUE(button.createButton(&w.skin, 20, 20, 80, 30, "确定(&O)"_gbk));
    int clicks = 0;
    button.setEventHandler(EV_CLICK, [&](Control*, Control*, int, std::intptr_t, std::intptr_t) {
        ++clicks;
        return 0;
    });
    // The character travels in wparam and no point is needed. A lower-case 'o' must match the "&O"
    // of the text, and further down an upper-case 'C' matches "&C", so case does not matter.
    w.headless()->inject(WM_SYSCHAR_, 'o', 0);
    EXPECT_EQ(clicks, 1);
    // A new text moves the mnemonic.
    button.setText("取消(&C)"_gbk);
    w.headless()->inject(WM_SYSCHAR_, 'o', 0);
    EXPECT_EQ(clicks, 1);
    w.headless()->inject(WM_SYSCHAR_, 'C', 0);
    EXPECT_EQ(clicks, 2);
}

TEST_F(ControlsTest, FocusedButtonDrawsDashedFocusRectangle)
{
    TestWindow w;
    Button button;
    ButtonOptions o;
    o.cornerStyle = 0;
    ASSERT_TRUE(button.createButton(&w.skin, 20, 20, 80, 30, "", o));
    w.skin.setFocus(&button, true);
    ASSERT_TRUE(runLoopUntil([&] { return button.transitionSteps() == 0; }, 2000));
    EXPECT_EQ(button.state(), BUTTON_FOCUSED);
    // The dashed line on column 2 (rows 2..24) leaves gaps; column 3 is plain face.
    const Bitmap& b = button.backBuffer();
    int differing = 0;
    // Compares 20 rows, 4 to 23. A solid line would differ in all 20 and a missing one in none, so
    // a count from 6 to 19 means dashes with gaps.
    for (int y = 4; y < 24; ++y)
        differing += b.pixel(2, y) != b.pixel(3, y);
    EXPECT_GT(differing, 5);
    EXPECT_LT(differing, 20);
}

TEST_F(ControlsTest, MnemonicOfText)
{
    // The result is the upper-case character after a single '&', or 0 if there is none. A doubled
    // "&&" is a literal ampersand and is skipped, so "a && &b" still finds B; a '&' at the end
    // marks nothing.
    EXPECT_EQ(mnemonicOf("&Open"), U'O');
    EXPECT_EQ(mnemonicOf("sa&ve"), U'V');
    EXPECT_EQ(mnemonicOf("a && b"), 0u);
    EXPECT_EQ(mnemonicOf("a && &b"), U'B');
    EXPECT_EQ(mnemonicOf("&"), 0u);
    EXPECT_EQ(mnemonicOf("x&中"), U'中');
}

// ---------------------------------------------------------------------------
// Picture and group box

TEST_F(ControlsTest, PictureDrawModes)
{
    TestWindow w;
    const std::string red = plainPng(4, 4, argb(0x0000FF));
    struct Case {
        int mode;
        int x, y;
        bool inked;
    };
    // The 4 x 4 picture sits in a 10 x 10 control. At natural size it covers 0 to 3; centred, it
    // starts at (10 - 4) / 2 = 3 and covers 3 to 6, so 2 and 7 are the first clear pixels on
    // either side. Stretched and nine-grid reach the edges.
    const Case cases[] = {
        {PICTURE_NATURAL, 0, 0, true},   {PICTURE_NATURAL, 3, 3, true},   {PICTURE_NATURAL, 5, 5, false},
        {PICTURE_STRETCHED, 9, 9, true}, {PICTURE_STRETCHED, 0, 9, true}, {PICTURE_CENTRED, 2, 2, false},
        {PICTURE_CENTRED, 3, 3, true},   {PICTURE_CENTRED, 6, 6, true},   {PICTURE_CENTRED, 7, 7, false},
        {PICTURE_NINE_GRID, 9, 0, true},
    };
    for (const Case& c : cases) {
        Picture picture;
        ASSERT_TRUE(picture.createPicture(&w.skin, 10, 10, 10, 10, red, c.mode));
        const Argb p = picture.backBuffer().pixel(c.x, c.y);
        if (c.inked)
            expectNear(p, argb(0x0000FF), 3, "inked");
        else
            EXPECT_EQ(alphaOf(p), 0) << "mode " << c.mode << " at " << c.x << "," << c.y;
    }
}

TEST_F(ControlsTest, PictureNineGridKeepsCornersAndStretchesTheMiddle)
{
    TestWindow w;
    // Green with a blue 2 x 2 centre at 2 to 3, which margins of 2 cut out exactly as the middle
    // cell. In the 30 x 30 control the corners stay 2 x 2 and the middle covers 2 to 27, so 28, 28
    // lies in the far corner.
    Bitmap source(6, 6);
    source.clear(argb(0x00FF00));
    for (int y = 2; y < 4; ++y)
        for (int x = 2; x < 4; ++x)
            source.setPixel(x, y, argb(0xFF0000));
    Picture picture;
    PictureOptions o;
    o.nineGrid = {2, 2, 2, 2};
    ASSERT_TRUE(picture.createPicture(&w.skin, 10, 10, 30, 30, source.encodePng(), PICTURE_NINE_GRID, o));
    expectNear(picture.backBuffer().pixel(1, 1), argb(0x00FF00), 3, "corner");
    expectNear(picture.backBuffer().pixel(28, 28), argb(0x00FF00), 3, "far corner");
    expectNear(picture.backBuffer().pixel(15, 15), argb(0xFF0000), 3, "middle");
    expectNear(picture.backBuffer().pixel(1, 15), argb(0x00FF00), 3, "left edge");
}

TEST_F(ControlsTest, PictureStepsThroughAnimatedFrames)
{
    TestWindow w;
    Picture picture;
    ASSERT_TRUE(picture.createPicture(&w.skin, 10, 10, 1, 1, twoFrameGif()));
    ASSERT_EQ(picture.frameCount(), 2);
    // Frames are seen to advance only while the loop runs, so the first is checked before any wait
    // and the second right after the wait that found it. The last wait shows that the animation
    // starts over.
    expectNear(picture.backBuffer().pixel(0, 0), argb(0x0000FF), 3, "first frame red");
    EXPECT_TRUE(runLoopUntil([&] { return picture.currentFrame() == 1; }, 2000));
    expectNear(picture.backBuffer().pixel(0, 0), argb(0xFF0000), 3, "second frame blue");
    EXPECT_TRUE(runLoopUntil([&] { return picture.currentFrame() == 0; }, 2000));
}

TEST_F(ControlsTest, PictureThatTakesNoMouseLetsThePressDragTheWindow)
{
    TestWindow w;
    Picture picture;
    PictureOptions o;
    // The picture still covers the point 15, 15 but must not receive the press, so the window
    // drags just as it does under a disabled button.
    o.takesMouse = false;
    ASSERT_TRUE(picture.createPicture(&w.skin, 10, 10, 20, 20, plainPng(4, 4, argb(0xFF)), 1, o));
    w.inject(WM_MOUSEMOVE_, 0, 15, 15);
    w.inject(WM_LBUTTONDOWN_, MK_LBUTTON_, 15, 15);
    EXPECT_EQ(w.skin.pressed(), nullptr);
    EXPECT_TRUE(w.skin.dragging());
    w.inject(WM_LBUTTONUP_, 0, 15, 15);
}

TEST_F(ControlsTest, GroupBoxFrameRunsThroughTheCaptionWithAGap)
{
    TestWindow w;
    GroupBox box;
    GroupBoxOptions o;
    o.cornerStyle = 0;
    ASSERT_TRUE(box.createGroupBox(&w.skin, 10, 10, 200, 100, "设置"_gbk, o));
    // The frame's top edge runs at half the line height, level with the middle of the caption: a
    // line height of 20 puts it at row 10. From the left, the samples meet the edge at 3, the gap
    // at 7, the caption from 8 on and the edge again at 150.
    const int top = static_cast<int>(lineHeight(resolveFont({})) / 2);
    const Bitmap& b = box.backBuffer();
    expectNear(b.pixel(3, top), argb(0x000000, 80), 2, "top edge left of the caption");
    expectNear(b.pixel(150, top), argb(0x000000, 80), 2, "top edge right of the caption");
    expectNear(b.pixel(0, 60), argb(0x000000, 80), 2, "left edge");
    EXPECT_EQ(alphaOf(b.pixel(7, top)), 0) << "gap before the caption";
    EXPECT_GT(inkedPixels(b, 8, 0, 40, top * 2), 10) << "caption drawn";
}

}  // namespace
