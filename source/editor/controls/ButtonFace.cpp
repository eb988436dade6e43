/*
 * Paints the face shared by push buttons. A darker rounded shadow is drawn at y 2, then the face
 * at y 0 when unlit or y 2 when lit, so a lit face covers its shadow exactly and looks pressed.
 */
#include "editor/controls/ButtonFace.h"

#include "editor/controls/PathStyles.h"

namespace vorla::ui
{
juce::Colour unlitButtonColour (const Palette& palette)
{
    return palette.lavender.withAlpha ((juce::uint8) 0x99).overlaidWith (palette.background.withAlpha ((juce::uint8) 0x66));
}

void drawButtonFace (const SketchControl& control, Painter& painter, float x, float width, bool lit,
                     juce::Colour colour, const juce::AffineTransform& tilt)
{
    juce::Path shadow;
    shadow.addRoundedRectangle (x, 2.0f, width, 26.0f, 6.0f);
    shadow.applyTransform (tilt);
    // A lit face darkens its shadow more, 0.5 against 0.35.
    control.drawPath (painter, shadow, fillStyle (colour.darker (lit ? 0.5f : 0.35f)));

    juce::Path face;
    face.addRoundedRectangle (x, lit ? 2.0f : 0.0f, width, 26.0f, 6.0f);
    face.applyTransform (tilt);
    control.drawPath (painter, face, fillStyle (colour));
}
} // namespace vorla::ui
