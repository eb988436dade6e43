#include "editor/painter/ShapeSurface.h"

#include "editor/painter/CairoDrawing.h"
#include "editor/painter/ShapeDiff.h"

#include <algorithm>
#include <cstring>

namespace vorla::ui
{
namespace
{
    juce::Rectangle<int> deviceArea (juce::Rectangle<float> area, float scale)
    {
        return (area * scale).getSmallestIntegerContainer().expanded (1);
    }

    // pixels: the rows from firstRow on.
    void clearTiles (const juce::Image::BitmapData& pixels, int firstRow, DirtyTiles& tiles)
    {
        tiles.forEachRect ([&] (juce::Rectangle<int> r)
        {
            for (int y = r.getY(); y < r.getBottom(); ++y)
                std::memset (pixels.getPixelPointer (r.getX(), y - firstRow), 0, (size_t) (r.getWidth() * pixels.pixelStride));
        });
    }
} // namespace

ShapeSurface::ShapeSurface (ShapeGroup::Place placeToDraw, Storage storageToUse) : place (placeToDraw), storage (storageToUse) {}

std::vector<const ShapeGroup*> ShapeSurface::groupsOf (const DisplayList& list) const
{
    std::vector<const ShapeGroup*> groups;
    for (const auto& group : list.groups)
        if (group.place == place)
            groups.push_back (&group);
    return groups;
}

bool ShapeSurface::markChanges (const DisplayList& now, const DisplayList& before, DirtyTiles& tiles)
{
    const auto nowGroups = groupsOf (now), beforeGroups = groupsOf (before);
    if (nowGroups.size() != beforeGroups.size())
        return false;

    for (size_t g = 0; g < nowGroups.size(); ++g)
        if (! nowGroups[g]->sameDrawing (*beforeGroups[g]))
            return false;

    glowCells.resize (nowGroups.size());
    glowPixels.resize (nowGroups.size());
    glowShapes.resize (nowGroups.size());
    for (size_t g = 0; g < nowGroups.size(); ++g)
    {
        const auto& group = *nowGroups[g];
        const Shape* nowShapes = now.shapes.data() + group.first;
        const Shape* beforeShapes = before.shapes.data() + beforeGroups[g]->first;
        const size_t nowCount = group.end - group.first, beforeCount = beforeGroups[g]->end - beforeGroups[g]->first;

        auto& cells = glowCells[g];
        cells.reset (glow::fieldWidth, glow::fieldHeight, 4);
        glowPixels[g].reset (tiles.getWidth(), tiles.getHeight(), tileSize);
        const float reach = group.glows ? glowReach (group.glow.radius) : 0.0f;

        pairShapes (beforeShapes, beforeCount, nowShapes, nowCount, glowShapes[g], [&] (const Shape& shape)
        {
            const auto area = shapeArea (shape);
            tiles.mark (deviceArea (area, drawnScale));

            if (group.glows)
            {
                cells.mark (area.getSmallestIntegerContainer().expanded (1));
                glowPixels[g].mark (deviceArea (area.expanded (reach), drawnScale));
            }
        });
    }
    return true;
}

void ShapeSurface::update (const DisplayList& now, const DisplayList& before, int width, int height, float scale,
                           DirtyTiles& changed, SurfaceScratch& scratch)
{
    changed.reset (width, height, tileSize);

    if (storage == Storage::whole && (image.getWidth() != width || image.getHeight() != height))
    {
        image = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        state = PictureState::stale;
    }
    if (storage == Storage::sparse && (sparse.getWidth() != width || sparse.getHeight() != height))
    {
        sparse.reset (width, height);
        state = PictureState::stale;
    }

    const bool partly = state == PictureState::shown && drawnScale == scale && markChanges (now, before, changed);
    state = PictureState::stale; // until drawn

    const auto groups = groupsOf (now);
    glows.resize (groups.size());
    for (size_t g = 0; g < groups.size(); ++g)
    {
        const auto& group = *groups[g];
        if (! group.glows || (partly && ! glowCells[g].any()))
            continue;

        glows[g].update (now.shapes.data() + group.first, group.end - group.first, group.glow, width, height,
                         partly ? GlowGroup::Changes { &glowCells[g], &glowPixels[g], &glowShapes[g] } : GlowGroup::Changes {},
                         scratch.glow, changed);
    }

    drawnScale = scale;

    if (! partly)
        changed.markAll();

    if (! changed.any())
    {
        state = PictureState::shown;
        return;
    }

    // Cairo's pixels under a clip differ slightly from those without, and so do those near an
    // edge of the surface that cuts a shape: shapes are drawn whole, on a surface whose edges are
    // those of a whole drawing. A surface kept whole is drawn again in place; one kept sparse a
    // band of rows at a time, in scratch pixels whose changed tiles then replace the surface's
    // (it is always drawn so).
    if (storage == Storage::whole)
    {
        if (partly ? drawAgainInPlace (now, scale, changed, scratch) : draw (now, image, 0, scale, nullptr))
            state = PictureState::shown;
        return;
    }

    // Cairo strokes a path that passes about half a line width beyond an edge of the surface a
    // little differently in the row next to that edge than where the surface goes on (its
    // stroker leaves out what it takes to lie outside). A band is drawn with rows to spare above
    // and below (where the surface has them), so that near the rows it keeps no edge cuts a
    // shape but the surface's own.
    constexpr int bandRows = 160, spareRows = tileSize;
    auto& band = scratch.image;
    if (band.getWidth() != width || band.getHeight() != bandRows + 2 * spareRows)
        band = juce::Image (juce::Image::ARGB, width, bandRows + 2 * spareRows, false, juce::SoftwareImageType());

    bool drawn = true;
    for (int y0 = 0; y0 < height && drawn; y0 += bandRows)
    {
        const auto rows = juce::Rectangle<int> (0, y0, width, std::min (bandRows, height - y0));
        auto& inBand = scratch.bandTiles;
        inBand.reset (width, height, tileSize);
        changed.forEachRect ([&] (juce::Rectangle<int> r) { inBand.mark (r.getIntersection (rows)); });
        if (! inBand.any())
            continue;

        const int first = std::max (0, y0 - spareRows), end = std::min (height, rows.getBottom() + spareRows);
        auto drawnRows = band.getClippedImage ({ 0, 0, width, end - first });
        drawn = draw (now, drawnRows, first, scale, &inBand);
        if (drawn)
            sparse.take (juce::Image::BitmapData (drawnRows, juce::Image::BitmapData::readOnly), inBand, first);
    }

    if (drawn)
        state = PictureState::shown;
}

bool ShapeSurface::drawAgainInPlace (const DisplayList& now, float scale, DirtyTiles& changed, SurfaceScratch& scratch)
{
    // A first shape drawn as the first on a cleared surface needs the whole surface cleared.
    if (drawsFirstShapeFirst (now, scale, &changed))
    {
        changed.markAll();
        return draw (now, image, 0, scale, nullptr);
    }

    // The shapes drawn again reach beyond the changed tiles: what they cover there is kept, and
    // put back once they are drawn.
    auto& kept = scratch.keptTiles;
    kept.reset (image.getWidth(), image.getHeight(), tileSize);
    for (const auto& group : now.groups)
        if (group.place == place)
            for (size_t i = group.first; i < group.end; ++i)
                if (const auto area = deviceArea (shapeArea (now.shapes[i]), scale); changed.touches (area))
                    kept.mark (area);
    kept.clean (changed);

    auto& keptPixels = scratch.keptPixels;
    keptPixels.clear();
    const auto eachKeptRow = [&] (auto&& copy)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        size_t at = 0;
        kept.forEachRect ([&] (juce::Rectangle<int> r)
        {
            for (int y = r.getY(); y < r.getBottom(); ++y, at += (size_t) r.getWidth())
                copy (reinterpret_cast<uint32_t*> (pixels.getPixelPointer (r.getX(), y)), at, (size_t) r.getWidth());
        });
    };
    eachKeptRow ([&] (uint32_t* row, size_t, size_t count) { keptPixels.insert (keptPixels.end(), row, row + count); });

