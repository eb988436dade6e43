/*
 * Holds an image as a grid of square tiles, allocating a tile only when it has a non-zero pixel.
 * take copies the marked tiles from an image whose rows begin at firstRow. row returns a pointer
 * into one tile's row, or null where the tile is transparent.
 */
#include "editor/painter/SparseImage.h"

#include <algorithm>
#include <cstring>

namespace vorla::ui
{
void SparseImage::reset (int newWidth, int newHeight)
{
    width = newWidth;
    height = newHeight;
    // The division rounds up: a width one pixel past a multiple of tileSize gets one more column,
    // holding a partial tile.
    columns = (width + tileSize - 1) / tileSize;
    rows = (height + tileSize - 1) / tileSize;
    tiles.clear();
    tiles.resize ((size_t) (columns * rows));
}

void SparseImage::take (const juce::Image::BitmapData& from, DirtyTiles& area, int firstRow)
{
    // A source of another width is ignored and nothing is taken.
    if (from.width != width)
        return;

    area.forEachRect ([&] (juce::Rectangle<int> r)
    {
        // Each rectangle's start is rounded down to its tile and the loop runs until a tile starts
        // past its end, so partly marked tiles are taken whole.
        for (int ty = r.getY() / tileSize; ty * tileSize < r.getBottom(); ++ty)
            for (int tx = r.getX() / tileSize; tx * tileSize < r.getRight(); ++tx)
            {
                const int x0 = tx * tileSize, y0 = ty * tileSize;
                // Tiles at the right and bottom edges are cut to the image.
                const int w = std::min (tileSize, width - x0), h = std::min (tileSize, height - y0);

                bool empty = true;
                for (int y = 0; y < h && empty; ++y)
                {
                    const auto* p = reinterpret_cast<const uint32_t*> (from.getPixelPointer (x0, y0 + y - firstRow));
                    empty = std::all_of (p, p + w, [] (uint32_t v) { return v == 0; });
                }

                auto& tile = tiles[(size_t) (ty * columns + tx)];
                // An all-zero tile is freed, so row returns null for it.
                if (empty)
                {
                    tile.reset();
                    continue;
                }

                // A tile is allocated once and reused. make_unique value-initialises it, so the
                // pixels past an edge tile's w and h stay zero.
                if (tile == nullptr)
                    tile = std::make_unique<uint32_t[]> ((size_t) (tileSize * tileSize));
                for (int y = 0; y < h; ++y)
                    std::memcpy (tile.get() + y * tileSize, from.getPixelPointer (x0, y0 + y - firstRow), (size_t) w * 4);
            }
    });
}

const uint32_t* SparseImage::row (int x, int y) const
{
    const auto& tile = tiles[(size_t) ((y / tileSize) * columns + x / tileSize)];
    // The pointer is valid only up to the end of that tile's row, the next tile boundary.
    return tile != nullptr ? tile.get() + (y % tileSize) * tileSize + x % tileSize : nullptr;
}
} // namespace vorla::ui
