#pragma once

#include "editor/painter/DirtyTiles.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vorla::ui
{
// A picture that keeps only its tiles that are not wholly transparent: for one that is empty
// almost everywhere.
class SparseImage
{
public:
    static constexpr int tileSize = 16;

    // width x height, transparent everywhere.
    void reset (int width, int height);

    // The tiles the area touches, taken from a premultiplied ARGB image of the same width that
    // holds the rows from firstRow on.
    void take (const juce::Image::BitmapData& from, DirtyTiles& area, int firstRow = 0);

    // The pixels of row y from x to the end of x's tile; null where that tile is transparent.
    const uint32_t* row (int x, int y) const;

    int getWidth() const { return width; }
    int getHeight() const { return height; }

private:
    int width = 0, height = 0, columns = 0, rows = 0;
    std::vector<std::unique_ptr<uint32_t[]>> tiles;
};
} // namespace vorla::ui
