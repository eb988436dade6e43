#include "editor/painter/WindowPixels.h"

#include <cstring>

namespace vorla::ui::windowpixels
{
juce::Image plainImage (int width, int height)
{
    return { juce::Image::ARGB, width, height, false, juce::SoftwareImageType() };
}

void copyOpaque (const juce::Image& from, juce::Image& to, DirtyTiles& area)
{
    if (from.getFormat() != juce::Image::RGB || to.getFormat() != juce::Image::ARGB || from.getBounds() != to.getBounds())
        return;

    const juce::Image::BitmapData source (from, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData target (to, juce::Image::BitmapData::readWrite);
    area.forEachRect ([&] (juce::Rectangle<int> r)
    {
        r = r.getIntersection (from.getBounds());
        for (int y = r.getY(); y < r.getBottom(); ++y)
        {
            const auto* in = source.getPixelPointer (r.getX(), y);
            auto* out = reinterpret_cast<uint32_t*> (target.getPixelPointer (r.getX(), y));
            for (int i = 0; i < r.getWidth(); ++i)
                out[i] = 0xff000000u | (uint32_t) in[3 * i] | (uint32_t) in[3 * i + 1] << 8 | (uint32_t) in[3 * i + 2] << 16;
        }
    });
}

void paint (juce::Graphics& g, float physicalScale, const juce::Image& window)
{
    // The framework copies a picture placed within an eighth of a pixel of whole pixels without
    // resampling it; a 64th past the pixel keeps the float error of the scales from falling short.
    constexpr float nudge = 1.0f / 64.0f;
    g.drawImageTransformed (window, juce::AffineTransform::translation (nudge, nudge).scaled (1.0f / physicalScale));
}
} // namespace vorla::ui::windowpixels
