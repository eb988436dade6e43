#pragma once

#include "editor/painter/DisplayList.h"
#include "editor/painter/Glow.h"

#include <vector>

// The glow of one group of shapes, kept between frames: the mask of its shapes (one cell per
// canvas unit) and that mask widened and blurred, made again only around what changed.
namespace vorla::ui
{
// What every glow of the renderer may use, one glow at a time.
struct GlowScratch
{
    std::vector<uint8_t> mask;    // a mask drawn in part
    glow::SpreadScratch spread;
    glow::BlendScratch blend;
};

class GlowGroup
{
public:
    // The group's shapes drawn into the mask again in the given cells (in all when null) and the
    // field spread again within reach of them. False when the mask cannot be drawn: the glow is
    // then empty.
    bool update (const Shape* shapes, size_t count, float radius, DirtyTiles* cells, GlowScratch& scratch);

    // Lays the glow's shadow and rim over premultiplied pixels, resampled to their size; with an
    // area, there only.
    void blend (const juce::Image::BitmapData& target, const GlowSettings& settings, GlowScratch& scratch,
                DirtyTiles* area = nullptr) const;

private:
    std::vector<uint8_t> mask;
    std::vector<float> field; // widened and blurred
};

// How far (canvas units) a change of a glow group's shapes can change its glow's pixels: the
// spread, the bilinear resampling and the shadow's offset.
float glowReach (float radius);
} // namespace vorla::ui
