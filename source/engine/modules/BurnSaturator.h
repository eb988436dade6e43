#pragma once

#include "blocks/Filters.h"
#include "blocks/LawMemo.h"
#include "blocks/Smoothers.h"

#include <cstdint>

namespace vorla
{
// "burn": a two-stage saturator on the wet pair whose drive is relative to the
// signal's own envelope, so it clips equally deep at any level. A slow make-up
// lifts decaying tails, a fixed tone shaping follows, and everything below
// 110 Hz passes untouched.
class BurnSaturator
{
public:
    void prepare (double newSampleRate, int newControlInterval);
    void reset() noexcept;

    // The "burn" parameter; arms the saturator with cleared states when it
    // rises above 0 while inactive.
    void setBurn (float burn, bool snap) noexcept;

    void controlTick() noexcept;

    // The saturator runs only while active.
    bool isActive() const noexcept { return active; }
    // n samples of the wet pair, in place.
    void process (float* left, float* right, int32_t n) noexcept;
    // While the engine idles: the states are cleared, once.
    void idle() noexcept;
    void flush() noexcept;

    // Fraction of the samples since the last call that clipped, scaled by the
    // wet amount; empties both counters.
    float takeActivity() noexcept;

protected:
    void mapParameters (float burn, float wetScale, float exponentScale) noexcept;
    void settleGlides() noexcept;
    void clearStates() noexcept;
    // At most maxRun samples.
    void processRun (float* left, float* right, int32_t n) noexcept;

    double sampleRate = 48000.0;
    int32_t controlInterval = 32;
    bool initialised = false;   // false: the next control tick jumps instead of gliding
    bool active = false;
    bool statesCleared = true;  // filter and envelope states are known to be zero
    float fastEnvelopeCoefficient = 0.0f;
    float slowEnvelopeCoefficient = 0.0f;
    float makeupLimit = 1.0f;
    float fastEnvelope = 0.0f;
    float slowEnvelope = 0.0f;
    StateVariableFilter inputHighPass[2];
    StateVariableFilter toneLowPass[2];
    StateVariableFilter toneHighPass[2];
    OnePoleSection stageLowPass[2];
    OnePoleSection scoopLow[2];
    OnePoleSection scoopHigh[2];
    float previousInput[2] {};
    float previousStage[2] {};
    Glide drive { 1.0f, 0.0f, 1.0f };
    Glide stageGain { 1.0f, 0.0f, 1.0f };
    Glide makeupExponent { 0.0f, 0.0f, 0.0f };
    Glide trim { 1.0f, 0.0f, 1.0f };
    Glide wet { 0.0f, 0.0f, 0.0f };
    LinearRamp burnAmount;      // advanced once per control tick
    int64_t clipCount = 0;      // samples whose driven input went beyond +-1
    int64_t sampleCount = 0;
    LawMemo<3> mappedInputs;    // what the glide targets were last mapped from
};
} // namespace vorla
