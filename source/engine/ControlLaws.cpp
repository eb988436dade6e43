/*
 * Turns module state into the figures the feed law reads each control tick; while a fade or ramp
 * is moving, each takes the longer or louder side.
 */
#include "ControlLaws.h"

#include "BloomModule.h"

#include <algorithm>
#include <cmath>

namespace vorla
{
double tankDecaySeconds (float log2DecayTarget, float log2DecayApplied, float log2DecayHeld, bool sizeFading) noexcept
{
    const float applied = sizeFading ? std::max (log2DecayApplied, log2DecayHeld) : log2DecayApplied;
    // The decay is taken in log2 seconds: target 1 and applied 2 give max(2, 4) = 4 s.
    return std::max (std::exp2 (static_cast<double> (log2DecayTarget)), std::exp2 (static_cast<double> (applied)));
}

double totalLoopSeconds (double diffuserMeanDelay, double hazeCentreShift, double tankMeanLineSeconds,
                         bool sizeFading, double meanLoopBeforeChange) noexcept
{
    const double tankMean = sizeFading ? std::max (tankMeanLineSeconds, meanLoopBeforeChange) : tankMeanLineSeconds;
    // For example, 0.02 + (0.004 + 0.016) + 0.1 gives 0.14 s.
    return diffuserMeanDelay + (hazeCentreShift + 0.016) + tankMean;
}

float bloomLevelDb (const LinearRamp& amount, const LinearRamp& levelTaming) noexcept
{
    // While the ramps move, the louder side of each counts.
    return bloomLevelDb (std::max (amount.target, amount.value()), std::min (levelTaming.target, levelTaming.value()));
}

float feedSwell (float smoothedSwell, float swellTarget) noexcept
{
    // For example, 0.3 and 0.5 give 0.52, while 0.99 caps at 1.0.
    return std::min (std::max (smoothedSwell, swellTarget) + 0.02f, 1.0f);
}
} // namespace vorla
