/*
 * Keeps one place's shapes drawn in a surface and redraws only where they changed. update compares
 * the new list with the last through markChanges, refreshes the glows whose mask cells changed,
 * and updates the per-shape coverages. It then lays the changed tiles from those coverages, or,
 * when the first shape Cairo would draw covers nothing, draws the whole place with Cairo. The
 * state, drawnScale, coverages and pairings carry over between calls, so before must be the list
 * given to the previous update.
 */
#include "editor/painter/ShapeSurface.h"

#include "editor/painter/CairoDrawing.h"
#include "editor/painter/ShapeDiff.h"

#include <algorithm>
#include <cstring>

namespace vorla::ui
{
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
    // A different number of groups, or a group that differs in kind, makes the caller redraw
    // everything.
    if (nowGroups.size() != beforeGroups.size())
        return false;

    for (size_t g = 0; g < nowGroups.size(); ++g)
        if (! nowGroups[g]->sameDrawing (*beforeGroups[g]))
            return false;

    glowCells.resize (nowGroups.size());
    glowPixels.resize (nowGroups.size());
    groupPairs.resize (nowGroups.size());
    previous.clear();
    // previous indexes all of the place's shapes, so each group's pairs are offset by the shapes
    // of the groups before it. Example: with earlier groups of 3 shapes, a shape paired with index
    // 2 of its group gets 5.
    int beforeFirst = 0; // the index among before's shapes of the place of the group's first
    for (size_t g = 0; g < nowGroups.size(); ++g)
    {
        const auto& group = *nowGroups[g];
        const Shape* nowShapes = now.shapes.data() + group.first;
        const Shape* beforeShapes = before.shapes.data() + beforeGroups[g]->first;
        const size_t nowCount = group.end - group.first, beforeCount = beforeGroups[g]->end - beforeGroups[g]->first;

        auto& cells = glowCells[g];
        // Mask cells are kept in tiles of 4 field cells, and glow pixels in the surface's tiles.
        cells.reset (glow::fieldWidth, glow::fieldHeight, 4);
        glowPixels[g].reset (tiles.getWidth(), tiles.getHeight(), tileSize);
        const float reach = group.glows ? glowReach (group.glow.radius) : 0.0f;

        pairShapes (beforeShapes, beforeCount, nowShapes, nowCount, groupPairs[g], [&] (const Shape& shape)
        {
            const auto area = shapeArea (shape);
            // Each reported shape, whether it vanished or appeared, marks every device pixel it
            // could have touched.
            tiles.mark (deviceArea (area, drawnScale));

            if (group.glows)
            {
                // The mask cells are one unit wider than the shape's area. The glow pixels reach
                // as far as the spread, blur and shadow can carry the change.
                cells.mark (area.getSmallestIntegerContainer().expanded (1));
                glowPixels[g].mark (deviceArea (area.expanded (reach), drawnScale));
            }
        });

        for (const int was : groupPairs[g])
            previous.push_back (was >= 0 ? beforeFirst + was : -1);
        beforeFirst += (int) beforeCount;
    }
    return true;
}

void ShapeSurface::update (const DisplayList& now, const DisplayList& before, int width, int height, float scale,
                           DirtyTiles& changed, SurfaceScratch& scratch)
{
    changed.reset (width, height, tileSize);

    // A new size gives a new cleared image and a stale state, so the whole surface is laid again.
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

    // A partial update needs the list to have been shown at the same scale. When that fails, the
    // && skips markChanges, so changed stays empty until markAll.
    const bool partly = state == PictureState::shown && drawnScale == scale && markChanges (now, before, changed);
    // Every early return below leaves the state stale, so the next update redraws everything.
    state = PictureState::stale; // until drawn

    const auto groups = groupsOf (now);
    glows.resize (groups.size());
    for (size_t g = 0; g < groups.size(); ++g)
    {
        const auto& group = *groups[g];
        // In a partial update, a glowing group with no dirty mask cells keeps its glow as it is.
        if (! group.glows || (partly && ! glowCells[g].any()))
            continue;

        glows[g].update (now.shapes.data() + group.first, group.end - group.first, group.glow, width, height,
                         partly ? GlowGroup::Changes { &glowCells[g], &glowPixels[g], &groupPairs[g] } : GlowGroup::Changes {},
                         scratch.glow, changed);
    }

    drawnScale = scale;

    // Each shape's coverage, the new ones rasterised. The pixels are then laid again where they
    // changed, from all of them.
    shapes.clear();
    for (const auto* group : groups)
        for (size_t i = group->first; i < group->end; ++i)
            shapes.push_back (&now.shapes[i]);
    // If the coverages cannot be rasterised, the state stays stale and nothing is laid.
    if (! coverage.update (shapes, partly ? &previous : nullptr, width, height, scale, scratch.shapes))
        return;

    if (! partly)
        changed.markAll();

    if (! changed.any())
    {
        state = PictureState::shown;
        return;
    }

    // Had the shape Cairo draws first on the cleared surface covered nothing, Cairo could still
    // take the surface as drawn on, or not: then Cairo draws it.
    const int first = firstOnCleared (now);
    // The shape is looked up by its index among the place's shapes, the same index the coverages
    // use.
    if (first >= 0 && ! coverage.coversAny ((size_t) first))
    {
        changed.markAll();
        if (storage == Storage::whole)
        {
            if (drawWhole (now, image, scale))
                state = PictureState::shown;
            return;
        }

        // A sparse surface is drawn into a temporary full image. Every tile is marked, so take
        // replaces them all and frees the empty ones.
        auto whole = juce::Image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
        if (drawWhole (now, whole, scale))
        {
            sparse.take (juce::Image::BitmapData (whole, juce::Image::BitmapData::readOnly), changed);
            state = PictureState::shown;
        }
        return;
    }

    if (storage == Storage::whole)
    {
        lay (now, juce::Image::BitmapData (image, juce::Image::BitmapData::readWrite), 0, changed, first, scratch);
        state = PictureState::shown;
        return;
    }

    // A surface kept sparse is laid a band of rows at a time in the scratch image, in whole tiles of
    // the sparse image, which then replace the surface's.
    constexpr int bandRows = 10 * SparseImage::tileSize;
    auto& band = scratch.image;
    if (band.getWidth() != width || band.getHeight() != bandRows)
        band = juce::Image (juce::Image::ARGB, width, bandRows, false, juce::SoftwareImageType());

    const juce::Image::BitmapData bandPixels (band, juce::Image::BitmapData::readWrite);
    // Each band resets inBand to the full surface size and marks the changed tiles cut to the
    // band's rows. The band image's row 0 is surface row y0, hence the firstRow argument.
    for (int y0 = 0; y0 < height; y0 += bandRows)
    {
        const auto rows = juce::Rectangle<int> (0, y0, width, std::min (bandRows, height - y0));
        auto& inBand = scratch.bandTiles;
        inBand.reset (width, height, SparseImage::tileSize);
        changed.forEachRect ([&] (juce::Rectangle<int> r) { inBand.mark (r.getIntersection (rows)); });
        if (! inBand.any())
            continue;

        lay (now, bandPixels, y0, inBand, first, scratch);
        sparse.take (bandPixels, inBand, y0);
    }
    state = PictureState::shown;
}

