#pragma once

#include "DelayLine.h"
#include "LinearRamp.h"
#include "ModeVoicing.h"
#include "PitchShifter.h"
#include "RepeatedSum.h"
#include "SampleSafety.h"
#include "StateVariableFilter.h"

#include <array>
#include <cstdint>

namespace vorla
{
// The chorus delay: two taps around 12 and 21 ms swept by a 0.5 Hz triangle.
struct ChorusLine
{
    DelayLine line;
    double baseLeft = 0.0;
    double baseRight = 0.0;
    double depth = 0.0;
    double increment = 0.0;
    double phase = 0.0; // cycles, kept in [0, 1)
    int32_t maxDelaySamples = 0;

    void clear() noexcept
    {
        line.clear();
        phase = 0.0;
    }

    float read (double delay) const noexcept { return line.readCubic (delay); }

    void advancePhase() noexcept
    {
        phase += increment;
        if (phase >= 1.0)
            phase -= 1.0;
    }

    // advancePhase n times.
    void advancePhaseBy (int32_t n) noexcept
    {
        while ((n -= addWhileBelow (phase, increment, 1.0, n)) > 0)
        {
            advancePhase();
            --n;
        }
    }
};

// The "choir": six pitch-shifted voices of the mono input, three above it and
// three mirrored below, plus a slow two-tap chorus. The lower half of the
// amount brings in the chorus, the upper half the voices.
struct ChoirModule
{
    double sampleRate = 48000.0;
    double upperLowPassRatio = 2.0;
    double thirdLowPassRatio = 2.0;
    // Longest delay at which the voices or the chorus still read input, plus 4.
    int32_t tailSamples = 0;
    PitchShifter voices[6]; // 0, 1, 2 upward; 3, 4, 5 downward
    ChorusLine chorus;
    StateVariableFilter upperLowPass;
    StateVariableFilter thirdLowPass;
    StateVariableFilter leftHighPass[2];
    StateVariableFilter rightHighPass[2];
    StateVariableFilter outputLowPass[2];
    float fastAttack = 0.0f;
    float slowAttack = 0.0f;
    float fastRelease = 0.0f;
    float slowRelease = 0.0f;
    float gainSmoothing = 0.0f;
    float fastEnvelope = 0.0f;
    float slowEnvelope = 0.0f;
    float inputGain = 1.0f;
    LinearRamp amount;
    LinearRamp upperGain;
    LinearRamp lowerGain;
    float lastAmount = -1.0f; // amount of the last mixing-law computation; -1 forces one
    float thirdVoiceGain = 0.0f;
    float normaliser = 1.0f;
    float outputLowPassGain = 0.5f;
    float chorusGain = 0.0f;
    float chorusLeft = 0.0f;  // this sample's chorus taps, already scaled
    float chorusRight = 0.0f;
    float dryGain = 1.0f;     // of the dry input into the haze while active
    float voiceGain = 0.0f;
    // outputFiltersRinging as of the last change of those states: kept by the
    // engine after it runs the output filters, and by reset and flush.
    bool outputRinging = false;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void setParameters (float choir, int interval, const ModeVoicing& voicing, bool snap) noexcept;
    void process (float x, float* outLeft, float* outRight) noexcept;
    // Keeps the voices and the chorus line running without output.
    void write (float x) noexcept;
    // write for n samples in a row.
    void write (const float* x, int32_t n) noexcept;
    // write for n samples of +0.
    void writeSilence (int32_t n) noexcept;
    bool isActive() const noexcept
    {
        return ! (amount.value() == 0.0f) || ! (amount.target == 0.0f); // NaN counts as active
    }
    // Any state of the output filters is non-zero: they must run until rung out.
    bool outputFiltersRinging() const noexcept;
    void flush() noexcept;

private:
    float autoGain (float x) noexcept;
    // The part of write ahead of the voices: ramps, chorus line, automatic
    // gain and the anti-alias low-passes, giving the upward voices' inputs.
    void writeAhead (float x, float& upper, float& third) noexcept;
    void writeRampsAndChorus (float x) noexcept;
    // writeRampsAndChorus (0) n times.
    void writeRampsAndChorusSilence (int32_t n) noexcept;
    // n samples of writeRampsAndChorus without the chorus line's writes.
    void advanceRampsAndChorus (int32_t n) noexcept;
    // The part of writeAhead after the ramps and the chorus.
    void lowPassInputs (float x, float& upper, float& third) noexcept;
    void writeVoices (float upper, float third, float x) noexcept;
    // What the automatic gain and the low-passes change, bit for bit.
    std::array<uint32_t, 7> gainAndFilterState() const noexcept
    {
        return bitsOf ({ fastEnvelope, slowEnvelope, inputGain, upperLowPass.ic1eq, upperLowPass.ic2eq,
                         thirdLowPass.ic1eq, thirdLowPass.ic2eq });
    }
    void updateMixingLaws (float t) noexcept;
    float chorusTriangle() const noexcept;
};
} // namespace vorla
