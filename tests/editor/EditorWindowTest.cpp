/*
 * Checks how the editor sizes its window from the width the processor stores, and how its
 * animation clock runs. The size cases clamp the stored width to 620..1860, give a height of
 * 400/620 of it, write the width back and scale the canvas by width/620. The clock cases drive
 * ticks directly or through the timer and read the editor context: frame steps, seed steps, meter
 * copies, and the cross-fade that a mode or bypass change starts once a picture has been painted.
 */
#include "EditorTestSupport.h"

#include "editor/UiResources.h"

#include <gtest/gtest.h>

using vorla::test::setParameter;

namespace
{
struct WindowSize
{
    // storedWidth is what the processor holds before the editor opens; width and height are the
    // window size expected.
    int storedWidth, width, height;
};

class EditorWindowSize : public testing::TestWithParam<WindowSize>
{
};

TEST_P (EditorWindowSize, OpensAtStoredWidthAndWritesItBack)
{
    const auto expected = GetParam();
    VorlaProcessor processor;
    processor.editorWidth = expected.storedWidth;

    VorlaEditor editor (processor);

    EXPECT_EQ (editor.getWidth(), expected.width);
    EXPECT_EQ (editor.getHeight(), expected.height);
    EXPECT_EQ (processor.editorWidth.load(), expected.width);
    EXPECT_FLOAT_EQ (VorlaEditorTestAccess::canvas (editor).getTransform().mat00, (float) expected.width / 620.0f);
}

// Below the 620 minimum (0, 300) the window opens at 620 x 400, and above the 1860 maximum at 1860
// x 1200. In between, the height follows the width, for example 1000 * 400 / 620 = 645.16 gives
// 645.
INSTANTIATE_TEST_SUITE_P (Widths, EditorWindowSize,
                          testing::Values (WindowSize { 0, 620, 400 }, WindowSize { 300, 620, 400 },
                                           WindowSize { 930, 930, 600 }, WindowSize { 1000, 1000, 645 },
                                           WindowSize { 5000, 1860, 1200 }));

TEST (EditorWindow, ResizeIsRememberedByTheProcessor)
{
    VorlaProcessor processor;
    VorlaEditor editor (processor);

    editor.setSize (1240, 800);

    EXPECT_EQ (processor.editorWidth.load(), 1240);
    // 1240 is twice the 620-unit canvas, so the scale is 2.
    EXPECT_FLOAT_EQ (VorlaEditorTestAccess::canvas (editor).getTransform().mat00, 2.0f);
}

class AnimationClock : public testing::Test
{
protected:
    void tick (double dt) { VorlaEditorTestAccess::tick (editor, dt); }
    vorla::ui::EditorContext& context() { return VorlaEditorTestAccess::context (editor); }
    vorla::ui::EditorCanvas& canvas() { return VorlaEditorTestAccess::canvas (editor); }

