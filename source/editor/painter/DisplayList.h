#pragma once

#include "editor/painter/Painter.h"

#include <cstddef>
#include <vector>

namespace vorla::ui
{
// A solid paint as it is applied: the colour already carries the style's opacity.
struct ShapePaint
{
    juce::Colour colour;
    bool stroke = false;
    float strokeWidth = 0.0f; // canvas units

    bool operator== (const ShapePaint& other) const
    {
        return colour == other.colour && stroke == other.stroke && strokeWidth == other.strokeWidth;
    }
};

// One fill or one stroke of a path in canvas units.
struct Shape
{
    juce::Path path;
    ShapePaint paint;

    bool operator== (const Shape& other) const { return paint == other.paint && path == other.path; }
};

// A coloured rim and an offset shadow around a group of shapes.
struct GlowSettings
{
    juce::Colour colour, shadow;
    float radius = 0.0f; // canvas units

    bool operator== (const GlowSettings& other) const
    {
        return colour == other.colour && shadow == other.shadow && radius == other.radius;
    }
};

// Where a run of shapes goes and how: on the base or in the wobble layer above it, with or
// without a glow laid under the run (over everything drawn before it in the same place).
struct ShapeGroup
{
    enum class Place
    {
        base,
        wobbleLayer
    };

    Place place = Place::base;
    bool glows = false;
    GlowSettings glow;
    size_t first = 0, end = 0; // the shapes first..end-1 of the list

    bool sameDrawing (const ShapeGroup& other) const
    {
        return place == other.place && glows == other.glows && (! glows || glow == other.glow);
    }
};

// What one frame draws, in drawing order: plain data, compared with the last frame's to find
// what changed.
struct DisplayList
{
    std::vector<Shape> shapes;
    std::vector<ShapeGroup> groups;

    void clear()
    {
        shapes.clear();
        groups.clear();
    }
};

// The Painter the controls draw with: records their shapes into a display list. Nothing is
// drawn for an empty path, one whose bounds are not finite, or an opacity not above 0; a style
// with both gives its fill, then its stroke.
class DisplayListRecorder final : public Painter
{
public:
    explicit DisplayListRecorder (DisplayList& list);

    void beginWobble() override;
    void drawPath (const juce::Path& path, const PathStyle& style) override;
    void endWobble() override;
    void beginGlow (juce::Colour glow, float radius, juce::Colour shadow) override;
    void endGlow() override;

private:
    void add (const juce::Path& path, const ShapePaint& paint);

    DisplayList& list;
    ShapeGroup next; // the group the next shape goes into
    bool groupOpen = false; // the last group of the list is next
};
} // namespace vorla::ui
