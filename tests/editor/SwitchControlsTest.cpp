/*
 * Tests three switch controls through the shared ControlTest fixture. Each fixture places its
 * control on the canvas at fixed bounds. A test seeds the parameter with setValue, then drives the
 * control by mouse or key, and checks three things: the control's own state, the normalised
 * parameter value, and the log pattern. That pattern gains one "BCE" for each press that sets the
 * value, and nothing for a key the control ignores. The figurePose tests check hop and bounce
 * frames directly, and one stairs test checks that drawing follows them.
 */
#include "ControlTestSupport.h"

#include "editor/controls/BypassButton.h"
#include "editor/controls/IntervalStairs.h"
#include "editor/controls/ModeButtons.h"

namespace vorla::test
{
using namespace vorla::ui;

// The stairs are 80 pixels wide, and the tests work in a 130-unit box, so box positions are scaled
// by 80/130 and drawn widths by 130/80.
class StairsTest : public ControlTest
{
protected:
    StairsTest()
    {
        stairs.setBounds (422, 13, 80, 42);
        canvas.addAndMakeVisible (stairs);
    }

    // Width of the figure's body in its 130-unit box, as drawn at the current frame.
    float bodyWidthInBox()
    {
        // Records one draw and takes the first path that is both filled and stroked in the mode
        // palette's rose colour as the body. If no path matches, it returns 0.
        RecordingPainter painter;
        stairs.draw (painter);
        const Palette palette = paletteFor (context.mode);

        for (const auto& e : painter.paths)
            if (e.style.fill && e.style.stroke && e.style.fillColour == palette.rose)
                return e.path.getBounds().getWidth() * 130.0f / 80.0f;

        return 0.0f;
    }

