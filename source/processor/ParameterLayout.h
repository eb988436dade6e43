#pragma once

#include "ParamRanges.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vorla
{
// A 0..1 style parameter shown as a whole percentage.
std::unique_ptr<juce::AudioParameterFloat> makePercentParameter (const juce::String& id,
                                                                 const juce::String& name,
                                                                 const ParamRange& range);

// A cut frequency on a logarithmic range, shown in Hz or kHz.
std::unique_ptr<juce::AudioParameterFloat> makeFrequencyParameter (const juce::String& id,
                                                                   const juce::String& name,
                                                                   const ParamRange& range);
} // namespace vorla
