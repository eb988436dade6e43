/*
 * Builds a glow group's glow field and composes it onto the pixels. renderGlowMask rasterises the
 * shapes into an A8 mask of the field's size and turns its alpha into floats. spreadField then
 * widens and blurs the field, and composeGlow lays its shadow and rim layers over a Cairo surface.
 * glowReach bounds how far any change can travel through these steps, so callers can mark only the
 * pixels that may differ.
 */
#include "editor/painter/ShapeGlow.h"

#include "editor/painter/CairoDrawing.h"
#include "editor/painter/ShapeRecords.h"

#include <algorithm>
#include <cstring>

namespace vorla::ui::cairo
{
namespace
{
    // The glow's shadow lies this far down and right of its shapes (canvas units).
    constexpr float shadowOffsetX = 1.0f, shadowOffsetY = 2.0f;
} // namespace

bool renderGlowMask (PainterCache& cache, const RecordedShape* first, const RecordedShape* last,
                     std::vector<uint8_t>& mask, std::vector<float>& field, DirtyTiles* cells)
{
    constexpr int stride = glow::fieldWidth; // a multiple of 4, as Cairo's A8 rows need

    mask.resize ((size_t) glow::fieldSize);
    field.resize ((size_t) glow::fieldSize);
    cache.glowB.resize ((size_t) glow::fieldSize);

    // With cells, Cairo draws into the shared scratch, and only the cells are copied into mask.
    // The rest of mask keeps the previous call's content.
    auto& drawn = cells != nullptr ? cache.maskScratch : mask;
    drawn.resize ((size_t) glow::fieldSize);

    auto maskSurface = wrapPixels (drawn.data(), CAIRO_FORMAT_A8, glow::fieldWidth, glow::fieldHeight, stride);
    auto maskContext = maskSurface != nullptr ? makeContext (maskSurface.get()) : ContextPtr();
    if (maskContext == nullptr)
        return false;

    auto* cr = maskContext.get();
    // The surface is cleared so that the alpha comes only from the shapes drawn in this call.
    clearSurface (cr);

    // The mask is widened and blurred before use, so coarser edge coverage is enough.
    cairo_set_antialias (cr, CAIRO_ANTIALIAS_FAST);
    // A shape is drawn whole when its area touches any dirty cell. Its pixels outside the cells
    // land only in the scratch.
    for (auto* shape = first; shape != last; ++shape)
        if (cells == nullptr || cells->touches (shapeArea (*shape).getSmallestIntegerContainer()))
            drawShape (cr, shape->path, shape->paint);

    // The context is released and the surface flushed, so that Cairo has finished writing before
    // the bytes are read.
    maskContext.reset();
    cairo_surface_flush (maskSurface.get());

    if (cells != nullptr)
        cells->forEachRect ([&] (juce::Rectangle<int> r)
        {
            for (int y = r.getY(); y < r.getBottom(); ++y)
                std::memcpy (mask.data() + y * stride + r.getX(), drawn.data() + y * stride + r.getX(), (size_t) r.getWidth());
        });

    // The alpha is scaled and capped at 1. Alpha 13 gives about 1.02, capped to 1.0, and alpha 6
    // gives about 0.47. Only the given rectangles are rewritten; the rest of field must already
    // match mask.
    const auto toField = [&] (juce::Rectangle<int> r)
    {
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                field[(size_t) (y * glow::fieldWidth + x)] = std::min ((float) mask[(size_t) (y * stride + x)] * 0.078431375f, 1.0f);
    };

    if (cells != nullptr)
        cells->forEachRect (toField);
    else
        toField ({ glow::fieldWidth, glow::fieldHeight });

    return true;
}

float glowSpread (float radius) { return radius * 0.75f; }
float glowSigma (float radius) { return std::max (radius * 0.5f, 0.1f); }

void spreadField (std::vector<float>& field, std::vector<float>& scratch, float radius)
{
    glow::spreadGlow (field, scratch, glowSpread (radius), glowSigma (radius));
}

// The larger of the two offsets is added once, because one reach serves both axes.
float glowReach (float radius)
{
    // the spread, the bilinear resampling and the shadow's offset
    return (float) glow::spreadReach (glowSpread (radius), glowSigma (radius)) + 2.0f
         + std::max (shadowOffsetX, shadowOffsetY);
}

glow::GlowLayer shadowLayer (juce::Colour shadow) { return { shadow, shadowOffsetX, shadowOffsetY, 0.9f, 0.0f }; }
glow::GlowLayer rimLayer (juce::Colour colour) { return { colour, 0.0f, 0.0f, 8.0f, 3.5f }; }

void composeGlow (const juce::Image::BitmapData& pixels, cairo_surface_t* pixelSurface, const std::vector<float>& field,
                  juce::Colour colour, juce::Colour shadow, glow::GlowScratch& scratch)
{
    // Flushing before the raw pixel writes, and marking the surface dirty after them, keep Cairo's
    // view of the pixels in step with the glow.
    cairo_surface_flush (pixelSurface);
    glow::compositeGlow (pixels, field, shadowLayer (shadow), rimLayer (colour), scratch);
    cairo_surface_mark_dirty (pixelSurface);
}
} // namespace vorla::ui::cairo
