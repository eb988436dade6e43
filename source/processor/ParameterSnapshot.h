#pragma once

#include "ParamRanges.h"

#include <cstdint>

namespace vorla
{
// One block's parameter values, in layout order and each parameter's own unit;
// a fresh snapshot holds the defaults.
struct ParameterSnapshot
{
    float haze = ranges::haze.defaultValue;
    float rate = ranges::rate.defaultValue;
    float width = ranges::width.defaultValue;
    float bloom = ranges::bloom.defaultValue;
    float decay = ranges::decay.defaultValue;
    float shine = ranges::shine.defaultValue;
    int32_t interval = 2; // 0 = +5, 1 = +7, 2 = +12 semitones
    float tint = ranges::tint.defaultValue;
    float feed = ranges::feed.defaultValue;
    float mix = ranges::mix.defaultValue;
    float blend = ranges::blend.defaultValue;
    float space = ranges::space.defaultValue;
    float choir = ranges::choir.defaultValue;
    float breathe = ranges::breathe.defaultValue;
    float burn = ranges::burn.defaultValue;
    float lowcut = ranges::lowcut.defaultValue;
    float highcut = ranges::highcut.defaultValue;
    float hazelowcut = ranges::hazelowcut.defaultValue;
    float hazehighcut = ranges::hazehighcut.defaultValue;
    int32_t mode = 0; // 0 off, 1 day, 2 night, 3 dusk
    bool bypass = false;
};
} // namespace vorla
