#pragma once

#include "blocks/Lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorla
{
// An input sample that is not finite or is absurdly loud enters the processing
// as silence; written as "not <=" so that NaN fails the test too.
inline float sanitiseSample (float x) noexcept
{
    return std::abs (x) <= 10000.0f ? x : 0.0f;
}

// A level or amount limited to 0..1, with NaN read as 0.
inline float clampUnit (float x) noexcept
{
    return x > 0.0f ? std::min (x, 1.0f) : 0.0f;
}

// Recursive states that decay towards zero are cut off here after every block,
// long before they could become denormal.
inline void flushTiny (float& state) noexcept
{
    if (std::abs (state) < 1e-15f)
        state = 0.0f;
}
// +0, bit for bit.
inline bool positiveZero (float x) noexcept
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof (b));
    return b == 0;
}

// Every sample is +0, bit for bit.
inline bool allPositiveZero (const float* x, int32_t n) noexcept
{
    uint32_t bits = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        uint32_t b;
        std::memcpy (&b, x + i, sizeof (b));
        bits |= b;
    }
    return bits == 0;
}

// The bits of a few states, to tell whether a step left them exactly as they were.
template <size_t N>
std::array<uint32_t, N> bitsOf (const float (&values)[N]) noexcept
{
    std::array<uint32_t, N> bits;
    std::memcpy (bits.data(), values, sizeof (values));
    return bits;
}

// Copies n samples to a place that does not overlap them, four at a time in
// the caller's own code: the runs copied here are short (a run of the chain,
// a line's guard), and a call to the library's copy costs more than they do.
[[gnu::always_inline]] inline void copySamples (const float* from, float* to, int32_t n) noexcept
{
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        Float4::load (from + i).store (to + i);
    for (; i < n; ++i)
        to[i] = from[i];
}

// Running maximum of magnitudes, written so that a NaN never takes its place.
inline void trackPeak (float& peak, float x) noexcept
{
    const float m = std::abs (x);
    if (m > peak)
        peak = m;
}
} // namespace vorla
