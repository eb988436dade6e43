#pragma once

#include "editor/painter/Painter.h"

#include <cairo.h>

// The wobble layer drawn from its record: whole, or only where the record differs from the one
// the layer still shows.
namespace vorla::ui::cairo
{
// Tiles (device pixels) in which the wobble layer, and so the target under it, are redrawn.
constexpr int layerTileSize = 8;

// The last record (cache.layerRecord) drew a layer the next one (cache.nextRecord) can build
// on: same size and scale, the same shapes under the wobble, and glow groups of the same settings.
bool buildsOnLastRecord (const PainterCache& cache, int width, int height, float scale);

// Draws cache.nextRecord into the layer: glow groups and shapes in their order. When reusable
// (the layer still holds what the last record drew and this one builds on it), only the tiles
// that the changed shapes and the changed glow strengths cover are cleared and drawn again;
// cache.layerTiles are left holding the tiles drawn. Returns false when a glow group's mask
// could not be drawn: the layer then lacks that glow and shows more than the record says.
bool redrawLayer (PainterCache& cache, float scale, bool reusable, const juce::Image::BitmapData& layerPixels,
                  cairo_surface_t* layerSurface, cairo_t* layerContext);
} // namespace vorla::ui::cairo
