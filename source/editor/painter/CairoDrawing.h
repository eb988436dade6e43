#pragma once

#include "editor/painter/CellGrid.h"
#include "editor/painter/DisplayList.h"

#include <cairo.h>

#include <memory>
#include <vector>

// The Cairo calls of the layer renderer: surfaces over our own pixels, their contexts, and the
// shapes drawn on them.
namespace vorla::ui::cairo
{
// Cairo's objects, released with Cairo's own calls.
struct SurfaceDeleter
{
    void operator() (cairo_surface_t* s) const { cairo_surface_destroy (s); }
};
struct ContextDeleter
{
    void operator() (cairo_t* c) const { cairo_destroy (c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// A Cairo surface over pixels we own elsewhere; null when Cairo cannot use them.
SurfacePtr wrapPixels (uint8_t* data, cairo_format_t format, int width, int height, int stride);

// JUCE's ARGB software pixels are Cairo's ARGB32: premultiplied, native-endian 32-bit words.
SurfacePtr wrapImage (const juce::Image::BitmapData& data);

// Null when Cairo cannot draw on the surface.
ContextPtr makeContext (cairo_surface_t* surface);

// Sets every pixel of the context's surface to transparent.
void clearSurface (cairo_t* cr);

void setSourceColour (cairo_t* cr, juce::Colour c);

// Fills or strokes the path (in the context's units) with the paint; replaces the context's path.
void drawShape (cairo_t* cr, const juce::Path& path, const ShapePaint& paint);

// Which cell of a grid of columns x rows cells, each cellScale canvas units square, drawn with
// nearest-neighbour sampling onto a width x height target of scale device pixels per unit, each
// pixel column and each pixel row shows. Drawn with Cairo, the way the cells used to be drawn
// each frame, so that the answer is Cairo's own.
CellGridMap nearestCellGrid (int columns, int rows, float cellScale, int width, int height, float scale);
} // namespace vorla::ui::cairo
