#pragma once

#include "LinearRamp.h"

namespace vorla
{
// Figures the control tick derives from the modules' state for the feed law.

// The decay time the tank rings with, in seconds; during a size cross-fade the
// longer of the old and the new decay counts.
double tankDecaySeconds (float log2DecayTarget, float log2DecayApplied, float log2DecayHeld, bool sizeFading) noexcept;

// Time for a sound to travel once round the whole loop, in seconds: diffuser,
// haze (its centre shift plus a fixed 16 ms) and the tank's mean line, which
// during a size cross-fade counts as the longer of the old and the new mean.
double totalLoopSeconds (double diffuserMeanDelay, double hazeCentreShift, double tankMeanLineSeconds,
                         bool sizeFading, double meanLoopBeforeChange) noexcept;

// Level of the bloom loop in dB as the feed law sees it, from the bloom's
// amount and level-taming ramps; -infinity while the bloom is off.
float bloomLevelDb (const LinearRamp& amount, const LinearRamp& levelTaming) noexcept;

// The swell the feed law sees: the faster of the smoothed and the target
// swell, with a small floor.
float feedSwell (float smoothedSwell, float swellTarget) noexcept;
} // namespace vorla
