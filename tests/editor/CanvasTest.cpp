#include "EditorTestSupport.h"

#include "editor/Palette.h"

#include <gtest/gtest.h>

using vorla::test::renderCanvas;
using vorla::test::samePixels;
using vorla::test::setParameter;

namespace
{
int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

// Pixels of an area (canvas units) within a distance of a colour.
int countNear (const juce::Image& image, float scale, juce::Rectangle<int> area, juce::Colour colour, int distance)
{
    int count = 0;
    const auto device = area.toFloat() * scale;
    for (int y = (int) device.getY(); y < (int) device.getBottom(); ++y)
        for (int x = (int) device.getX(); x < (int) device.getRight(); ++x)
            count += channelDistance (image.getPixelAt (x, y), colour) <= distance ? 1 : 0;
    return count;
}

class Canvas : public testing::TestWithParam<float>
{
protected:
    vorla::ui::EditorCanvas& canvas() { return VorlaEditorTestAccess::canvas (editor); }

    void setMode (int mode)
    {
        setParameter (processor, "mode", (float) mode / 3.0f);
        for (int i = 0; i < 5; ++i) // past the cross-fade
            VorlaEditorTestAccess::tick (editor, 100.0);
    }

    VorlaProcessor processor;
    VorlaEditor editor { processor };
};

TEST_P (Canvas, RendersAtThePhysicalScaleDeterministically)
{
    const float scale = GetParam();
    const auto first = renderCanvas (canvas(), scale);

    EXPECT_EQ (canvas().composite().getWidth(), juce::roundToInt (620 * scale));
    EXPECT_EQ (canvas().composite().getHeight(), juce::roundToInt (400 * scale));

    // Again on the same canvas (composite only), and on a fresh editor with its own caches.
    EXPECT_TRUE (samePixels (first, renderCanvas (canvas(), scale)));

    VorlaProcessor otherProcessor;
    VorlaEditor other (otherProcessor);
    EXPECT_TRUE (samePixels (first, renderCanvas (VorlaEditorTestAccess::canvas (other), scale)));
}

TEST_P (Canvas, ShowsFrameTitleAndBackgroundInEveryMode)
{
    const float scale = GetParam();

    for (int mode = 0; mode < 4; ++mode)
    {
        setMode (mode);
        const auto palette = vorla::ui::paletteFor (mode);
        const auto picture = renderCanvas (canvas(), scale);

        // Outside the rounded frame lies the backdrop alone: the haze cell under each corner,
        // give or take the grain.
        const auto& haze = vorla::ui::EditorCanvasTestAccess::hazePicture (canvas());
        const int right = picture.getWidth() - 1, bottom = picture.getHeight() - 1;
        for (auto corner : { juce::Point<int> (0, 0), { right, 0 }, { 0, bottom }, { right, bottom } })
        {
            const auto cell = (corner.toFloat() / (3.0f * scale)).toInt();
            EXPECT_LE (channelDistance (picture.getPixelAt (corner.x, corner.y), haze.getPixelAt (cell.x, cell.y)), 21)
                << "mode " << mode << " corner " << corner.toString();
        }

        // The title word in ink, left of the header line.
        EXPECT_GT (countNear (picture, scale, { 10, 10, 110, 44 }, palette.ink, 40), 150 * scale * scale) << mode;

        // The frame: its header line under the title row and its left edge, each much closer
        // to inkSoft than the backdrop a few units inside.
        int headerColumns = 0, edgeRows = 0;
        for (int i = juce::roundToInt (180 * scale); i < juce::roundToInt (240 * scale); ++i)
        {
            const auto distance = [&] (float x, float y) { return channelDistance (picture.getPixelAt ((int) x, (int) y), palette.inkSoft); };
            const float line = (float) i;
            headerColumns += std::min (distance (line, 55.5f * scale), distance (line, 56.5f * scale)) + 40 < distance (line, 62.0f * scale) ? 1 : 0;
            edgeRows += std::min (distance (6.5f * scale, line), distance (7.5f * scale, line)) + 40 < distance (14.0f * scale, line) ? 1 : 0;
        }
        EXPECT_GT (headerColumns, 50 * scale) << mode;
        EXPECT_GT (edgeRows, 50 * scale) << mode;
    }
}

TEST_P (Canvas, UnshadedBackdropIsThePaletteBackground)
{
    // With the mix at 0 the haze picture shades nothing: only its contour lines and the grain
    // lie on the palette's background.
    const float scale = GetParam();
    setParameter (processor, "mix", 0.0f);

    for (int mode = 0; mode < 4; ++mode)
    {
        setMode (mode);
        const auto background = vorla::ui::paletteFor (mode).background;
        const auto picture = renderCanvas (canvas(), scale);

        for (auto corner : { juce::Point<int> (0, 0), { 614, 0 }, { 0, 394 }, { 614, 394 } })
            EXPECT_GT (countNear (picture, scale, { corner.x, corner.y, 6, 6 }, background, 24), 18 * scale * scale)
                << "mode " << mode << " corner " << corner.toString();
    }
}

TEST_P (Canvas, BypassVeilGreysThePicture)
{
    const float scale = GetParam();
    setParameter (processor, "bypass", 1.0f);
    VorlaEditorTestAccess::tick (editor, 33.0);
    const auto picture = renderCanvas (canvas(), scale);

    int grey = 0, total = 0;
    for (int y = 0; y < picture.getHeight(); y += 7)
        for (int x = 0; x < picture.getWidth(); x += 7, ++total)
            grey += picture.getPixelAt (x, y).getSaturation() < 0.15f ? 1 : 0;

    EXPECT_GT (grey, total * 8 / 10);
}

INSTANTIATE_TEST_SUITE_P (Scales, Canvas, testing::Values (1.0f, 2.0f));

// Above scale 2 the canvas hands the window the composite stretched already: the picture must be
// the framework's own stretch of it, over the edge strips, at every such scale.
TEST (CanvasAboveScaleTwo, IsTheCompositeAsTheFrameworkStretchesIt)
{
    VorlaProcessor processor;
    vorla::EngineTestAccess::meters (processor.engine).swell = 0.6f;
    VorlaEditor editor (processor);
    auto& canvas = VorlaEditorTestAccess::canvas (editor);

    for (float scale : { 2.5f, 3.0f, 3.3f, 4.0f })
    {
        const auto picture = renderCanvas (canvas, scale);
        const auto& composite = canvas.composite();
        ASSERT_EQ (composite.getWidth(), 1240);

        auto expected = juce::Image (juce::Image::ARGB, picture.getWidth(), picture.getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics g (expected);
            g.addTransform (juce::AffineTransform::scale (scale));
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (composite, 619, 0, 3, 400, 1239, 0, 1, 800);
            g.drawImage (composite, 0, 399, 622, 3, 0, 799, 1240, 1);
            g.drawImage (composite, { 0.0f, 0.0f, 620.0f, 400.0f }, juce::RectanglePlacement::stretchToFit);
        }
        EXPECT_TRUE (samePixels (picture, expected)) << scale;
    }
}

// The window's own pixels, which are copied into the window directly, are the canvas's picture up
// to scale 2 too (there the canvas paints the composite itself), at the widths a window can have.
TEST (CanvasUpToScaleTwo, GivesTheWindowThePixelsItPaints)
{
    VorlaProcessor processor;
    vorla::EngineTestAccess::meters (processor.engine).swell = 0.6f;
    VorlaEditor editor (processor);
    auto& canvas = VorlaEditorTestAccess::canvas (editor);

    for (float scale : { 1.0f, 700.0f / 620.0f, 1.25f, 1.5f, 1.75f, 1333.0f / 620.0f * 0.9f, 2.0f })
    {
        const auto picture = renderCanvas (canvas, scale);
        EXPECT_TRUE (samePixels (picture, vorla::ui::EditorCanvasTestAccess::windowPixels (canvas))) << scale;
    }
}

TEST (CanvasPictures, OnePerModeForAPersonToLookAt)
{
    VorlaProcessor processor;
    vorla::EngineTestAccess::meters (processor.engine).swell = 0.6f;
    VorlaEditor editor (processor);
    auto& canvas = VorlaEditorTestAccess::canvas (editor);

    const juce::File folder (VORLA_EDITOR_PICTURES);
    ASSERT_TRUE (folder.createDirectory());

    const char* names[] = { "off", "day", "night", "dusk" };
    for (int mode = 0; mode < 4; ++mode)
    {
        setParameter (processor, "mode", (float) mode / 3.0f);
        for (int i = 0; i < 5; ++i) // past the cross-fade
            VorlaEditorTestAccess::tick (editor, 100.0);

        const auto file = folder.getChildFile (juce::String ("canvas-") + names[mode] + ".png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (renderCanvas (canvas, 2.0f), out)) << file.getFullPathName();
    }

    setParameter (processor, "bypass", 1.0f);
    for (int i = 0; i < 5; ++i)
        VorlaEditorTestAccess::tick (editor, 100.0);
    const auto file = folder.getChildFile ("canvas-bypassed.png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (renderCanvas (canvas, 1.0f), out));
}
} // namespace
