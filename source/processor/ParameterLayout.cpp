/*
 * Turns each parameter table entry into a framework parameter and adds them to the processor's
 * layout in table order. Percent, rate, decay, tint and frequency kinds become floats with a
 * linear or logarithmic range and their own text functions; a toggle becomes a bool and a choice a
 * list of texts.
 */
#include "VorlaProcessor.h"

#include "ValueTexts.h"

#include <cmath>

namespace
{
// Pairs a value-to-text function with a text-to-value one; the parser is a std::function, so a
// lambda that captures a range fits as well as a plain function.
juce::AudioParameterFloatAttributes texts (juce::String (*format) (float, int), std::function<float (const juce::String&)> parse)
{
    return juce::AudioParameterFloatAttributes().withStringFromValueFunction (format).withValueFromStringFunction (std::move (parse));
}

juce::AudioParameterFloatAttributes percent (const vorla::ParamRange& range)
{
    // The lambda copies the range, so the parser still holds it after the reference passed in is
    // gone.
    return texts (vorla::formatPercent, [range] (const juce::String& text) { return vorla::parsePercent (text, range); });
}

juce::AudioParameterFloatAttributes hertz (const vorla::ParamRange& range)
{
    return texts (vorla::formatFrequency, [range] (const juce::String& text) { return vorla::parseFrequency (text, range); });
}

// Equal ratios take equal travel; the framework clamps the positions to 0..1.
juce::NormalisableRange<float> logRange (float start, float end)
{
    // For 20 to 20000, position 0.5 gives 20 * 1000^0.5 ≈ 632.5 Hz, and 632.5 maps back to
    // log(31.62) / log(1000) = 0.5.
    return { start,
             end,
             [] (float rangeStart, float rangeEnd, float x) { return rangeStart * std::pow (rangeEnd / rangeStart, x); },
             [] (float rangeStart, float rangeEnd, float v) { return std::log (v / rangeStart) / std::log (rangeEnd / rangeStart); } };
}

juce::NormalisableRange<float> linearRange (const vorla::ParamRange& range)
{
    // Interval 0 allows any value in the range, and skew 1 keeps the mapping linear.
    return { range.min, range.max, 0.0f, 1.0f };
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const vorla::Parameter& p)
{
    using vorla::ParamKind;
    const juce::ParameterID id { p.id, 1 };
    const auto& r = p.range;
    const auto real = [&] (juce::NormalisableRange<float> range, juce::AudioParameterFloatAttributes attributes)
    {
        return std::make_unique<juce::AudioParameterFloat> (id, p.name, range, r.defaultValue, attributes);
    };

    switch (p.kind)
    {
        case ParamKind::percent: return real (linearRange (r), percent (r));
        case ParamKind::rate: return real (logRange (r.min, r.max), texts (vorla::formatRate, vorla::parseRate));
        case ParamKind::decay: return real (logRange (r.min, r.max), texts (vorla::formatDecay, vorla::parseDecay));
        case ParamKind::tint: return real (linearRange (r), texts (vorla::formatTint, vorla::parseTint));
        case ParamKind::frequency: return real (logRange (r.min, r.max), hertz (r));
        case ParamKind::toggle: return std::make_unique<juce::AudioParameterBool> (id, p.name, r.defaultValue >= 0.5f);
        case ParamKind::choice: break;
    }

    // Null slots of the four-entry array are skipped, so interval gets exactly its three texts.
    juce::StringArray choices;
    for (const auto* text : p.choices)
        if (text != nullptr)
            choices.add (text);
    // The float default is the choice's index: 2.0 selects interval's "+12".
    return std::make_unique<juce::AudioParameterChoice> (id, p.name, choices, static_cast<int> (r.defaultValue));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout VorlaProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto* p : vorla::parameterLayout)
        layout.add (makeParameter (*p));
    return layout;
}
