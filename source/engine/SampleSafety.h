#pragma once

#include <cmath>

namespace vorla
{
// An input sample that is not finite or is absurdly loud enters the processing
// as silence; written as "not <=" so that NaN fails the test too.
inline float sanitiseSample (float x) noexcept
{
    return std::abs (x) <= 10000.0f ? x : 0.0f;
}

// Recursive states that decay towards zero are cut off here after every block,
// long before they could become denormal.
inline void flushTiny (float& state) noexcept
{
    if (std::abs (state) < 1e-15f)
        state = 0.0f;
}
// Running maximum of magnitudes, written so that a NaN never takes its place.
inline void trackPeak (float& peak, float x) noexcept
{
    const float m = std::abs (x);
    if (m > peak)
        peak = m;
}
} // namespace vorla
