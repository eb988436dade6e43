#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace vorla::ui
{
// Which square tiles of a pixel grid must be redrawn. Tiles are the unit of marking; the
// pixel spans handed out are clipped to the grid.
class DirtyTiles
{
public:
    struct Span
    {
        int x0, x1; // pixels x0..x1-1
    };

    // All tiles clean.
    void reset (int width, int height, int tileSize);
    void markAll();
    void mark (juce::Rectangle<int> area);

    // Marks every tile within the given number of pixels of a dirty one.
    void grow (int pixels);

    // Cleans the tiles that are dirty in other, a grid of the same size and tiles (else nothing).
    void clean (const DirtyTiles& other);

    bool any() const;
    bool all() const;
    bool touches (juce::Rectangle<int> area) const;

    // The dirty pixel spans of a pixel row, left to right (empty outside the grid).
    const std::vector<Span>& spansOfRow (int y);

    // The dirty area as disjoint rectangles: runs of dirty tiles in a row of tiles, each
    // joined with the same run in the rows below.
    template <typename Visit>
    void forEachRect (Visit&& visit)
    {
        rects.clear();
        size_t open = 0; // rects[open..] may still grow downwards

        for (int row = 0; row < rows; ++row)
        {
            const size_t firstOfRow = rects.size();
            const int top = row * tile, bottom = std::min ((row + 1) * tile, height);

            for (const auto& span : spansOfTileRow (row))
            {
                bool joined = false;
                for (size_t i = open; i < firstOfRow && ! joined; ++i)
                {
                    auto& r = rects[i];
                    if (r.getX() == span.x0 && r.getRight() == span.x1 && r.getBottom() == top)
                    {
                        r.setBottom (bottom);
                        joined = true;
                    }
                }
                if (! joined)
                    rects.push_back (juce::Rectangle<int>::leftTopRightBottom (span.x0, top, span.x1, bottom));
            }

            // A rect that did not reach this row's bottom is finished.
            for (size_t i = open; i < rects.size(); ++i)
                if (rects[i].getBottom() != bottom)
                    std::swap (rects[i], rects[open++]);
        }

        for (const auto& r : rects)
            visit (r);
    }

    int getTileSize() const { return tile; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }

private:
    const std::vector<Span>& spansOfTileRow (int row);
    juce::Rectangle<int> tilesOf (juce::Rectangle<int> area) const;

    int width = 0, height = 0, tile = 1, columns = 0, rows = 0;
    std::vector<uint8_t> dirty, grown;
    std::vector<Span> spans;
    std::vector<juce::Rectangle<int>> rects;
    int spansRow = -1; // the tile row that spans describes
};
} // namespace vorla::ui
