/*
 * Builds the three PathStyle kinds. fillStrokeStyle starts from strokeStyle and turns fill on, so
 * it keeps the stroke colour, width and opacity and adds a fill colour. fillStyle sets stroke off
 * and its width to zero.
 */
#include "editor/controls/PathStyles.h"

namespace vorla::ui
{
PathStyle strokeStyle (juce::Colour colour, float width, float opacity)
{
    PathStyle style;
    style.fill = false;
    style.strokeColour = colour;
    style.stroke = true;
    style.strokeWidth = width;
    style.opacity = opacity;
    return style;
}

PathStyle fillStyle (juce::Colour colour, float opacity)
{
    PathStyle style;
    style.fillColour = colour;
    style.fill = true;
    style.stroke = false;
    style.strokeWidth = 0.0f;
    style.opacity = opacity;
    return style;
}

PathStyle fillStrokeStyle (juce::Colour fill, juce::Colour stroke, float width, float opacity)
{
    PathStyle style = strokeStyle (stroke, width, opacity);
    style.fillColour = fill;
    style.fill = true;
    return style;
}
} // namespace vorla::ui
