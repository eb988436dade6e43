/*
 * Runs the same in-order comparison as ShapeDiff, here over recorded shapes. Two shapes are equal
 * when their glow group, colour, stroke flag, stroke width and path all match. forEachChangedShape
 * walks two runs in step and reports every shape left outside the matched pairs, looking at most
 * eight ahead for a match.
 */
#include "editor/painter/ShapeRecords.h"

#include <algorithm>

namespace vorla::ui::cairo
{
namespace
{
    bool samePaint (const ShapePaint& a, const ShapePaint& b)
    {
        return a.colour == b.colour && a.stroke == b.stroke && a.strokeWidth == b.strokeWidth;
    }
} // namespace

bool sameShape (const RecordedShape& a, const RecordedShape& b)
{
    // The cheap fields are compared first, so the path is compared only when all of them agree.
    return a.glow == b.glow && samePaint (a.paint, b.paint) && a.path == b.path;
}

bool sameShapes (const std::vector<RecordedShape>& a, const std::vector<RecordedShape>& b)
{
    // The four-iterator std::equal returns false when the sizes differ, without comparing past the
    // shorter run.
    return std::equal (a.begin(), a.end(), b.begin(), b.end(), sameShape);
}

juce::Rectangle<float> shapeArea (const RecordedShape& shape)
{
    // A stroke of width 4 grows the path's bounds by 3 on every side: 2 for the half stroke and 1
    // for antialiasing.
    return shape.path.getBounds().expanded ((shape.paint.stroke ? shape.paint.strokeWidth * 0.5f : 0.0f) + 1.0f);
}

void forEachChangedShape (const std::vector<RecordedShape>& before, const std::vector<RecordedShape>& now,
                          const std::function<void (const RecordedShape&)>& changed)
{
    constexpr size_t lookAhead = 8;
    size_t i = 0, j = 0;

    while (i < before.size() && j < now.size())
    {
        if (sameShape (before[i], now[j]))
        {
            ++i;
            ++j;
            continue;
        }

        // When neither run matches within eight shapes, both current shapes are reported and both
        // runs advance.
        size_t skipBefore = 0, skipNow = 0;
        for (size_t k = 1; k <= lookAhead && skipBefore == 0 && i + k < before.size(); ++k)
            if (sameShape (before[i + k], now[j]))
                skipBefore = k;
        for (size_t k = 1; k <= lookAhead && skipNow == 0 && j + k < now.size(); ++k)
            if (sameShape (before[i], now[j + k]))
                skipNow = k;

        if (skipBefore != 0 && (skipNow == 0 || skipBefore <= skipNow))
        {
            for (; skipBefore > 0; --skipBefore)
                changed (before[i++]);
        }
        else if (skipNow != 0)
        {
            for (; skipNow > 0; --skipNow)
                changed (now[j++]);
        }
        else
        {
            changed (before[i++]);
            changed (now[j++]);
        }
    }

    for (; i < before.size(); ++i)
        changed (before[i]);
    for (; j < now.size(); ++j)
        changed (now[j]);
}
} // namespace vorla::ui::cairo
