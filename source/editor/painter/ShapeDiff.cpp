/*
 * Compares two runs of shapes by equality so that only what differs is drawn again.
 * forEachChangedShape walks both runs in step and reports each shape left outside the matched
 * pairs. pairShapes builds on it to tell each of now's shapes which shape of before it matched.
 * shapeArea and deviceArea turn a changed shape into the device pixels it touches.
 */
#include "editor/painter/ShapeDiff.h"

namespace vorla::ui
{
juce::Rectangle<float> shapeArea (const Shape& shape)
{
    // Half the stroke width is added when stroked, plus one unit for antialiasing: a stroke of
    // width 2 grows the path's bounds by 2 on every side.
    return shape.path.getBounds().expanded ((shape.paint.stroke ? shape.paint.strokeWidth * 0.5f : 0.0f) + 1.0f);
}

juce::Rectangle<int> deviceArea (juce::Rectangle<float> area, float scale)
{
    // Example: an area of (0.2, 0.2, 1, 1) at scale 2 becomes (0.4, 0.4, 2, 2), its container (0,
    // 0, 3, 3), and with the extra pixel (-1, -1, 5, 5).
    return (area * scale).getSmallestIntegerContainer().expanded (1);
}

void forEachChangedShape (const Shape* before, size_t beforeCount, const Shape* now, size_t nowCount,
                          const std::function<void (const Shape&)>& changed)
{
    constexpr size_t lookAhead = 8;
    size_t i = 0, j = 0;

    while (i < beforeCount && j < nowCount)
    {
        if (before[i] == now[j])
        {
            ++i;
            ++j;
            continue;
        }

        // skipBefore counts how many of before's shapes to drop so that a later one equals now[j];
        // skipNow does the same for now. Example: before A B C, now A C: at B against C,
        // skipBefore is 1 and skipNow is 0, so B is reported and C then pairs.
        size_t skipBefore = 0, skipNow = 0;
        for (size_t k = 1; k <= lookAhead && skipBefore == 0 && i + k < beforeCount; ++k)
            if (before[i + k] == now[j])
                skipBefore = k;
        for (size_t k = 1; k <= lookAhead && skipNow == 0 && j + k < nowCount; ++k)
            if (before[i] == now[j + k])
                skipNow = k;

        // The shorter skip wins, and a tie drops before's shapes.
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
            // With no match within lookAhead either way, both current shapes count as changed and
            // both runs advance.
            changed (before[i++]);
            changed (now[j++]);
        }
    }

    // Whatever one run has left after the other ends has no partner.
    for (; i < beforeCount; ++i)
        changed (before[i]);
    for (; j < nowCount; ++j)
        changed (now[j]);
}

void pairShapes (const Shape* before, size_t beforeCount, const Shape* now, size_t nowCount, std::vector<int>& previous,
                 const std::function<void (const Shape&)>& changed)
{
    // Each entry starts at 0 and is set to -1 if its shape is reported; entries that are not
    // reported get their index below.
    previous.assign (nowCount, 0);
    std::vector<bool> beforeChanged (beforeCount, false);
    forEachChangedShape (before, beforeCount, now, nowCount, [&] (const Shape& shape)
    {
        // The callback receives a reference into one of the two runs, so the address tells which
        // run it belongs to and its index there.
        if (&shape >= now && &shape < now + nowCount)
            previous[(size_t) (&shape - now)] = -1;
        else
            beforeChanged[(size_t) (&shape - before)] = true;
        changed (shape);
    });

    // Matches are made in order, so the k-th kept shape of now pairs with the k-th unreported
    // shape of before, and both runs hold equally many of these. Example: before A B C, now A C
    // gives previous {0, 2}.
    size_t was = 0;
    for (auto& index : previous)
    {
        if (index < 0)
            continue;
        while (beforeChanged[was])
            ++was;
        index = (int) was++;
    }
}
} // namespace vorla::ui
