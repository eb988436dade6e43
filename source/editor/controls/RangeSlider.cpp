/*
 * Edits two cut parameters as one range. Each input first calls commitRange, so the stored values
 * match the octave-enforced pair that draw shows. It then picks a bracket and moves it through
 * setBracket inside a host gesture. dragSource ties a drag to the mouse source that started it,
 * from mouseDown until mouseUp.
 */
#include "editor/controls/RangeSlider.h"

#include "editor/controls/PathStyles.h"

#include <algorithm>
#include <cmath>

namespace vorla::ui
{
namespace
{
    // NaN becomes the fallback, and any other value is clamped to 20..20000 Hz.
    float limitHertz (float hertz, float fallback)
    {
        return std::isnan (hertz) ? fallback : juce::jlimit (20.0f, 20000.0f, hertz);
    }
} // namespace

RangeSlider::RangeSlider (EditorContext* editorContext, const char* lowId, const char* highId,
                          const juce::String& labelText, juce::Colour Palette::*barColour)
    : SketchControl (editorContext, lowId),
      highParameter (editorContext->parameters.getParameter (highId)),
      label (labelText),
      accent (barColour)
{
    jassert (highParameter != nullptr);
    setTitle (label);
    setHelpText ("the range the " + label
                 + " is heard in: drag either bracket sideways or scroll over it, arrow keys, double-click for all of it");
}

std::pair<float, float> RangeSlider::rangeInHz() const
{
    float lo = limitHertz (plainValueOf (*parameter), 20.0f);
    float hi = limitHertz (plainValueOf (*highParameter), 20000.0f);

    // Closer than an octave, or crossed: one octave around the geometric mean, never swapped.
    if (hi < 2.0f * lo)
    {
        // The mean is clamped to [20·√2, 20000/√2] so the octave around it stays within 20..20000.
        // For example, lo 1000 and hi 1500 give a mean of about 1224.7, so lo becomes about 866
        // and hi about 1732. A crossed pair of 5000 and 2000 gives about 2236 and 4472.
        const float r = std::sqrt (2.0f);
        const float mean = juce::jlimit (20.0f * r, 20000.0f / r, std::sqrt (lo * hi));
        lo = mean / r;
        hi = mean * r;
    }

    // Despite the name, the result is a pair of normalised values, each from its own parameter's
    // range.
    return { normalisedValueOf (*parameter, lo), normalisedValueOf (*highParameter, hi) };
}

void RangeSlider::commitRange()
{
    const auto [lo, hi] = rangeInHz();
    const float wanted[] = { lo, hi };

    for (int bracket : { lowBracket, highBracket })
    {
        auto& p = parameterOf (bracket);

        // Only a parameter off by more than 1e-5 is written, each in its own gesture. wanted is
        // indexed by the Bracket values 0 and 1.
        if (std::abs (p.getValue() - wanted[bracket]) > 1.0e-5f)
        {
            beginGesture (p);
            p.setValueNotifyingHost (wanted[bracket]);
            endGesture();
        }
    }
}

void RangeSlider::setBracket (int bracket, float value)
{
    // The bracket is stopped against the other one's current normalised value. For example, with
    // high at 0.6, moving low to 0.55 gives min(0.4997, 0.55) = 0.4997.
    float x = bracket == lowBracket ? std::min (highParameter->getValue() - octave, value)
                                    : std::max (parameter->getValue() + octave, value);
    x = juce::jlimit (0.0f, 1.0f, x);

    if (x < 1.0e-5f)
        x = 0.0f;
    else if (x > 0.99999f)
        x = 1.0f;

    // The caller must already have opened a gesture on this parameter.
    parameterOf (bracket).setValueNotifyingHost (x);

    if (context->edited)
        context->edited();
}

juce::RangedAudioParameter& RangeSlider::parameterOf (int bracket) const
{
    return bracket == highBracket ? *highParameter : *parameter;
}

float RangeSlider::valueAt (float x) const
{
    // There is an 8 unit margin at each side: x = 8 maps to 0 and x = width − 8 maps to 1. The
    // result is not clamped here; setBracket does that.
    return (x - 8.0f) / ((float) getWidth() - 16.0f);
}

void RangeSlider::chooseNearerBracket (float x)
{
    const float span = (float) getWidth() - 16.0f;
    const float lowX = 8.0f + span * parameter->getValue();
    const float highX = 8.0f + span * highParameter->getValue();
    // A tie goes to the low bracket.
    activeBracket = std::abs (x - highX) < std::abs (x - lowX) ? highBracket : lowBracket;
}

void RangeSlider::mouseDown (const juce::MouseEvent& event)
{
    // Only the pointer that started a drag moves it.
    if (dragSource >= 0)
        return;

    // Committing first means the nearer-bracket choice and the octave stop work on enforced
    // values. The gesture opened next stays open until mouseUp, and the mouseDrag call applies the
    // click position at once.
    commitRange();
    chooseNearerBracket (event.position.x);
    dragSource = event.source.getIndex();
    beginGesture (parameterOf (activeBracket));
    mouseDrag (event);
}

void RangeSlider::mouseDrag (const juce::MouseEvent& event)
{
    if (event.source.getIndex() == dragSource)
        setBracket (activeBracket, valueAt (event.position.x));
}

void RangeSlider::mouseUp (const juce::MouseEvent& event)
{
    if (event.source.getIndex() != dragSource)
        return;

    dragSource = -1;
    endGesture();
}

void RangeSlider::mouseDoubleClick (const juce::MouseEvent&)
{
    // Both defaults are written directly, each in its own gesture, without going through
    // setBracket.
    for (int bracket : { lowBracket, highBracket })
    {
        auto& p = parameterOf (bracket);
        beginGesture (p);
        p.setValueNotifyingHost (p.getDefaultValue());
        endGesture();
    }

    if (context->edited)
        context->edited();
}

void RangeSlider::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const float d = wheelDelta (event, wheel);

