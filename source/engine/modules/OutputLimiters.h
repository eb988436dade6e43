#pragma once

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
    float update (bool acted) noexcept;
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

    // n samples (at most maxRun) of the wet pair (already scaled by the wet
    // gain), in place.
    void limitWet (float* wetLeft, float* wetRight, int32_t n) noexcept;

    // Scales n samples of the wet pair so that dry + wet stays within the
    // ceiling; the dry pair must be finite.
    void applyCeiling (const float* dryLeft, const float* dryRight, float* wetLeft, float* wetRight, int32_t n) noexcept;

    // Envelopes and detectors are all zero: a silent wet pair then leaves the
    // wet pair untouched and only settles the release factors, which is what
    // stayAtRest does for any number of such samples.
    bool atRest() const noexcept;
    void stayAtRest() noexcept;
};
} // namespace vorla
