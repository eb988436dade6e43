/*
 * Tests drive a RangeSlider bound to a low-cut and a high-cut parameter, using ControlTest's
 * canvas, parameter setters and gesture log. Reading the pair must keep the two ends at least an
 * octave apart around their geometric mean without writing anything. The first press, key or wheel
 * commits that corrected pair, one gesture per parameter, before its own change. Further tests
 * check which bracket a press, wheel or key takes and that a drag stops an octave short of the
 * other bracket. They also cover double-click, input swallowed during a drag, a gesture ended when
 * the slider is destroyed, and rangeFrequencyText's rounding.
 */
#include "ControlTestSupport.h"

#include "editor/controls/RangeSlider.h"

namespace vorla::test
{
using namespace vorla::ui;

class RangeTest : public ControlTest
{
protected:
    RangeTest()
    {
        // A width of 280 matches xOf's track, which runs 264 units from local x 8, so 0.5 lands at
        // x 140 and 1.0 at x 272.
        range.setBounds (170, 315, 280, 31);
        canvas.addAndMakeVisible (range);
    }

    // Local x of a normalised position on the track.
    float xOf (float normalised) const { return 8.0f + 264.0f * normalised; }

    // Turns a normalised value into hertz through that parameter's own range.
    float hzOf (const char* id, float normalised) { return parameter (id).convertFrom0to1 (normalised); }

