#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vorla::host
{
enum class Signal
{
    noise,   // white noise at -12 dBFS peak, a fixed seed, independent channels
    sine,    // 440 Hz at -12 dBFS on both channels
    impulse, // one full-scale sample at the start of both channels
};

bool parseSignal (const juce::String& name, Signal& signal);

juce::AudioBuffer<float> makeSignal (Signal signal, double sampleRate, int numSamples);
} // namespace vorla::host
