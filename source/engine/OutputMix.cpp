#include "OutputMix.h"

#include "OnePole.h"
#include "ReverbEngine.h"
#include "SampleSafety.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace vorla
{
void LimiterDetector::setup (double sampleRate) noexcept
{
    over = slow = 0.0f;
    overDecay = static_cast<float> (std::exp (-1.0 / (0.05 * sampleRate)));
    slowRise = static_cast<float> (1.0 - std::exp (-1.0 / (0.4 * sampleRate)));
    slowFall = static_cast<float> (1.0 - std::exp (-1.0 / (0.15 * sampleRate)));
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
    wetThreshold = std::pow (10.0f, -0.05f);
    wetKnee = std::pow (10.0f, -0.015f) - wetThreshold;
    wetEnvelope = 0.0f;

    ceilingDetector.setup (sampleRate);
    ceiling = std::pow (10.0f, -0.015f);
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
        const float limited = std::tanh ((wetEnvelope - wetThreshold) / wetKnee) * wetKnee + wetThreshold;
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

float ReverbEngine::applyTilt (int32_t n) noexcept
{
    // An idle sub-block leaves the wet pair at +0: with the filter states at
    // zero the stage then passes it unchanged, and only its ramps move.
    wetSilent = idleWetSamples == n || (allPositiveZero (wetLeft.data(), n) && allPositiveZero (wetRight.data(), n));
    wetZeroAfterTilt = wetSilent && tiltStateLeft == 0.0f && tiltStateRight == 0.0f;
    if (wetZeroAfterTilt)
    {
        tiltStateLeft = tiltStateRight = 0.0f;
        tiltLow.advance (n);
        tiltHigh.advance (n);
        return 0.0f;
    }

    // Written as x plus the two band corrections (rather than the plain sum of
    // the bands) so that gains of exactly 1 pass the signal bit for bit.
    auto tilt = [] (float x, float coef, float& state, float low, float high)
    {
        const float lp = onePoleLowPass (x, coef, state);
        return x + (x - lp) * (high - 1.0f) + lp * (low - 1.0f);
    };

    float peak = 0.0f;
    for (int32_t i = 0; i < n; ++i)
    {
        const float low = tiltLow.next();
        const float high = tiltHigh.next();
        wetLeft[i] = tilt (wetLeft[i], tiltCoefLeft, tiltStateLeft, low, high);
        wetRight[i] = tilt (wetRight[i], tiltCoefRight, tiltStateRight, low, high);
        trackPeak (peak, wetLeft[i]);
        trackPeak (peak, wetRight[i]);
    }
    return peak;
}

void ReverbEngine::mixSteadyDry (float* left, float* right, int32_t n) noexcept
{
    // What mix computes for a +0 wet pair under gains that do not move: every
    // sample's wet product is the same, and the loop has no branches left.
    const float dry = dryGain.target;
    const float wetOfZero = wetGain.target * 0.0f;
    const float b = bypass.target;
    if (b == 1.0f)
        return; // the host's samples, which the buffers hold already

    for (auto [out, host] : { std::pair { left, dryLeft.data() }, std::pair { right, dryRight.data() } })
    {
        if (dry == 0.0f)
            std::fill_n (out, n, 0.0f + wetOfZero);
        else
            for (int32_t i = 0; i < n; ++i)
                out[i] = dry * host[i] + wetOfZero;

        if (b != 0.0f)
            for (int32_t i = 0; i < n; ++i)
                out[i] += (host[i] - out[i]) * b;
    }
}

void ReverbEngine::mixToOutput (float* left, float* right, int32_t n) noexcept
{
    // The loop is compiled twice: with the limiters, and without them for a
    // silent wet pair into limiters at rest.
    const auto mix = [&] (auto limited)
    {
        for (int32_t i = 0; i < n; ++i)
        {
            const float dry = dryGain.next();
            const float wet = wetGain.next();
            const float b = bypass.next();

            float wL = wet * wetLeft[i];
            float wR = wet * wetRight[i];
            if constexpr (limited)
                limiters.limitWet (wL, wR);

            // The dry path carries the host's samples as received, except that a dry
            // gain of exactly 0 really removes them (0 * NaN would not). The ceiling
            // measures its room against the sanitised dry signal, so one bad host
            // sample cannot duck the wet signal for the length of the release.
            const float hostL = dryLeft[i];
            const float hostR = dryRight[i];
            const float dL = dry == 0.0f ? 0.0f : dry * hostL;
            const float dR = dry == 0.0f ? 0.0f : dry * hostR;
            if constexpr (limited)
                limiters.applyCeiling (dry * sanitiseSample (hostL), dry * sanitiseSample (hostR), wL, wR);

            const float oL = dL + wL;
            const float oR = dR + wR;
            if (b == 0.0f)
            {
                left[i] = oL;
                right[i] = oR;
            }
            else if (b == 1.0f)
            {
                left[i] = hostL;
                right[i] = hostR;
            }
            else
            {
                left[i] = oL + (hostL - oL) * b;
                right[i] = oR + (hostR - oR) * b;
            }
        }
    };

    if (wetSilent && limiters.atRest())
    {
        limiters.stayAtRest();
        if (wetZeroAfterTilt && dryGain.remaining == 0 && wetGain.remaining == 0 && bypass.remaining == 0)
            mixSteadyDry (left, right, n);
        else
            mix (std::false_type {});
    }
    else
    {
        mix (std::true_type {});
    }
}
} // namespace vorla
