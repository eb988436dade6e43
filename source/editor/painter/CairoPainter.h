#pragma once

#include "editor/painter/Painter.h"

#include <memory>

namespace vorla::ui
{
// The painter of this editor: draws with Cairo straight into the pixels of a software
// image (ARGB, premultiplied), which it clears first. scale = device pixels per canvas unit.
// wobble and cache must outlive the painter. A wobble that follows one drawn with the same
// cache over the same shapes below it, the same glows and scale, is drawn again only where
// its shapes differ; the pixels are those of a full drawing.
std::unique_ptr<Painter> createCairoPainter (juce::Image& target, float scale,
                                             const WobbleParams* wobble, PainterCache* cache);
} // namespace vorla::ui
