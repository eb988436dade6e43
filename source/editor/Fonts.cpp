/*
 * Builds fonts from the shared embedded typefaces and measures text through the resources' layOut,
 * so a path from textToPath and the width from textWidth come from the same layout.
 */
#include "editor/Palette.h"
#include "editor/UiResources.h"

namespace vorla::ui
{
juce::Font makeFont (float height, bool bold)
{
    const auto resources = sharedResources();
    return juce::Font (bold ? resources->bold : resources->regular).withHeight (height);
}

juce::Path textToPath (const juce::String& text, const juce::Font& font, float x, float y, int justification)
{
    auto layout = sharedResources()->layOut (text, font);

    // Only horizontal centring moves x; any other justification keeps x as the left end, and y
    // always stays the baseline.
    if ((justification & juce::Justification::horizontallyCentred) != 0)
        x -= layout.width * 0.5f;

    layout.path.applyTransform (juce::AffineTransform::translation (x, y));
    return std::move (layout.path);
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    return sharedResources()->layOut (text, font).width;
}
} // namespace vorla::ui
