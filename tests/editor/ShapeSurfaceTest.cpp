// A shape surface laid from its shapes' kept coverages must be what Cairo draws of its groups on a
// whole surface, pixel for pixel: made whole, and made again in part after shapes change.

#include "ShapeScenes.h"

#include "editor/painter/CairoDrawing.h"
#include "editor/painter/ShapeSurface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace vorla::ui;
using namespace vorla::test;

namespace
{
using Place = ShapeGroup::Place;

void addGroup (DisplayList& list, Place place, bool glows, std::vector<Shape> shapes)
{
    ShapeGroup group;
    group.place = place;
    group.glows = glows;
    group.glow = { juce::Colour (0xc0fff0d0), juce::Colour (0x80000000), 5.0f };
    group.first = list.shapes.size();
    list.shapes.insert (list.shapes.end(), shapes.begin(), shapes.end());
    group.end = list.shapes.size();
    list.groups.push_back (group);
}

void insertShape (DisplayList& list, size_t at, Shape shape)
{
    list.shapes.insert (list.shapes.begin() + (std::ptrdiff_t) at, std::move (shape));
    for (auto& group : list.groups)
    {
        group.first += group.first > at ? 1 : 0;
        group.end += group.end > at ? 1 : 0;
    }
}

void eraseShape (DisplayList& list, size_t at)
{
    list.shapes.erase (list.shapes.begin() + (std::ptrdiff_t) at);
    for (auto& group : list.groups)
    {
        group.first -= group.first > at ? 1 : 0;
        group.end -= group.end > at ? 1 : 0;
    }
}

// A place's surface as it is defined: Cairo draws its groups in order onto a cleared surface of the
// whole size, each group's glow laid under its shapes.
juce::Image cairoSurface (const DisplayList& list, Place place, int width, int height, float scale)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    auto surface = cairo::wrapImage (pixels);
    auto context = cairo::makeContext (surface.get());
    cairo_scale (context.get(), scale, scale);
    cairo::clearSurface (context.get());

    GlowWorkspace workspace;
    DirtyTiles changed;
    for (const auto& group : list.groups)
    {
        if (group.place != place)
            continue;

        if (group.glows)
        {
            GlowGroup glow;
            changed.reset (width, height, 8);
            glow.update (list.shapes.data() + group.first, group.end - group.first, group.glow, width, height, {}, workspace, changed);
            cairo_surface_flush (surface.get());
            glow.blend (pixels, 0, group.glow);
            cairo_surface_mark_dirty (surface.get());
        }

        for (size_t i = group.first; i < group.end; ++i)
            cairo::drawShape (context.get(), list.shapes[i].path, list.shapes[i].paint);
    }

    context.reset();
    cairo_surface_flush (surface.get());
    return image;
}

juce::Image pixelsOf (const ShapeSurface& surface, Place place, int width, int height)
{
    if (place == Place::wobbleLayer)
        return surface.pixels().createCopy();

    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    const auto& sparse = surface.sparsePixels();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += SparseImage::tileSize)
            if (const auto* row = sparse.row (x, y))
                std::memcpy (pixels.getPixelPointer (x, y), row, (size_t) std::min (SparseImage::tileSize, width - x) * 4);
    return image;
}

// Where two pictures differ: the first pixel, and whether the changed tiles hold every pixel that
// changed since before.
juce::String firstDifference (const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < da.height; ++y)
        for (int x = 0; x < da.width; ++x)
            if (std::memcmp (da.getPixelPointer (x, y), db.getPixelPointer (x, y), 4) != 0)
                return juce::String (x) + ", " + juce::String (y);
    return {};
}

bool changedTilesHoldTheChanges (const juce::Image& before, const juce::Image& after, DirtyTiles& changed)
{
    const juce::Image::BitmapData da (before, juce::Image::BitmapData::readOnly), db (after, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < da.height; ++y)
        for (int x = 0; x < da.width; ++x)
            if (std::memcmp (da.getPixelPointer (x, y), db.getPixelPointer (x, y), 4) != 0 && ! changed.touches ({ x, y, 1, 1 }))
                return false;
    return true;
}

using Change = std::pair<const char*, std::function<void (DisplayList&)>>;

// Both places' surfaces, kept from step to step as the renderer keeps them, against Cairo's
// drawing after each change.
void expectCairosSurfacesThrough (DisplayList list, const std::vector<Change>& changes, float scale)
{
    const int width = juce::roundToInt (620 * scale), height = juce::roundToInt (400 * scale);
    ShapeSurface base (Place::base, ShapeSurface::Storage::sparse), layer (Place::wobbleLayer, ShapeSurface::Storage::whole);
    SurfaceScratch scratch;
    DirtyTiles changed;
    DisplayList before;
    juce::Image shown[2];

    for (size_t step = 0; step <= changes.size(); ++step)
    {
        const char* name = step == 0 ? "whole" : changes[step - 1].first;
        SCOPED_TRACE (juce::String (name) + " at scale " + juce::String (scale));
        if (step > 0)
            changes[step - 1].second (list);

        int index = 0;
        for (auto* surface : { &base, &layer })
        {
            const auto place = surface == &base ? Place::base : Place::wobbleLayer;
            surface->update (list, before, width, height, scale, changed, scratch);
            const auto laid = pixelsOf (*surface, place, width, height);
            const auto expected = cairoSurface (list, place, width, height, scale);
            EXPECT_EQ (firstDifference (laid, expected), "") << (place == Place::base ? "base" : "layer");
            if (step > 0)
            {
                EXPECT_TRUE (changedTilesHoldTheChanges (shown[index], laid, changed)) << (place == Place::base ? "base" : "layer");
            }
            shown[index++] = laid;
        }
        before = list;
    }
}

