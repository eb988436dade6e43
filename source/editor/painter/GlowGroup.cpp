#include "editor/painter/GlowGroup.h"

#include "editor/painter/CairoDrawing.h"
#include "editor/painter/ShapeDiff.h"

#include <algorithm>
#include <cstring>

namespace vorla::ui
{
namespace
{
    // The glow's shadow lies this far down and right of its shapes (canvas units).
    constexpr float shadowOffsetX = 1.0f, shadowOffsetY = 2.0f;

    float glowSpread (float radius) { return radius * 0.75f; }
    float glowSigma (float radius) { return std::max (radius * 0.5f, 0.1f); }

    glow::GlowLayer shadowLayer (juce::Colour shadow) { return { shadow, shadowOffsetX, shadowOffsetY, 0.9f, 0.0f }; }
    glow::GlowLayer rimLayer (juce::Colour colour) { return { colour, 0.0f, 0.0f, 8.0f, 3.5f }; }

    // Draws the shapes into a 620 x 400 alpha mask, one cell per canvas unit. The mask is widened
    // and blurred before use, so coarser edge coverage is enough.
    bool drawMask (std::vector<uint8_t>& mask, const Shape* shapes, size_t count, const DirtyTiles* cells)
    {
        constexpr int stride = glow::fieldWidth; // a multiple of 4, as Cairo's A8 rows need
        auto surface = cairo::wrapPixels (mask.data(), CAIRO_FORMAT_A8, glow::fieldWidth, glow::fieldHeight, stride);
        auto context = surface != nullptr ? cairo::makeContext (surface.get()) : cairo::ContextPtr();
        if (context == nullptr)
            return false;

        auto* cr = context.get();
        cairo::clearSurface (cr);
        cairo_set_antialias (cr, CAIRO_ANTIALIAS_FAST);

        // Cairo draws the first shape on a surface it has just cleared a little differently from
        // the shapes over it: in part, only the group's first shape may be drawn so.
        if (cells != nullptr && count > 0 && ! cells->touches (shapeArea (shapes[0]).getSmallestIntegerContainer()))
            cairo_surface_mark_dirty (surface.get());
        for (size_t i = 0; i < count; ++i)
            if (cells == nullptr || cells->touches (shapeArea (shapes[i]).getSmallestIntegerContainer()))
                cairo::drawShape (cr, shapes[i].path, shapes[i].paint);

        context.reset();
        cairo_surface_flush (surface.get());
        return true;
    }
} // namespace

float glowReach (float radius)
{
    return (float) glow::spreadReach (glowSpread (radius), glowSigma (radius)) + 2.0f + std::max (shadowOffsetX, shadowOffsetY);
}

bool GlowGroup::update (const Shape* shapes, size_t count, const GlowSettings& settings, int width, int height,
                        Changes changes, GlowWorkspace& workspace, DirtyTiles& changed)
{
    mask.resize ((size_t) glow::fieldSize);
    field.resize ((size_t) glow::fieldSize);

    // In part only where the strengths are those of this size already.
    DirtyTiles all;
    auto* cells = changes.cells;
    if (cells == nullptr || changes.pixels == nullptr || strengths.width != width || strengths.height != height)
    {
        all.reset (glow::fieldWidth, glow::fieldHeight, 8);
        all.markAll();
        cells = &all;
        changes.pixels = nullptr;
    }

    // In part: the shapes that touch the cells are drawn whole into a cleared scratch mask (Cairo's
    // coverage under a clip differs from that without), whose cells then replace the mask's.
    bool drawn = true;
    if (cells->all())
    {
        drawn = drawMask (mask, shapes, count, nullptr);
    }
    else
    {
        workspace.mask.resize ((size_t) glow::fieldSize);
        drawn = drawMask (workspace.mask, shapes, count, cells);
        cells->forEachRect ([&] (juce::Rectangle<int> r)
        {
            for (int y = r.getY(); y < r.getBottom(); ++y)
                std::memcpy (mask.data() + y * glow::fieldWidth + r.getX(), workspace.mask.data() + y * glow::fieldWidth + r.getX(),
                             (size_t) r.getWidth());
        });
    }

    if (! drawn)
    {
        std::fill (mask.begin(), mask.end(), (uint8_t) 0);
        cells->markAll();
        changes.pixels = nullptr;
    }

    glow::spreadAround (mask, field, glowSpread (settings.radius), glowSigma (settings.radius), *cells, workspace.spread);

    // Only where the strengths differ do the glow's pixels change.
    if (changes.pixels == nullptr)
        changed.markAll();
    glow::computeGlowStrengths (width, height, field, shadowLayer (settings.shadow), rimLayer (settings.colour),
                                workspace.strengths, changes.pixels, strengths, changes.pixels != nullptr ? &changed : nullptr);
    return drawn;
}

void GlowGroup::blend (const juce::Image::BitmapData& target, int firstRow, const GlowSettings& settings, DirtyTiles* area) const
{
    glow::blendGlow (target, strengths, settings.shadow, settings.colour, area, firstRow);
}
} // namespace vorla::ui