    RangeSlider range { &context, "lowcut", "highcut", "verb", &Palette::rose };
};

TEST_F (RangeTest, EnforcesOneOctaveAroundTheGeometricMean)
{
    struct Case
    {
        float low, high, expectedLow, expectedHigh;
    };

    // For 1000 and 1500 Hz the geometric mean is about 1224.74, and dividing and multiplying by √2
    // gives 866.03 and 1732.05. At the 20 Hz floor and the 20 kHz ceiling the other end moves a
    // full octave away instead. Crossed 5000 and 1000 centre on about 2236.07, giving 1581.14 and
    // 3162.28.
    const Case cases[] = {
        { 1000.0f, 1500.0f, 866.03f, 1732.05f },
        { 20.0f, 20.0f, 20.0f, 40.0f },
        { 20000.0f, 20000.0f, 10000.0f, 20000.0f },
        { 5000.0f, 1000.0f, 1581.14f, 3162.28f }, // crossed: re-centred, never swapped
        { 200.0f, 5000.0f, 200.0f, 5000.0f },     // far enough apart: untouched
    };

    for (const auto& c : cases)
    {
        setHertz ("lowcut", c.low);
        setHertz ("highcut", c.high);
        const auto [lo, hi] = range.rangeInHz();
        // The tolerance is relative, one part in ten thousand of the expected frequency.
        EXPECT_NEAR (hzOf ("lowcut", lo), c.expectedLow, c.expectedLow * 1.0e-4f) << c.low << " " << c.high;
        EXPECT_NEAR (hzOf ("highcut", hi), c.expectedHigh, c.expectedHigh * 1.0e-4f) << c.low << " " << c.high;
        EXPECT_TRUE (log.events.empty()); // reading changes nothing
    }
}

TEST_F (RangeTest, FirstPressWritesTheCorrectedPairEachInItsOwnGesture)
{
    setHertz ("lowcut", 1000.0f);
    setHertz ("highcut", 1500.0f);

    // A press on the high end of the track after the pair is corrected.
    click (range, { 275.0f, 9.0f });

    // Three gestures: the corrected lowcut, the corrected highcut, then the press itself.
    EXPECT_EQ (log.pattern(), "BCEBCEBCE");
    EXPECT_TRUE (log.wellFormed());
    EXPECT_EQ (log.events[1].index, indexOf ("lowcut"));
    EXPECT_EQ (log.events[4].index, indexOf ("highcut"));
    EXPECT_NEAR (hertz ("lowcut"), 866.03f, 0.1f);
    // x 275 lies past the track's end at 272, since (275 − 8) / 264 ≈ 1.011, so the high bracket
    // clamps to 1.
    EXPECT_EQ (value ("highcut"), 1.0f); // the drag took the high bracket to the end
}

TEST_F (RangeTest, WheelAndKeysCommitTheCorrectedPairFirst)
{
    setHertz ("lowcut", 1000.0f);
    setHertz ("highcut", 1500.0f);
    EXPECT_TRUE (range.keyPressed (key (juce::KeyPress::rightKey)));
    EXPECT_EQ (log.pattern(), "BCEBCEBCE");

    setHertz ("lowcut", 1000.0f);
    setHertz ("highcut", 1500.0f);
    // A wheel turn near the low end also commits the corrected pair before its own gesture.
    range.mouseWheelMove (mouseAt (range, { 20.0f, 9.0f }, {}), wheel (0.0f, -0.2f));
    EXPECT_EQ (log.pattern(), "BCEBCEBCE");
    EXPECT_TRUE (log.wellFormed());
}

TEST_F (RangeTest, BracketsStopAnOctaveApart)
{
    setValue ("lowcut", 0.2f);
    setValue ("highcut", 0.8f);

    // Drag the low bracket far past the high one.
    range.mouseDown (mouseAt (range, { xOf (0.2f), 9.0f }));
    range.mouseDrag (mouseAt (range, { xOf (0.95f), 9.0f }));
    range.mouseUp (mouseAt (range, { xOf (0.95f), 9.0f }, {}));
    // The low bracket stops RangeSlider::octave below the high one in normalised units. A single
    // gesture with two changes means no correcting gesture came first, as 0.2 and 0.8 are already
    // further apart.
    EXPECT_NEAR (value ("lowcut"), 0.8f - RangeSlider::octave, 1.0e-6f);
    EXPECT_EQ (value ("highcut"), 0.8f);
    EXPECT_EQ (log.pattern(), "BCCE");
    EXPECT_EQ (log.events[0].index, indexOf ("lowcut"));

    // And the high bracket far below the low one.
    setValue ("lowcut", 0.3f);
    range.mouseDown (mouseAt (range, { xOf (0.8f), 9.0f }));
    range.mouseDrag (mouseAt (range, { xOf (0.0f), 9.0f }));
    range.mouseUp (mouseAt (range, { xOf (0.0f), 9.0f }, {}));
    EXPECT_NEAR (value ("highcut"), 0.3f + RangeSlider::octave, 1.0e-6f);
    EXPECT_EQ (log.events[0].index, indexOf ("highcut"));
    EXPECT_TRUE (log.wellFormed());
}

TEST_F (RangeTest, PressMidwayTakesTheLowBracket)
{
    setValue ("lowcut", 0.0f);
    setValue ("highcut", 1.0f);
    // The press lies exactly midway between 0 and 1, and the tie goes to the low bracket, which
    // jumps to the press point.
    range.mouseDown (mouseAt (range, { xOf (0.5f), 9.0f }));
    EXPECT_EQ (range.getActiveBracket(), RangeSlider::lowBracket);
    range.mouseUp (mouseAt (range, { xOf (0.5f), 9.0f }, {}));
    EXPECT_NEAR (value ("lowcut"), 0.5f, 1.0e-6f);
}

TEST_F (RangeTest, DoubleClickOpensTheWholeRange)
{
    setHertz ("lowcut", 300.0f);
    setHertz ("highcut", 3000.0f);
    doubleClick (range, { xOf (0.5f), 9.0f });

    EXPECT_EQ (hertz ("lowcut"), 20.0f);
    EXPECT_EQ (hertz ("highcut"), 20000.0f);
    EXPECT_TRUE (log.wellFormed());
    // Two presses with their drags, then one gesture per parameter.
    EXPECT_EQ (log.pattern().substr (log.pattern().size() - 6), "BCEBCE");
    EXPECT_EQ ((rangeFrequencyText (20.0f) + " - " + rangeFrequencyText (20000.0f)), "20 hz - 20 khz");
}

TEST_F (RangeTest, KeysAndWheelAreSwallowedDuringADrag)
{
    setValue ("lowcut", 0.2f);
    setValue ("highcut", 0.8f);
    range.mouseDown (mouseAt (range, { xOf (0.2f), 9.0f }));
    const auto before = log.events.size();

    // The key is reported as handled yet writes nothing while the drag holds the gesture, and the
    // wheel writes nothing either.
    EXPECT_TRUE (range.keyPressed (key (juce::KeyPress::upKey)));
    range.mouseWheelMove (mouseAt (range, { xOf (0.2f), 9.0f }, {}), wheel (0.0f, 0.5f));
    EXPECT_EQ (log.events.size(), before);
    // A key the slider does not use is still passed on.
    EXPECT_FALSE (range.keyPressed (key ('q')));

    range.mouseUp (mouseAt (range, { xOf (0.2f), 9.0f }, {}));
    EXPECT_TRUE (log.wellFormed());
}

TEST_F (RangeTest, KeysMoveTheLastChosenBracketFinelyWithShift)
{
    setValue ("lowcut", 0.2f);
    setValue ("highcut", 0.8f);
    // The wheel takes the bracket nearer the pointer, the high one at 0.8, and a turn of 0.2
    // raises it by 0.03.
    range.mouseWheelMove (mouseAt (range, { xOf (0.75f), 9.0f }, {}), wheel (0.0f, 0.2f));
    EXPECT_EQ (range.getActiveBracket(), RangeSlider::highBracket);
    EXPECT_NEAR (value ("highcut"), 0.83f, 1.0e-6f);

    // With shift a key step is 0.005, and without it 0.02: 0.83 to 0.825, then 0.805.
    range.keyPressed (key (juce::KeyPress::downKey, true));
    EXPECT_NEAR (value ("highcut"), 0.825f, 1.0e-6f);
    range.keyPressed (key (juce::KeyPress::downKey));
    EXPECT_NEAR (value ("highcut"), 0.805f, 1.0e-6f);
    EXPECT_EQ (value ("lowcut"), 0.2f);
    EXPECT_EQ (log.pattern(), "BCEBCEBCE");
}

TEST_F (ControlTest, RangeGestureOpenWhenTheSliderGoesAwayIsEnded)
{
    auto range = std::make_unique<RangeSlider> (&context, "hazelowcut", "hazehighcut", "haze", &Palette::accent);
    range->setBounds (170, 346, 280, 31);
    canvas.addAndMakeVisible (*range);

    // A press at x 260 lies nearer the high end, so the high bracket is taken.
    range->mouseDown (mouseAt (*range, { 260.0f, 9.0f }));
    range->mouseDrag (mouseAt (*range, { 200.0f, 9.0f }));
    // Destroying the slider while the drag is open must still close that gesture, giving the final
    // event of BCCE.
    range.reset();

    EXPECT_EQ (log.pattern(), "BCCE");
    EXPECT_EQ (log.events.back().index, indexOf ("hazehighcut"));
    EXPECT_TRUE (log.wellFormed());
}

TEST (RangeFrequencyText, RoundsLikeTheLabel)
{
    // Below 1 kHz the text shows whole hertz, so 999.6 reads as 1000 hz. From 1 kHz it shows
    // kilohertz with one decimal, dropping a trailing .0, so 1960 reads as 2 and 1940 as 1.9.
    // 12345 reads as a whole 12.
    const std::pair<float, const char*> cases[] = {
        { 20.0f, "20 hz" },    { 440.5f, "440 hz" }, { 999.6f, "1000 hz" }, { 1000.0f, "1 khz" },
        { 1960.0f, "2 khz" },  { 1940.0f, "1.9 khz" }, { 1500.0f, "1.5 khz" }, { 12345.0f, "12 khz" },
        { 866.03f, "866 hz" }, { 1732.05f, "1.7 khz" }, { 20000.0f, "20 khz" },
    };

    for (const auto& [hz, text] : cases)
        EXPECT_EQ (rangeFrequencyText (hz), juce::String (text)) << hz;
}
} // namespace vorla::test
