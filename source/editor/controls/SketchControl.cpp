/*
 * Base for controls bound to one parameter. gestureParameter keeps at most one host change gesture
 * open at a time. Writes go through setNormalised, which clamps, snaps near 0, 1 and the default,
 * and then calls context->edited. setInGesture wraps a single write in its own gesture, while
 * DragSlider opens one on mouseDown and leaves it open for its drags. The free helpers turn keys
 * and wheel events into steps and map between plain and normalised values.
 */
#include "editor/controls/SketchControl.h"

#include "editor/Palette.h"
#include "editor/controls/PathStyles.h"

#include <cmath>
#include <utility>

namespace vorla::ui
{
SketchControl::SketchControl (EditorContext* editorContext, const char* parameterId)
    : context (editorContext),
      parameter (editorContext->parameters.getParameter (parameterId))
{
    jassert (parameter != nullptr);
    setWantsKeyboardFocus (true);
    setTitle (parameter->getName (64));
}

SketchControl::~SketchControl()
{
    // Closes any gesture still open so the host never sees a begin without an end.
    endGesture();
}

void SketchControl::beginGesture (juce::RangedAudioParameter& target)
{
    // The same target is a no-op, and a different one closes the previous gesture first.
    if (gestureParameter == &target)
        return;

    endGesture();
    gestureParameter = &target;
    target.beginChangeGesture();
}

void SketchControl::endGesture()
{
    // The field is cleared before endChangeGesture runs, so any re-entry sees no open gesture.
    if (auto* open = std::exchange (gestureParameter, nullptr))
        open->endChangeGesture();
}

void SketchControl::setNormalised (float value)
{
    // NaN counts as below the range, so a host never receives it.
    float v = value > 0.0f ? (value > 1.0f ? 1.0f : value) : 0.0f;
    const float defaultValue = parameter->getDefaultValue();

    if (v < 1.0e-5f)
        v = 0.0f;
    else if (v > 0.99999f)
        v = 1.0f;
    else if (std::abs (v - defaultValue) < 1.0e-5f)
        v = defaultValue;

    parameter->setValueNotifyingHost (v);

    if (context->edited)
        context->edited();
}

void SketchControl::nudge (float delta)
{
    // Wheel and key steps are dropped while a button is held or a gesture is open, so they never
    // interfere with a drag.
    if (isMouseButtonDown() || isGestureOpen())
        return;

    setInGesture (parameter->getValue() + delta);
}

float SketchControl::denormalisedValue() const
{
    return plainValueOf (*parameter);
}

juce::AffineTransform SketchControl::localToCanvas() const
{
    // Maps local points to the canvas: offset by the control's position, then its own transform.
    return juce::AffineTransform::translation ((float) getX(), (float) getY()).followedBy (getTransform());
}

void SketchControl::drawPath (Painter& painter, juce::Path path, const PathStyle& style) const
{
    path.applyTransform (localToCanvas());
    painter.drawPath (path, style);
}

void SketchControl::drawLabelPair (Painter& painter, const juce::String& name, const juce::Font& nameFont,
                                   const juce::String& value, const juce::Font& valueFont,
                                   float centreX, float baseline) const
{
    const Palette palette = paletteFor (context->mode);
    const float nameWidth = textWidth (nameFont, name);
    const float valueWidth = textWidth (valueFont, value);
    // Name and value are centred as one run with a 4 unit gap between them.
    const float x = centreX - (nameWidth + 4.0f + valueWidth) * 0.5f;

    drawPath (painter, textToPath (name, nameFont, x, baseline, juce::Justification::left), fillStyle (palette.ink));
    drawPath (painter, textToPath (value, valueFont, x + nameWidth + 4.0f, baseline, juce::Justification::left),
              fillStyle (palette.inkSoft));
}

void SketchControl::setInGesture (float value)
{
    // Closing first makes beginGesture open a fresh gesture. Without it, an open gesture on the
    // same parameter would make beginGesture return early, and this write would join that gesture.
    endGesture();
    beginGesture (*parameter);
    setNormalised (value);
    endGesture();
}

void SketchControl::setPlainInGesture (float plainValue)
{
    setInGesture (normalisedValueOf (*parameter, plainValue));
}

void ContinuousControl::mouseUp (const juce::MouseEvent&)
{
    endGesture();
}

void ContinuousControl::mouseDoubleClick (const juce::MouseEvent&)
{
    setInGesture (parameter->getDefaultValue());
}

void ContinuousControl::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const float d = wheelDelta (event, wheel);

    if (d != 0.0f)
        nudge (d);
}

bool ContinuousControl::keyPressed (const juce::KeyPress& key)
{
    const int direction = arrowDirection (key);

    if (direction == 0)
        return false;

    // Each press steps 0.05, or 0.01 with shift held.
    nudge ((float) direction * (key.getModifiers().isShiftDown() ? 0.01f : 0.05f));
    return true;
}

void DragSlider::mouseDown (const juce::MouseEvent& event)
{
    // This gesture stays open across mouseDrag calls until endGesture closes it.
    beginGesture (*parameter);
    setNormalised (positionToValue (event.position.x));
}

void DragSlider::mouseDrag (const juce::MouseEvent& event)
{
    setNormalised (positionToValue (event.position.x));
}

int arrowDirection (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::rightKey))
        return 1;

    if (key.isKeyCode (juce::KeyPress::downKey) || key.isKeyCode (juce::KeyPress::leftKey))
        return -1;

    return 0;
}

float wheelDelta (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (event.mods.isAnyMouseButtonDown())
        return 0.0f;

    const bool shift = event.mods.isShiftDown();
    // With shift held and no vertical movement, the horizontal delta is used instead. Shift
    // quarters the step and 0.15 scales it: deltaY 0.2 gives 0.03, or 0.0075 with shift.
    float delta = wheel.deltaY;

    if (shift && delta == 0.0f)
        delta = wheel.deltaX;

    if (wheel.isReversed)
        delta = -delta;

    if (shift)
        delta *= 0.25f;

    return delta * 0.15f;
}

float plainValueOf (const juce::RangedAudioParameter& p)
{
    const auto& range = p.getNormalisableRange();
    // The value is clamped to 0..1 before conversion and snapped to a legal plain value.
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p.getValue())));
}

float normalisedValueOf (const juce::RangedAudioParameter& p, float plainValue)
{
    const auto& range = p.getNormalisableRange();
    // The plain value is snapped to a legal one before it is normalised.
    return range.convertTo0to1 (range.snapToLegalValue (plainValue));
}
} // namespace vorla::ui
