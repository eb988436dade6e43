#pragma once

#include "editor/painter/DisplayList.h"
#include "editor/painter/Glow.h"
#include "editor/painter/GlowMask.h"

#include <vector>

// The glow of one group of shapes, kept between frames: the mask of its shapes (one cell per
// canvas unit) and that mask widened and blurred, made again only around what changed.
namespace vorla::ui
{
// What every glow of the renderer may use, one glow at a time.
struct GlowWorkspace
{
    std::vector<uint8_t> shapes; // an A8 surface new shapes are drawn on
    glow::SpreadScratch spread;
    glow::GlowScratch strengths;
};

class GlowGroup
{
public:
    // What changed since the group's glow was last made: the mask's cells to draw again, the
    // target's pixels whose strengths may change, and for each shape the index of an equal one
    // among those last given (-1 for a new one). Null: everything.
    struct Changes
    {
        DirtyTiles* cells = nullptr;
        DirtyTiles* pixels = nullptr;
        const std::vector<int>* previous = nullptr;
    };

    // The group's shapes laid into the mask again in the changed cells, the field spread again
    // within reach of them, and the glow's strengths at a width x height target's pixels made
    // again where they may change; the pixels whose strengths did change are marked in changed.
    // False when the mask cannot be drawn: the glow is then empty.
    bool update (const Shape* shapes, size_t count, const GlowSettings& settings, int width, int height,
                 Changes changes, GlowWorkspace& workspace, DirtyTiles& changed);

    // Lays the glow's shadow and rim over premultiplied pixels of the target's width (its rows
    // from firstRow on); with an area, there only.
    void blend (const juce::Image::BitmapData& target, int firstRow, const GlowSettings& settings,
                DirtyTiles* area = nullptr) const;

private:
    GlowMask mask;
    std::vector<float> field; // widened and blurred
    glow::GlowStrengths strengths;
};

// How far (canvas units) a change of a glow group's shapes can change its glow's pixels: the
// spread, the bilinear resampling and the shadow's offset.
float glowReach (float radius);
} // namespace vorla::ui
