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

    // from: the rows from firstRow on.
    void copyTiles (const juce::Image::BitmapData& from, int firstRow, const juce::Image::BitmapData& to, DirtyTiles& tiles)
    {
        tiles.forEachRect ([&] (juce::Rectangle<int> r)
        {
            for (int y = r.getY(); y < r.getBottom(); ++y)
                std::memcpy (to.getPixelPointer (r.getX(), y), from.getPixelPointer (r.getX(), y - firstRow),
                             (size_t) (r.getWidth() * from.pixelStride));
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
    for (size_t g = 0; g < nowGroups.size(); ++g)
    {
        const auto& group = *nowGroups[g];
        auto& cells = glowCells[g];
        cells.reset (glow::fieldWidth, glow::fieldHeight, 4);
        glowPixels[g].reset (tiles.getWidth(), tiles.getHeight(), tileSize);
        const float reach = group.glows ? glowReach (group.glow.radius) : 0.0f;

        forEachChangedShape (before.shapes.data() + beforeGroups[g]->first, beforeGroups[g]->end - beforeGroups[g]->first,
                             now.shapes.data() + group.first, group.end - group.first,
                             [&] (const Shape& shape)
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
                         partly ? GlowGroup::Changes { &glowCells[g], &glowPixels[g] } : GlowGroup::Changes {},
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

    // A surface kept whole is drawn whole in place. Otherwise the shapes that touch the changed
    // tiles are drawn whole into scratch pixels, whose changed tiles then replace the surface's.
    // Cairo's pixels under a clip differ slightly from those without, and so do those near an
    // edge of the surface that cuts a shape: a surface kept whole is drawn again on scratch of its
    // own size, one kept sparse (always drawn so) a band of rows at a time.
    if (! partly && storage == Storage::whole)
    {
        if (draw (now, image, 0, scale, nullptr))
            state = PictureState::shown;
        return;
    }

    auto& whole = scratch.image;
    if (whole.getWidth() != width || whole.getHeight() != height)
        whole = juce::Image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    const int bandRows = storage == Storage::whole ? height : std::min (160, height);
    auto band = bandRows == height ? whole : whole.getClippedImage ({ 0, 0, width, bandRows });

    bool drawn = true;
    for (int y0 = 0; y0 < height && drawn; y0 += bandRows)
    {
        const auto rows = juce::Rectangle<int> (0, y0, width, std::min (bandRows, height - y0));
        auto& inBand = scratch.bandTiles;
        inBand.reset (width, height, tileSize);
        changed.forEachRect ([&] (juce::Rectangle<int> r) { inBand.mark (r.getIntersection (rows)); });
        if (! inBand.any())
            continue;

        drawn = draw (now, band, y0, scale, &inBand);
        if (! drawn)
            break;

        const juce::Image::BitmapData from (band, juce::Image::BitmapData::readOnly);
        if (storage == Storage::sparse)
            sparse.take (from, inBand, y0);
        else
            copyTiles (from, y0, juce::Image::BitmapData (image, juce::Image::BitmapData::writeOnly), inBand);
    }

    if (drawn)
        state = PictureState::shown;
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
    const auto first = std::find_if (now.groups.begin(), now.groups.end(), [this] (const ShapeGroup& g) { return g.place == place; });
    const bool firstShapeFirst = first != now.groups.end() && ! first->glows && first->end > first->first
                              && (tiles == nullptr || tiles->touches (deviceArea (shapeArea (now.shapes[first->first]), scale)));
    if (tiles == nullptr || firstShapeFirst)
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
