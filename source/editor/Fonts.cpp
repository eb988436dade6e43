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
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);

    if ((justification & juce::Justification::horizontallyCentred) != 0)
        x -= glyphs.getBoundingBox (0, -1, true).getWidth() * 0.5f;

    juce::Path path;
    glyphs.createPath (path);
    path.applyTransform (juce::AffineTransform::translation (x, y));
    return path;
}
} // namespace vorla::ui
