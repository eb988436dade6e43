#pragma once

#include <atomic>
#include <cstdint>

namespace vorla
{
// Meter peak hold: a new peak shows at once and stays for at least one hold
// period; a falling level shows as the largest value of the last period.
struct PeakHold
{
    float held = 0.0f;
    float candidate = 0.0f;
    int32_t countdown = 0;

    float update (float v, int32_t n, int32_t holdSamples) noexcept
    {
        countdown -= n;
        if (v >= held)
        {
            held = v;
            candidate = 0.0f;
            countdown = holdSamples;
        }
        else
        {
            candidate = v > candidate ? v : candidate;
            if (countdown < 1)
            {
                held = candidate;
                candidate = 0.0f;
                countdown = holdSamples;
            }
        }
        return held;
    }
};

// Values the editor shows. Written by the audio thread, read by the editor's
// timer without a lock (relaxed atomics: only the value matters, not its order).
struct EngineMeters
{
    std::atomic<float> swell { 0.0f };
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> wetPeak { 0.0f };
    std::atomic<float> burnActivity { 0.0f };
    std::atomic<float> breatheDepth { 0.0f };
};

// Publishes the meters: the three peaks through 100 ms holds at the end of
// every sub-block, the swell and the breathe depth once per block.
class MeterPublisher
{
public:
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    const EngineMeters& readings() const noexcept { return meters; }

    // Peaks of n samples: shown from 0 to 10000, NaN and negative values as 0.
    void publishSubBlock (float inputPeak, float wetPeak, float burnActivity, int32_t n) noexcept;
    void publishBlock (float swell, float breatheDepth) noexcept;

private:
    friend struct EngineTestAccess;

    EngineMeters meters;
    PeakHold inputHold, wetHold, burnHold;
    int32_t holdSamples = 4800;
};
} // namespace vorla
