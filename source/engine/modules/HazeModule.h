#pragma once

#include "blocks/DelayLine.h"
#include "blocks/Filters.h"
#include "blocks/LawMemo.h"
#include "blocks/Random.h"
#include "blocks/Smoothers.h"

#include <cstdint>

namespace vorla
{
// The "haze": per channel five delay taps between 7 and 32 ms whose delays
// drift (a slow sine sweep, a random wander and, in day, a vibrato), summed with
// weights that bring more taps in as the amount rises, then band-limited.
// All modulation is computed at control rate; per sample the delays and
// weights only move along straight lines.
class HazeModule
{
public:
    static constexpr int numTaps = 5;

    void prepare (double newSampleRate, int newControlInterval);
    void reset() noexcept;
    // haze: 0..1; rate: the sweep's rate in Hz.
    void setHaze (float haze, float rate, bool snap) noexcept;
    // newVibrato: 0..1.
    void setVibrato (float newVibrato, bool snap) noexcept;
    // While the engine idles every tick places the taps instead of gliding.
    void controlTick (bool idle) noexcept;
    template <typename Build>
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t n) noexcept;
    void flush() noexcept;

    // Seconds by which an audible tap's centre had to move up in the last tick.
    double centreShift() const noexcept { return centreShiftSeconds; }
    float amount() const noexcept { return amountRamp.value(); }
    // The smoothed sweep rate in Hz.
    float currentRate() const noexcept { return currentRateHz; }
    // The deepest a tap reaches into its line.
    int32_t longestDelaySamples() const noexcept { return static_cast<int32_t> (lines[0].mask); }

protected:
    double sampleRate = 48000.0;
    int32_t controlInterval = 32;
    // While false the next control tick places delays and weights on their
    // targets instead of gliding (after reset, a snap, and every idle tick).
    bool ticked = false;

    DelayLine lines[2];
    StateVariableFilter highPass[2][2];
    StateVariableFilter lowPass[2];
    RandomLfo lfos[2][numTaps];

    double sweepPhase[numTaps] {};
    double vibratoPhase[numTaps] {};
    double randomDepthLimit[numTaps] {};
    double centreShiftSeconds = 0.0;

    double tapDelay[2][numTaps] {};
    double tapDelayStep[2][numTaps] {};
    float tapWeight[numTaps] {};
    float tapWeightStep[numTaps] {};

    float depthCoefficient = 0.0f;
    float depthCents = 0.0f;
    float depthTarget = 0.0f;
    float rateCoefficient = 0.0f;
    float log2Rate = 0.0f;
    float log2RateTarget = 0.0f;
    // The sweep's laws of the smoothed rate and depth they were last evaluated for.
    LawMemo<2> rateInputs;
    double rateHz = 0.4;
    double speedDeviation = 0.0;
    double vibratoRate = 6.0;
    LinearRamp amountRamp;
    float vibratoCoefficient = 0.0f;
    float vibrato = 0.0f;
    float vibratoTarget = 0.0f;

    // What a tick's laws give each tap; with the tap's phases and wander they
    // aim it. A tick that places the taps instead of gliding (ticked false)
    // only keeps these, and the next process places them: while the engine
    // idles every tick does so, and only the last one before the sound
    // returns is ever heard.
    struct TapAim
    {
        double wanderDepth, sweepAmplitude, centre, vibratoDepth;
    };
    TapAim aims[numTaps] {};
    bool placementPending = false;
    // Inputs of the tap laws at the last tick: while the engine idles on
    // steady settings they repeat, and a placing tick only moves the clocks.
    LawMemo<4> tapLawInputs;
    // Clock steps of such ticks not yet made: they are made together, before
    // the clocks are read and at least every maxOwedTicks.
    static constexpr int32_t maxOwedTicks = 128;
    int32_t owedTicks = 0;

    // The smoothed rate in single precision, for those who read it.
    LawMemo<1> currentRateInput;
    float currentRateHz = 0.0f;

    double tapTarget (int tap, int channel) const noexcept;
    void advanceClocks (int32_t ticks) noexcept;
    void settleClocks() noexcept;
    void placeTaps() noexcept;
};
} // namespace vorla
