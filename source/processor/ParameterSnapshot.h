#pragma once

#include <cstdint>

namespace vorla
{
// One block's parameter values, in layout order and each parameter's own unit.
struct ParameterSnapshot
{
    float haze = 0.45f;
    float rate = 0.4f;
    float width = 0.7f;
    float bloom = 0.5f;
    float decay = 4.0f;
    float shine = 0.5f;
    int32_t interval = 2; // 0 = +5, 1 = +7, 2 = +12 semitones
    float tint = 0.0f;
    float feed = 0.5f;
    float mix = 0.5f;
    float blend = 0.5f;
    float space = 0.5f;
    float choir = 0.0f;
    float breathe = 0.0f;
    float burn = 0.0f;
    float lowcut = 20.0f;
    float highcut = 20000.0f;
    float hazelowcut = 20.0f;
    float hazehighcut = 20000.0f;
    int32_t mode = 0; // 0 off, 1 day, 2 night, 3 dusk
    bool bypass = false;
};
} // namespace vorla
