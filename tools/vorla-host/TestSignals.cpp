/*
 * Builds the repeatable stereo test inputs that the host renders when no input file is given, and
 * maps their command-line names to Signal values.
 */
#include "TestSignals.h"

namespace vorla::host
{
namespace
{
// Noise and sine peak at a quarter of full scale, about -12 dBFS; the impulse uses full scale
// instead.
constexpr float quarterScale = 0.25f;
}

// Names match case-sensitively; for an unknown name, signal is left unchanged and false is
// returned.
bool parseSignal (const juce::String& name, Signal& signal)
{
    if (name == "noise")
        signal = Signal::noise;
    else if (name == "sine")
        signal = Signal::sine;
    else if (name == "impulse")
        signal = Signal::impulse;
    else
        return false;

    return true;
}

juce::AudioBuffer<float> makeSignal (Signal signal, double sampleRate, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    // Cleared so the impulse case only needs to set its first sample on each channel.
    buffer.clear();

    // An empty buffer returns here, so the impulse never writes sample 0 past its end.
    if (numSamples == 0)
        return buffer;

    switch (signal)
    {
        case Signal::noise:
        {
            juce::Random random (0x766f726c); // fixed, so renders repeat exactly

            // Left is filled before right from one generator, so the channels differ but are the
            // same on every run; nextFloat's 0..1 is mapped to -1..1 and then scaled.
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < numSamples; ++i)
                    buffer.setSample (channel, i, quarterScale * (2.0f * random.nextFloat() - 1.0f));
            break;
        }

        case Signal::sine:
        {
            // Phase advance per sample; at 48000 Hz this is 2π·440/48000 ≈ 0.0576 radians, about
            // 109 samples per cycle.
            const auto step = juce::MathConstants<double>::twoPi * 440.0 / sampleRate;

            for (int i = 0; i < numSamples; ++i)
            {
                const auto value = quarterScale * static_cast<float> (std::sin (step * i));
                buffer.setSample (0, i, value);
                buffer.setSample (1, i, value);
            }
            break;
        }

        case Signal::impulse:
            buffer.setSample (0, 0, 1.0f);
            buffer.setSample (1, 0, 1.0f);
            break;
    }

    return buffer;
}
} // namespace vorla::host
