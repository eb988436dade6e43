#pragma once

#include "editor/controls/GlyphShapes.h"

namespace vorla::ui
{
// Knob pictograms: pure functions of the knob value v (0..1), the animation frame counter and a
// few live inputs, returning styled shapes in a 92 x 92 box, in drawing order.
Glyph glyphHaze (float v, float frame, const Palette& palette);
Glyph glyphRate (float v, float frame, const Palette& palette);
Glyph glyphWidth (float v, float frame, const Palette& palette);
Glyph glyphBloom (float v, float frame, float swell, const Palette& palette);
Glyph glyphDecay (float v, float frame, const Palette& palette);
Glyph glyphShine (float v, float frame, const Palette& palette);
Glyph glyphTint (float v, float frame, const Palette& palette);
Glyph glyphMix (float v, float frame, const Palette& palette);
Glyph glyphSpace (float v, float frame, const Palette& palette);
Glyph glyphChoir (float v, float frame, int intervalIndex, int modeIndex, const Palette& palette);
Glyph glyphBreathe (float v, float frame, float breatheDepth, const Palette& palette);
Glyph glyphBurn (float v, float frame, float burnActivity, const Palette& palette);
} // namespace vorla::ui