    VorlaProcessor processor;
    VorlaEditor editor { processor };
};

TEST_F (AnimationClock, OpensOnFrameOneWithSeedOne)
{
    EXPECT_EQ (context().frame, 1);
    EXPECT_EQ (context().wobble.seed, 1);
    EXPECT_EQ (context().mode, 0);
}

TEST_F (AnimationClock, FrameAdvancesEvery100MillisecondsOfTicks)
{
    // 33 ms ticks: the frame steps on every third or fourth tick, never loses time.
    int steps = 0, ticksSinceStep = 0;
    for (int i = 0; i < 300; ++i)
    {
        const int before = context().frame;
        tick (33.0);
        ++ticksSinceStep;

        if (context().frame != before)
        {
            EXPECT_EQ (context().frame, before + 1);
            EXPECT_TRUE (ticksSinceStep == 3 || ticksSinceStep == 4) << ticksSinceStep;
            ticksSinceStep = 0;
            ++steps;
        }
    }

    // 300 ticks of 33 ms make 9900 ms, so 99 frame steps with no time lost.
    EXPECT_EQ (steps, 300 * 33 / 100);
}

TEST_F (AnimationClock, SeedRunsOneToSevenAndBackEveryThreeAndAHalfSeconds)
{
    // The constructor's 100 ms step leaves the seed clock at 100 ms.
    tick (400.0);
    EXPECT_EQ (context().wobble.seed, 2);

    // Seven steps of 500 ms make the 3.5 s cycle; after 7 the seed wraps to 1.
    const int expected[] = { 3, 4, 5, 6, 7, 1, 2 };
    for (int seed : expected)
    {
        tick (499.0);
        tick (1.0);
        EXPECT_EQ (context().wobble.seed, seed);
    }
}

TEST_F (AnimationClock, WobbleAmplitudeFollowsHazeAndSwellOnAdvancedTicks)
{
    setParameter (processor, "haze", 0.45f);
    vorla::EngineTestAccess::meters (processor.engine).swell = 0.5f;

    tick (10.0); // not advanced: the copy keeps its old value
    EXPECT_FLOAT_EQ (context().swell, 0.0f);

    tick (90.0);
    EXPECT_NEAR (context().wobble.amplitude, 3.0f, 1.0e-6f);
    EXPECT_FLOAT_EQ (context().swell, 0.5f);

    vorla::EngineTestAccess::meters (processor.engine).swell = 3.0f; // swell counts at most fully, but its copy is kept as read
    tick (100.0);
    EXPECT_NEAR (context().wobble.amplitude, 0.45f + 2.2f + 0.7f, 1.0e-6f);
    EXPECT_FLOAT_EQ (context().swell, 3.0f);
}

TEST_F (AnimationClock, MeterCopiesAreClamped)
{
    vorla::EngineTestAccess::meters (processor.engine).breatheDepth = 1.5f;
    vorla::EngineTestAccess::meters (processor.engine).burnActivity = -2.0f;
    tick (100.0);

    // Unlike the swell copy, the breathe and burn copies are held to 0..1.
    EXPECT_FLOAT_EQ (context().breatheDepth, 1.0f);
    EXPECT_FLOAT_EQ (context().burnActivity, 0.0f);
}

// The timer measures time with the high-resolution clock, but its first call counts 33 ms
// whatever passed, a clock that went backwards counts nothing and a stall at most 100 ms.
TEST_F (AnimationClock, FirstTimerCallCountsThirtyThreeMilliseconds)
{
    juce::Thread::sleep (150);
    VorlaEditorTestAccess::timerCallback (editor);
    // 150 ms passed but only 33 ms is counted, under the 100 ms a frame needs, so the frame stays
    // at 1.
    EXPECT_EQ (VorlaEditorTestAccess::frameClock (editor), 33.0);
    EXPECT_EQ (context().frame, 1);
}

TEST_F (AnimationClock, ClockGoingBackwardsCountsNothing)
{
    // A last time 10 s ahead makes the elapsed time negative.
    VorlaEditorTestAccess::lastTimeMs (editor) = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    VorlaEditorTestAccess::timerCallback (editor);
    EXPECT_EQ (VorlaEditorTestAccess::frameClock (editor), 0.0);
    EXPECT_EQ (context().frame, 1);
}

TEST_F (AnimationClock, StallCountsAHundredMilliseconds)
{
    VorlaEditorTestAccess::lastTimeMs (editor) = 1.0; // long ago
    VorlaEditorTestAccess::timerCallback (editor);
    EXPECT_EQ (VorlaEditorTestAccess::frameClock (editor), 0.0);
    // The huge gap counts as exactly 100 ms: one frame step, leaving the frame clock at 0.
    EXPECT_EQ (context().frame, 2);
}

TEST_F (AnimationClock, NoCrossFadeBeforeTheFirstPaint)
{
    setParameter (processor, "mode", 2.0f / 3.0f);
    tick (33.0);

    EXPECT_EQ (context().mode, 2);
    // With nothing painted there is no composite to snapshot, so the mode changes with no fade.
    EXPECT_FALSE (canvas().fadeSnapshot.isValid());
    EXPECT_EQ (canvas().fade, 0.0f);
}

TEST_F (AnimationClock, ModeChangeFadesThePreviousPictureOverFourHundredFiftyMilliseconds)
{
    vorla::test::renderCanvas (canvas(), 1.0f);
    ASSERT_TRUE (canvas().composite().isValid());

    setParameter (processor, "mode", 1.0f / 3.0f);
    tick (45.0);

    EXPECT_EQ (context().mode, 1);
    ASSERT_TRUE (canvas().fadeSnapshot.isValid());
    EXPECT_FALSE (canvas().fadeSnapshot == canvas().composite()); // a copy, not the live picture
    // 45 ms of a 450 ms fade leaves 1 - 45/450 = 0.9 of the old picture; nine ticks, 405 ms in
    // all, leave 0.1.
    EXPECT_NEAR (canvas().fade, 0.9f, 1.0e-6f);

    for (int i = 0; i < 8; ++i)
        tick (45.0);
    EXPECT_NEAR (canvas().fade, 0.1f, 1.0e-5f);
    EXPECT_TRUE (canvas().fadeSnapshot.isValid());

    tick (45.0);
    EXPECT_LT (canvas().fade, 1.0e-6f);
    tick (1.0);
    // The fade reaches zero at 450 ms, and the next tick drops the snapshot.
    EXPECT_EQ (canvas().fade, 0.0f);
    EXPECT_FALSE (canvas().fadeSnapshot.isValid());
}

TEST_F (AnimationClock, SecondChangeRestartsTheFade)
{
    vorla::test::renderCanvas (canvas(), 1.0f);

    setParameter (processor, "mode", 1.0f);
    tick (100.0);
    tick (100.0);
    const auto firstSnapshot = canvas().fadeSnapshot;

    setParameter (processor, "mode", 0.0f);
    // Two 100 ms ticks left the first fade part way; the new change takes a new snapshot and
    // starts again from 1, so 45 ms later the fade reads 0.9.
    tick (45.0);

    EXPECT_NEAR (canvas().fade, 0.9f, 1.0e-6f);
    EXPECT_FALSE (canvas().fadeSnapshot == firstSnapshot);
}

TEST_F (AnimationClock, BypassStartsTheSameCrossFade)
{
    vorla::test::renderCanvas (canvas(), 1.0f);

    setParameter (processor, "bypass", 1.0f);
    tick (33.0);

    EXPECT_TRUE (canvas().fadeSnapshot.isValid());
    EXPECT_GT (canvas().fade, 0.0f);
}

TEST (SharedFonts, LiveWhileAnEditorIsOpenAndReleasedWithTheLast)
{
    // A weak pointer sees the resources without holding them, so expired() shows when the last
    // editor let go; the processor is declared first in the block, so it outlives both editors.
    std::weak_ptr<vorla::ui::UiResources> fonts;
    {
        VorlaProcessor processor;
        VorlaEditor first (processor);
        fonts = vorla::ui::sharedResources();
        {
            VorlaEditor second (processor);
            EXPECT_EQ (fonts.lock(), vorla::ui::sharedResources());
        }
        EXPECT_FALSE (fonts.expired());
        ASSERT_NE (fonts.lock()->regular, nullptr);
        ASSERT_NE (fonts.lock()->bold, nullptr);
    }
    EXPECT_TRUE (fonts.expired());
}
} // namespace
