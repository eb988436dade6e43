#include "OutputStage.h"

#include "ParameterMapping.h"
#include "blocks/Filters.h"
#include "blocks/Samples.h"
#include "blocks/Shortcuts.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace vorla
{
void OutputStage::prepare (double sampleRate)
{
    const auto samplesFor = [sampleRate] (double seconds) { return std::max (static_cast<int32_t> (seconds * sampleRate), 1); };
    for (auto* r : { &dryGain, &wetGain })
        r->setLength (samplesFor (0.05));
    for (auto* r : { &tiltLow, &tiltHigh, &bypass })
        r->setLength (samplesFor (0.03));
    tiltCoefLeft = tiltCoefRight = onePoleCoefficient (std::min (800.0, 0.49 * sampleRate), sampleRate);
    limiters.prepare (sampleRate);
}

void OutputStage::reset() noexcept
{
    tiltStateLeft = tiltStateRight = 0.0f;
    limiters.reset();
}

void OutputStage::setParameters (const ParameterSnapshot& s, bool snap) noexcept
{
    const auto mixGains = dryWetGains (s.mix);
    const auto tiltGain = tiltGains (s.tint);
    dryGain.setTarget (mixGains.dry, snap);
    wetGain.setTarget (mixGains.wet, snap);
    tiltLow.setTarget (tiltGain.low, snap);
    tiltHigh.setTarget (tiltGain.high, snap);
    bypass.setTarget (s.bypass ? 1.0f : 0.0f, snap);
}

float OutputStage::tilt (float* wetLeft, float* wetRight, int32_t n, int32_t idleSamples) noexcept
{
    // An idle sub-block leaves the wet pair at +0: with the filter states at
    // zero the stage then passes it unchanged, and only its ramps move.
    wetSilent = idleSamples == n || (allPositiveZero (wetLeft, n) && allPositiveZero (wetRight, n));
    wetZeroAfterTilt = ! plainRendering && wetSilent && tiltStateLeft == 0.0f && tiltStateRight == 0.0f;
    if (wetZeroAfterTilt)
    {
        tiltStateLeft = tiltStateRight = 0.0f;
        tiltLow.advance (n);
        tiltHigh.advance (n);
        return 0.0f;
    }

    // Written as x plus the two band corrections, so that gains of exactly 1
    // pass the signal bit for bit. The plain sum of the bands,
    // (x - lp) * high + lp * low, equals it only up to the last place's
    // rounding, not bit for bit.
    auto tiltOne = [] (float x, float coef, float& state, float low, float high)
    {
        const float lp = onePoleLowPass (x, coef, state);
        return x + (x - lp) * (high - 1.0f) + lp * (low - 1.0f);
    };

    // Ramps and states held in registers over the block.
    auto lowRamp = tiltLow, highRamp = tiltHigh;
    float stateLeft = tiltStateLeft, stateRight = tiltStateRight;
    const float coefLeft = tiltCoefLeft, coefRight = tiltCoefRight;
    float peak = 0.0f;
    for (int32_t i = 0; i < n; ++i)
    {
        const float low = lowRamp.next();
        const float high = highRamp.next();
        wetLeft[i] = tiltOne (wetLeft[i], coefLeft, stateLeft, low, high);
        wetRight[i] = tiltOne (wetRight[i], coefRight, stateRight, low, high);
        trackPeak (peak, wetLeft[i]);
        trackPeak (peak, wetRight[i]);
    }
    tiltLow = lowRamp;
    tiltHigh = highRamp;
    tiltStateLeft = stateLeft;
    tiltStateRight = stateRight;
    return peak;
}

void OutputStage::mixSteadyDry (const float* dryLeft, const float* dryRight, float* left, float* right, int32_t n) noexcept
{
    // What mix computes for a +0 wet pair under gains that do not move: every
    // sample's wet product is the same, and the loop has no branches left.
    const float dry = dryGain.target;
    const float wetOfZero = wetGain.target * 0.0f;
    const float b = bypass.target;
    if (b == 1.0f)
        return; // the host's samples, which the buffers hold already

    for (auto [out, host] : { std::pair { left, dryLeft }, std::pair { right, dryRight } })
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

void OutputStage::mix (const float* dryLeft, const float* dryRight, const float* wetLeft, const float* wetRight,
                       float* left, float* right, int32_t n) noexcept
{
    // The loop is compiled twice: with the limiters, and without them for a
    // silent wet pair into limiters at rest.
    const auto run = [&] (auto limited)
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

    if (! plainRendering && wetSilent && limiters.atRest())
    {
        limiters.stayAtRest();
        if (wetZeroAfterTilt && dryGain.remaining == 0 && wetGain.remaining == 0 && bypass.remaining == 0)
            mixSteadyDry (dryLeft, dryRight, left, right, n);
        else
            run (std::false_type {});
    }
    else
    {
        run (std::true_type {});
    }
}

void OutputStage::flush() noexcept
{
    flushTiny (tiltStateLeft);
    flushTiny (tiltStateRight);
    limiters.flush();
}
} // namespace vorla
