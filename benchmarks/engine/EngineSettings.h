#pragma once

#include "ParameterTable.h"

namespace vorla::bench
{
// Every module at work: choir, bloom, feed, breathe and burn full, dusk (both
// shift directions), full width, and both pairs of cut filters in the band.
inline ParameterSnapshot everyModuleActive()
{
    ParameterSnapshot s;
    s.choir = 1.0f;
    s.bloom = 1.0f;
    s.feed = 1.0f;
    s.breathe = 1.0f;
    s.burn = 1.0f;
    s.mode = 3;
    s.width = 1.0f;
    s.lowcut = 200.0f;
    s.highcut = 8000.0f;
    s.hazelowcut = 150.0f;
    s.hazehighcut = 9000.0f;
    return s;
}
} // namespace vorla::bench
