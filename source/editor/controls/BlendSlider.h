#pragma once

#include "editor/controls/SketchControl.h"

namespace vorla::ui
{
// "blend": a handle on a line whose left half is a wave fading with the haze share and whose
// right half is a row of dots growing with the bloom share.
class BlendSlider : public DragSlider
{
public:
    using DragSlider::DragSlider;

    float positionToValue (float x) const override;
    void draw (Painter& painter) override;
};

// The word shown for a blend value: "haze", "mostly haze", "both", "mostly bloom", "bloom".
const char* blendWord (float normalised);
} // namespace vorla::ui
