#pragma once

#include "blocks/Filters.h"
#include "blocks/LawMemo.h"
#include "blocks/Smoothers.h"

#include <cstdint>

namespace vorla
{
// How much of the tank's output goes back to the front of the chain: per
// sample a high-pass, the feed gain, a soft clip under an energy limiter and a
// low-pass; once per control tick the two gains.
//
// The feed law keeps the fed-back level under a margin that shrinks with a
// louder bloom, a longer loop (against the decay) and less haze, ducks it while
// the input is loud, and scales it by the tank's gain per pass.
class FeedModule
{
public:
    void prepare (double newSampleRate, int newControlInterval) noexcept;
    void reset() noexcept;
    // feed: 0..1.
    void setFeed (float feed, bool snap) noexcept;

    // bloomDb is -infinity while the bloom is off; reference scales the gain
    // against the energy the tank sums over its passes.
    void controlTick (float levelDb, double decaySeconds, double meanDelaySeconds, double totalSeconds,
                      float reference, float hazeAmount, float bloomDb, float swell, float hazeRateHz) noexcept;

    // n samples of the tank's previous output into the pair fed back.
    void process (const float* tankLeft, const float* tankRight, float* outLeft, float* outRight, int32_t n) noexcept;

    void flush() noexcept;

protected:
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
    float energy = 0.0f; // of the fed-back pair since the last tick
    Glide feedGain;
    float swellHold = 0.0f;
    float swellHoldCoefficient = 0.0f;
    // The feed law's target for the inputs it was last evaluated for.
    LawMemo<10> lawInputs;
    float lawTarget = 0.0f;
};
} // namespace vorla
