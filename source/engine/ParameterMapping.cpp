#include "ParameterMapping.h"

#include "MathConstants.h"
#include "ModeVoicing.h"
#include "ReverbEngine.h"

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
    return { static_cast<float> (std::pow (std::cos (a), 1.5)), static_cast<float> (std::pow (std::sin (a), 1.5)) };
}

BlendGains blendGains (float blend) noexcept
{
    return { std::min (2.0f * (1.0f - blend), 1.0f), std::min (2.0f * blend, 1.0f) };
}

TiltGains tiltGains (float tint) noexcept
{
    const float t = 12.0f * tint;
    return { std::pow (10.0f, -0.5f * t * 0.05f), std::pow (10.0f, 0.5f * t * 0.05f) };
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
            db = decibels[i - 1] + (decibels[i] - decibels[i - 1]) * (haze - points[i - 1]) / (points[i] - points[i - 1]);
            break;
        }
    }
    return std::pow (10.0f, db * 0.05f);
}

float earlyTapAmount (float space, float decay) noexcept
{
    const float fromSpace = std::pow (1.0f - space, 1.5f);
    const float fromDecay = decay > 0.0f ? std::clamp (std::log (3.0f / decay) / std::log (6.0f), 0.0f, 1.0f) * 0.5f : 0.0f;
    return std::max (fromDecay, fromSpace);
}

namespace
{
    void setRamp (LinearRamp& ramp, float value, bool snapNow) noexcept
    {
        if (snapNow)
            ramp.snapTo (value);
        else
            ramp.setTarget (value);
    }
} // namespace

void ReverbEngine::setParameters (const ParameterSnapshot& snapshot) noexcept
{
    const ParameterSnapshot s = sanitised (snapshot);
    const ModeVoicing voicing = ModeVoicing::forMode (s.mode);
    const bool snapNow = snap;
    snap = false;

    const auto mix = dryWetGains (s.mix);
    const auto blend = blendGains (s.blend);
    const auto tilt = tiltGains (s.tint);

    setRamp (dryGain, mix.dry, snapNow);
    setRamp (wetGain, mix.wet, snapNow);
    setRamp (hazeBlend, blend.haze, snapNow);
    setRamp (verbBlend, blend.verb, snapNow);
    setRamp (hazeGain, hazeGainFor (s.haze), snapNow);
    setRamp (width, s.width, snapNow);
    earlyAmount.setTarget (earlyTapAmount (s.space, s.decay), snapNow);
    setRamp (tiltLow, tilt.low, snapNow);
    setRamp (tiltHigh, tilt.high, snapNow);
    setRamp (bypass, s.bypass ? 1.0f : 0.0f, snapNow);

    haze.setHaze (s.haze, s.rate, snapNow);
    haze.setVibrato (voicing.hazeVibrato, snapNow);
    choir.setParameters (s.choir, s.interval, voicing, snapNow);
    // "space" scales tank and diffuser together, 0.5x to 2x.
    const double sizeScale = std::exp2 ((static_cast<double> (s.space) - 0.5) * 2.0);
    tank.setSize (100.0 * sizeScale, snapNow);
    diffuser.setSize (sizeScale, snapNow);
    diffuser.setStretch (voicing.diffuserStretch, snapNow);
    tank.setDecay (s.decay, s.shine, snapNow);
    tank.setModulation (voicing.tankModCents, snapNow);
    bloom.setParameters (s.bloom, s.interval, s.shine, s.mode, voicing, snapNow);
    analyser.setBloom (s.bloom, voicing.swellTimeScale);
    analyser.setReleaseTimes (voicing.swellReleaseScale, voicing.swellReleaseMax);
    feed.setFeed (s.feed, snapNow);
    burn.setBurn (s.burn, snapNow);
    breathe.setAmount (s.breathe, snapNow);
    verbCut.setCutoffs (s.lowcut, s.highcut, snapNow);
    for (auto* pair : { &hazeCut, &choirCut, &dryCut })
        pair->setCutoffs (s.hazelowcut, s.hazehighcut, snapNow);
}
} // namespace vorla
