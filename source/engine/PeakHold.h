#pragma once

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
} // namespace vorla
