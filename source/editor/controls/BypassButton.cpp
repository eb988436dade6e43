/*
 * Implements the bypass toggle: a click, space or return flips the parameter between 0 and 1 as
 * one gesture. draw paints a slightly tilted button face, in the accent colour when on, with its
 * word centred and lowered 2 units along with the pressed face.
 */
#include "editor/controls/BypassButton.h"

#include "editor/controls/ButtonFace.h"
#include "editor/controls/PathStyles.h"

namespace vorla::ui
{
bool BypassButton::isOn() const
{
    // Any value from 0.5 up counts as on, so a host value of 0.7 shows the lit face and a toggle
    // sets it to 0.
    return parameter->getValue() >= 0.5f;
}

void BypassButton::toggle()
{
    setInGesture (isOn() ? 0.0f : 1.0f);
}

void BypassButton::mouseDown (const juce::MouseEvent&)
{
    toggle();
}

bool BypassButton::keyPressed (const juce::KeyPress& key)
{
    // Other keys return false, leaving them unhandled by this control.
    if (! key.isKeyCode (juce::KeyPress::spaceKey) && ! key.isKeyCode (juce::KeyPress::returnKey))
        return false;

    toggle();
    return true;
}

void BypassButton::draw (Painter& painter)
{
    const Palette palette = paletteFor (context->mode);
    const bool on = isOn();
    const auto tilt = juce::AffineTransform::rotation (0.02617994f, 30.0f, 13.0f);

    drawButtonFace (*this, painter, 0.0f, 60.0f, on, on ? palette.accent : unlitButtonColour (palette), tilt);

    const juce::Font font = makeFont (15.0f, true);
    const juce::String word ("bypass");
    // The word is centred within the 60-unit face using its measured width. Its y follows the
    // face's 2-unit press, so the word moves with it.
    juce::Path text = textToPath (word, font, (60.0f - textWidth (font, word)) / 2.0f,
                                  (on ? 2.0f : 0.0f) + 17.5f, juce::Justification::left);
    text.applyTransform (tilt);
    drawPath (painter, text, fillStyle (on ? palette.onAccent : palette.inkSoft));
}
} // namespace vorla::ui