    IntervalStairs stairs { &context, "interval" };
};

TEST_F (StairsTest, PressPicksTheStepUnderThePointer)
{
    // Converts a box x to component pixels: 47.1 units is about 28.98 pixels.
    const float s = 80.0f / 130.0f;
    // 46.9 and 47.1 straddle the edge between steps 0 and 1. The points at -5 and 200 lie outside
    // the box and pick the nearest end step.
    const std::pair<float, int> cases[] = {
        { 1.0f, 0 }, { 46.9f, 0 }, { 47.1f, 1 }, { 90.1f, 2 }, { 129.0f, 2 }, { 200.0f, 2 }, { -5.0f, 0 },
    };

    for (const auto& [boxX, step] : cases)
    {
        // Starts on a step other than the expected one, so every press changes the value and logs
        // exactly one "BCE".
        setValue ("interval", step == 0 ? 1.0f : 0.0f);
        stairs.mouseDown (mouseAt (stairs, { boxX * s, 20.0f }));
        EXPECT_EQ (stairs.currentStep(), step) << boxX;
        // The value is step / 2, so the three steps are 0, 0.5 and 1.
        EXPECT_EQ (value ("interval"), (float) step / 2.0f);
        EXPECT_EQ (log.pattern(), "BCE");
    }
}

TEST_F (StairsTest, ArrowKeysStopAtTheEndsButStillSetInAGesture)
{
    setValue ("interval", 1.0f);
    // A value of 1 is already the top step 2. Up leaves it there, yet it still logs a full
    // gesture.
    EXPECT_TRUE (stairs.keyPressed (key (juce::KeyPress::upKey)));
    EXPECT_EQ (stairs.currentStep(), 2);
    EXPECT_EQ (log.pattern(), "BCE");

    // Left steps down like down, going 2 to 1 to 0. The third press stays at 0 but still adds a
    // fourth "BCE".
    EXPECT_TRUE (stairs.keyPressed (key (juce::KeyPress::leftKey)));
    EXPECT_TRUE (stairs.keyPressed (key (juce::KeyPress::downKey)));
    EXPECT_TRUE (stairs.keyPressed (key (juce::KeyPress::downKey)));
    EXPECT_EQ (stairs.currentStep(), 0);
    EXPECT_EQ (log.pattern(), "BCEBCEBCEBCE");
    // Space is not handled and logs nothing.
    EXPECT_FALSE (stairs.keyPressed (key (juce::KeyPress::spaceKey)));
}

TEST (FigurePose, HopsInFiveFramesThenBouncesWithTheStepsPeriod)
{
    const auto crouch = figurePose (0, 2, 0);
    EXPECT_EQ (crouch.x, 24.0f);
    EXPECT_EQ (crouch.top, 28.0f);
    EXPECT_EQ (crouch.lift, 0.0f);
    EXPECT_EQ (crouch.scaleX, 1.25f);
    EXPECT_FALSE (crouch.shadow);

    // The lift rises and falls symmetrically over the four flying frames 1 to 4.
    const float lifts[] = { 4.48f, 6.72f, 6.72f, 4.48f };

    for (int e = 1; e <= 4; ++e)
    {
        const auto flying = figurePose (0, 2, e);
        EXPECT_NEAR (flying.lift, lifts[e - 1], 1.0e-5f) << e;
        EXPECT_EQ (flying.scaleY, 1.12f);
        EXPECT_FALSE (flying.shadow);
    }

    const auto landed = figurePose (0, 2, 5);
    EXPECT_EQ (landed.x, 110.0f);
    EXPECT_EQ (landed.top, 6.0f);
    EXPECT_EQ (landed.scaleX, 1.35f);
    EXPECT_EQ (landed.scaleY, 0.65f);
    EXPECT_TRUE (landed.shadow);

    // Step 2 bounces every 6 frames, up to 4.5 units.
    EXPECT_NEAR (figurePose (0, 2, 8).lift, 4.5f, 1.0e-6f);
    EXPECT_EQ (figurePose (0, 2, 11).lift, 0.0f);
    EXPECT_EQ (figurePose (0, 2, 11).scaleX, 1.2f);
    EXPECT_EQ (figurePose (0, 2, 12).scaleX, 0.93f);
    // Step 0 every 10 frames, up to 2.5.
    EXPECT_NEAR (figurePose (0, 0, 10).lift, 2.5f, 1.0e-6f);
    EXPECT_EQ (figurePose (0, 0, 15).lift, 0.0f);
}

TEST_F (StairsTest, FigureStartsLandedAndHopsWhenTheStepChanges)
{
    setValue ("interval", 1.0f);
    // The body's width in box units is 11 times the pose's scaleX, so 1.35 here matches the landed
    // pose of frame 5.
    context.frame = 10;
    EXPECT_NEAR (bodyWidthInBox(), 11.0f * 1.35f, 1.0e-3f); // landing squash at the first draw

    context.frame = 11;
    EXPECT_NEAR (bodyWidthInBox(), 11.0f * 0.93f, 1.0e-3f);

    // Picking a new step restarts the hop at the current frame, so the figure shows the crouch
    // pose of frame 0.
    stairs.selectStep (0);
    EXPECT_NEAR (bodyWidthInBox(), 11.0f * 1.25f, 1.0e-3f); // crouched on the old step

    context.frame = 13;
    EXPECT_NEAR (bodyWidthInBox(), 11.0f * 0.9f, 1.0e-3f); // in the air
}

class ModeTest : public ControlTest
{
protected:
    ModeTest()
    {
        // The buttons are 102 pixels wide; clicks use local x at y 14.
        buttons.setBounds (259, 17, 102, 29);
        canvas.addAndMakeVisible (buttons);
    }

    void click (float x) { vorla::test::click (buttons, { x, 14.0f }); }

