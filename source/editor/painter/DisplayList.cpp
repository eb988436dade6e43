/*
 * Records each drawn path as one or two Shapes, and puts runs of shapes that share a place and
 * glow into one ShapeGroup. The begin and end calls only change the group template next and close
 * the open group, so the next shape starts a new group. A begin followed by an end with no shape
 * between them adds no group.
 */
#include "editor/painter/DisplayList.h"

#include <cmath>

namespace vorla::ui
{
namespace
{
    // The colour's alpha times the opacity, rounded to nearest (ties to even), capped at 255.
    juce::Colour withOpacity (juce::Colour c, float opacity)
    {
        // For example, alpha 200 at opacity 0.5 gives 100, and alpha 255 at opacity 1.2 gives 306,
        // which is capped at 255.
        const float alpha = std::min (std::nearbyint ((float) c.getAlpha() * opacity), 255.0f);
        return c.withAlpha ((juce::uint8) alpha);
    }
} // namespace

DisplayListRecorder::DisplayListRecorder (DisplayList& listToFill) : list (listToFill)
{
    // Clearing here means each recorder starts its frame on an empty list.
    list.clear();
}

void DisplayListRecorder::beginWobble()
{
    next.place = ShapeGroup::Place::wobbleLayer;
    groupOpen = false;
}

void DisplayListRecorder::endWobble()
{
    next.place = ShapeGroup::Place::base;
    groupOpen = false;
}

void DisplayListRecorder::beginGlow (juce::Colour glow, float radius, juce::Colour shadow)
{
    next.glows = true;
    next.glow = { glow, shadow, radius };
    groupOpen = false;
}

void DisplayListRecorder::endGlow()
{
    next.glows = false;
    groupOpen = false;
}

void DisplayListRecorder::drawPath (const juce::Path& path, const PathStyle& style)
{
    // The negated test also rejects a NaN opacity, which a plain check for less than or equal to 0
    // would let through.
    if (! (style.opacity > 0.0f) || path.isEmpty())
        return;

    const auto bounds = path.getBounds();
    if (! (std::isfinite (bounds.getX()) && std::isfinite (bounds.getY())
           && std::isfinite (bounds.getRight()) && std::isfinite (bounds.getBottom())))
        return;

    // The fill goes in before the stroke, so the stroke is drawn over it.
    if (style.fill)
        add (path, { withOpacity (style.fillColour, style.opacity), false, 0.0f });

    if (style.stroke && style.strokeWidth > 0.0f)
        add (path, { withOpacity (style.strokeColour, style.opacity), true, style.strokeWidth });
}

void DisplayListRecorder::add (const juce::Path& path, const ShapePaint& paint)
{
    if (! groupOpen)
    {
        // The template's range is set before it is copied in, so the new group starts empty at the
        // current end of shapes.
        next.first = next.end = list.shapes.size();
        list.groups.push_back (next);
        groupOpen = true;
    }

    list.shapes.push_back ({ path, paint });
    // The group in the list is widened, not next, because next is only a template.
    list.groups.back().end = list.shapes.size();
}
} // namespace vorla::ui
