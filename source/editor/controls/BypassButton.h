#pragma once

#include "editor/controls/SketchControl.h"

namespace vorla::ui
{
// "bypass": one toggle button; on from a value of 0.5. Click, space or return.
class BypassButton : public SketchControl
{
public:
    using SketchControl::SketchControl;

    bool isOn() const;

    // One gesture flipping the bypass.
    void toggle();

    void mouseDown (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void draw (Painter& painter) override;
};
} // namespace vorla::ui
