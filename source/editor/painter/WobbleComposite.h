#pragma once

#include "editor/painter/Painter.h"

// The wobble's last step: the layer copied onto the target through the noise's displacement,
// composed again only where it can differ from what the last wobble left.
namespace vorla::ui::cairo
{
// Copies the layer onto the target, each pixel taken from the layer displaced by the
// noise's red and green (unpremultiplied) by up to half the amplitude either way. When
// the layer was only redrawn in places and the displacement is unchanged, only target
// pixels within its reach of those places are composed; the rest is what the last wobble
// left, kept in the cache. Returns false when the images do not fit together.
// amplitude is in device pixels. layerReusable: the layer was drawn again only in the cache's
// layer tiles. keepTarget: the target still holds what the last wobble left, and the tiles to
// compose get the kept pixels under the wobble first.
bool compositeWobble (PainterCache& cache, const juce::Image::BitmapData& targetBitmap, const juce::Image::BitmapData& layer,
                      const juce::Image& noiseImage, const juce::Image::BitmapData& noise, float amplitude,
                      bool layerReusable, bool keepTarget);
} // namespace vorla::ui::cairo
