// The stretch above scale 2 must give the window exactly the pixels the framework's own
// high-quality drawing of the composite would: compared here over random pictures, whole and after
// a change in part, at scales whose steps fall on whole, half and odd fractions of a pixel.

#include "editor/painter/Upscaler.h"
#include "editor/painter/WindowPixels.h"

#include <gtest/gtest.h>

namespace
{
using vorla::ui::DirtyTiles;
using vorla::ui::Upscaler;

constexpr int compositeWidth = 1240, compositeHeight = 800;

const std::vector<Upscaler::Strip> strips { { { compositeWidth - 1, 0, 1, compositeHeight }, { 619, 0, 3, 400 } },
                                            { { 0, compositeHeight - 1, compositeWidth, 1 }, { 0, 399, 622, 3 } } };

void fillRandom (juce::Image& picture, juce::Rectangle<int> area, juce::Random& random)
{
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readWrite);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            pixels.setPixelColour (x, y, juce::Colour (0xff000000u | (uint32_t) random.nextInt (0x1000000)));
}

juce::Image window (float scale)
{
    return { juce::Image::ARGB, juce::roundToInt (620.0f * scale), juce::roundToInt (400.0f * scale), true, juce::SoftwareImageType() };
}

// The window's pixels as the framework draws the strips and then the composite over them.
juce::Image frameworkPicture (const juce::Image& composite, float scale)
{
    auto picture = window (scale);
    juce::Graphics g (picture);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    for (const auto& strip : strips)
    {
        const auto d = strip.destination, s = strip.source;
        g.drawImage (composite, d.getX(), d.getY(), d.getWidth(), d.getHeight(), s.getX(), s.getY(), s.getWidth(), s.getHeight());
    }
    g.drawImage (composite, { 0.0f, 0.0f, 620.0f, 400.0f }, juce::RectanglePlacement::stretchToFit);
    return picture;
}

// The window's pixels as the upscaler makes them, drawn as the canvas draws them.
juce::Image upscaledPicture (const juce::Image& stretched, float scale)
{
    auto picture = window (scale);
    juce::Graphics g (picture);
    g.addTransform (juce::AffineTransform::scale (scale));
    vorla::ui::windowpixels::paint (g, scale, stretched);
    return picture;
}

int differingPixels (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        differing += std::memcmp (pa.getLinePointer (y), pb.getLinePointer (y), (size_t) a.getWidth() * 4) != 0 ? 1 : 0;
    return differing;
}
} // namespace

TEST (Upscaler, StretchesAsTheFrameworkDrawsWholeAndAfterAChangeInPart)
{
    for (const float scale : { 2.25f, 2.5f, 2.9f, 3.0f, 3.1f, 3.5f, 4.0f })
    {
        SCOPED_TRACE (scale);
        juce::Random random ((juce::int64) (scale * 100.0f));
        // As the compositor keeps it: opaque RGB.
        juce::Image composite (juce::Image::RGB, compositeWidth, compositeHeight, true, juce::SoftwareImageType());
        fillRandom (composite, composite.getBounds(), random);

        Upscaler upscaler;
        ASSERT_TRUE (upscaler.setGeometry (compositeWidth, compositeHeight, { 0.0f, 0.0f, 620.0f, 400.0f }, strips, scale));

        auto stretched = vorla::ui::windowpixels::plainImage (upscaler.getWidth(), upscaler.getHeight());
        DirtyTiles changed;
        changed.reset (compositeWidth, compositeHeight, 16);
        upscaler.prepare (changed);
        upscaler.update (composite, stretched);
        EXPECT_EQ (differingPixels (upscaledPicture (stretched, scale), frameworkPicture (composite, scale)), 0);

        // A change at the right and bottom edges and one inside, odd in size and place.
        for (const auto area : { juce::Rectangle<int> (1201, 771, 39, 29), juce::Rectangle<int> (333, 101, 77, 45) })
        {
            fillRandom (composite, area, random);
            changed.reset (compositeWidth, compositeHeight, 16);
            changed.mark (area);
            upscaler.prepare (changed);
            upscaler.update (composite, stretched);
        }
        EXPECT_EQ (differingPixels (upscaledPicture (stretched, scale), frameworkPicture (composite, scale)), 0);
    }
}
