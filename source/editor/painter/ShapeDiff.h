#pragma once

#include "editor/painter/DisplayList.h"

#include <functional>
#include <vector>

// What changed between two runs of shapes, so that only that is drawn again.
namespace vorla::ui
{
// Canvas units that a shape's pixels can reach (its outline and antialiasing included).
juce::Rectangle<float> shapeArea (const Shape& shape);

// The device pixels an area of canvas units touches at a scale (device pixels per unit), and one
// more around.
juce::Rectangle<int> deviceArea (juce::Rectangle<float> area, float scale);

// Calls changed for every shape of before and now that is not in a common subsequence of both.
// Shapes appear or vanish in small numbers (a line more or less in a glyph): it looks a few
// ahead for the next match before taking both as changed.
void forEachChangedShape (const Shape* before, size_t beforeCount, const Shape* now, size_t nowCount,
                          const std::function<void (const Shape&)>& changed);

// The same, and for each shape of now the index of the shape of before it stayed as (the common
// subsequence pairs them in order), or -1 for one that changed, in previous.
void pairShapes (const Shape* before, size_t beforeCount, const Shape* now, size_t nowCount, std::vector<int>& previous,
                 const std::function<void (const Shape&)>& changed);
} // namespace vorla::ui
