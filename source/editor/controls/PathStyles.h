#pragma once

#include "editor/painter/Painter.h"

namespace vorla::ui
{
// The styles shapes are drawn with: stroke only, fill only, or fill and then stroke.
PathStyle strokeStyle (juce::Colour colour, float width, float opacity = 1.0f);
PathStyle fillStyle (juce::Colour colour, float opacity = 1.0f);
PathStyle fillStrokeStyle (juce::Colour fill, juce::Colour stroke, float width, float opacity = 1.0f);
} // namespace vorla::ui
