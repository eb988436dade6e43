#pragma once

#include "editor/painter/CairoPixels.h"
#include "editor/painter/DisplayList.h"

#include <cstdint>
#include <vector>

namespace vorla::ui
{
// What each shape of a surface covers of its pixels, as Cairo rasterises the shape alone on the
// whole surface (its edges are the surface's own), kept in tiles from one update to the next:
// where shapes changed, the surface is laid again from the coverages with Cairo's own arithmetic,
// and only the shapes that are new are rasterised.
class ShapeCoverage
{
public:
    // Tiles (device pixels) in which coverages are kept and laid.
    static constexpr int tileSize = 8;

    // The coverages of now's shapes on a width x height surface at scale (device pixels per canvas
    // unit): with previous, previous[i] is the index among the shapes given last of one equal to
    // shapes[i], whose coverage is kept (-1: a new shape); without, every shape is rasterised.
    // scratch: an A8 surface the shapes are rasterised on, shared. False when Cairo cannot draw.
    bool update (const std::vector<const Shape*>& shapes, const std::vector<int>* previous, int width, int height,
                 float scale, std::vector<uint8_t>& scratch);

    // Whether shapes[i] covers any pixel.
    bool coversAny (size_t i) const { return coverages[i].any; }

    // The tiles, in pixels, that shapes[i] can cover.
    juce::Rectangle<int> reach (size_t i) const { return coverages[i].tiles * tileSize; }

    // Lays shapes[i] in a premultiplied colour (cairo::premultipliedPixel) over the pixels of area,
    // a rectangle of whole tiles (cut by the surface's edges), in target: premultiplied ARGB pixels
    // of the surface's width holding its rows from firstRow on.
    void lay (size_t i, uint32_t colour, cairo::Lay how, const juce::Image::BitmapData& target, int firstRow,
              juce::Rectangle<int> area) const;

private:
    // One shape's coverage over the tiles its pixels can reach: per tile, none, full, or the index
    // of a block of tileSize x tileSize bytes plus two.
    struct Tiles
    {
        juce::Rectangle<int> tiles;
        std::vector<uint32_t> kinds;
        std::vector<uint8_t> blocks;
        bool any = false;
    };

    static constexpr uint32_t none = 0, full = 1;

    // The tiles of a shape rasterised alone onto cleared pixels (an A8 surface of the surface's size).
    void take (Tiles& into, const uint8_t* pixels, int stride) const;

    std::vector<Tiles> coverages, next, spare;
    int width = 0, height = 0;
    bool kept = false; // whether coverages hold the last shapes given
};
} // namespace vorla::ui
