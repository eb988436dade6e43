#include "IdleGate.h"

#include <cmath>
#include "blocks/Lanes.h"

namespace vorla
{
void IdleGate::reset() noexcept
{
    idle = true;
    silentSamples = 0;
    peakSinceTick = 0.0f;
}

void IdleGate::wake() noexcept
{
    idle = false;
    silentSamples = 0;
}

void IdleGate::controlTick (float tankPeak, int32_t extraTail, int32_t controlInterval) noexcept
{
    if (! idle)
    {
        if (peakSinceTick < silence && tankPeak < silence)
        {
            silentSamples += controlInterval;
            idle = silentSamples >= threshold + extraTail;
        }
        else
        {
            silentSamples = 0;
        }
    }
    peakSinceTick = 0.0f;
}

int32_t IdleGate::quietRun (const float* left, const float* right, int32_t n) noexcept
{
    // A sample is loud when its magnitude is at least 1e-9 and, to pass the
    // sanitising, at most 10000 (NaN fails both); four at a time.
    const auto loud = [] (float x) { return std::abs (x) >= silence && std::abs (x) <= 10000.0f; };
    const Float4 quiet = Float4::fill (silence);
    const Float4 largest = Float4::fill (10000.0f);
    const auto loudLanes = [&] (const float* x)
    {
        const Float4 m = magnitude (Float4::load (x));
        return ((m >= quiet) & (m <= largest)).bits();
    };

    int32_t count = 0;
    while (count + 4 <= n && (loudLanes (left + count) | loudLanes (right + count)) == 0)
        count += 4;
    while (count < n && ! loud (left[count]) && ! loud (right[count]))
        ++count;
    return count;
}
} // namespace vorla
