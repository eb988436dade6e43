#pragma once

namespace vorla
{
// The gain laws that turn parameter values into the engine's smoother targets.

struct DryWetGains
{
    float dry, wet;
};

// Equal-power-like law: exactly dry 1 / wet 0 at mix 0 and dry 0 / wet 1 at mix 1.
DryWetGains dryWetGains (float mix) noexcept;

struct BlendGains
{
    float haze, verb;
};

// Haze alone at 0, both at full level at 0.5, reverb alone at 1.
BlendGains blendGains (float blend) noexcept;

struct TiltGains
{
    float low, high;
};

// tint 1 gives -6 dB below and +6 dB above the tilt frequency, tint -1 the reverse.
TiltGains tiltGains (float tint) noexcept;

// Level of the haze path for a "haze" value, read from a table of dB points.
float hazeGainFor (float haze) noexcept;

// Level of the early tap: raised by small spaces and by decays below 3 s
// (space 0..1, decay in seconds, 0.5..12).
float earlyTapAmount (float space, float decay) noexcept;
} // namespace vorla