void moveShape (DisplayList& list, size_t i, float dx, float dy)
{
    list.shapes[i].path.applyTransform (juce::AffineTransform::translation (dx, dy));
}

// A base of plain shapes, and a layer of a glowing group, a veil over the whole canvas with shapes
// of its own, and another glowing group over it.
TEST (ShapeSurface, LaidAsCairoDrawsItWholeAndInPart)
{
    juce::Random random (5);
    DisplayList list;
    addGroup (list, Place::base, false, randomShapes (random, 16));
    addGroup (list, Place::wobbleLayer, true, randomShapes (random, 40));
    auto veil = randomShapes (random, 4);
    veil.insert (veil.begin(), fill (rectangle (0.0f, 0.0f, 620.0f, 400.0f), 0xcc808080));
    addGroup (list, Place::wobbleLayer, false, veil);
    addGroup (list, Place::wobbleLayer, true, randomShapes (random, 6));

    const std::vector<Change> changes = {
        { "a layer's shape moved", [] (auto& l) { moveShape (l, 20, 3.3f, -1.7f); } },
        { "a base's shape moved", [] (auto& l) { moveShape (l, 5, -2.25f, 4.5f); } },
        { "the first shape", [] (auto& l) { l.shapes[0] = fill (ellipse (100.5f, 100.25f, 80.0f, 50.0f), 0x99102030); } },
        { "a colour's alpha", [] (auto& l) { l.shapes[30].paint.colour = l.shapes[30].paint.colour.withAlpha ((juce::uint8) 0x22); } },
        { "a shape added", [] (auto& l) { insertShape (l, 40, stroke (curve (300.0f, 200.0f, 40.0f), 0x80ffffff, 2.5f)); } },
        { "a shape removed", [] (auto& l) { eraseShape (l, 33); } },
        { "the veil's colour", [] (auto& l) { l.shapes[l.groups[2].first].paint.colour = juce::Colour (0xcc707090); } },
        { "many shapes moved", [] (auto& l) { for (size_t i = 1; i < l.shapes.size(); i += 3) moveShape (l, i, 0.4f, 0.6f); } },
        { "the glow's colour", [] (auto& l) { l.groups[1].glow.colour = juce::Colour (0xc0d0f0ff); } },
    };

    // Whole device pixels for whole canvas units at 1 and 2 (Cairo fills those rectangles as
    // boxes), and neither at 1.75.
    for (const float scale : { 1.0f, 1.75f, 2.0f })
        expectCairosSurfacesThrough (list, changes, scale);
}

// Cairo draws the first shape on a surface it has just cleared as a source; it leaves the surface
// cleared for a transparent shape and for one wholly outside it, and a glow laid first marks it
// drawn on.
TEST (ShapeSurface, FirstShapeOnTheClearedSurfaceIsCairos)
{
    const struct
    {
        const char* name;
        bool glows;
        std::vector<Shape> shapes;
    } cases[] = {
        { "translucent first", false, { fill (ellipse (50.3f, 40.7f, 90.0f, 60.0f), 0xa3336699), stroke (ellipse (60.0f, 50.0f, 70.0f, 40.0f), 0x4a000000, 3.0f) } },
        { "transparent first", false, { fill (ellipse (50.3f, 40.7f, 90.0f, 60.0f), 0x00000000), fill (ellipse (60.2f, 45.0f, 70.0f, 40.0f), 0xa3fff0d0),
                                        stroke (curve (70.0f, 60.0f, 50.0f), 0x4a000000, 2.0f) } },
        { "first outside the surface", false, { fill (ellipse (-90.0f, 40.0f, 60.0f, 60.0f), 0xb0000000), fill (ellipse (60.2f, 45.0f, 70.0f, 40.0f), 0xa37b5bb5) } },
        { "whole units, translucent", false, { fill (rectangle (10.0f, 10.0f, 50.0f, 30.0f), 0xa3336699), fill (rectangle (30.0f, 20.0f, 50.0f, 30.0f), 0x4a7b5bb5) } },
        { "glowing first", true, { fill (ellipse (50.3f, 40.7f, 90.0f, 60.0f), 0xa3336699), stroke (ellipse (60.0f, 50.0f, 70.0f, 40.0f), 0x4a000000, 3.0f) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DisplayList list;
        addGroup (list, Place::base, c.glows, c.shapes);
        addGroup (list, Place::wobbleLayer, c.glows, c.shapes);
        const auto second = list.groups[1].first + 1;
        expectCairosSurfacesThrough (list, { { "second shapes moved", [second] (auto& l) { moveShape (l, 1, 1.5f, 0.5f); moveShape (l, second, 1.5f, 0.5f); } } }, 1.5f);
    }
}
} // namespace