    ModeButtons buttons { &context, "mode" };
};

TEST_F (ModeTest, ClicksCycleOffDayDuskNightOff)
{
    setValue ("mode", 0.0f);
    // x 20 hits the left button and x 80 the right. From off, left gives 1, right from 1 gives 3,
    // left from 3 gives 2, and right from 2 gives 0. The value is mode / 3.
    const std::pair<float, int> clicks[] = { { 20.0f, 1 }, { 80.0f, 3 }, { 20.0f, 2 }, { 80.0f, 0 } };

    for (const auto& [x, mode] : clicks)
    {
        click (x);
        EXPECT_EQ (buttons.currentMode(), mode);
        EXPECT_FLOAT_EQ (value ("mode"), (float) mode / 3.0f);
    }

    EXPECT_EQ (log.pattern(), "BCEBCEBCEBCE");
}

TEST_F (ModeTest, ButtonsMeetAtFiftyOne)
{
    setValue ("mode", 0.0f);
    // The two buttons meet at half of the 102-pixel width: 50.9 is still left, 51.0 is right.
    click (50.9f);
    EXPECT_EQ (buttons.currentMode(), 1);

    setValue ("mode", 0.0f);
    click (51.0f);
    EXPECT_EQ (buttons.currentMode(), 2);
}

TEST_F (ModeTest, KeysDAndNToggleInEitherCase)
{
    struct Case
    {
        juce::KeyPress press;
        bool handled;
        int modeFromOff;
    };

    // From off, d and left give 1, and n and right give 2, in either case. Up, down and x return
    // false, leave the mode at 0 and log nothing.
    const Case cases[] = {
        { juce::KeyPress ('d', {}, 'd'), true, 1 },
        { juce::KeyPress ('d', juce::ModifierKeys::shiftModifier, 'D'), true, 1 },
        { juce::KeyPress ('n', {}, 'n'), true, 2 },
        { juce::KeyPress ('n', juce::ModifierKeys::shiftModifier, 'N'), true, 2 },
        { key (juce::KeyPress::leftKey), true, 1 },
        { key (juce::KeyPress::rightKey), true, 2 },
        { key (juce::KeyPress::upKey), false, 0 },
        { key (juce::KeyPress::downKey), false, 0 },
        { juce::KeyPress ('x', {}, 'x'), false, 0 },
    };

    for (const auto& c : cases)
    {
        setValue ("mode", 0.0f);
        EXPECT_EQ (buttons.keyPressed (c.press), c.handled) << c.press.getTextDescription();
        EXPECT_EQ (buttons.currentMode(), c.modeFromOff) << c.press.getTextDescription();
        EXPECT_EQ (log.pattern(), c.handled ? "BCE" : "");
    }
}

class BypassTest : public ControlTest
{
protected:
    BypassTest()
    {
        button.setBounds (526, 18, 60, 29);
        canvas.addAndMakeVisible (button);
    }

    BypassButton button { &context, "bypass" };
};

TEST_F (BypassTest, HalfCountsAsOnAndAClickTurnsItOff)
{
    // Any value of 0.5 already reads as on, so the first click sets 0 and the second sets 1.
    setValue ("bypass", 0.5f);
    EXPECT_TRUE (button.isOn());
    button.mouseDown (mouseAt (button, { 30.0f, 14.0f }));
    EXPECT_EQ (value ("bypass"), 0.0f);
    button.mouseDown (mouseAt (button, { 30.0f, 14.0f }));
    EXPECT_EQ (value ("bypass"), 1.0f);
    EXPECT_EQ (log.pattern(), "BCEBCE");
}

TEST_F (BypassTest, SpaceAndReturnToggleOtherKeysDoNot)
{
    setValue ("bypass", 0.0f);
    EXPECT_TRUE (button.keyPressed (key (juce::KeyPress::spaceKey)));
    EXPECT_TRUE (button.isOn());
    EXPECT_TRUE (button.keyPressed (key (juce::KeyPress::returnKey)));
    EXPECT_FALSE (button.isOn());
    // Up and 'b' are refused, so the log keeps only the two toggles.
    EXPECT_FALSE (button.keyPressed (key (juce::KeyPress::upKey)));
    EXPECT_FALSE (button.keyPressed (juce::KeyPress ('b', {}, 'b')));
    EXPECT_EQ (log.pattern(), "BCEBCE");
}
} // namespace vorla::test