int ShapeSurface::firstOnCleared (const DisplayList& now) const
{
    // index counts only this place's shapes, matching the coverage indexes. A glowing group met
    // before any visible shape gives -1, since its glow is laid first.
    int index = 0;
    for (const auto& group : now.groups)
    {
        if (group.place != place)
            continue;
        if (group.glows)
            return -1;
        for (size_t i = group.first; i < group.end; ++i, ++index)
            if (now.shapes[i].paint.colour.getAlpha() != 0)
                return index;
    }
    return -1;
}

void ShapeSurface::lay (const DisplayList& now, const juce::Image::BitmapData& target, int firstRow, DirtyTiles& tiles, int first,
                        SurfaceScratch& scratch)
{
    auto& rects = scratch.rects;
    rects.clear();
    tiles.forEachRect ([&] (juce::Rectangle<int> r) { rects.push_back (r); });

    // The rectangles are cleared before anything is laid, so glows and over-laid shapes start from
    // transparent. Target rows are offset by firstRow.
    for (const auto& r : rects)
        for (int y = r.getY(); y < r.getBottom(); ++y)
            std::memset (target.getPixelPointer (r.getX(), y - firstRow), 0, (size_t) r.getWidth() * 4);

    size_t g = 0, index = 0;
    for (const auto& group : now.groups)
    {
        if (group.place != place)
            continue;

        // glows is indexed by g, the count of this place's groups, not by the group's position in
        // the list.
        if (group.glows)
            glows[g].blend (target, firstRow, group.glow, &tiles);

        for (size_t i = group.first; i < group.end; ++i, ++index)
        {
            const auto colour = now.shapes[i].paint.colour;
            // A transparent shape is skipped, but the for loop still advances index, keeping it in
            // line with the coverages.
            if (colour.getAlpha() == 0)
                continue;

            // The first shape Cairo draws, and any opaque shape, are laid with lerp; every other
            // shape is composited over.
            const auto how = (int) index == first || colour.isOpaque() ? cairo::Lay::lerp : cairo::Lay::over;
            const uint32_t pixel = cairo::premultipliedPixel (colour);
            const auto reach = coverage.reach (index);
            // Only the tile rectangles inside the shape's reach are touched.
            for (const auto& r : rects)
                if (r.intersects (reach))
                    coverage.lay (index, pixel, how, target, firstRow, r);
        }
        ++g;
    }
}

bool ShapeSurface::drawWhole (const DisplayList& now, juce::Image& target, float scale)
{
    const juce::Image::BitmapData pixels (target, juce::Image::BitmapData::readWrite);
    auto surface = cairo::wrapImage (pixels);
    auto context = surface != nullptr ? cairo::makeContext (surface.get()) : cairo::ContextPtr();
    if (context == nullptr)
        return false;

    auto* cr = context.get();
    // The scale maps canvas units to device pixels for every shape drawn below.
    cairo_scale (cr, scale, scale);
    cairo::clearSurface (cr);

    size_t g = 0;
    for (const auto& group : now.groups)
    {
        if (group.place != place)
            continue;

        if (group.glows)
        {
            // The glow writes raw pixels between shapes drawn by Cairo, so the surface is flushed
            // before and marked dirty after.
            cairo_surface_flush (surface.get());
            glows[g].blend (pixels, 0, group.glow);
            cairo_surface_mark_dirty (surface.get());
        }

        for (size_t i = group.first; i < group.end; ++i)
            cairo::drawShape (cr, now.shapes[i].path, now.shapes[i].paint);
        ++g;
    }

    // The context is released before the flush, so the image holds every drawn pixel once this
    // returns.
    context.reset();
    cairo_surface_flush (surface.get());
    return true;
}
} // namespace vorla::ui