    // Wheel input is ignored during a drag or when it gives no step.
    if (dragSource >= 0 || d == 0.0f)
        return;

    commitRange();
    chooseNearerBracket (event.position.x);
    auto& p = parameterOf (activeBracket);
    beginGesture (p);
    setBracket (activeBracket, p.getValue() + d);
    endGesture();
}

bool RangeSlider::keyPressed (const juce::KeyPress& key)
{
    // Arrows move the bracket last picked by mouse or wheel, starting with the low one. Each press
    // moves it 0.02, or 0.005 with shift held.
    const int direction = arrowDirection (key);

    if (direction == 0)
        return false;

    // Swallowed during a drag.
    if (dragSource >= 0)
        return true;

    commitRange();
    auto& p = parameterOf (activeBracket);
    beginGesture (p);
    setBracket (activeBracket, p.getValue() + (float) direction * (key.getModifiers().isShiftDown() ? 0.005f : 0.02f));
    endGesture();
    return true;
}

void RangeSlider::draw (Painter& painter)
{
    const Palette palette = paletteFor (context->mode);
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const auto [lo, hi] = rangeInHz();
    // Positions come from the enforced pair, so the shown range always keeps the octave apart.
    const float xLo = 8.0f + (w - 16.0f) * lo;
    const float xHi = 8.0f + (w - 16.0f) * hi;

    juce::Path track;
    track.startNewSubPath (8.0f, 9.0f);
    track.lineTo (w - 8.0f, 9.0f);
    drawPath (painter, track, strokeStyle (palette.inkSoft, 1.3f, 0.6f));

    juce::Path bar;
    bar.addRoundedRectangle (xLo, 6.0f, xHi - xLo, 6.0f, 3.0f);
    drawPath (painter, bar, fillStyle (palette.*accent));

    juce::Path brackets;
    brackets.startNewSubPath (xLo + 3.5f, 2.0f);
    brackets.lineTo (xLo, 2.0f);
    brackets.lineTo (xLo, 16.0f);
    brackets.lineTo (xLo + 3.5f, 16.0f);
    brackets.startNewSubPath (xHi - 3.5f, 2.0f);
    brackets.lineTo (xHi, 2.0f);
    brackets.lineTo (xHi, 16.0f);
    brackets.lineTo (xHi - 3.5f, 16.0f);
    drawPath (painter, brackets, strokeStyle (palette.ink, 2.2f));

    // Both ends are turned back into hertz through each parameter's own range.
    const juce::String range = rangeFrequencyText (parameter->getNormalisableRange().convertFrom0to1 (lo))
                             + " - "
                             + rangeFrequencyText (highParameter->getNormalisableRange().convertFrom0to1 (hi));
    drawLabelPair (painter, label, makeFont (13.0f, true), range, makeFont (10.5f, false), w / 2.0f, h - 3.0f);
}

juce::String rangeFrequencyText (float hertz)
{
    // Below 1000 the text shows whole hertz, so 999.6 reads "1000 hz". Above that, kHz is rounded
    // when within 0.05 of a whole number or at 10 and over: 2030 gives "2 khz" and 1500 gives "1.5
    // khz".
    if (hertz < 1000.0f)
        return juce::String (juce::roundToInt (hertz)) + " hz";

    const float k = hertz / 1000.0f;

    if (std::abs (k - std::round (k)) <= 0.05f || k >= 10.0f)
        return juce::String (juce::roundToInt (k)) + " khz";

    return juce::String (k, 1) + " khz";
}
} // namespace vorla::ui
