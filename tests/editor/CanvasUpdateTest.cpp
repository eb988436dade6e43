// What the canvas makes again from frame to frame: along the script of editor states, the picture
// of the warm canvas must be what a fresh renderer and compositor make of the same state, and a
// window that repaints only the area the canvas says changed must show what a full repaint shows.

#include "EditorScript.h"

#include <gtest/gtest.h>

using vorla::test::renderCanvas;
using vorla::test::samePixels;
using vorla::ui::EditorCanvasTestAccess;

namespace
{
class CanvasUpdates : public testing::TestWithParam<float>
{
};

TEST_P (CanvasUpdates, WarmCanvasDrawsWhatAFreshOneDoesAndRepaintsEveryChange)
{
    const float scale = GetParam();
    VorlaProcessor processor;
    VorlaEditor editor (processor);
    auto& canvas = VorlaEditorTestAccess::canvas (editor);
    auto window = renderCanvas (canvas, scale);

    for (const auto& step : vorla::test::script())
    {
        // The editor repaints all of a cross-fade itself, whatever changed underneath.
        const bool fadeBefore = canvas.fade > 0.0f;
        step.apply (processor, editor);
        const bool fading = fadeBefore || canvas.fade > 0.0f;

        const auto changed = EditorCanvasTestAccess::showPicture (canvas, scale);
        if (scale <= 2.0f)
        {
            EXPECT_TRUE (samePixels (canvas.composite(), EditorCanvasTestAccess::freshComposite (canvas))) << step.name;
        }

        // The window clears what it repaints, then lets the canvas paint there.
        {
            const auto area = fading ? juce::RectangleList<int> (canvas.getLocalBounds()) : changed;
            for (const auto& r : area)
                window.clear ((r.toFloat() * scale).getSmallestIntegerContainer());

            juce::Graphics g (window);
            g.addTransform (juce::AffineTransform::scale (scale));
            g.reduceClipRegion (area);
            canvas.paint (g);
        }
        EXPECT_TRUE (samePixels (window, renderCanvas (canvas, scale))) << step.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Scales, CanvasUpdates, testing::Values (1.0f, 1.5f, 2.0f, 3.0f));

struct SizeCase
{
    float scale;
    int width, height;
};

class CanvasSize : public testing::TestWithParam<SizeCase>
{
};

// The physical scale is clamped to 1..2 and the size rounded to nearest, ties to even.
TEST_P (CanvasSize, FollowsThePhysicalScaleClampedAndRounded)
{
    const auto c = GetParam();
    VorlaProcessor processor;
    VorlaEditor editor (processor);
    auto& canvas = VorlaEditorTestAccess::canvas (editor);
    renderCanvas (canvas, c.scale);

    EXPECT_EQ (canvas.composite().getWidth(), c.width);
    EXPECT_EQ (canvas.composite().getHeight(), c.height);
}

INSTANTIATE_TEST_SUITE_P (Scales, CanvasSize,
                          testing::Values (SizeCase { 0.5f, 620, 400 }, SizeCase { 1.0f, 620, 400 },
                                           SizeCase { 1.25f, 775, 500 }, SizeCase { 1.5f, 930, 600 },
                                           SizeCase { 1.6129032f, 1000, 645 }, SizeCase { 2.0f, 1240, 800 },
                                           SizeCase { 3.0f, 1240, 800 }));
} // namespace
