#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vorla
{
// Catmull-Rom weights for a position t in [0, 1) between the second and third
// of four points.
struct CubicWeights
{
    float c0, c1, c2, c3;

    explicit CubicWeights (float t) noexcept
        : c0 (((1.0f - 0.5f * t) * t - 0.5f) * t),
          c1 ((1.5f * t - 2.5f) * t * t + 1.0f),
          c2 (((2.0f - 1.5f * t) * t + 0.5f) * t),
          c3 (t * t * (0.5f * t - 0.5f))
    {
    }
};

// Circular buffer whose length is a power of two, so that wrap-around is a mask.
struct DelayLine
{
    std::vector<float> buffer;
    uint32_t mask = 0;
    uint32_t writeIndex = 0;

    void setSize (uint32_t requiredLength)
    {
        uint32_t length = 1;
        while (length < requiredLength)
            length <<= 1;
        buffer.assign (length, 0.0f);
        mask = length - 1;
        writeIndex = 0;
    }

    void clear() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }

    void write (float x) noexcept
    {
        writeIndex = (writeIndex + 1) & mask;
        buffer[writeIndex] = x;
    }

    // d = 0 is the newest sample.
    float read (uint32_t d) const noexcept { return buffer[(writeIndex - d) & mask]; }

    float readCubic (float delay) const noexcept
    {
        const float upper = static_cast<float> (mask) - 3.0f;
        // Written so that a NaN delay reads at 1 instead of converting NaN to an index.
        const float d = delay >= 1.0f ? (delay > upper ? upper : delay) : 1.0f;
        const auto n = static_cast<uint32_t> (d);
        return readCubicAt (n, d - static_cast<float> (n));
    }

    // The same read for a delay kept in double precision: clamped and split in
    // double, so the fraction keeps its resolution at deep delays.
    float readCubic (double delay) const noexcept
    {
        const double upper = static_cast<double> (mask) - 3.0;
        const double d = delay >= 1.0 ? (delay > upper ? upper : delay) : 1.0;
        const auto n = static_cast<uint32_t> (d);
        return readCubicAt (n, static_cast<float> (d - static_cast<double> (n)));
    }

    // Catmull-Rom read at whole delay n plus fraction t.
    float readCubicAt (uint32_t n, float t) const noexcept
    {
        const CubicWeights w (t);
        const uint32_t i = writeIndex - n;
        return w.c0 * buffer[(i + 1) & mask] + w.c1 * buffer[i & mask]
             + w.c2 * buffer[(i - 1) & mask] + w.c3 * buffer[(i - 2) & mask];
    }
};
} // namespace vorla
