/*
 * Publishes the editor's meters through relaxed atomic stores: each sub-block's three peaks pass
 * through a PeakHold whose length prepare sets, while swell and breathe depth are stored as given
 * once per block.
 */
#include "MeterPublisher.h"

#include <algorithm>

namespace vorla
{
namespace
{
    float meterValue (float v) noexcept
    {
        // NaN fails v > 0, so NaN and negative values read 0.
        return v > 0.0f ? std::min (v, 10000.0f) : 0.0f;
    }
} // namespace

void MeterPublisher::prepare (double sampleRate) noexcept
{
    // 0.1 s in samples, at least 1: 48000 Hz gives 4800.
    holdSamples = std::max (static_cast<int32_t> (0.1 * sampleRate), 1);
}

void MeterPublisher::reset() noexcept
{
    for (auto* m : { &meters.swell, &meters.inputPeak, &meters.wetPeak, &meters.burnActivity, &meters.breatheDepth })
        m->store (0.0f, std::memory_order_relaxed);
    inputHold = wetHold = burnHold = PeakHold {};
}

void MeterPublisher::publishSubBlock (float inputPeak, float wetPeak, float burnActivity, int32_t n) noexcept
{
    meters.inputPeak.store (inputHold.update (meterValue (inputPeak), n, holdSamples), std::memory_order_relaxed);
    meters.wetPeak.store (wetHold.update (meterValue (wetPeak), n, holdSamples), std::memory_order_relaxed);
    meters.burnActivity.store (burnHold.update (meterValue (burnActivity), n, holdSamples), std::memory_order_relaxed);
}

void MeterPublisher::publishBlock (float swell, float breatheDepth) noexcept
{
    meters.swell.store (swell, std::memory_order_relaxed);
    meters.breatheDepth.store (breatheDepth, std::memory_order_relaxed);
}
} // namespace vorla
