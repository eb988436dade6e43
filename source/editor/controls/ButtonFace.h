#pragma once

#include "editor/Palette.h"
#include "editor/controls/SketchControl.h"

namespace vorla::ui
{
// Face colour of an unlit button: lavender at 0.6 with the background at 0.4 over it.
juce::Colour unlitButtonColour (const Palette& palette);

// A push button's face, 26 units high, with its shadow 2 units below the resting face; a lit
// face sits pressed down onto its shadow. tilt turns both.
void drawButtonFace (const SketchControl& control, Painter& painter, float x, float width, bool lit,
                     juce::Colour colour, const juce::AffineTransform& tilt);
} // namespace vorla::ui
