#pragma once

#include "editor/EditorContext.h"
#include "editor/painter/Painter.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorla::ui
{
// A control of the editor canvas, bound to one host parameter that it edits directly, each
// edit wrapped in a host change gesture. The framework never paints it: the canvas calls draw
// while it builds its static layer, and the control draws in canvas units through the Painter.
class SketchControl : public juce::Component
{
public:
    SketchControl (EditorContext* context, const char* parameterId);

    // Ends a gesture still open (the host closed the editor in the middle of a drag), so the
    // host never keeps the parameter in a gesture for ever.
    ~SketchControl() override;

    virtual void draw (Painter& painter) = 0;

    // Sets the parameter to a normalised value, clamped and snapped to 0, 1 and the default,
    // notifies the host and has the canvas show it. Opens no gesture: callers wrap it.
    void setNormalised (float value);

    // One complete gesture adding delta to the value; nothing while a mouse button is held
    // on this control or a gesture of its own is open.
    void nudge (float delta);

    // The parameter's current value in its own units (hertz, seconds, choice index ...).
    float denormalisedValue() const;

    // Maps a path from the control's local space (its position and rotation) onto the canvas.
    void drawPath (Painter& painter, juce::Path path, const PathStyle& style) const;

    // Name (in ink) and value (in inkSoft) side by side on one baseline, the pair centred on x.
    void drawLabelPair (Painter& painter, const juce::String& name, const juce::Font& nameFont,
                        const juce::String& value, const juce::Font& valueFont,
                        float centreX, float baseline) const;

    bool isGestureOpen() const noexcept { return gestureParameter != nullptr; }

protected:
    // The control's gesture, tracked so that it is never nested and always ended.
    void beginGesture (juce::RangedAudioParameter& target);
    void endGesture();

    // One complete gesture around one setNormalised (closing any gesture still open first).
    void setInGesture (float value);

    // setInGesture for a value in the parameter's own units, snapped to a legal value first.
    void setPlainInGesture (float plainValue);

    // From the control's local space to the canvas: its position, then its own transform.
    juce::AffineTransform localToCanvas() const;

    EditorContext* context;
    juce::RangedAudioParameter* parameter;

private:
    juce::RangedAudioParameter* gestureParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SketchControl)
};

// A control of one continuous value, dragged by its subclass: releasing the mouse ends the
// drag's gesture, a double-click resets to the default, the wheel and arrow keys nudge.
class ContinuousControl : public SketchControl
{
public:
    using SketchControl::SketchControl;

    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
};

// A one-parameter slider that follows the mouse along x.
class DragSlider : public ContinuousControl
{
public:
    using ContinuousControl::ContinuousControl;

    // The normalised value for a mouse x in local coordinates, not clamped.
    virtual float positionToValue (float x) const = 0;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
};

// A parameter's current value in its own units, snapped to a legal value.
float plainValueOf (const juce::RangedAudioParameter& parameter);

// The normalised value of a value in the parameter's own units, snapped to a legal value first.
float normalisedValueOf (const juce::RangedAudioParameter& parameter, float plainValue);

// +1 for the up and right arrow keys, -1 for down and left, 0 for any other key.
int arrowDirection (const juce::KeyPress& key);

// The normalised step a wheel event asks for; 0 while a mouse button is held.
float wheelDelta (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel);
} // namespace vorla::ui
