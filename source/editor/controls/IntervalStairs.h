#pragma once

#include "editor/controls/SketchControl.h"

namespace vorla::ui
{
// Where the stairs' little figure is in one frame, in the stairs' 130-unit box.
struct FigurePose
{
    float x = 0.0f;      // centre x
    float top = 0.0f;    // top of the step it stands on
    float lift = 0.0f;   // height above that top
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    bool shadow = false; // drawn while bouncing, not while hopping
};

// The figure elapsed frames after it started hopping from one step to another (the same step
// when it has just landed); it lands after five frames and then bounces on the new step.
FigurePose figurePose (int hopFrom, int step, int elapsedFrames);

// "interval": three rising steps, fourth, fifth, octave, the chosen one lit, with a small figure
// that hops to the chosen step and keeps bouncing on it. Click a step or use the arrow keys.
class IntervalStairs : public SketchControl
{
public:
    IntervalStairs (EditorContext* context, const char* parameterId);

    // One gesture setting the step, clamped to 0..2.
    void selectStep (int step);
    int currentStep() const;

    void mouseDown (const juce::MouseEvent& event) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void draw (Painter& painter) override;

private:
    int shownStep = -1;   // the step the figure belongs to; -1 until the first draw
    int hopFrom = 0;      // the step the current hop started from
    int hopStartFrame = 0;
};
} // namespace vorla::ui
