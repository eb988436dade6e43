#pragma once

#include "editor/painter/Painter.h"

#include <cairo.h>

#include <vector>

// The glow of a group of shapes: its mask drawn with Cairo, its widening and blur, its shadow
// and rim, and how far a change of the shapes reaches.
namespace vorla::ui::cairo
{
// Rasterises shapes into a 620 x 400 mask, one cell per canvas unit, and turns its alpha
// into a glow field (13/255 and more is a full cell). With cells, only those change (in
// the mask and the field, which must hold what the mask held before): the
// shapes that touch them are drawn whole into a cleared scratch mask, whose cells are
// then copied (Cairo's coarse antialiasing does not keep its pixels under a clip).
bool renderGlowMask (PainterCache& cache, const RecordedShape* first, const RecordedShape* last,
                     std::vector<uint8_t>& mask, std::vector<float>& field, DirtyTiles* cells);

// A glow's widening and blur (canvas units) for its radius.
float glowSpread (float radius);
float glowSigma (float radius);

// Widens and blurs the field for the radius, with scratch as working memory.
void spreadField (std::vector<float>& field, std::vector<float>& scratch, float radius);

// How far (canvas units) a change of a glow group's shapes can change its glow.
float glowReach (float radius);

glow::GlowLayer shadowLayer (juce::Colour shadow);
glow::GlowLayer rimLayer (juce::Colour colour);

// The spread field's shadow and rim, composed over the pixels of a Cairo surface.
void composeGlow (const juce::Image::BitmapData& pixels, cairo_surface_t* pixelSurface, const std::vector<float>& field,
                  juce::Colour colour, juce::Colour shadow, glow::GlowScratch& scratch);
} // namespace vorla::ui::cairo
