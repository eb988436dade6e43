#pragma once

#include "editor/Palette.h"
#include "editor/controls/SketchControl.h"

#include <utility>

namespace vorla::ui
{
// A pair of cut filters shown and edited as one frequency range: "[" at the low cut, "]" at the
// high cut, kept at least one octave apart. The inherited parameter is the low cut.
class RangeSlider : public SketchControl
{
public:
    // One octave of the 20..20000 Hz logarithmic scale in normalised units (ln 2 / ln 1000).
    static constexpr float octave = 0.10034333f;

    enum Bracket
    {
        lowBracket = 0,
        highBracket = 1
    };

    RangeSlider (EditorContext* context, const char* lowId, const char* highId,
                 const juce::String& label, juce::Colour Palette::*barColour);

    // The two brackets as normalised values after enforcing the octave; changes nothing.
    std::pair<float, float> rangeInHz() const;

    // Writes the enforced pair back to the parameters that differ from it, each in a gesture.
    void commitRange();

    // Moves one bracket, stopping it an octave short of the other. Opens no gesture.
    void setBracket (int bracket, float value);

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void draw (Painter& painter) override;

    int getActiveBracket() const noexcept { return activeBracket; }

private:
    juce::RangedAudioParameter& parameterOf (int bracket) const;
    float valueAt (float x) const;
    void chooseNearerBracket (float x);

    juce::RangedAudioParameter* highParameter;
    juce::String label;
    juce::Colour Palette::*accent;
    int activeBracket = lowBracket;
    int dragSource = -1; // index of the mouse source holding the drag; -1 when none
};

// A cut frequency as the range slider writes it: "440 hz", "1.5 khz", "12 khz".
juce::String rangeFrequencyText (float hertz);
} // namespace vorla::ui
