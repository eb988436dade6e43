/*
 * Exercises the editor's knob and its two sliders through the shared ControlTest fixture, which
 * supplies a canvas, a context, parameter reads and writes, and a log of gesture events. Each test
 * sends synthetic mouse, wheel or key events straight to a control's handlers. It then checks the
 * stored value and the log's letter pattern. B and E bracket one gesture and C marks a change
 * inside it, as the plain clicks logged as BE show. KnobTest, FeedTest and BlendTest each place
 * one control on the canvas at fixed geometry before every test.
 */
#include "ControlTestSupport.h"

#include "editor/controls/BlendSlider.h"
#include "editor/controls/FeedSlider.h"
#include "editor/controls/SketchKnob.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace vorla::test
{
using namespace vorla::ui;

// Fixture with one haze knob centred at canvas point (172, 196), 144 units across and tilted by
// -3, so the tests give pointer positions in canvas coordinates through mouseAtCanvas.
class KnobTest : public ControlTest
{
protected:
    KnobTest()
    {
        // Placed and tilted as on the editor.
        knob.setGeometry (172.0f, 196.0f, 144.0f, -3.0f, 0, 120.0f, 22.0f);
        canvas.addAndMakeVisible (knob);
    }

    // Presses at x 172, moves once with the left button (plus shift when asked) to the end point,
    // then releases with no modifiers, so the knob sees a full press, one move and a release.
    void drag (float fromY, float toY, float sideways, bool shift)
    {
        const auto held = shift ? juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier
                                : juce::ModifierKeys::leftButtonModifier;
        knob.mouseDown (mouseAtCanvas (knob, { 172.0f, fromY }));
        knob.mouseDrag (mouseAtCanvas (knob, { 172.0f + sideways, toY }, held));
        knob.mouseUp (mouseAtCanvas (knob, { 172.0f + sideways, toY }, {}));
    }

    SketchKnob knob { &context, KnobKind::haze, "haze" };
};

TEST_F (KnobTest, VerticalDragCovers140CanvasUnitsWhateverTheTilt)
{
    // One drag: start value, canvas units moved up (negative for down), sideways offset, shift,
    // and the value expected afterwards.
    struct Case
    {
        float start, up, sideways;
        bool shift;
        float expected;
    };

    // A full range takes 140 units up. So 70 units adds 70 / 140 = 0.5 and turns 0.3 into 0.8.
    // With shift the same 70 units adds a quarter of that, 0.125, giving 0.425. 28 units down
    // takes 0.2 away, giving 0.1, and 500 units either way clamps to 1 or 0.
    const Case cases[] = {
        { 0.3f, 70.0f, 0.0f, false, 0.8f },
        { 0.3f, 70.0f, 0.0f, true, 0.425f },
        { 0.3f, 70.0f, 40.0f, false, 0.8f }, // sideways motion changes nothing
        { 0.3f, -28.0f, 0.0f, false, 0.1f },
        { 0.3f, 500.0f, 0.0f, false, 1.0f },
        { 0.3f, -500.0f, 0.0f, false, 0.0f },
    };

    for (const auto& c : cases)
    {
        setValue ("haze", c.start);
        // Canvas y grows downwards, so ending c.up units above the start at y 200 is an upward
        // drag.
        drag (200.0f, 200.0f - c.up, c.sideways, c.shift);

        EXPECT_NEAR (value ("haze"), c.expected, 1.0e-5f) << "up " << c.up << " shift " << c.shift;
        // Expected for every case: a drag of any length logs one change inside one gesture.
        EXPECT_EQ (log.pattern(), "BCE");
        EXPECT_TRUE (log.wellFormed());
    }
}

// EXPECT_EQ rather than a tolerance: overshooting by hundreds of units must store exactly 1 and 0,
// not values merely close to them.
TEST_F (KnobTest, DragBeyondTheRangeStoresExactEnds)
{
    setValue ("haze", 0.3f);
    drag (200.0f, -400.0f, 0.0f, false);
    EXPECT_EQ (value ("haze"), 1.0f);

    drag (0.0f, 600.0f, 0.0f, false);
    EXPECT_EQ (value ("haze"), 0.0f);
}

TEST_F (KnobTest, DoubleClickResetsInAGestureOfItsOwn)
{
    setValue ("haze", 0.8f);
    doubleClick (knob, { 60.0f, 60.0f });

    // The reset target is the parameter's own default, not a fixed number.
    EXPECT_EQ (value ("haze"), parameter ("haze").getDefaultValue());
    // Two plain clicks (gestures without a change), then the reset.
    EXPECT_EQ (log.pattern(), "BEBEBCE");
    EXPECT_TRUE (log.wellFormed());
}

TEST_F (KnobTest, WheelAndArrowKeysAreOneGestureEach)
{
    // what names the case in failure messages, act sends the event to the knob, and delta is the
    // change expected from 0.3.
    struct Case
    {
        const char* what;
        std::function<void (SketchKnob&)> act;
        float delta;
    };

    // A wheel step is the vertical delta times 0.15, so 0.2 gives 0.03, negated when the wheel is
    // reversed. Arrow keys step 0.05, up and right raising and down and left lowering, and shift
    // makes the step 0.01.
    const Case cases[] = {
        { "wheel up", [] (SketchKnob& k) { k.mouseWheelMove (mouseAt (k, { 50, 50 }, {}), wheel (0.0f, 0.2f)); }, 0.03f },
        { "wheel reversed", [] (SketchKnob& k) { k.mouseWheelMove (mouseAt (k, { 50, 50 }, {}), wheel (0.0f, 0.2f, true)); }, -0.03f },
        { "up key", [] (SketchKnob& k) { k.keyPressed (key (juce::KeyPress::upKey)); }, 0.05f },
        { "right key", [] (SketchKnob& k) { k.keyPressed (key (juce::KeyPress::rightKey)); }, 0.05f },
        { "down key", [] (SketchKnob& k) { k.keyPressed (key (juce::KeyPress::downKey)); }, -0.05f },
        { "left key, shift", [] (SketchKnob& k) { k.keyPressed (key (juce::KeyPress::leftKey, true)); }, -0.01f },
    };

    for (const auto& c : cases)
    {
        setValue ("haze", 0.3f);
        c.act (knob);
        EXPECT_NEAR (value ("haze"), 0.3f + c.delta, 1.0e-5f) << c.what;
        EXPECT_EQ (log.pattern(), "BCE") << c.what;
        EXPECT_TRUE (log.wellFormed()) << c.what;
    }
}

// A key the knob doesn't handle returns false, and a wheel turned while a button is held is
// ignored; the empty log shows that neither opened a gesture.
TEST_F (KnobTest, OtherKeysAndHeldWheelChangeNothing)
{
    setValue ("haze", 0.3f);
    EXPECT_FALSE (knob.keyPressed (key ('a')));
    knob.mouseWheelMove (mouseAt (knob, { 50, 50 }), wheel (0.0f, 0.2f)); // left button held
    EXPECT_EQ (value ("haze"), 0.3f);
    EXPECT_TRUE (log.events.empty());
}

// A press without movement opens a gesture with no change. The arrow key is reported as handled,
// yet it neither moves the value nor opens a second gesture, so the log holds only BE.
TEST_F (KnobTest, ArrowKeyDuringADragIsSwallowedWithoutANestedGesture)
{
    setValue ("haze", 0.3f);
    knob.mouseDown (mouseAtCanvas (knob, { 172.0f, 200.0f }));
    EXPECT_TRUE (knob.keyPressed (key (juce::KeyPress::upKey)));
    EXPECT_EQ (value ("haze"), 0.3f);
    knob.mouseUp (mouseAtCanvas (knob, { 172.0f, 200.0f }, {}));
    EXPECT_EQ (log.pattern(), "BE");
}

TEST_F (ControlTest, GestureOpenWhenTheKnobGoesAwayIsEnded)
{
    // std::optional lets the knob be destroyed in place while its drag gesture is still open.
    std::optional<SketchKnob> knob;
    knob.emplace (&context, KnobKind::burn, "burn");
    knob->setGeometry (513.2f, 327.4f, 48.0f, -8.0f, 1, 72.0f, 0.0f);
    canvas.addAndMakeVisible (*knob);

    knob->mouseDown (mouseAtCanvas (*knob, { 513.0f, 330.0f }));
    knob->mouseDrag (mouseAtCanvas (*knob, { 513.0f, 300.0f }));
    knob.reset(); // the host closes the editor in the middle of the drag

    // The knob's destruction must close the gesture: the press, the one move and the end given at
    // teardown make BCE.
    EXPECT_EQ (log.pattern(), "BCE");
    EXPECT_TRUE (log.wellFormed());
}

TEST_F (ControlTest, SetNormalisedClampsAndSnaps)
{
    BlendSlider slider (&context, "blend"); // default 0.5
    canvas.addAndMakeVisible (slider);

    // Inputs outside 0..1 clamp. Inputs within 0.000009 of 0, 0.5 or 1 snap onto that value, while
    // 0.50002 is far enough away to be kept. NaN stores 0.
    const std::pair<float, float> cases[] = {
        { -0.5f, 0.0f }, { 1.5f, 1.0f }, { 0.000009f, 0.0f }, { 0.999991f, 1.0f },
        { 0.500009f, 0.5f }, { 0.499991f, 0.5f }, { 0.50002f, 0.50002f }, { 0.3f, 0.3f },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };

    for (const auto& [in, stored] : cases)
    {
        slider.setNormalised (in);
        EXPECT_EQ (value ("blend"), stored) << in;
    }
}

// wheelDelta scales the vertical wheel delta by 0.15 and flips it for reversed wheels. With shift
// the result is scaled by a further 0.25, and horizontal motion counts when there is no vertical,
// so 0.4 sideways gives 0.4 × 0.25 × 0.15 = 0.015. Any held mouse button yields 0.
TEST_F (ControlTest, WheelDeltaFollowsShiftDirectionAndButtons)
{
    juce::Component target;
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto held = juce::ModifierKeys::leftButtonModifier;

    struct Case
    {
        juce::ModifierKeys mods;
        juce::MouseWheelDetails details;
        float expected;
    };

    const Case cases[] = {
        { {}, wheel (0.0f, 0.2f), 0.2f * 0.15f },
        { {}, wheel (0.0f, 0.2f, true), -0.2f * 0.15f },
        { {}, wheel (0.4f, 0.0f), 0.0f },                    // sideways only counts with shift
        { shift, wheel (0.4f, 0.0f), 0.4f * 0.25f * 0.15f },
        { shift, wheel (0.4f, 0.2f), 0.2f * 0.25f * 0.15f }, // vertical wins when there is one
        { shift, wheel (0.4f, 0.0f, true), -0.4f * 0.25f * 0.15f },
        { held, wheel (0.0f, 0.2f), 0.0f },
        { juce::ModifierKeys::rightButtonModifier, wheel (0.0f, 0.2f), 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (wheelDelta (mouseAt (target, {}, c.mods), c.details), c.expected, 1.0e-7f);
}

// Fixture with the feed slider at canvas bounds (214, 75, 192, 85); press clicks at local y 40 and
// the given local x.
class FeedTest : public ControlTest
{
protected:
    FeedTest()
    {
        feed.setBounds (214, 75, 192, 85);
        canvas.addAndMakeVisible (feed);
    }

    void press (float x) { click (feed, { x, 40.0f }); }

    FeedSlider feed { &context, "feed" };
};

// The arch runs from local x 188 (value 0) to x 4 (value 1), with x changing linearly in the
// value. So x 142 maps to (188 - 142) / 184 = 0.25. Presses beyond either end clamp, and each
// press is one gesture with one change.
TEST_F (FeedTest, PressSetsTheValueAlongTheArch)
{
    const std::pair<float, float> cases[] = {
        { 188.0f, 0.0f }, { 4.0f, 1.0f }, { 96.0f, 0.5f }, { 300.0f, 0.0f }, { -40.0f, 1.0f }, { 142.0f, 0.25f },
    };

    for (const auto& [x, expected] : cases)
    {
        setValue ("feed", 0.7f);
        press (x);
        EXPECT_EQ (value ("feed"), expected) << x;
        EXPECT_EQ (log.pattern(), "BCE");
    }
}

TEST_F (FeedTest, ArchRunsFromRightToLeftOverTheControl)
{
    // track() gives the arch in the slider's local coordinates, inside its 192 by 85 bounds.
    const QuadCurve arch = feed.track();
    EXPECT_EQ (arch.pointAt (0.0f), juce::Point<float> (188.0f, 77.0f));
    EXPECT_EQ (arch.pointAt (1.0f), juce::Point<float> (4.0f, 77.0f));
    EXPECT_EQ (arch.pointAt (0.5f), juce::Point<float> (96.0f, 34.0f));
    // At the right end the arrow points along the curve towards higher values: up and left.
    const float a = arch.angleAt (0.0f);
    EXPECT_LT (std::cos (a), 0.0f);
    EXPECT_LT (std::sin (a), 0.0f);
}

TEST_F (FeedTest, CurvePolylineHasSixtySegmentsPerUnitAndAtLeastTwo)
{
    // Counts lineTo elements, that is the straight segments of the polyline.
    auto segments = [] (const juce::Path& path)
    {
        int lines = 0;

        for (juce::Path::Iterator it (path); it.next();)
            lines += it.elementType == juce::Path::Iterator::lineTo ? 1 : 0;

        return lines;
    };

    const QuadCurve arch = feed.track();
    // A span of 0.01 would give 0.6 segments at sixty per unit, so the minimum of two applies; the
    // full span gives 60 and half of it 30.
    EXPECT_EQ (segments (arch.toPath (0.0f, 0.01f)), 2);
    EXPECT_EQ (segments (arch.toPath (0.0f, 1.0f)), 60);
    EXPECT_EQ (segments (arch.toPath (0.0f, 0.5f)), 30);
}

// Shift gives the feed slider no finer step, since both presses move by 0.05. An unhandled key
// returns false without opening a gesture.
TEST_F (FeedTest, ArrowKeysStepTheSameWithOrWithoutShift)
{
    setValue ("feed", 0.3f);
    EXPECT_TRUE (feed.keyPressed (key (juce::KeyPress::rightKey, true)));
    EXPECT_NEAR (value ("feed"), 0.35f, 1.0e-6f);
    EXPECT_TRUE (feed.keyPressed (key (juce::KeyPress::downKey)));
    EXPECT_NEAR (value ("feed"), 0.3f, 1.0e-6f);
    EXPECT_FALSE (feed.keyPressed (key ('x')));
    EXPECT_EQ (log.pattern(), "BCEBCE");
}

TEST_F (FeedTest, FilledPartOnlyAboveTheFloorButTheArrowAlways)
{
    const Palette palette = paletteFor (0);
    // Counts entries that are stroked but not filled in the palette's lilac, the drawing of the
    // filled part of the arch.
    auto strokesInLilac = [&] (const RecordingPainter& p)
    {
        int n = 0;

        for (const auto& e : p.paths)
            n += (e.style.stroke && ! e.style.fill && e.style.strokeColour == palette.lilac) ? 1 : 0;

        return n;
    };

    // At 0.005 the filled part is left out, but the arrow head is still drawn at the value-0 end.
    // It sits at local x 188 plus the slider's canvas x 214, so draw works in canvas coordinates.
    setValue ("feed", 0.005f);
    RecordingPainter low;
    feed.draw (low);
    EXPECT_EQ (strokesInLilac (low), 0);
    // Dots, arrow head, then the name and the value.
    ASSERT_EQ (low.paths.size(), 4u);
    const auto head = low.paths[1].path.getBounds();
    EXPECT_NEAR (head.getCentreX(), 214.0f + 188.0f, 12.0f);

    setValue ("feed", 0.5f);
    RecordingPainter mid;
    feed.draw (mid);
    EXPECT_EQ (strokesInLilac (mid), 1);
}

// Fixture with the blend slider at canvas bounds (238, 184, 144, 40).
class BlendTest : public ControlTest
{
protected:
    BlendTest()
    {
        blend.setBounds (238, 184, 144, 40);
        canvas.addAndMakeVisible (blend);
    }

    BlendSlider blend { &context, "blend" };
};

TEST_F (BlendTest, WordsChangeAtEachFifth)
{
    // blendWord splits 0..1 into fifths, and each border belongs to the upper word: 0.19999 is
    // still haze and 0.2 is mostly haze. Values below 0 give the first word.
    const std::pair<float, const char*> cases[] = {
        { 0.0f, "haze" }, { 0.19999f, "haze" }, { 0.2f, "mostly haze" }, { 0.4f, "both" }, { 0.5f, "both" },
        { 0.6f, "mostly bloom" }, { 0.8f, "bloom" }, { 1.0f, "bloom" }, { -0.1f, "haze" },
    };

    for (const auto& [v, word] : cases)
        EXPECT_STREQ (blendWord (v), word) << v;
}

TEST_F (BlendTest, PressMapsTheTrackAndKeysStepFinelyWithShift)
{
    // The press and the drag each set a value from the pointer's x, hence two changes, BCCE, in
    // one gesture; dragging to local x 136 stores exactly 1.
    blend.mouseDown (mouseAt (blend, { 8.0f, 12.0f }));
    blend.mouseDrag (mouseAt (blend, { 136.0f, 12.0f }));
    blend.mouseUp (mouseAt (blend, { 136.0f, 12.0f }, {}));
    EXPECT_EQ (value ("blend"), 1.0f);
    EXPECT_EQ (log.pattern(), "BCCE");

    setValue ("blend", 0.3f);
    // Shift-up steps 0.01 and a plain left key steps -0.05, so the value goes 0.3, then 0.31, then
    // 0.26, with each key its own gesture.
    blend.keyPressed (key (juce::KeyPress::upKey, true));
    EXPECT_NEAR (value ("blend"), 0.31f, 1.0e-6f);
    blend.keyPressed (key (juce::KeyPress::leftKey));
    EXPECT_NEAR (value ("blend"), 0.26f, 1.0e-6f);
    EXPECT_EQ (log.pattern(), "BCEBCE");
}

TEST_F (BlendTest, DoubleClickResetsToBoth)
{
    setValue ("blend", 0.9f);
    // Unlike the knob's, each click of this double click sets a value at the press point, so the
    // log shows three gestures with one change each, the last being the reset to 0.5.
    doubleClick (blend, { 20.0f, 12.0f });
    EXPECT_EQ (value ("blend"), 0.5f);
    EXPECT_EQ (log.pattern(), "BCEBCEBCE");
    EXPECT_TRUE (log.wellFormed());
}

TEST_F (BlendTest, WaveAndDotsFollowTheShares)
{
    // Returns the number of subpaths started and the number of points, counting each start and
    // each lineTo once.
    auto subPaths = [] (const juce::Path& path)
    {
        int starts = 0, points = 0;

        for (juce::Path::Iterator it (path); it.next();)
        {
            starts += it.elementType == juce::Path::Iterator::startNewSubPath ? 1 : 0;
            points += it.elementType == juce::Path::Iterator::lineTo || it.elementType == juce::Path::Iterator::startNewSubPath ? 1 : 0;
        }

        return std::pair<int, int> { starts, points };
    };

    setValue ("blend", 0.5f);
    RecordingPainter both;
    blend.draw (both);
    ASSERT_GE (both.paths.size(), 4u);
    EXPECT_EQ (subPaths (both.paths[0].path).second, 41); // wave points from x 8 to 68
    EXPECT_EQ (subPaths (both.paths[1].path).first, 5);   // nine dots, alternating colours
    EXPECT_EQ (subPaths (both.paths[2].path).first, 4);
    EXPECT_FLOAT_EQ (both.paths[0].style.opacity, 1.0f);
    EXPECT_FLOAT_EQ (both.paths[1].style.opacity, 1.0f);

    // At the ends the opposite share dims: at 0 the entry at index 1 drops to opacity 0.15, and at
    // 1 the wave entry does, also with stroke width 1.5.
    setValue ("blend", 0.0f);
    RecordingPainter haze;
    blend.draw (haze);
    EXPECT_FLOAT_EQ (haze.paths[1].style.opacity, 0.15f);

    setValue ("blend", 1.0f);
    RecordingPainter bloom;
    blend.draw (bloom);
    EXPECT_FLOAT_EQ (bloom.paths[0].style.opacity, 0.15f);
    EXPECT_FLOAT_EQ (bloom.paths[0].style.strokeWidth, 1.5f);
}
} // namespace vorla::test
