/*
 * Keeps one group's glow up to date between frames. update redraws the mask in the changed cells,
 * spreads the field again around them, and then remakes the strengths at the target's size,
 * marking the pixels that differ; blend lays the kept strengths over a target. Work is done in
 * part only when both cell and pixel changes are given and the strengths already have the target's
 * width and height. Otherwise every cell is remade and every pixel marked. Spread and sigma both
 * follow from the radius, so a radius of 4 gives a spread of 3 and a sigma of 2.
 */
#include "editor/painter/GlowGroup.h"

#include <algorithm>

namespace vorla::ui
{
namespace
{
    // The glow's shadow lies this far down and right of its shapes (canvas units).
    constexpr float shadowOffsetX = 1.0f, shadowOffsetY = 2.0f;

    float glowSpread (float radius) { return radius * 0.75f; }
    // The floor of 0.1 keeps sigma positive even at a radius of 0.
    float glowSigma (float radius) { return std::max (radius * 0.5f, 0.1f); }

    glow::GlowLayer shadowLayer (juce::Colour shadow) { return { shadow, shadowOffsetX, shadowOffsetY, 0.9f, 0.0f }; }
    // Rim strength is (v * 8 - 3.5) * 255 + 0.5, so it is 0 below about v = 0.437 and full from
    // about v = 0.562: a narrow band on the field's slope. The shadow's gain of 0.9 gives at most
    // 230 where v = 1.
    glow::GlowLayer rimLayer (juce::Colour colour) { return { colour, 0.0f, 0.0f, 8.0f, 3.5f }; }
} // namespace

float glowReach (float radius)
{
    // The 2 covers the bilinear resampling and the larger offset covers the shadow, so the reach
    // adds 4 units to the spread's own.
    return (float) glow::spreadReach (glowSpread (radius), glowSigma (radius)) + 2.0f + std::max (shadowOffsetX, shadowOffsetY);
}

bool GlowGroup::update (const Shape* shapes, size_t count, const GlowSettings& settings, int width, int height,
                        Changes changes, GlowWorkspace& workspace, DirtyTiles& changed)
{
    field.resize ((size_t) glow::fieldSize);

    // In part only where the strengths are those of this size already.
    DirtyTiles all;
    auto* cells = changes.cells;
    // Partial strengths would mix with ones made for another size, so a resize falls back to
    // everything.
    if (cells == nullptr || changes.pixels == nullptr || strengths.width != width || strengths.height != height)
    {
        all.reset (glow::fieldWidth, glow::fieldHeight, 8);
        all.markAll();
        cells = &all;
        changes.pixels = nullptr;
    }

    const bool drawn = mask.update (shapes, count, cells->all() ? nullptr : cells, changes.previous, workspace.shapes);
    // A mask that could not be drawn leaves nothing to reuse, so all cells and pixels are made
    // again.
    if (! drawn)
    {
        cells->markAll();
        changes.pixels = nullptr;
    }

    glow::spreadAround (mask.cells(), field, glowSpread (settings.radius), glowSigma (settings.radius), *cells, workspace.spread);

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
