#pragma once

#include "blocks/DelayLine.h"
#include "blocks/Numbers.h"
#include "blocks/Shortcuts.h"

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
    // Below this phase the quarter certainly has not changed, which spares the
    // division that finds it; a hair under the quarter's end (and under the
    // period), so rounding cannot matter.
    double quarterEnd = 0.0;
    // Rotations owed to the phasor: while nothing reads the windows they are
    // only counted, and done (in the same order) before the next read. A
    // resynchronisation at a quarter boundary cancels them.
    int32_t pendingRotations = 0;
    // k * 0.25 * periodSamples: where tap k's grain is when the clock's is at 0.
    double tapOffsets[4] {};

    // Restarts at phase 0 with a new period.
    void start (double period) noexcept;

    // Steps one sample; returns the tap whose grain restarts now, or -1.
    // With rotateNow false the phasor's rotation is owed instead.
    int advance (bool rotateNow) noexcept
    {
        phase += 1.0;
        if (phase < quarterEnd)
        {
            step (rotateNow);
            return -1;
        }
        return advanceAcrossBound (rotateNow);
    }

    // advance (false) n times, calling onRestart (tap) for each grain that
    // restarts. Runs within a quarter only owe rotations: they cost a few
    // binade crossings, not one step a sample.
    template <typename OnRestart>
    void advanceBy (int32_t n, OnRestart&& onRestart) noexcept
    {
        while (n > 0)
        {
            const int32_t run = addWhileBelow (phase, 1.0, quarterEnd, n);
            pendingRotations += run;
            n -= run;
            if (n > 0)
            {
                --n;
                const int tap = advance (false);
                if (tap >= 0)
                    onRestart (tap);
            }
        }
    }

    // Does the owed rotations.
    void catchUp() noexcept
    {
        for (; pendingRotations > 0; --pendingRotations)
            rotate();
    }

    // Window gain and grain position of each of the four taps, in registers.
    struct Taps
    {
        Float4 window;
        Double2 pos01, pos23;
    };
    Taps tapWindows() const noexcept;

private:
    void rotate() noexcept
    {
        const double c = cosStep * cosValue - sinStep * sinValue;
        sinValue = cosValue * sinStep + cosStep * sinValue;
        cosValue = c;
    }

    [[gnu::always_inline]] void step (bool rotateNow) noexcept
    {
        if (rotateNow)
            rotate();
        else
            ++pendingRotations;
    }

    int advanceAcrossBound (bool rotateNow) noexcept;
    double quarterBound (int q) const noexcept;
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
class PitchShifter
{
public:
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
    void write (float x) noexcept
    {
        advanceClocks (x, plainRendering);
        advanceCrossfade();
    }

    // write for each of n samples in a row.
    void write (const float* x, int32_t n) noexcept;

    // write (x) n times.
    void writeRepeated (float x, int32_t n) noexcept;

    // The ratio heard; while gliding, the larger of the two.
    double currentRatio() const noexcept;
    // The grain length the last ratio request asked for (0: chosen from the ratio).
    double grainLength() const noexcept { return grainSeconds; }
    // The random spread of each grain's ratio, in cents; at most 12.
    void setJitter (double cents) noexcept { jitterCents = cents; }
    // The deepest a tap reaches into the line.
    int32_t longestDelaySamples() const noexcept { return maxDelaySamples; }

protected:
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

    double grainPeriod (double ratio) const noexcept;
    double nextUnit() noexcept;
    void rerollTap (GrainConfig& config, int tap) noexcept;
    void rollConfig (GrainConfig& config) noexcept;
    float renderGrains (const GrainConfig& config, const GrainClock::Taps& taps) const noexcept;

    // The per-sample steps inline (always, also where link-time optimisation
    // would call them), so that silent voices stay cheap; grain restarts and
    // the end of a glide are rare and out of line.
    [[gnu::always_inline]] void advanceClocks (float x, bool rotateNow) noexcept
    {
        line.write (x);

        const int a = clockA.advance (rotateNow);
        if (a >= 0)
            restartActiveGrains (a);

        if (clockBRunning)
        {
            const int b = clockB.advance (rotateNow);
            if (b >= 0)
                rerollTap (configs[1 - activeConfig], b);
        }
    }

    void advanceCrossfade() noexcept
    {
        if (! crossfading)
            return;

        crossfade += crossfadeStep;
        if (crossfade >= 1.0f)
            finishCrossfade();
    }

    void restartActiveGrains (int tap) noexcept;
    // process during a glide, after clock A's catch-up.
    float processGliding (float x) noexcept;
    // The clock's part of n writes outside a glide, where clock A runs alone.
    void advanceClockA (int32_t n) noexcept;
    void finishCrossfade() noexcept;
};
} // namespace vorla
