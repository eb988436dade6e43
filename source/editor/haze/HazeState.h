/*
 * Holds what one animation tick hands to the haze picture: the current and default values of
 * fourteen normalised parameters plus an integer interval, the peaks and swell, and two activity
 * levels. hazeParamTable pairs each parameter's id with a pointer to its float member in
 * HazeParams, so a field can be reached from its id without naming it.
 */
#pragma once

#include "ParameterTable.h"

#include <array>
#include <cstdint>

namespace vorla::ui
{
// Normalised values (0..1) of the fourteen continuous parameters from "haze" to "burn".
struct HazeParams
{
    float haze = 0.0f, rate = 0.0f, width = 0.0f, bloom = 0.0f, decay = 0.0f, shine = 0.0f, tint = 0.0f;
    float feed = 0.0f, mix = 0.0f, blend = 0.0f, space = 0.0f, choir = 0.0f, breathe = 0.0f, burn = 0.0f;
    // Not one of the fourteen normalised floats and absent from hazeParamTable, so a loop over the
    // table never touches it.
    int32_t interval = 2;
};

struct HazeParamEntry
{
    const char* id;
    // A pointer to member: params.*field reads or writes that float in any HazeParams.
    float HazeParams::*field;
};

// The array size of 14 has to match the float fields listed here, one entry each.
inline constexpr std::array<HazeParamEntry, 14> hazeParamTable { {
    { params::haze.id, &HazeParams::haze },
    { params::rate.id, &HazeParams::rate },
    { params::width.id, &HazeParams::width },
    { params::bloom.id, &HazeParams::bloom },
    { params::decay.id, &HazeParams::decay },
    { params::shine.id, &HazeParams::shine },
    { params::tint.id, &HazeParams::tint },
    { params::feed.id, &HazeParams::feed },
    { params::mix.id, &HazeParams::mix },
    { params::blend.id, &HazeParams::blend },
    { params::space.id, &HazeParams::space },
    { params::choir.id, &HazeParams::choir },
    { params::breathe.id, &HazeParams::breathe },
    { params::burn.id, &HazeParams::burn },
} };

// What one animation tick hands to the haze picture.
struct HazeState
{
    int32_t mode = 0;
    float wetPeak = 0.0f;     // as read, 0..10000
    float inputPeak = 0.0f;   // as read, 0..10000
    float swell = 0.0f;       // 0..1
    float breatheDepth = 0.0f;
    float burnActivity = 0.0f;
    HazeParams current;
    HazeParams defaults;
};
} // namespace vorla::ui
