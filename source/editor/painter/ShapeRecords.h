#pragma once

#include "editor/painter/Painter.h"

#include <functional>
#include <vector>

// Comparing the shapes a painter recorded with those of the last one, so that only what differs
// is drawn again.
namespace vorla::ui::cairo
{
// The same path drawn with the same paint, in the same glow group.
bool sameShape (const RecordedShape& a, const RecordedShape& b);
bool sameShapes (const std::vector<RecordedShape>& a, const std::vector<RecordedShape>& b);

// Canvas units that a shape's pixels can reach (its outline and antialiasing included).
juce::Rectangle<float> shapeArea (const RecordedShape& shape);

// Calls changed for every shape of before and now that is not in a common subsequence of both.
// Shapes appear or vanish in small numbers (a line more or less in a glyph): it looks a few
// ahead for the next match before taking both as changed.
void forEachChangedShape (const std::vector<RecordedShape>& before, const std::vector<RecordedShape>& now,
                          const std::function<void (const RecordedShape&)>& changed);
} // namespace vorla::ui::cairo
