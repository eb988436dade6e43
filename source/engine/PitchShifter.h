#pragma once

#include "DelayLine.h"

#include <cstdint>

namespace vorla
{
// Grain oscillator: a phase running through one grain period and a phasor that
// follows it by rotation, so the Hann windows cost one complex multiply a sample.
struct GrainClock
{
    double periodSamples = 3840.0;
    double phase = 0.0;
    double cosValue = 1.0;
    double sinValue = 0.0;
    double cosStep = 1.0;
    double sinStep = 0.0;
    int32_t quarter = 0;

    // Restarts at phase 0 with a new period.
    void start (double period) noexcept;

    // Steps one sample; returns the tap whose grain restarts now, or -1.
    int advance() noexcept;

    // Window gain and grain position of each of the four taps.
    void tapWindows (float (&window)[4], double (&pos)[4]) const noexcept;
};

// One set of grain parameters: the ratio, its grain period and each tap's
// current grain (start delay and the delay's fall per sample).
struct GrainConfig
{
    double ratio = 2.0;
    double periodSamples = 3840.0;
    double tapStart[4] {};
    double tapSlope[4] {};
};

// Granular pitch shifter: four taps a quarter grain apart read a delay line at
// a changing delay under Hann windows that always sum to 2. A ratio change
// glides by crossfading to a second grain configuration over one grain period.
struct PitchShifter
{
    DelayLine line;
    double sampleRate = 48000.0;
    double fixedGrainSeconds = 0.0;
    GrainClock clockA;
    GrainClock clockB;
    bool clockBRunning = false;
    int32_t maxDelaySamples = 0;
    GrainConfig configs[2];
    int32_t activeConfig = 0;
    float crossfade = 0.0f;
    float crossfadeStep = 0.0f;
    bool crossfading = false;
    double targetRatio = 2.0;
    double grainSeconds = 0.0;
    double jitterCents = 5.0;
    uint32_t seed = 1;
    uint32_t rngState = 1;

    // fixedGrainSeconds > 0 pins the grain length; 0 chooses it from the ratio.
    void prepare (double newSampleRate, uint32_t newSeed, double newFixedGrainSeconds);
    void reset() noexcept;

    // Glides to the ratio over one grain period; a request made during a glide
    // waits until it ends. Ratios within a semitone of 1 are pushed out to it.
    void setRatio (double ratio, double grainArgument) noexcept;
    void setRatioNow (double ratio, double grainArgument) noexcept;

    float process (float x) noexcept;

    // Keeps the buffer, grain clocks and random sequence exactly where process
    // would leave them, without reading: a silent voice stays ready to sound.
    void write (float x) noexcept;

    // The ratio heard; while gliding, the larger of the two.
    double currentRatio() const noexcept;

private:
    double grainPeriod (double ratio) const noexcept;
    double nextUnit() noexcept;
    void rerollTap (GrainConfig& config, int tap) noexcept;
    void rollConfig (GrainConfig& config) noexcept;
    void advanceClocks (float x) noexcept;
    float renderGrains (const GrainConfig& config, const float (&window)[4], const double (&pos)[4]) const noexcept;
    void advanceCrossfade() noexcept;
};
} // namespace vorla