    if (! draw (now, image, 0, scale, &changed))
        return false;

    eachKeptRow ([&] (uint32_t* row, size_t at, size_t count) { std::memcpy (row, keptPixels.data() + at, count * 4); });
    return true;
}

bool ShapeSurface::drawsFirstShapeFirst (const DisplayList& now, float scale, DirtyTiles* tiles) const
{
    const auto first = std::find_if (now.groups.begin(), now.groups.end(), [this] (const ShapeGroup& g) { return g.place == place; });
    return first != now.groups.end() && ! first->glows && first->end > first->first
        && (tiles == nullptr || tiles->touches (deviceArea (shapeArea (now.shapes[first->first]), scale)));
}

bool ShapeSurface::draw (const DisplayList& now, juce::Image& target, int firstRow, float scale, DirtyTiles* tiles)
{
    const juce::Image::BitmapData pixels (target, juce::Image::BitmapData::readWrite);
    auto surface = cairo::wrapImage (pixels);
    auto context = surface != nullptr ? cairo::makeContext (surface.get()) : cairo::ContextPtr();
    if (context == nullptr)
        return false;

    cairo_surface_set_device_offset (surface.get(), 0.0, -firstRow);

    auto* cr = context.get();
    cairo_scale (cr, scale, scale);

    // Cairo draws the first shape on a surface it has just cleared a little differently from the
    // shapes over it. In part, that shape must be drawn so again when it is drawn at all, and no
    // other shape may be.
    if (tiles == nullptr || drawsFirstShapeFirst (now, scale, tiles))
    {
        cairo::clearSurface (cr);
    }
    else
    {
        clearTiles (pixels, firstRow, *tiles);
        cairo_surface_mark_dirty (surface.get());
    }

    size_t g = 0;
    for (const auto& group : now.groups)
    {
        if (group.place != place)
            continue;

        if (group.glows)
        {
            cairo_surface_flush (surface.get());
            glows[g].blend (pixels, firstRow, group.glow, tiles);
            cairo_surface_mark_dirty (surface.get());
        }

        for (size_t i = group.first; i < group.end; ++i)
        {
            const auto& shape = now.shapes[i];
            if (tiles == nullptr || tiles->touches (deviceArea (shapeArea (shape), scale)))
                cairo::drawShape (cr, shape.path, shape.paint);
        }
        ++g;
    }

    context.reset();
    cairo_surface_flush (surface.get());
    return true;
}
} // namespace vorla::ui
