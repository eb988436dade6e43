/*
 * Keeps one byte per tile, row by row, columns wide, and turns those bytes into pixel spans for
 * each pixel row. Calls to mark, markAll, clean and grow change the bytes, and each one sets
 * spansRow to -1 so the spans of a tile row are worked out again when next asked for. The span
 * vector handed out is reused, so its contents hold only until the next spans call.
 */
#include "editor/painter/DirtyTiles.h"

#include <algorithm>

namespace vorla::ui
{
void DirtyTiles::reset (int newWidth, int newHeight, int tileSize)
{
    width = std::max (newWidth, 0);
    height = std::max (newHeight, 0);
    tile = std::max (tileSize, 1);
    // This rounds up so a part tile at the edge counts: a width of 33 with tile 16 gives 3
    // columns, and the last column holds only pixel 32.
    columns = (width + tile - 1) / tile;
    rows = (height + tile - 1) / tile;
    dirty.assign ((size_t) (columns * rows), 0);
    spansRow = -1;
}

void DirtyTiles::markAll()
{
    std::fill (dirty.begin(), dirty.end(), 1);
    spansRow = -1;
}

juce::Rectangle<int> DirtyTiles::tilesOf (juce::Rectangle<int> area) const
{
    const auto inside = area.getIntersection ({ 0, 0, width, height });
    if (inside.isEmpty())
        return {};

    // Right and bottom are exclusive, so the last pixel inside picks the last tile. Pixels x
    // 10..31 give tiles 0 up to 2, while a right of 33 would reach tile 2 as well.
    return juce::Rectangle<int>::leftTopRightBottom (inside.getX() / tile, inside.getY() / tile,
                                                     (inside.getRight() - 1) / tile + 1, (inside.getBottom() - 1) / tile + 1);
}

void DirtyTiles::mark (juce::Rectangle<int> area)
{
    const auto tiles = tilesOf (area);
    for (int row = tiles.getY(); row < tiles.getBottom(); ++row)
        std::fill_n (dirty.begin() + row * columns + tiles.getX(), tiles.getWidth(), (uint8_t) 1);
    spansRow = -1;
}

void DirtyTiles::clean (const DirtyTiles& other)
{
    // A grid of another size or tile size would index other tiles, so it leaves every tile as it
    // was.
    if (other.width != width || other.height != height || other.tile != tile)
        return;

    for (size_t i = 0; i < dirty.size(); ++i)
        dirty[i] = other.dirty[i] != 0 ? 0 : dirty[i];
    spansRow = -1;
}

void DirtyTiles::grow (int pixels)
{
    if (pixels <= 0)
        return;

    // The reach is rounded up to whole tiles, so a grow of 1 pixel with tile 16 spreads by a full
    // tile each way.
    const int reach = (pixels + tile - 1) / tile;
    // The result goes into a separate buffer, so a tile marked in this pass does not spread again
    // within the same pass.
    grown.assign (dirty.size(), 0);

    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            if (dirty[(size_t) (row * columns + column)] != 0)
                for (int r = std::max (row - reach, 0); r <= std::min (row + reach, rows - 1); ++r)
                    std::fill (grown.begin() + r * columns + std::max (column - reach, 0),
                               grown.begin() + r * columns + std::min (column + reach, columns - 1) + 1, (uint8_t) 1);

    // Swapping keeps the old buffer's storage in grown for the next call.
    std::swap (dirty, grown);
    spansRow = -1;
}

bool DirtyTiles::any() const
{
    return std::find (dirty.begin(), dirty.end(), 1) != dirty.end();
}

bool DirtyTiles::all() const
{
    return std::find (dirty.begin(), dirty.end(), 0) == dirty.end();
}

bool DirtyTiles::touches (juce::Rectangle<int> area) const
{
    const auto tiles = tilesOf (area);
    for (int row = tiles.getY(); row < tiles.getBottom(); ++row)
        for (int column = tiles.getX(); column < tiles.getRight(); ++column)
            if (dirty[(size_t) (row * columns + column)] != 0)
                return true;
    return false;
}

const std::vector<DirtyTiles::Span>& DirtyTiles::spansOfTileRow (int row)
{
    // The pixel rows of one tile row share their spans, so up to tile calls in a row reuse one
    // result.
    if (row == spansRow)
        return spans;

    spansRow = row;
    spans.clear();

    for (int column = 0; column < columns;)
    {
        if (dirty[(size_t) (row * columns + column)] == 0)
        {
            ++column;
            continue;
        }

        const int first = column;
        while (column < columns && dirty[(size_t) (row * columns + column)] != 0)
            ++column;
        // The last run is clipped to the grid: with width 33 and tile 16, a dirty tile 2 gives the
        // span {32, 33}.
        spans.push_back ({ first * tile, std::min (column * tile, width) });
    }

    return spans;
}

const std::vector<DirtyTiles::Span>& DirtyTiles::spansOfRow (int y)
{
    if (y < 0 || y >= height)
    {
        // The cache is dropped because spans no longer describes any tile row.
        spansRow = -1;
        spans.clear();
        return spans;
    }
    return spansOfTileRow (y / tile);
}
} // namespace vorla::ui
