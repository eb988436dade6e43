#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vorla
{
// The engine's control rate: a tick every sampleRate / 1500 samples (rounded
// half away from zero, at least 1), counted across sub-blocks and blocks so
// that ticks stay evenly spaced however the host cuts its buffers. A tick is
// due on the first sample after a reset.
class ControlClock
{
public:
    void prepare (double sampleRate) noexcept
    {
        ticksEvery = std::max (static_cast<int32_t> (std::lround (sampleRate / 1500.0)), 1);
    }

    void reset() noexcept { untilTick = 0; }

    int32_t interval() const noexcept { return ticksEvery; }

    // Samples that may pass before the next tick; 0 while one is due.
    int32_t samplesUntilTick() const noexcept { return untilTick; }

    void tickRan() noexcept { untilTick = ticksEvery; }
    void advance (int32_t samples) noexcept { untilTick -= samples; }

private:
    int32_t ticksEvery = 32;
    int32_t untilTick = 0;
};
} // namespace vorla
