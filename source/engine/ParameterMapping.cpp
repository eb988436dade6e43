/*
 * Turns normalised parameter values into linear gains: a powered cosine/sine mix law, a clipped
 * linear blend, a symmetric dB tilt, a piecewise-linear dB table for the haze level, and the
 * larger of two curves for the early tap.
 */
#include "ParameterMapping.h"

#include "blocks/Maths.h"
#include "blocks/Numbers.h"

#include <algorithm>
#include <cmath>

namespace vorla
{
DryWetGains dryWetGains (float mix) noexcept
{
    if (mix <= 0.0f)
        return { 1.0f, 0.0f };
    if (mix >= 1.0f)
        return { 0.0f, 1.0f };
    const double a = mix * pi / 2.0;
    // The 1.5 power makes the middle dip: at mix 0.5 each gain is 0.7071^1.5 ≈ 0.595.
    return { static_cast<float> (maths::pow (maths::cos (a), 1.5)), static_cast<float> (maths::pow (maths::sin (a), 1.5)) };
}

BlendGains blendGains (float blend) noexcept
{
    return { std::min (2.0f * (1.0f - blend), 1.0f), std::min (2.0f * blend, 1.0f) };
}

TiltGains tiltGains (float tint) noexcept
{
    const float t = 12.0f * tint;
    return { maths::pow (10.0f, -0.5f * t * 0.05f), maths::pow (10.0f, 0.5f * t * 0.05f) };
}

float hazeGainFor (float haze) noexcept
{
    static constexpr float points[] = { 0.0f, 0.1f, 0.2f, 0.3f, 0.45f, 0.6f, 0.8f, 1.0f };
    static constexpr float decibels[] = { -2.0f, -0.7f, -0.2f, 0.0f, 0.0f, 0.6f, 1.4f, 1.8f };
    static constexpr int numPoints = 8;

    float db = decibels[numPoints - 1];
    for (int i = 1; i < numPoints; ++i)
    {
        if (points[i] >= haze)
        {
            // Linear in dB between neighbouring points: haze 0.5 falls between 0.45 and 0.6,
            // giving 0.6·(0.05/0.15) = 0.2 dB; a haze past 1 matches no point and keeps 1.8 dB.
            db = decibels[i - 1] + (decibels[i] - decibels[i - 1]) * (haze - points[i - 1]) / (points[i] - points[i - 1]);
            break;
        }
    }
    return maths::pow (10.0f, db * 0.05f);
}

float earlyTapAmount (float space, float decay) noexcept
{
    const float fromSpace = maths::pow (1.0f - space, 1.5f);
    const float fromDecay = std::clamp (maths::log (3.0f / decay) / maths::log (6.0f), 0.0f, 1.0f) * 0.5f;
    return std::max (fromDecay, fromSpace);
}
} // namespace vorla
