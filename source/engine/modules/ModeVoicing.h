#pragma once

#include <cstdint>

namespace vorla
{
// The per-mode constants that colour the modules: off and day shift upwards
// only, night downwards only, dusk both ways at equal power.
struct ModeVoicing
{
    float swellTimeScale = 1.0f;
    float upperGain = 1.0f;
    float lowerGain = 0.0f;
    float bloomHighPassHz = 90.0f;
    float tankModCents = 6.0f;
    float hazeVibrato = 0.0f;
    float diffuserStretch = 0.0f;
    double swellReleaseScale = 0.1;
    double swellReleaseMax = 0.3;
    float bloomGrainSeconds = 0.0f;
    float bloomJitterCents = 5.0f;
    float choirDetuneCents = 7.0f;

    // Mode 1 day, 2 night, 3 dusk; 0 and anything else is off.
    static ModeVoicing forMode (int32_t mode) noexcept
    {
        switch (mode)
        {
            case 1: return { 0.8f, 1.0f, 0.0f, 120.0f, 3.0f, 1.0f, 0.0f, 0.1, 0.3, 0.0f, 5.0f, 7.0f };
            case 2: return { 1.5f, 0.0f, 1.0f, 110.0f, 10.0f, 0.0f, 1.0f, 0.25, 3.0, 0.18f, 5.0f, 7.0f };
            case 3: return { 1.15f, 0.70710677f, 0.70710677f, 110.0f, 6.0f, 0.0f, 0.0f, 0.15, 1.5, 0.18f, 12.0f, 12.0f };
            default: return {};
        }
    }
};
} // namespace vorla
