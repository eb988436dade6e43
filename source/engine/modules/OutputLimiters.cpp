#include "modules/OutputLimiters.h"

#include "blocks/Maths.h"
#include "blocks/Samples.h"

#include <algorithm>
#include <cmath>

namespace vorla
{
void LimiterDetector::setup (double sampleRate) noexcept
{
    over = slow = 0.0f;
    overDecay = static_cast<float> (maths::exp (-1.0 / (0.05 * sampleRate)));
    slowRise = static_cast<float> (1.0 - maths::exp (-1.0 / (0.4 * sampleRate)));
    slowFall = static_cast<float> (1.0 - maths::exp (-1.0 / (0.15 * sampleRate)));
    samplePeriod = static_cast<float> (1.0 / sampleRate);
    restRelease = releaseFor (0.0f);
}

void LimiterDetector::flush() noexcept
{
    flushTiny (over);
    flushTiny (slow);
}

float LimiterDetector::update (bool acted) noexcept
{
    // A stage at rest that does not act stays at rest.
    if (! acted && over == 0.0f && slow == 0.0f)
        return restRelease;

    over = std::max (over * overDecay, acted ? 1.0f : 0.0f);
    const float before = slow;
    if (over > 0.5f)
        slow += (1.0f - slow) * slowRise;
    else
        slow -= slow * slowFall;
    return releaseFor (before);
}

void OutputLimiters::prepare (double sampleRate) noexcept
{
    wetDetector.setup (sampleRate);
    wetRelease = wetDetector.releaseFor (0.0f);
    wetThreshold = maths::pow (10.0f, -0.05f);
    wetKnee = maths::pow (10.0f, -0.015f) - wetThreshold;
    wetEnvelope = 0.0f;

    ceilingDetector.setup (sampleRate);
    ceiling = maths::pow (10.0f, -0.015f);
    ceilingRelease = ceilingDetector.releaseFor (0.0f);
    maxReduction = 10.0f;
    ceilingEnvelope = 0.0f;
}

void OutputLimiters::reset() noexcept
{
    wetEnvelope = ceilingEnvelope = 0.0f;
    wetDetector.clear();
    ceilingDetector.clear();
}

void OutputLimiters::flush() noexcept
{
    flushTiny (wetEnvelope);
    flushTiny (ceilingEnvelope);
    wetDetector.flush();
    ceilingDetector.flush();
}

void OutputLimiters::limitWet (float& wetL, float& wetR) noexcept
{
    const float m = std::max (std::abs (wetL), std::abs (wetR));
    wetEnvelope = std::max (wetEnvelope * wetRelease, m);
    wetRelease = wetDetector.update (m > wetThreshold);

    if (wetEnvelope > wetThreshold)
    {
        const float limited = maths::tanh ((wetEnvelope - wetThreshold) / wetKnee) * wetKnee + wetThreshold;
        const float g = limited / wetEnvelope;
        wetL *= g;
        wetR *= g;
    }
}

namespace
{
    // The largest factor r that keeps |dry + r * wet| within the ceiling when the
    // wet sample pushes the sum outwards.
    float roomFactor (float dry, float wet, float ceiling) noexcept
    {
        const float room = ceiling - (wet > 0.0f ? dry : -dry);
        if (std::abs (wet) <= std::max (0.0f, room))
            return 1.0f;
        return room > 0.0f ? room / std::abs (wet) : 0.0f;
    }
} // namespace

void OutputLimiters::applyCeiling (float dryL, float dryR, float& wetL, float& wetR) noexcept
{
    // One factor for both channels keeps the stereo image.
    const float m = std::min (roomFactor (dryL, wetL, ceiling), roomFactor (dryR, wetR, ceiling));
    const float need = m >= 1.0f ? 0.0f : (m * maxReduction < 1.0f ? maxReduction : 1.0f / m);
    ceilingEnvelope = std::max (ceilingEnvelope * ceilingRelease, need);
    ceilingRelease = ceilingDetector.update (m < 1.0f);

    // The held envelope keeps the reduction after a peak; the minimum with m
    // makes the ceiling hold on every sample beyond what the envelope tracks.
    if (ceilingEnvelope > 1.0f)
    {
        const float g = std::min (1.0f / ceilingEnvelope, m);
        wetL *= g;
        wetR *= g;
    }
}

bool OutputLimiters::atRest() const noexcept
{
    return wetEnvelope == 0.0f && ceilingEnvelope == 0.0f && wetDetector.over == 0.0f && wetDetector.slow == 0.0f
        && ceilingDetector.over == 0.0f && ceilingDetector.slow == 0.0f;
}

void OutputLimiters::stayAtRest() noexcept
{
    // A zero `slow` decays to +0, and the next release follows from it.
    wetDetector.slow = ceilingDetector.slow = 0.0f;
    wetRelease = wetDetector.releaseFor (0.0f);
    ceilingRelease = ceilingDetector.releaseFor (0.0f);
}
} // namespace vorla
