#pragma once

#include "blocks/Lanes.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vorla
{
// Adaptive release of one limiter stage: short after rare peaks, long while
// the stage keeps acting.
struct LimiterDetector
{
    float over = 0.0f;
    float slow = 0.0f;
    float overDecay = 0.0f;
    float slowRise = 0.0f;
    float slowFall = 0.0f;
    float samplePeriod = 0.0f;
    float restRelease = 0.0f; // releaseFor (0)

    void setup (double sampleRate) noexcept;
    void clear() noexcept { over = slow = 0.0f; }
    bool atRest() const noexcept { return over == 0.0f && slow == 0.0f; }
    void flush() noexcept;

    // Once per sample; returns the stage's release factor for the next sample.
    // At rest (over and slow 0) a stage that does not act stays at rest, with
    // the release restRelease.
    float update (bool acted) noexcept
    {
        over = std::max (over * overDecay, acted ? 1.0f : 0.0f);
        const float before = slow;
        const float rising = slow + (1.0f - slow) * slowRise;
        const float falling = slow - slow * slowFall;
        slow = over > 0.5f ? rising : falling;
        return releaseFor (before);
    }

    float releaseFor (float slowValue) const noexcept { return 1.0f - samplePeriod / (0.75f * slowValue + 0.05f); }
};

// A soft-knee peak limiter on the wet pair, and an output ceiling that keeps
// dry plus wet under -0.3 dBFS by turning only the wet part down.
struct OutputLimiters
{
    float wetRelease = 0.0f;
    float wetThreshold = 0.0f;
    float wetKnee = 0.0f;
    float wetEnvelope = 0.0f;
    LimiterDetector wetDetector;
    float ceilingRelease = 0.0f;
    float ceiling = 0.0f;
    float maxReduction = 10.0f;
    float ceilingEnvelope = 0.0f;
    LimiterDetector ceilingDetector;

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    void flush() noexcept;

    // n samples (at most maxRun) of the wet pair, already scaled by the wet
    // gain, limited into wetLeft and wetRight. wetAt (i) gives sample i's
    // pair (left in lane 0, right in 1), once each and in order: a source
    // with a recursion of its own runs in the same loop as the envelope's, and
    // the two wait on each other less.
    template <typename WetSource>
    void limitWet (WetSource&& wetAt, float* wetLeft, float* wetRight, int32_t n) noexcept;

    // Scales n samples of the wet pair so that dry + wet stays within the
    // ceiling; the dry pair must be finite.
    void applyCeiling (const float* dryLeft, const float* dryRight, float* wetLeft, float* wetRight, int32_t n) noexcept;

    // Envelopes and detectors are all zero: a silent wet pair then leaves the
    // wet pair untouched and only settles the release factors, which is what
    // stayAtRest does for any number of such samples.
    bool atRest() const noexcept;
    void stayAtRest() noexcept;

private:
    // The soft knee on the samples whose envelope went above the threshold.
    void applyKnee (const float* envelopes, float* wetLeft, float* wetRight, int32_t n) const noexcept;
};

template <typename WetSource>
void OutputLimiters::limitWet (WetSource&& wetAt, float* wetLeft, float* wetRight, int32_t n) noexcept
{
    // The envelope, its release and the detector held in registers over the
    // samples, and the soft knee after them: its call among them would push
    // them out of the registers.
    const float threshold = wetThreshold;
    float envelope = wetEnvelope, release = wetRelease;
    LimiterDetector detector = wetDetector;
    bool detectorAtRest = ! plainRendering && detector.atRest();
    float envelopes[maxRun];
    float highest = 0.0f;
    for (int32_t i = 0; i < n; ++i)
    {
        const Float4 wet = wetAt (i);
        const float wetL = wet.lane<0>(), wetR = wet.lane<1>();
        wetLeft[i] = wetL;
        wetRight[i] = wetR;

        const float m = std::max (std::abs (wetL), std::abs (wetR));
        envelope = std::max (envelope * release, m);
        envelopes[i] = envelope;
        highest = std::max (highest, envelope);

        // Mostly the detector is at rest and the stage does not act; then it
        // stays so. (Once it has acted, the detector counts as busy for the
        // rest of the samples.)
        const bool acted = m > threshold;
        if (detectorAtRest && ! acted)
        {
            release = detector.restRelease;
        }
        else
        {
            release = detector.update (acted);
            detectorAtRest = false;
        }
    }
    wetEnvelope = envelope;
    wetRelease = release;
    wetDetector = detector;

    if (highest > threshold)
        applyKnee (envelopes, wetLeft, wetRight, n);
}
} // namespace vorla
