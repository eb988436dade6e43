#pragma once

#include "ParameterTable.h"
#include "blocks/Filters.h"
#include "blocks/Smoothers.h"
#include "modules/OutputLimiters.h"

#include <cstdint>

namespace vorla
{
// The last stages of a sub-block: the tilt equaliser ("tint") on the wet pair,
// then per sample the dry and wet gains, the wet limiter, the output ceiling
// on dry plus wet (met by turning the wet part down) and the crossfaded
// bypass, straight into the host's buffers.
class OutputStage
{
public:
    void prepare (double sampleRate);
    void reset() noexcept;
    void setParameters (const ParameterSnapshot& s, bool snap) noexcept;

    // The host's output of n samples from its input as received (dry) and
    // the wet pair, the first idleSamples of which the idle upkeep set to +0.
    // Returns the peak of the wet pair after the tilt (NaN skipped).
    float process (const float* dryLeft, const float* dryRight, const float* wetLeft, const float* wetRight,
                   float* left, float* right, int32_t n, int32_t idleSamples) noexcept;

    void flush() noexcept;

private:
    friend struct EngineTestAccess;

    void mixSteadyDry (const float* dryLeft, const float* dryRight, float* left, float* right, int32_t n) noexcept;

    LinearRamp dryGain, wetGain, tiltLow, tiltHigh, bypass;
    OnePoleSection tiltFilter[2]; // left, right: the tilt's crossover
    OutputLimiters limiters;
};
} // namespace vorla
