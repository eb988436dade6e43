#pragma once

#include "blocks/DelayLine.h"
#include "blocks/Numbers.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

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

    // Every field the same: the two clocks go on alike.
    bool inStepWith (const GrainClock& other) const noexcept
    {
        return periodSamples == other.periodSamples && phase == other.phase && cosValue == other.cosValue
            && sinValue == other.sinValue && cosStep == other.cosStep && sinStep == other.sinStep && quarter == other.quarter
            && quarterEnd == other.quarterEnd && pendingRotations == other.pendingRotations
            && std::equal (tapOffsets, tapOffsets + 4, other.tapOffsets);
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
//
// It shifts one channel, or two (a stereo pair given the same ratios at the
// same moments, each with its own line and random sequence): both channels'
// grains then restart together, so one grain clock and one glide serve them,
// and their grains are read in one eight-lane pass.
//
// It takes runs of samples: a run's input goes into the lines at once, ahead
// of the reads, and each sample's taps read the lines as they stood at that
// sample. The lines are longer than the deepest tap by at least a short run
// (longestRun), so the samples written ahead never reach a tap.
template <int channels>
class GrainShifter
{
public:
    static_assert (channels == 1 || channels == 2, "a mono shifter or a stereo pair");

    // One of each for every channel.
    template <typename T>
    using PerChannel = T[static_cast<std::size_t> (channels)];

    // fixedGrainSeconds > 0 pins the grain length; 0 chooses it from the ratio.
    // Each channel has its own seed.
    void prepare (double newSampleRate, const PerChannel<uint32_t>& newSeeds, double newFixedGrainSeconds);
    void reset() noexcept;

    // Glides to the ratio over one grain period; a request made during a glide
    // waits until it ends. Ratios within a semitone of 1 are pushed out to it.
    void setRatio (double ratio, double grainArgument) noexcept;
    void setRatioNow (double ratio, double grainArgument) noexcept;

    // n samples of each channel in, n of each out; n at most longestRun().
    template <typename Build>
    void process (const PerChannel<const float*>& in, const PerChannel<float*>& out, int32_t n) noexcept;

    // The most samples one process call takes (1 in the plain rendering,
    // which goes sample by sample).
    int32_t longestRun() const noexcept;

    // Keeps the buffers, grain clocks and random sequences exactly where
    // process would leave them, without reading: a silent voice stays ready to sound.
    void write (const PerChannel<float>& in) noexcept
    {
        if (lineWriter == nullptr)
            for (int c = 0; c < channels; ++c)
                lines[c].write (in[c]);
        advanceClocks (plainRendering);
        advanceCrossfade();
    }

    // write for each of n samples in a row, channel c's from in[c].
    void write (const PerChannel<const float*>& in, int32_t n) noexcept;

    // write of x on every channel, n times.
    void writeRepeated (float x, int32_t n) noexcept;

    // From now on the shifter reads the lines of another that is written the
    // same samples (before it, sample by sample), and writes none of its own:
    // the same samples, written once. The other must outlive it.
    void readLinesOf (const GrainShifter& writer) noexcept;

    // process of two mono shifters on the same n samples (of their own inputs);
    // outside their glides their grains are read in one eight-lane pass.
    template <typename Build>
    static void processTwo (GrainShifter& a, const float* xa, GrainShifter& b, const float* xb, float* ya, float* yb,
                            int32_t n) noexcept;

    // The ratio heard; while gliding, the larger of the two.
    double currentRatio() const noexcept;
    // The grain length the last ratio request asked for (0: chosen from the ratio).
    double grainLength() const noexcept { return grainSeconds; }
    // The random spread of each grain's ratio, in cents; at most 12.
    void setJitter (double cents) noexcept { jitterCents = cents; }
    // The deepest a tap reaches into a line.
    int32_t longestDelaySamples() const noexcept { return maxDelaySamples; }

protected:
    PerChannel<DelayLine> lines;
    // The shifter whose lines this one reads, or null for its own.
    const GrainShifter* lineWriter = nullptr;
    double sampleRate = 48000.0;
    double fixedGrainSeconds = 0.0;
    GrainClock clockA;
    GrainClock clockB;
    bool clockBRunning = false;
    int32_t maxDelaySamples = 0;
    // Each channel's active and incoming configuration.
    PerChannel<GrainConfig[2]> configs;
    int32_t activeConfig = 0;
    float crossfade = 0.0f;
    float crossfadeStep = 0.0f;
    bool crossfading = false;
    double targetRatio = 2.0;
    double grainSeconds = 0.0;
    double jitterCents = 5.0;
    PerChannel<uint32_t> seeds {};
    PerChannel<uint32_t> rngStates {};

    double grainPeriod (double ratio) const noexcept;
    double nextUnit (int channel) noexcept;
    void rerollTap (int channel, GrainConfig& config, int tap) noexcept;
    void rollConfig (int configIndex) noexcept;
    void setConfigRatio (int configIndex, double ratio, double period) noexcept;
    // The lines each channel reads.
    using Lines = std::array<const DelayLine*, static_cast<std::size_t> (channels)>;
    // The four taps of every channel under their windows: lanes 0..3 hold
    // channel 0's, lanes 4..7 (of a pair) channel 1's.
    template <typename Build>
    using Products = std::conditional_t<channels == 1, Float4, Float8<Build>>;
    // Configuration index's grains under the given windows, read `back` samples
    // before the lines' newest writes.
    template <typename Build>
    Products<Build> grainProducts (int configIndex, const GrainClock::Taps& taps, const Lines& from, uint32_t back) const noexcept;
    // Each channel's taps summed, in tap order.
    template <typename Build>
    static void sumGrains (const Products<Build>& products, PerChannel<float>& out) noexcept;

    // The per-sample steps inline (always, also where link-time optimisation
    // would call them), so that silent voices stay cheap; grain restarts and
    // the end of a glide are rare and out of line.
    const DelayLine& line (int channel) const noexcept { return lineWriter != nullptr ? lineWriter->lines[channel] : lines[channel]; }
    Lines lineSources() const noexcept
    {
        Lines from;
        for (int c = 0; c < channels; ++c)
            from[c] = &line (c);
        return from;
    }
    // The four delays of configuration index's taps on channel c, at grain positions pos.
    template <typename Build>
    [[gnu::always_inline]] Double4<Build> tapDelays (int channel, int configIndex, const Double4<Build>& pos) const noexcept
    {
        const GrainConfig& config = configs[channel][configIndex];
        return Double4<Build>::load (config.tapStart) - Double4<Build>::load (config.tapSlope) * pos;
    }

    // A run's input into the lines, ahead of its reads.
    void writeLines (const PerChannel<const float*>& in, int32_t n) noexcept
    {
        if (lineWriter == nullptr)
            for (int c = 0; c < channels; ++c)
                lines[c].write (in[c], static_cast<uint32_t> (n));
    }

    // Pays the rotations owed from writes, before a run's first read.
    void catchUpClocks() noexcept
    {
        clockA.catchUp();
        if (clockBRunning)
            clockB.catchUp();
    }

    [[gnu::always_inline]] void advanceClocks (bool rotateNow) noexcept
    {
        const int a = clockA.advance (rotateNow);
        if (a >= 0)
            restartActiveGrains (a);

        if (clockBRunning)
        {
            const int b = clockB.advance (rotateNow);
            if (b >= 0)
                for (int c = 0; c < channels; ++c)
                    rerollTap (c, configs[c][1 - activeConfig], b);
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
    // One sample of a run whose lines hold `back` more samples, after the
    // clocks' catch-up. Always inlined: a function of the AVX2 build that its
    // own instance does not inline would be compiled for any x86-64, and could
    // not take the eight-lane types.
    template <typename Build>
    [[gnu::always_inline]] void step (uint32_t back, PerChannel<float>& out) noexcept;
    template <typename Build>
    [[gnu::always_inline]] void stepGliding (uint32_t back, PerChannel<float>& out) noexcept;
    // processTwo's samples while either glides; returns how many there were.
    // Out of line, so that processTwo stays small enough for the compiler to
    // inline the vector operations into it (each build's instance is compiled
    // for that build, like process).
    template <typename Build>
    static int32_t glideTwo (GrainShifter& a, GrainShifter& b, float* ya, float* yb, int32_t n) noexcept;
    // processTwo from sample `from` of n on, where neither glides; with
    // oneClock, their clocks stand alike and a's serves both.
    template <typename Build, bool oneClock>
    [[gnu::always_inline]] static void readTwo (GrainShifter& a, GrainShifter& b, float* ya, float* yb, int32_t from, int32_t n) noexcept;
    // The clock's part of n writes outside a glide, where clock A runs alone.
    void advanceClockA (int32_t n) noexcept;
    void finishCrossfade() noexcept;
};

// The mono shifter, with a one-channel interface.
class PitchShifter : public GrainShifter<1>
{
public:
    void prepare (double newSampleRate, uint32_t newSeed, double newFixedGrainSeconds)
    {
        GrainShifter::prepare (newSampleRate, { newSeed }, newFixedGrainSeconds);
    }

    float process (float x) noexcept
    {
        float y;
        GrainShifter::process<PlainBuild> ({ &x }, { &y }, 1);
        return y;
    }

    template <typename Build>
    void process (const float* x, float* y, int32_t n) noexcept
    {
        GrainShifter::process<Build> ({ x }, { y }, n);
    }

    void write (float x) noexcept { GrainShifter::write ({ x }); }
    void write (const float* x, int32_t n) noexcept { GrainShifter::write ({ x }, n); }
};

// A stereo pair of shifters that are always given the same ratios.
using StereoPitchShifter = GrainShifter<2>;
} // namespace vorla
