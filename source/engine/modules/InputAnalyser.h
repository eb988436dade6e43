#pragma once

#include "blocks/FilterLanes.h"
#include "blocks/Filters.h"
#include "blocks/Samples.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace vorla
{
// Watches the input and turns it into two control signals: the input level in
// dB, and the swell, a 0..1 envelope that rises only while a sound is held,
// falls back on new attacks and lets go after the sound stops.
//
// Per sample only the pre-filters, the peak followers and the swell smoothing
// run; everything else runs once per control tick.
class InputAnalyser
{
public:
    void prepare (double newSampleRate, int controlInterval) noexcept;
    void reset() noexcept;

    // Bloom sets how long a sound must be held for a full swell.
    void setBloom (float bloom, float swellTimeScale) noexcept;
    void setReleaseTimes (double scale, double maxSeconds) noexcept;

    // n sanitised input sample pairs; swell, unless null, gets the smoothed
    // swell of each.
    void process (const float* left, const float* right, int32_t n, float* swell) noexcept
    {
        PairLanes preFilter (preFilterLeft, preFilterRight);
        float raw = rawPeak, highPassed = highPassPeak, smoothed = smoothedSwell;
        for (int32_t k = 0; k < n; ++k)
        {
            const Float4 y = preFilter.highPass (Float4::pair (left[k], right[k]));
            raw = std::max (raw, std::max (std::abs (left[k]), std::abs (right[k])));
            highPassed = std::max (highPassed, std::max (std::abs (y.lane<0>()), std::abs (y.lane<1>())));
            smoothed = swellTarget + (smoothed - swellTarget) * swellPole;
            if (swell != nullptr)
                swell[k] = smoothed;
        }
        preFilter.store (preFilterLeft, preFilterRight);
        rawPeak = raw;
        highPassPeak = highPassed;
        smoothedSwell = smoothed;
    }

    // process for n pairs of +0 samples. Once one of them leaves everything
    // process changes exactly as it was, so does every further one (same
    // state, same input): the rest are skipped.
    void processSilence (int32_t n) noexcept
    {
        for (int32_t i = 0; i < n; ++i)
        {
            const auto before = processedState();
            const float silence = 0.0f;
            process (&silence, &silence, 1, nullptr);
            if (! plainRendering && processedState() == before)
                return;
        }
    }

    void controlTick() noexcept;

    // The swell lets go over a time that follows the reverb's decay.
    void updateRelease (double decaySeconds) noexcept;

    void flush() noexcept;

    // The input level in dB, held with a 40 ms fall; -120 for silence.
    float levelInDb() const noexcept { return levelDb; }
    // The swell smoothed per sample, and the control-rate envelope it follows.
    float swell() const noexcept { return smoothedSwell; }
    float targetSwell() const noexcept { return swellTarget; }

protected:
    static constexpr int shortHistorySize = 64;
    static constexpr int longHistorySize = 512;

    double sampleRate = 48000.0;
    float tickSeconds = 1.0f / 1500.0f;
    double controlRate = 1500.0;
    float levelFallDb = 0.2f;
    float levelReleaseCoefficient = 0.0f;
    float levelAttackCoefficient = 0.0f;
    float swellAttackCoefficient = 0.0f;
    float swellHoldReleaseCoefficient = 0.0f;
    float chargeLimit = 3.0f;
    float swellReleaseCoefficient = 0.0f;
    double releaseSeconds = 0.3;
    double releaseScale = 0.1;
    double releaseMax = 0.3;
    float swellPole = 0.0f;
    float swellSeconds = 0.894f;
    StateVariableFilter preFilterLeft;
    StateVariableFilter preFilterRight;
    float rawPeak = 0.0f;
    float highPassPeak = 0.0f;
    float levelDb = -120.0f;
    float highPassLevelDb = -120.0f;
    float smoothedLevelDb = -120.0f;
    float levelHistory[shortHistorySize] {};
    float highPassHistory[shortHistorySize] {};
    float smoothedHistory[longHistorySize] {};
    int32_t smoothedIndex = 0;
    int32_t longLag = 225;
    int32_t shortIndex = 0;
    int32_t shortLag = 1;
    float refractorySeconds = 0.0f;
    float peakDb = -120.0f;
    bool sustained = false;
    float belowSeconds = 0.0f;
    float charge = 0.0f;
    float swellEnvelope = 0.0f;
    float swellTarget = 0.0f;
    float smoothedSwell = 0.0f;



    // What process changes, bit for bit.
    std::array<uint32_t, 7> processedState() const noexcept
    {
        return bitsOf ({ preFilterLeft.ic1eq, preFilterLeft.ic2eq, preFilterRight.ic1eq, preFilterRight.ic2eq,
                         rawPeak, highPassPeak, smoothedSwell });
    }
};
} // namespace vorla
