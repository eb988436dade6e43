#pragma once

#include "Glide.h"
#include "LawMemo.h"
#include "LinearRamp.h"
#include "OnePole.h"

#include <cstdint>

namespace vorla
{
// How much of the tank's output goes back to the front of the chain. The
// per-sample path (high-pass, gain, soft clip under an energy limiter,
// low-pass) runs in the engine's chain on these members; once per control tick
// this module computes its two gains.
//
// The feed law keeps the fed-back level under a margin that shrinks with a
// louder bloom, a longer loop (against the decay) and less haze, ducks it while
// the input is loud, and scales it by the tank's gain per pass.
struct FeedModule
{
    double sampleRate = 48000.0;
    int32_t controlInterval = 32;
    OnePoleSection feedHighPass[2];
    OnePoleSection feedLowPass[2];
    LinearRamp feedAmount;
    float duck = 1.0f;
    LawMemo<1> loudnessInput;
    float duckTarget = 1.0f;
    float duckFallCoefficient = 0.0f;
    float duckRiseCoefficient = 0.0f;
    Glide levelGain { 1.0f, 0.0f, 1.0f };
    float levelFallCoefficient = 0.0f;
    float levelRiseCoefficient = 0.0f;
    float meanSquareCoefficient = 0.0f;
    float meanSquare = 0.0f;
    float energy = 0.0f; // added to by the chain, emptied by every tick
    Glide feedGain;
    float swellHold = 0.0f;
    float swellHoldCoefficient = 0.0f;
    // The feed law's target for the inputs it was last evaluated for.
    LawMemo<10> lawInputs;
    float lawTarget = 0.0f;

    void prepare (double newSampleRate, int newControlInterval) noexcept;
    void reset() noexcept;
    void setFeed (float feed, bool snap) noexcept;

    // bloomDb is -infinity while the bloom is off; reference scales the gain
    // against the energy the tank sums over its passes.
    void controlTick (float levelDb, double decaySeconds, double meanDelaySeconds, double totalSeconds,
                      float reference, float hazeAmount, float bloomDb, float swell, float hazeRateHz) noexcept;

    void flush() noexcept;
};
} // namespace vorla
