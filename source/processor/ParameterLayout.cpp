#include "ParameterLayout.h"

#include "ValueTexts.h"
#include "VorlaProcessor.h"

#include <cmath>

namespace
{
juce::AudioParameterFloatAttributes percent (const vorla::ParamRange& range)
{
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction (vorla::formatPercent)
        .withValueFromStringFunction ([range] (const juce::String& text) { return vorla::parsePercent (text, range); });
}

juce::AudioParameterFloatAttributes hertz (const vorla::ParamRange& range)
{
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction (vorla::formatFrequency)
        .withValueFromStringFunction ([range] (const juce::String& text) { return vorla::parseFrequency (text, range); });
}

// Equal ratios take equal travel; the framework clamps the positions to 0..1.
juce::NormalisableRange<float> logRange (float start, float end)
{
    return { start,
             end,
             [] (float rangeStart, float rangeEnd, float x) { return rangeStart * std::pow (rangeEnd / rangeStart, x); },
             [] (float rangeStart, float rangeEnd, float v) { return std::log (v / rangeStart) / std::log (rangeEnd / rangeStart); } };
}

juce::NormalisableRange<float> linearRange (const vorla::ParamRange& range)
{
    return { range.min, range.max, 0.0f, 1.0f };
}

juce::ParameterID idFor (const juce::String& id)
{
    return { id, 1 };
}
} // namespace

namespace vorla
{
std::unique_ptr<juce::AudioParameterFloat> makePercentParameter (const juce::String& id,
                                                                 const juce::String& name,
                                                                 const ParamRange& range)
{
    return std::make_unique<juce::AudioParameterFloat> (idFor (id), name, linearRange (range), range.defaultValue, percent (range));
}

std::unique_ptr<juce::AudioParameterFloat> makeFrequencyParameter (const juce::String& id,
                                                                   const juce::String& name,
                                                                   const ParamRange& range)
{
    return std::make_unique<juce::AudioParameterFloat> (idFor (id), name, logRange (range.min, range.max), range.defaultValue, hertz (range));
}
} // namespace vorla

juce::AudioProcessorValueTreeState::ParameterLayout VorlaProcessor::createLayout()
{
    using namespace vorla;
    using Attributes = juce::AudioParameterFloatAttributes;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makePercentParameter ("haze", "haze", ranges::haze));
    layout.add (std::make_unique<juce::AudioParameterFloat> (idFor ("rate"), "rate",
                                                             logRange (ranges::rate.min, ranges::rate.max),
                                                             ranges::rate.defaultValue,
                                                             Attributes().withStringFromValueFunction (formatRate)
                                                                         .withValueFromStringFunction (parseRate)));
    layout.add (makePercentParameter ("width", "width", ranges::width));
    layout.add (makePercentParameter ("bloom", "bloom", ranges::bloom));
    layout.add (std::make_unique<juce::AudioParameterFloat> (idFor ("decay"), "decay",
                                                             logRange (ranges::decay.min, ranges::decay.max),
                                                             ranges::decay.defaultValue,
                                                             Attributes().withStringFromValueFunction (formatDecay)
                                                                         .withValueFromStringFunction (parseDecay)));
    layout.add (makePercentParameter ("shine", "shine", ranges::shine));
    layout.add (std::make_unique<juce::AudioParameterChoice> (idFor ("interval"), "interval",
                                                              juce::StringArray { "+5", "+7", "+12" }, 2));
    layout.add (std::make_unique<juce::AudioParameterFloat> (idFor ("tint"), "tint",
                                                             linearRange (ranges::tint),
                                                             ranges::tint.defaultValue,
                                                             Attributes().withStringFromValueFunction (formatTint)
                                                                         .withValueFromStringFunction (parseTint)));
    layout.add (makePercentParameter ("feed", "feed", ranges::feed),
                makePercentParameter ("mix", "mix", ranges::mix),
                makePercentParameter ("blend", "blend", ranges::blend),
                makePercentParameter ("space", "space", ranges::space),
                makePercentParameter ("choir", "choir", ranges::choir),
                makePercentParameter ("breathe", "breathe", ranges::breathe),
                makePercentParameter ("burn", "burn", ranges::burn));
    layout.add (makeFrequencyParameter ("lowcut", "verb low cut", ranges::lowcut),
                makeFrequencyParameter ("highcut", "verb high cut", ranges::highcut),
                makeFrequencyParameter ("hazelowcut", "haze low cut", ranges::hazelowcut),
                makeFrequencyParameter ("hazehighcut", "haze high cut", ranges::hazehighcut));
    layout.add (std::make_unique<juce::AudioParameterChoice> (idFor ("mode"), "mode",
                                                              juce::StringArray { "off", "day", "night", "dusk" }, 0));
    layout.add (std::make_unique<juce::AudioParameterBool> (idFor ("bypass"), "bypass", false));

    return layout;
}
