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

    void clearTiles (const juce::Image::BitmapData& pixels, DirtyTiles& tiles)
    {
        tiles.forEachRect ([&] (juce::Rectangle<int> r)
        {
            for (int y = r.getY(); y < r.getBottom(); ++y)
                std::memset (pixels.getPixelPointer (r.getX(), y), 0, (size_t) (r.getWidth() * pixels.pixelStride));
        });
    }

    void copyTiles (const juce::Image::BitmapData& from, const juce::Image::BitmapData& to, DirtyTiles& tiles)
    {
        tiles.forEachRect ([&] (juce::Rectangle<int> r)
        {
            for (int y = r.getY(); y < r.getBottom(); ++y)
                std::memcpy (to.getPixelPointer (r.getX(), y), from.getPixelPointer (r.getX(), y), (size_t) (r.getWidth() * from.pixelStride));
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
        cells.reset (glow::fieldWidth, glow::fieldHeight, 8);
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
        state = State::stale;
    }
    if (storage == Storage::sparse && (sparse.getWidth() != width || sparse.getHeight() != height))
    {
        sparse.reset (width, height);
        state = State::stale;
    }

    auto& drawnInPart = scratch.image;
    const auto prepareScratch = [&]
    {
        if (drawnInPart.getWidth() != width || drawnInPart.getHeight() != height)
            drawnInPart = juce::Image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
        return drawnInPart;
    };

    const bool partly = state == State::shown && drawnScale == scale && markChanges (now, before, changed);
    state = State::stale; // until drawn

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
    {
        changed.markAll();
        auto target = storage == Storage::whole ? image : prepareScratch();
        if (draw (now, target, scale, nullptr, scratch))
        {
            if (storage == Storage::sparse)
                sparse.take (juce::Image::BitmapData (target, juce::Image::BitmapData::readOnly), changed);
            state = State::shown;
        }
        return;
    }

    if (! changed.any())
    {
        state = State::shown;
        return;
    }

    // In part: the shapes that touch the changed tiles are drawn whole into a scratch image
    // (Cairo's pixels under a clip differ slightly from those without), whose changed tiles then
    // replace the surface's.
    auto target = prepareScratch();
    if (draw (now, target, scale, &changed, scratch))
    {
        const juce::Image::BitmapData drawn (target, juce::Image::BitmapData::readOnly);
        if (storage == Storage::sparse)
            sparse.take (drawn, changed);
        else
            copyTiles (drawn, juce::Image::BitmapData (image, juce::Image::BitmapData::writeOnly), changed);
        state = State::shown;
    }
}

bool ShapeSurface::draw (const DisplayList& now, juce::Image& target, float scale, DirtyTiles* tiles, SurfaceScratch& scratch)
{
    const juce::Image::BitmapData pixels (target, juce::Image::BitmapData::readWrite);
    auto surface = cairo::wrapImage (pixels);
    auto context = surface != nullptr ? cairo::makeContext (surface.get()) : cairo::ContextPtr();
    if (context == nullptr)
        return false;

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
        clearTiles (pixels, *tiles);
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
            glows[g].blend (pixels, group.glow, scratch.glow, tiles);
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
