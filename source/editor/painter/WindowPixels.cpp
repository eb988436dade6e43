#include "editor/painter/WindowPixels.h"

namespace vorla::ui::windowpixels
{
juce::Image plainImage (int width, int height)
{
    return { juce::Image::ARGB, width, height, false, juce::SoftwareImageType() };
}

void paint (juce::Graphics& g, float physicalScale, const juce::Image& window)
{
    // The framework copies a picture placed within an eighth of a pixel of whole pixels without
    // resampling it; a 64th past the pixel keeps the float error of the scales from falling short.
    constexpr float nudge = 1.0f / 64.0f;
    g.drawImageTransformed (window, juce::AffineTransform::translation (nudge, nudge).scaled (1.0f / physicalScale));
}
} // namespace vorla::ui::windowpixels
