#pragma once

#include <cstdint>

namespace vorla::ui
{
// The twelve knobs; each knob's parameter id equals its label word.
enum class KnobKind : std::int32_t
{
    haze = 0,
    rate,
    width,
    bloom,
    decay,
    shine,
    tint,
    mix,
    space,
    choir,
    breathe,
    burn
};
} // namespace vorla::ui
