#pragma once

#include "editor/controls/SketchControl.h"

namespace vorla::ui
{
// "mode" as two latch buttons, day (a sun) and night (a crescent): the mode index read as two
// bits, bit 0 day and bit 1 night, so neither lit is off and both lit is dusk. Keys d and n.
class ModeButtons : public SketchControl
{
public:
    static constexpr int dayBit = 1, nightBit = 2;

    using SketchControl::SketchControl;

    // One gesture flipping one bit of the mode index.
    void toggle (int bit);
    int currentMode() const;

    void mouseDown (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void draw (Painter& painter) override;
};
} // namespace vorla::ui
