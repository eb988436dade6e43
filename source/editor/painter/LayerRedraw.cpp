#include "editor/painter/LayerRedraw.h"

#include "editor/painter/CairoDrawing.h"
#include "editor/painter/PixelCopies.h"
#include "editor/painter/ShapeGlow.h"
#include "editor/painter/ShapeRecords.h"

#include <algorithm>
#include <optional>

namespace vorla::ui::cairo
{
namespace
{
    // Tiles (cells) in which a glow group's mask is redrawn.
    constexpr int maskTileSize = 8;

    juce::Rectangle<int> deviceArea (juce::Rectangle<float> area, float scale)
    {
        return (area * scale).getSmallestIntegerContainer().expanded (1);
    }

    // Marks what differs between the last record's shapes and this one's: every shape that
    // is not in a common subsequence of both, in the layer and, for glow shapes, in the
    // group's mask and as far as its glow can reach.
    void markChanges (PainterCache& cache, float scale, const std::vector<RecordedShape>& before,
                      const std::vector<RecordedShape>& now, const std::vector<LayerGlow>& glows)
    {
        auto& tiles = cache.layerTiles;
        auto& groups = cache.layerGlows;

        const auto mark = [&] (const RecordedShape& shape)
        {
            const auto area = shapeArea (shape);
            tiles.mark (deviceArea (area, scale));

            if (shape.glow >= 0 && (size_t) shape.glow < glows.size())
            {
                auto& group = groups[(size_t) shape.glow];
                group.changedCells.mark (area.getSmallestIntegerContainer().expanded (1));
                group.reach.mark (deviceArea (area.expanded (glowReach (glows[(size_t) shape.glow].radius)), scale));
            }
        };

        forEachChangedShape (before, now, mark);
    }

    // The record's glows and shapes in order: each glow lies over everything drawn before
    // its group and under the group's shapes. With tiles, the glows are composed in those
    // only and only shapes that touch them are drawn.
    void drawRecord (PainterCache& cache, float scale, const juce::Image::BitmapData& pixels, cairo_surface_t* pixelSurface,
                     cairo_t* cr, DirtyTiles* tiles)
    {
        const auto& record = cache.nextRecord;
        auto& groups = cache.layerGlows;
        size_t nextGlow = 0;

        for (size_t i = 0; i <= record.shapes.size(); ++i)
        {
            for (; nextGlow < record.glows.size() && record.glows[nextGlow].first == i; ++nextGlow)
            {
                cairo_surface_flush (pixelSurface);
                glow::blendGlow (pixels, groups[nextGlow].strengths, record.glows[nextGlow].shadow,
                                 record.glows[nextGlow].colour, cache.glowScratch, tiles);
                cairo_surface_mark_dirty (pixelSurface);
            }

            if (i == record.shapes.size())
                break;

            const auto& shape = record.shapes[i];
            if (tiles == nullptr || tiles->touches (deviceArea (shapeArea (shape), scale)))
                drawShape (cr, shape.path, shape.paint);
        }
    }
} // namespace

bool buildsOnLastRecord (const PainterCache& cache, int width, int height, float scale)
{
    const auto& last = cache.layerRecord;
    const auto& record = cache.nextRecord;

    if (last.width != width || last.height != height || last.scale != scale
        || last.glows.size() != record.glows.size() || cache.layerGlows.size() != record.glows.size()
        || ! sameShapes (last.below, record.below))
        return false;

    for (size_t g = 0; g < record.glows.size(); ++g)
    {
        const auto& a = last.glows[g];
        const auto& b = record.glows[g];
        const auto& strengths = cache.layerGlows[g].strengths;
        if (a.colour != b.colour || a.shadow != b.shadow || a.radius != b.radius
            || strengths.width != width || strengths.height != height)
            return false;
    }
    return true;
}

bool redrawLayer (PainterCache& cache, float scale, bool reusable, const juce::Image::BitmapData& layerPixels,
                  cairo_surface_t* layerSurface, cairo_t* layerContext)
{
    bool complete = true;

    const auto& record = cache.nextRecord;
    auto& tiles = cache.layerTiles;
    auto& groups = cache.layerGlows;
    const int w = layerPixels.width, h = layerPixels.height;

    tiles.reset (w, h, layerTileSize);
    groups.resize (record.glows.size());
    for (auto& group : groups)
    {
        group.changedCells.reset (glow::fieldWidth, glow::fieldHeight, maskTileSize);
        group.reach.reset (w, h, layerTileSize);
    }

    if (reusable)
    {
        markChanges (cache, scale, cache.layerRecord.shapes, record.shapes, record.glows);
    }
    else
    {
        tiles.markAll();
        for (auto& group : groups)
        {
            group.changedCells.markAll();
            group.reach.markAll();
        }
    }

    for (size_t g = 0; g < groups.size(); ++g)
    {
        auto& group = groups[g];
        if (! group.changedCells.any())
            continue;

        const auto& settings = record.glows[g];
        DirtyTiles* cells = group.changedCells.all() ? nullptr : &group.changedCells;
        if (! renderGlowMask (cache, record.shapes.data() + settings.first, record.shapes.data() + settings.end,
                              group.mask, group.field, cells))
        {
            std::fill (group.field.begin(), group.field.end(), 0.0f);
            complete = false;
            cells = nullptr;
        }
        glow::spreadGlowKept (group.field, group.spread, glowSpread (settings.radius), glowSigma (settings.radius), cells);

        // Only where the glow's strengths differ do its pixels change.
        glow::computeGlowStrengths (w, h, group.spread.result, shadowLayer (settings.shadow), rimLayer (settings.colour),
                                    cache.glowScratch, reusable ? &group.reach : nullptr,
                                    group.strengths, reusable ? &tiles : nullptr);
    }

    // In part: the shapes that touch the changed tiles are drawn whole into a scratch
    // layer (Cairo's pixels under a clip differ slightly from those without), whose
    // changed tiles then replace the layer's.
    auto& scratch = cache.layerScratch;
    if (! tiles.all() && (! scratch.isValid() || scratch.getWidth() != w || scratch.getHeight() != h))
        scratch = juce::Image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());

    std::optional<juce::Image::BitmapData> scratchPixels;
    SurfacePtr scratchSurface;
    ContextPtr scratchContext;
    if (! tiles.all())
    {
        scratchPixels.emplace (scratch, juce::Image::BitmapData::readWrite);
        scratchSurface = wrapImage (*scratchPixels);
        scratchContext = scratchSurface != nullptr ? makeContext (scratchSurface.get()) : ContextPtr();
    }

    if (scratchContext == nullptr)
    {
        tiles.markAll();
        clearSurface (layerContext);
        drawRecord (cache, scale, layerPixels, layerSurface, layerContext, nullptr);
        return complete;
    }

    cairo_matrix_t matrix;
    cairo_get_matrix (layerContext, &matrix);
    cairo_set_matrix (scratchContext.get(), &matrix);

    clearTiles (*scratchPixels, tiles);
    drawRecord (cache, scale, *scratchPixels, scratchSurface.get(), scratchContext.get(), &tiles);
    scratchContext.reset();
    cairo_surface_flush (scratchSurface.get());

    cairo_surface_flush (layerSurface);
    copyTiles (*scratchPixels, layerPixels, tiles);
    cairo_surface_mark_dirty (layerSurface);
    return complete;
}
} // namespace vorla::ui::cairo
