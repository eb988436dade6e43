#pragma once

#include "blocks/DelayLine.h"
#include "blocks/Filters.h"
#include "blocks/Numbers.h"
#include "blocks/PitchShifter.h"
#include "blocks/Samples.h"
#include "blocks/Shortcuts.h"
#include "blocks/Smoothers.h"
#include "modules/ModeVoicing.h"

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
class ChoirModule
{
public:
    ChoirModule() = default;
    // Its voices read each other's lines.
    ChoirModule (const ChoirModule&) = delete;
    ChoirModule& operator= (const ChoirModule&) = delete;

    void prepare (double newSampleRate);
    void reset() noexcept;
    // choir: 0..1; interval 0, 1, 2 for +5, +7, +12 semitones.
    void setParameters (float choir, int interval, const ModeVoicing& voicing, bool snap) noexcept;

    // It sings while its amount or the amount's target is not 0.
    bool isActive() const noexcept
    {
        return ! (amount.value() == 0.0f) || ! (amount.target == 0.0f); // NaN counts as active
    }
    // The longest delay at which the voices or the chorus still read input, plus 4.
    int32_t tailSamples() const noexcept { return tail; }

    // At a sub-block's start: its parameters change only between blocks, so a
    // choir that is not active now stays so for the sub-block and nothing hears
    // it. Unless the engine idles, its voices are then kept running on the
    // whole sub-block's mono input at once (write), instead of sample by sample.
    bool takesSubBlockAhead (bool engineIdle) noexcept
    {
        writtenAhead = ! plainRendering && ! engineIdle && ! isActive();
        return writtenAhead;
    }
    // Keeps the voices and the chorus line running on n samples without output.
    void write (const float* mono, int32_t n) noexcept;

    // n samples of mono input while the engine idles, so that the voices sound
    // at once on waking; null stands for +0 samples, which are written later.
    void idle (const float* mono, int32_t n) noexcept;
    // The engine stops idling, or the sub-block ends.
    void wake() noexcept { writeOwedSilence(); }
    void endSubBlock() noexcept { writeOwedSilence(); }

    // n samples of the sanitised input pair while the chain runs. The choir
    // sings on their mono sum; the haze hears hazeLeft and hazeRight: the input
    // at the choir's dry gain with the voices added while it sings. Its own
    // output after the output filters is outLeft and outRight, heard while it
    // sings and until those filters have rung out.
    template <typename Build>
    void process (const float* left, const float* right, int32_t n, float* hazeLeft, float* hazeRight,
                  float* outLeft, float* outRight, bool* heard) noexcept;

    void flush() noexcept;

protected:
    double sampleRate = 48000.0;
    double upperLowPassRatio = 2.0;
    double thirdLowPassRatio = 2.0;
    int32_t tail = 0;
    // 0, 1, 2 upward; 3, 4, 5 downward. Voices 0 and 1 hear the same input, and
    // so do 3, 4 and 5: the first of each writes the line the others read.
    PitchShifter voices[6];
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
    float dryGain = 1.0f;     // of the dry input into the haze while active
    float voiceGain = 0.0f;
    // outputFiltersRinging as of the last change of those states: kept by
    // process after it runs the output filters, and by reset and flush.
    bool outputRinging = false;
    // The sub-block's input was written at its start; +0 samples of idle still
    // to be written: together, before anything else reaches the choir and at
    // the sub-block's end.
    bool writtenAhead = false;
    int32_t owedSilence = 0;
    // The most samples the voices take at once (PitchShifter::longestRun).
    int32_t voiceRun = 1;

    // What a run of singing gives the output filters and the haze, per sample.
    struct SungRun
    {
        float voiceLeft[maxRun], voiceRight[maxRun];   // the voices
        float chorusLeft[maxRun], chorusRight[maxRun]; // the chorus taps, already scaled
        float dryGain[maxRun];
        float outputLowPassGain[maxRun];
    };

    // How many of the next n samples (at most) it sings.
    int32_t singingSamples (int32_t n) const noexcept;
    // n samples of mono input while it sings, up to the output filters.
    template <typename Build>
    void sing (const float* mono, int32_t n, SungRun& sung) noexcept;
    // The voices' share of sing, on their inputs; voicesHeard[k] holds bit 0
    // for the upward voices, bit 1 for the downward ones and bit 2 for the
    // third voices.
    template <typename Build>
    void runVoices (const float* upper, const float* third, const float* mono, const uint8_t* voicesHeard, int32_t n,
                    float (&out)[6][maxRun]) noexcept;
    // Keeps the voices and the chorus line running without output.
    void write (float x) noexcept;
    // write for n samples of +0.
    void writeSilence (int32_t n) noexcept;
    void writeOwedSilence() noexcept;
    // Any state of the output filters is non-zero: they must run until rung out.
    bool outputFiltersRinging() const noexcept;
    // One step of the automatic gain on the given envelopes and gain.
    float autoGain (float x, float& fast, float& slow, float& gain) const noexcept;
    // The part of write before the voices: ramps, chorus line, automatic
    // gain and the anti-alias low-passes, giving the upward voices' inputs.
    void writeBeforeVoices (float x, float& upper, float& third) noexcept;
    void writeRampsAndChorus (float x) noexcept;
    // writeRampsAndChorus (0) n times.
    void writeRampsAndChorusSilence (int32_t n) noexcept;
    // n samples of writeRampsAndChorus without the chorus line's writes.
    void advanceRampsAndChorus (int32_t n) noexcept;
    // The part of writeBeforeVoices after the ramps and the chorus, for n samples.
    void lowPassInputs (const float* x, float* upper, float* third, int32_t n) noexcept;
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
